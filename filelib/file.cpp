// file.cpp - creating, opening, updating and closing mrv files, and storing
// and fetching single 3-D grids at the place the descriptor fixes for them.
//
// Every file offset and byte count is 64-bit: a file of 400 steps of 30
// variables holds far more than 2 GiB, and off_t is 64-bit in every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "binio.h"
#include "mrv.h"
#include "friends/tool_access.h"
#include "private/internal.h"
#include "private/packing_kernels.h"

namespace {

// A descriptor from a damaged header may hold a mode or dimensions that no
// valid header carries; such a grid is refused before any buffer is sized or
// any byte moves.  One message, for the first field out of range.
int check_grid_shape(const mrvstruct *v, int var, const char *op) {
    const unsigned faults = grid_shape_faults(v, var);
    if (faults & shape_bad_mode) {
        mrv_message("Error in %s: bad CompressMode (%d)\n", op, v->CompressMode);
        return 0;
    }
    if (faults & shape_bad_rows) {
        mrv_message("Error in %s: bad row count (%d)\n", op, v->Nr);
        return 0;
    }
    if (faults & shape_bad_columns) {
        mrv_message("Error in %s: bad column count (%d)\n", op, v->Nc);
        return 0;
    }
    if (faults & shape_bad_levels) {
        mrv_message("Error in %s: bad level count (%d)\n", op, v->Nl[var]);
        return 0;
    }
    return 1;
}

// A file open for writing has a header that fixed the place of every record:
// without one (its creation failed) nothing may be written, and once the
// counts that size the records (NumVars, Nr * Nc, a level count,
// CompressMode) no longer give the sizes the header fixed, neither a grid
// nor the header may be written.  NumTimes takes no part in the places:
// records of later steps follow the last one, as long as the longer header
// still fits its space.
int check_layout(const mrvstruct *v, const char *op, const char *refused) {
    if (v->FirstGridPos == 0) {
        mrv_message("Error in %s: the file has no header (its creation failed), %s\n", op, refused);
        return 0;
    }
    if (!grid_layout_kept(v)) {
        mrv_message("Error in %s: NumVars, Nr, Nc, Nl or CompressMode no longer match the "
                    "file's layout, %s\n",
                    op, refused);
        return 0;
    }
    return 1;
}

// The checks every grid write makes, in this order, each with its own message.
int check_write(const mrvstruct *v, int time, int var, const char *op) {
    if (v->Mode != 'w') {
        mrv_message("Error in %s: file opened for reading, not writing.\n", op);
        return 0;
    }
    if (!time_ok(v, time)) {
        mrv_message("Error in %s: bad timestep argument (%d)\n", op, time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message("Error in %s: bad variable argument (%d)\n", op, var);
        return 0;
    }
    // A compmrv file is read-only: its records are not in the current layout.
    if (v->FileFormat != 0) {
        mrv_message("Error in %s: can't write grids into a compmrv format file.\n", op);
        return 0;
    }
    if (!check_grid_shape(v, var, op) || !check_layout(v, op, "grid not written")) return 0;
    // More steps or variables than the header's space can describe would be
    // refused at close: no grid is written that its header could not describe.
    if (!header_fits(v)) {
        mrv_message("Error in %s: a header of %d steps and %d variables no longer fits in front "
                    "of the grids, grid not written\n",
                    op, v->NumTimes, v->NumVars);
        return 0;
    }
    return 1;
}

// Opens a file for mrvOpenFile and mrvUpdateFile.  A failure after the open
// closes the file and releases a descriptor allocated here; a caller's
// descriptor is left with no file.
mrvstruct *open_existing(const char *name, mrvstruct *v, int flags, char mode, bool init) {
    int fd = open(name, flags);
    if (fd < 0) return nullptr;
    bool allocated = false;
    if (v) {
        if (init) mrvInitStruct(v);
    } else {
        v = mrvNewStruct();
        if (!v) {
            close(fd);
            return nullptr;
        }
        allocated = true;
    }
    v->FileDesc = fd;
    v->Mode = mode;
    if (read_mrv_header(v)) return v;
    close(fd);
    if (allocated) {
        mrvFreeStruct(v);
    } else {
        v->FileDesc = -1;
        v->Mode = 0;
    }
    return nullptr;
}

// A grid's packed values on their way to or from the file, in a buffer of
// the call's own, released before the call returns.  A fresh buffer costs a
// page fault per page touched; a large one is asked for in huge pages, which
// cut the faults of a 128 MB record from 32768 to 64 where the system grants
// them (and cost nothing where it does not).
// Every path out of the call releases it.  When no memory can be had, data
// is null and the out-of-memory message of op has been printed.
class RecordBuffer {
public:
    RecordBuffer(int64_t bytes, const char *op);
    ~RecordBuffer();
    RecordBuffer(const RecordBuffer &) = delete;
    RecordBuffer &operator=(const RecordBuffer &) = delete;

    unsigned char *data = nullptr;

private:
    void *map_ = nullptr;  // the mapping of a large buffer, else null
    size_t map_bytes_ = 0;
};

constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t HUGE_FROM = size_t(4) << 20;  // buffers from this size are mapped

RecordBuffer::RecordBuffer(int64_t nbytes, const char *op) {
    const size_t bytes = static_cast<size_t>(nbytes);
    if (bytes < HUGE_FROM) {
        data = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1];
    } else {
        void *m = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) {
            map_ = m;
            map_bytes_ = bytes + HUGE_PAGE;
            // Huge pages are whole aligned 2 MB pages inside the mapping.
            const uintptr_t start =
                (reinterpret_cast<uintptr_t>(m) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
            data = reinterpret_cast<unsigned char *>(start);
            madvise(data, (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);
        }
    }
    // The count is printed as a 64-bit number so no size can wrap.
    if (!data)
        mrv_message("Error in %s: out of memory (needed %lld bytes)\n", op,
                    static_cast<long long>(nbytes));
}

RecordBuffer::~RecordBuffer() {
    if (map_)
        munmap(map_, map_bytes_);
    else
        delete[] data;
}

// Stores one record (ga, gb, packed values) in three transfers at its place.
// A caller's packed values are turned big-endian for the transfer and given
// back as they came; the library's own buffer comes big-endian already.
int store_record(mrvstruct *v, int time, int var, float *ga, float *gb, void *compdata,
                 bool big_endian) {
    off_t pos = static_cast<off_t>(grid_position(v, time, var));
    if (lseek(v->FileDesc, pos, SEEK_SET) < 0) {
        mrv_message("Error in mrvWrite[Compressed]Grid: seek failed, disk full?\n");
        return 0;
    }
    int nl = v->Nl[var];
    int32_t points = grid_points(v, var);
    auto values = [&]() {
        if (!big_endian) return write_block(v->FileDesc, compdata, points, v->CompressMode);
        return write_bytes(v->FileDesc, compdata, points * v->CompressMode) / v->CompressMode;
    };
    // Each transfer only after the one before it wrote everything.
    bool ok = write_float4_array(v->FileDesc, ga, nl) == nl &&
              write_float4_array(v->FileDesc, gb, nl) == nl && values() == points;
    if (!ok) {
        mrv_message("Error in mrvWrite[Compressed]Grid: write failed, disk full?\n");
        return 0;
    }
    return 1;
}

// Packs a grid into a buffer of its own and stores it as one record,
// widening the variable's range by the grid's.
int write_grid_record(mrvstruct *v, int time, int var, const float *data) {
    int32_t points = grid_points(v, var);
    int64_t nbytes = static_cast<int64_t>(points) * v->CompressMode;
    RecordBuffer buf(nbytes, "mrvWriteGrid");
    if (!buf.data) return 0;
    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    float minval = 0.0f;
    float maxval = 0.0f;
    // Packed straight into the byte order of the file: the 4-byte mode's
    // reals are turned big-endian in the pass that finds the extremes.
    mrvpack::compress_for_file(v->Nr, v->Nc, v->Nl[var], v->CompressMode, data, buf.data, ga, gb,
                               &minval, &maxval);
    // Comparisons with a NaN are false, so a NaN widens nothing.
    if (minval < v->MinVal[var]) v->MinVal[var] = minval;
    if (maxval > v->MaxVal[var]) v->MaxVal[var] = maxval;
    return store_record(v, time, var, ga, gb, buf.data, true);
}

}  // namespace

int mrvCreateFile(const char *name, mrvstruct *v) {
    // A new file always gets a fresh header and its reserve, even from a
    // descriptor that held an opened file.
    v->FirstGridPos = 0;
    // The file is emptied only once the descriptor has passed the header's
    // checks, so a refused dataset leaves an existing file as it was.
    int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        mrv_message("Error in mrvCreateFile: open failed\n");
        v->FileDesc = -1;
        v->Mode = 0;
        return 0;
    }
    // A refused or failed header leaves the file open in mode 'w' for the
    // caller to close; without a header no grid can be written into it.
    v->FileDesc = fd;
    v->Mode = 'w';
    if (!check_mrv_header(v)) return 0;
    // Only a regular file can be emptied; a device or pipe is written as it is.
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        mrv_message("Error in mrvCreateFile: open failed\n");
        return 0;
    }
    // A failed header leaves the file open in mode 'w' for the caller to close.
    return write_mrv_header(v);
}

