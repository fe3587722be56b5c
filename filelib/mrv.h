/*
 * mrv.h - the mrv gridded file library: the whole public contract.
 *
 * A dataset is described by one record, mrvstruct, with fixed-size arrays
 * only.  Files are big-endian: a tagged header, a reserved space, then one
 * packed 3-D grid per time step and variable at a place that follows from
 * the descriptor alone.
 *
 * Conventions: operations return 1 (or a descriptor pointer) on success and
 * 0 (or NULL) on failure, and print their diagnostics on standard output
 * (or hand them to the message handler, see mrvSetMessageHandler).
 * The direct operations count time steps and variables from 0; the writer
 * interfaces (mrvCreate ..., mrv*_) count from 1.  There is one thread and no
 * lock; the writer interfaces keep one open dataset at a time.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef MRV_H
#define MRV_H

#include <stddef.h>
#include <stdint.h>

#include "mrv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits. */
#define MAXVARS 30      /* variables per dataset */
#define MAXTIMES 400    /* time steps per dataset */
#define MAXROWS 400     /* grid rows */
#define MAXCOLUMNS 800  /* grid columns */
#define MAXLEVELS 100   /* LowLev + Nl of every variable */
#define MAXVERTARGS 101 /* vertical coordinate arguments (MAXLEVELS + 1) */
#define MAXPROJARGS 100 /* projection arguments */

#define MRV_VERSION_STRING "1.0.0"

/* Values of the format that callers need too. */
#define MRV_MISSING_MARK 1.0e30f  /* a value this large or larger is missing when written */
#define MRV_MISSING_VALUE 1.0e35f /* a missing point of a 1- or 2-byte grid reads back as this */
/* Bytes per stored point: 1 and 2 pack with a scale and an offset per level, 4 stores reals. */
#define MRV_VALID_COMPRESSMODE(m) ((m) == 1 || (m) == 2 || (m) == 4)
/* Radius in km of the sphere on which the projections' km are measured. */
#define MRV_EARTH_RADIUS_KM 6371.0

/* The dataset descriptor.  Texts are NUL-terminated within their width, except
 * a text read from a file that fills its whole width. */
typedef struct mrvstruct {
    int32_t NumTimes;                     /* time steps, 0..MAXTIMES */
    int32_t NumVars;                      /* variables, 0..MAXVARS */
    int32_t Nr;                           /* grid rows, 2..MAXROWS */
    int32_t Nc;                           /* grid columns, 2..MAXCOLUMNS */
    int32_t Nl[MAXVARS];                  /* levels of each variable */
    int32_t LowLev[MAXVARS];              /* lowest level of each variable */
    char VarName[MAXVARS][10];            /* at most 9 characters, not empty */
    char Units[MAXVARS][20];              /* at most 19 characters */
    int32_t TimeStamp[MAXTIMES];          /* HHMMSS of each step */
    int32_t DateStamp[MAXTIMES];          /* YYDDD of each step */
    float MinVal[MAXVARS];                /* smallest valid value written */
    float MaxVal[MAXVARS];                /* largest valid value written */
    int16_t QuarnFile[MAXTIMES][MAXVARS]; /* Quarn file number, [time][var] */
    int16_t QuarnGrid[MAXTIMES][MAXVARS]; /* Quarn grid number, [time][var] */
    int32_t VerticalSystem;               /* 0..3 */
    float VertArgs[MAXVERTARGS];
    int32_t Projection; /* 0..4 */
    float ProjArgs[MAXPROJARGS];
    int32_t CompressMode; /* bytes per stored point: 1, 2, 4 */
    char FileVersion[10]; /* "4.3" for a new descriptor */
    /* The open file's state, from here to the end: set by the library only
     * (create, open, update, close and the header's layout); a caller reads
     * these fields but never writes them. */
    int32_t FileFormat;        /* 0 mrv, else the compmrv variant */
    int32_t FileDesc;          /* open file descriptor or -1 */
    char Mode;                 /* 'r', 'w' or 0 */
    int32_t CurPos;            /* header bytes written so far */
    int32_t FirstGridPos;      /* offset of the first grid */
    int32_t GridSize[MAXVARS]; /* stored bytes of one grid */
    int32_t SumGridSizes;      /* stored bytes of one time step */
} mrvstruct;

/* ---- Messages ------------------------------------------------------------ */

/* Receives one library message: its text without the closing newline, valid
 * only during the call, and the user pointer given with the handler. */
typedef void (*mrvMessageHandler)(const char *text, void *user);
/* Every diagnostic of the library (errors, warnings, the messages of
 * mrvVerifyStruct, the fatal messages before the process stops) goes to
 * handler instead of standard output from now on; a null handler restores
 * printing on standard output, the default.  The report of mrvPrintStruct is
 * output asked for, not a message: it is always printed.  The handler must
 * not call the library, and it must return: one that throws or jumps away
 * (longjmp) leaves the library's call unfinished.  So that such a handler
 * loses as little as possible, a failing call hands over its last message
 * once it has released what it took (a failed open its file and descriptor,
 * a failed grid read or write its buffer). */
MRV_API void mrvSetMessageHandler(mrvMessageHandler handler, void *user);

/* What kind of message a library message is, so that a program branches on
 * the code, never on the text. */
typedef enum mrvMessageCode {
    MRV_NOTE = 0,     /* a warning or a note: the call goes on */
    MRV_EBADARG = 1,  /* a bad argument: a step or variable out of range, a
                         null pointer, a descriptor with no file */
    MRV_EINVALID = 2, /* the descriptor breaks a rule of the format (the
                         messages of mrvVerifyStruct) */
    MRV_ELIMIT = 3,   /* a count or size beyond the format's limits */
    MRV_ENOTMRV = 4,  /* the file is not an mrv (or compmrv) file */
    MRV_EDAMAGED = 5, /* the file is damaged: its header or a grid cannot be
                         read as one (it ends early, an item is malformed) */
    MRV_ESTATE = 6,   /* the open file forbids the operation: opened for
                         reading, created without a header, its layout
                         changed, a compmrv file written to */
    MRV_ESYSTEM = 7,  /* the system refused (open, seek, read, write, close):
                         the errno it gave comes beside the code */
    MRV_ENOMEM = 8,   /* out of memory */
    MRV_EFATAL = 9    /* a programming error: the process stops after it */
} mrvMessageCode;
/* Receives one library message as mrvMessageHandler does, with its code
 * and, for MRV_ESYSTEM, the errno the system gave (0 for every other code). */
typedef void (*mrvMessageCodeHandler)(mrvMessageCode code, int err, const char *text, void *user);
/* As mrvSetMessageHandler, for a handler that takes the code beside the
 * text.  One handler is in force at a time: the one set last, by either
 * setter; a null handler restores printing on standard output. */
MRV_API void mrvSetMessageCodeHandler(mrvMessageCodeHandler handler, void *user);

/* ---- Descriptor ---------------------------------------------------------- */

/* Put v into the initial state: all zero, Projection and VerticalSystem -1,
 * MinVal +1e35 and MaxVal -1e35, FileVersion "4.3", CompressMode 1,
 * FileDesc -1. */
MRV_API void mrvInitStruct(mrvstruct *v);
/* A new initialised descriptor from the heap, or NULL (no message). */
MRV_API mrvstruct *mrvNewStruct(void);
/* Release a descriptor from mrvNewStruct (it does not close its file). */
MRV_API void mrvFreeStruct(mrvstruct *v);
/* Bytes of the packed points of one grid of var: Nr * Nc * Nl[var] *
 * CompressMode (the per-level ga and gb are not included). */
MRV_API int mrvSizeofGrid(const mrvstruct *v, int time, int var);
/* Check v, print one message per broken rule; 1 if valid, 0 if not. */
MRV_API int mrvVerifyStruct(const mrvstruct *v);
/* The Quarn file and grid numbers of one grid (0-based time and var). */
MRV_API int mrvGetQuarngrid(const mrvstruct *v, int time, int var, int *quarnfile, int *quarngrid);
/* Store the Quarn numbers of one grid, kept to their low 16 bits. */
MRV_API int mrvSetQuarngrid(mrvstruct *v, int time, int var, int quarnfile, int quarngrid);

/* ---- Conversions --------------------------------------------------------- */