mrvstruct *mrvOpenFile(const char *name, mrvstruct *v) {
    return open_existing(name, v, O_RDONLY, 'r', true);
}

mrvstruct *mrvUpdateFile(const char *name, mrvstruct *v) {
    // The caller's descriptor keeps the fields that the header does not carry.
    return open_existing(name, v, O_RDWR, 'w', false);
}

int mrvCloseFile(mrvstruct *v) {
    if (!v || (v->Mode != 'w' && v->Mode != 'r')) {
        mrv_message("Error in mrvCloseFile: bad mrvstruct argument\n");
        return 0;
    }
    int result;
    if (v->Mode == 'w' && v->FileFormat == 0 && v->FirstGridPos != 0 &&
        !check_layout(v, "mrvCloseFile", "header not rewritten")) {
        // The file keeps the header that describes its grids.
        close(v->FileDesc);
        result = 0;
    } else if (v->Mode == 'w') {
        lseek(v->FileDesc, 0, SEEK_SET);
        int header = write_mrv_header(v);
        lseek(v->FileDesc, 0, SEEK_END);
        // A file whose last bytes may not have reached the disk is not closed
        // successfully, whatever the header writer said.
        int closed = close(v->FileDesc) == 0;
        if (!closed) mrv_message("Error in mrvCloseFile: close failed\n");
        result = header && closed;
    } else {
        close(v->FileDesc);
        result = 1;
    }
    v->FileDesc = -1;
    v->Mode = 0;
    return result;
}