/* YYDDD date to day number (1 January 1900 is day 1), and back. */
MRV_API int mrvYYDDDtoDays(int yyddd);
MRV_API int mrvDaysToYYDDD(int days);
/* HHMMSS time to seconds, and back (hours are not reduced modulo 24). */
MRV_API int mrvHHMMSStoSeconds(int hhmmss);
MRV_API int mrvSecondsToHHMMSS(int seconds);
/* Pressure in mb to height in km and back (exponential atmosphere). */
MRV_API float pressure_to_height(float pressure);
MRV_API float height_to_pressure(float height);

/* ---- Grid points --------------------------------------------------------
 * Where the points of a grid lie, for projections 0 to 4; the arguments of
 * each projection and the conventions are described once, in docs/format.md
 * ("Projections and grid points"). */

/* Where the grid point at (row, column) of a grid of projection `projection`
 * with arguments `args` (the descriptor's ProjArgs, MAXPROJARGS reals) lies:
 * latitude and longitude in degrees, longitude east-positive in [-180, 180).
 * Rows and columns count from 0 at the north-west corner; fractions are
 * allowed.  Returns 1, or 0 when the projection is not 0..4 or its arguments
 * give no point. */
MRV_API int mrvGridLatLon(int projection, const float *args, double row, double column, double *lat,
                          double *lon);
/* The inverse: the (fractional) row and column of the point at lat/lon
 * (degrees east).  Returns 1, or 0 when the point has no place on the
 * projection's plane (e.g. the far pole of a stereographic projection) or
 * the projection is not 0..4. */
MRV_API int mrvLatLonToGrid(int projection, const float *args, double lat, double lon, double *row,
                            double *column);
/* Every point of an nr x nc grid at once, in the library's grid order (row
 * fastest): lat[r + nr * c], lon[r + nr * c].  Returns 1, or 0 as
 * mrvGridLatLon (nothing written then). */
MRV_API int mrvGridLatLonArray(int projection, const float *args, int nr, int nc, double *lat,
                               double *lon);

/* ---- Coordinate axes ----------------------------------------------------- */

/* Whether n coordinate values are evenly spaced within the precision they were stored in
   (single_precision 1 for values that came from float32, 0 for float64): every value within a
   small tolerance, relative to that precision, of first + i * step, where step = (last - first) /
   (n - 1) in double goes into *step.  Returns 1 when even, 0 when not (nothing printed); n < 2,
   a zero step or a non-finite value is not even. */
MRV_API int mrvEvenAxis(const double *values, int n, int single_precision, double *step);

/* ---- Packing ------------------------------------------------------------- */

/* Pack the nr x nc x nl grid data (rows fastest, then columns, then levels)
 * into compdata (elements of compressmode bytes: 1, 2 or 4), fill ga and gb
 * (nl entries each) and store the grid's smallest and largest valid value.
 * A mode other than 1, 2, 4 or nl outside 1..MAXLEVELS touches nothing. */
MRV_API void mrvCompressGrid(int nr, int nc, int nl, int compressmode, const float *data,
                             void *compdata, float *ga, float *gb, float *minval, float *maxval);
/* Unpack compdata with ga and gb into data; missing points of modes 1 and 2
 * come back as 1.0e35.  A mode other than 1 or 2 is taken as 4. */
MRV_API void mrvDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                               const float *ga, const float *gb, float *data);

/* ---- File access --------------------------------------------------------- */

/* Create the file and write the header of the filled descriptor v (whose
 * FirstGridPos is 0).  The name must be a regular file (or none yet): a
 * device or pipe is refused and v left with no file.  A descriptor refused by
 * the header's checks leaves an existing file as it was and v open in mode
 * 'w' without a header: mrvCloseFile then writes nothing and returns 0, and
 * the creation is repeated with the mended descriptor. */
MRV_API int mrvCreateFile(const char *name, mrvstruct *v);
/* Open a file for reading into v (initialised first) or, with v NULL, into a
 * new descriptor that the caller releases with mrvFreeStruct.  A name that
 * does not open returns NULL silently; anything but a regular file (a
 * directory, a device, a named pipe) is refused at once with a message. */