int mrvWriteGrid(mrvstruct *v, int time, int var, const float *data) {
    if (!check_write(v, time, var, "mrvWriteGrid")) return 0;
    if (!data) {
        mrv_message("Error in mrvWriteGrid: no grid data (null pointer)\n");
        return 0;
    }
    return write_grid_record(v, time, var, data);
}

int mrvWriteCompressedGrid(mrvstruct *v, int time, int var, float *ga, float *gb, void *compdata) {
    if (!check_write(v, time, var, "mrvWriteCompressedGrid")) return 0;
    if (!ga || !gb || !compdata) {
        mrv_message("Error in mrvWriteCompressedGrid: no grid data (null pointer)\n");
        return 0;
    }
    return store_record(v, time, var, ga, gb, compdata, false);
}

int mrvReadGrid(mrvstruct *v, int time, int var, float *data) {
    if (!time_ok(v, time)) {
        mrv_message("Error in mrvReadGrid: bad timestep argument (%d)\n", time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message("Error in mrvReadGrid: bad variable argument (%d)\n", var);
        return 0;
    }
    if (!check_grid_shape(v, var, "mrvReadGrid")) return 0;
    int32_t points = grid_points(v, var);
    int64_t nbytes = static_cast<int64_t>(points) * v->CompressMode;
    RecordBuffer buf(nbytes, "mrvReadGrid");
    if (!buf.data) return 0;
    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    const int read = mrvReadCompressedGrid(v, time, var, ga, gb, buf.data);
    if (read) mrvDecompressGrid(v->Nr, v->Nc, v->Nl[var], v->CompressMode, buf.data, ga, gb, data);
    return read ? 1 : 0;
}

int mrvReadCompressedGrid(mrvstruct *v, int time, int var, float *ga, float *gb, void *compdata) {
    if (!time_ok(v, time)) {
        mrv_message("Error in mrvReadCompressedGrid: bad timestep argument (%d)\n", time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message("Error in mrvReadCompressedGrid: bad var argument (%d)\n", var);
        return 0;
    }
    if (!check_grid_shape(v, var, "mrvReadCompressedGrid")) return 0;
    if (v->FileFormat != 0) {
        // The older format's reader prints nothing on a short read.
        return read_comp_grid(v, time, var, ga, gb, static_cast<unsigned char *>(compdata));
    }
    int nl = v->Nl[var];
    int32_t points = grid_points(v, var);
    off_t pos = static_cast<off_t>(grid_position(v, time, var));
    // A failed seek or a short ga or gb counts as a failed read too, so a
    // wrong position can never pass for a grid.
    bool ok = lseek(v->FileDesc, pos, SEEK_SET) >= 0 &&
              read_float4_array(v->FileDesc, ga, nl) == nl &&
              read_float4_array(v->FileDesc, gb, nl) == nl &&
              read_block(v->FileDesc, compdata, points, v->CompressMode) == points;
    if (!ok) {
        mrv_message("Error in mrvReadCompressedGrid: read failed, bad file?\n");
        return 0;
    }
    return 1;
}