MRV_API mrvstruct *mrvOpenFile(const char *name, mrvstruct *v);
/* Open a file for reading and writing grids in place; v is used without
 * initialisation, or NULL for a new descriptor.  Refuses what mrvOpenFile
 * refuses.  One updater of a file at a time is the safe use; at close each
 * keeps the range the header on disk holds by then (see mrvCloseFile). */
MRV_API mrvstruct *mrvUpdateFile(const char *name, mrvstruct *v);
/* Close the file; a file open for writing gets its header rewritten first,
 * with MinVal and MaxVal widened by those the header on disk holds (another
 * writer's, closed since), so no writer's range is lost.
 * Nothing is written, and 0 returned, after a refused creation or once
 * NumVars, Nr, Nc, a level count or CompressMode differs from the file's
 * header (grid writes are refused then too).  The descriptor itself is not
 * released. */
MRV_API int mrvCloseFile(mrvstruct *v);
/* Pack and store the grid of (time, var); widens MinVal and MaxVal once the
 * record was written whole (a failed write changes neither).  The
 * record is written as ga, gb and then the packed values a piece at a time
 * from a buffer of at most 1 MiB, so the call needs that much memory
 * beyond the grid whatever its size; a write that fails part-way may leave
 * the record partly written. */
MRV_API int mrvWriteGrid(mrvstruct *v, int time, int var, const float *data);
/* Store an already packed grid.  ga, gb and compdata are converted in place
 * for the write and restored before return. */
MRV_API int mrvWriteCompressedGrid(mrvstruct *v, int time, int var, float *ga, float *gb,
                                   void *compdata);
/* Fetch and unpack the grid of (time, var) into data (Nr*Nc*Nl[var]).  The
 * stored values of an mrv file are read and unpacked a piece at a time with
 * a buffer of at most 1 MiB, so a read that fails part-way leaves the whole
 * pieces before the failure (not whole levels) unpacked in data and the rest
 * as they were; a
 * grid of the older compmrv format is read whole into a buffer of its own
 * first.  A null data is refused with a message. */
MRV_API int mrvReadGrid(mrvstruct *v, int time, int var, float *data);
/* As mrvReadGrid, with `fill` stored for every missing point (the missing code of a 1- or 2-byte
   grid; a stored value >= MRV_MISSING_MARK in a 4-byte grid) in the same pass as unpacking. */
MRV_API int mrvReadGridFill(mrvstruct *v, int time, int var, float *data, float fill);
/* The orders of a grid's points in memory for mrvReadLevels: the library's own (rows fastest,
   then columns, then levels: point (r, c) of level l at data[r + Nr * (c + Nc * l)]) and that of
   a C array [level][row][column] (columns fastest: data[c + Nc * (r + Nr * l)]). */
#define MRV_ROWS_FASTEST 0
#define MRV_COLUMNS_FASTEST 1
/* Fetch count levels of the grid of (time, var), from level first (0-based, 0 the variable's
   lowest), into data (Nr * Nc * count reals) in the given order, with fill stored for every
   missing point as mrvReadGridFill does.  Only the selected levels' values are read, a piece at a
   time through a buffer of at most 1 MiB (a grid of the older compmrv format is read whole, at
   one byte a point, first); nothing else is allocated that grows with the grid.  A range that is
   not within 0 .. Nl[var] - 1, an unknown order, a null data or a descriptor whose shape fits no
   grid is refused with a message before anything is read; a read that fails part-way leaves the
   levels before the failure in data.  Returns 1, or 0 with a message. */
MRV_API int mrvReadLevels(mrvstruct *v, int time, int var, int first, int count, float *data,
                          float fill, int order);
/* Fetch the stored record of (time, var): ga and gb (Nl[var] each) and the
 * packed points (Nr*Nc*Nl[var] elements of CompressMode bytes). */
MRV_API int mrvReadCompressedGrid(mrvstruct *v, int time, int var, float *ga, float *gb,
                                  void *compdata);

/* ---- Report -------------------------------------------------------------- */

/* Print a readable description of v on standard output. */
MRV_API void mrvPrintStruct(const mrvstruct *v);

/* ---- Facts of the format, for bindings that cannot read this header ------ */

/* The library's version text, MRV_VERSION_STRING. */
MRV_API const char *mrvVersionString(void);
/* MRV_MISSING_MARK and MRV_MISSING_VALUE. */
MRV_API float mrvMissingMark(void);
MRV_API float mrvMissingValue(void);
/* The code of a missing point in a grid of 1 or 2 bytes per point (codes
 * below it carry data); -1 for any other mode. */
MRV_API int mrvMissingCode(int compressmode);
/* Meaningful arguments of a projection (0 to 4), -1 for an unknown one. */
MRV_API int mrvProjectionArgCount(int projection);
/* The single-precision factor that turns metres into km for level values. */
MRV_API float mrvMetresToKm(void);
/* What the first n bytes of a file make it: 1 the start of an mrv file, 2 of
 * an older compmrv file, 0 neither (fewer than 8 bytes are never an mrv
 * start, fewer than 4 never a compmrv one). */
MRV_API int mrvFileKind(const void *start, int n);
/* The per-level scales ga and gb (Nl[var] reals each) of the stored grid of
 * (time, var), 0-based, of a file of the current format, without reading its
 * packed values: 1, or 0 with a message. */
MRV_API int mrvReadGridScales(mrvstruct *v, int time, int var, float *ga, float *gb);

/* ---- Simple writer (one static dataset; 1-based numbers) ---------------- */

/* Create a dataset and its file.  varname holds numvars fields of 10 bytes;
 * proj_args MAXPROJARGS and vert_args MAXVERTARGS reals (for vertical
 * system 3, pressures in mb). */
MRV_API int mrvCreate(const char *name, int numtimes, int numvars, int nr, int nc, const int *nl,
                      const char *varname, const int *timestamp, const int *datestamp,
                      int compressmode, int projection, const float *proj_args, int vertical,
                      const float *vert_args);
/* mrvCreate on a cylindrical equidistant grid, equally spaced levels in km,
 * one byte per point and nl levels for every variable. */
MRV_API int mrvCreateSimple(const char *name, int numtimes, int numvars, int nr, int nc, int nl,
                            const char *varname, const int *timestamp, const int *datestamp,
                            float northlat, float latinc, float westlon, float loninc,
                            float bottomhgt, float hgtinc);
/* Set the lowest level of every variable (one entry per variable). */
MRV_API int mrvSetLowLev(const int *lowlev);
/* Set the unit text (at most 19 characters) of variable var (1-based). */
MRV_API int mrvSetUnits(int var, const char *units);
/* Write the grid of step time and variable var (both 1-based). */
MRV_API int mrvWrite(int time, int var, const float *data);
/* Close the dataset (rewriting its header) and release it. */
MRV_API int mrvClose_(void);

/* ---- Fortran-callable writer --------------------------------------------
 * Every argument by reference; each text's declared width follows all other
 * arguments by value (gfortran's hidden lengths).  A hidden width shorter than
 * the routine's fixed width (100 for a file name, 10 per variable name, 19 for
 * units) is read no further, and the rest counts as blanks. */
typedef size_t mrv_strlen_t;

MRV_API int mrvcreate_(const char *name, const int *numtimes, const int *numvars, const int *nr,
                       const int *nc, const int *nl, const char *varname, const int *times,
                       const int *dates, const int *compressmode, const int *projection,
                       const float *proj_args, const int *vertical, const float *vert_args,
                       mrv_strlen_t name_len, mrv_strlen_t varname_len);
MRV_API int mrvcreatesimple_(const char *name, const int *numtimes, const int *numvars,
                             const int *nr, const int *nc, const int *nl, const char *varname,
                             const int *times, const int *dates, const float *northlat,
                             const float *latinc, const float *westlon, const float *loninc,
                             const float *bottomhgt, const float *hgtinc, mrv_strlen_t name_len,
                             mrv_strlen_t varname_len);
MRV_API int mrvsetlowlev_(const int *lowlev);
MRV_API int mrvsetunits_(const int *var, const char *units, mrv_strlen_t units_len);
MRV_API int mrvwrite_(const int *time, const int *var, const float *data);
MRV_API int mrvquarnfile_(const int *time, const int *var, const int16_t *quarnfile,
                          const int16_t *quarngrid);
MRV_API int mrvclose_(void);

#ifdef __cplusplus
}
#endif

#endif /* MRV_H */
