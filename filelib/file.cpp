// file.cpp - creating, opening, updating and closing mrv files, and storing
// and fetching single 3-D grids at the place the descriptor fixes for them.
//
// Every file offset and byte count is 64-bit: a file of 400 steps of 30
// variables holds far more than 2 GiB, and off_t is 64-bit in every build.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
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
        mrv_message(MRV_EINVALID, "Error in %s: bad CompressMode (%d)\n", op, v->CompressMode);
        return 0;
    }
    if (faults & shape_bad_rows) {
        mrv_message(MRV_EINVALID, "Error in %s: bad row count (%d)\n", op, v->Nr);
        return 0;
    }
    if (faults & shape_bad_columns) {
        mrv_message(MRV_EINVALID, "Error in %s: bad column count (%d)\n", op, v->Nc);
        return 0;
    }
    if (faults & shape_bad_levels) {
        mrv_message(MRV_EINVALID, "Error in %s: bad level count (%d)\n", op, v->Nl[var]);
        return 0;
    }
    return 1;
}

// A file open for writing has a header that fixed the place of every record:
// without one (its creation failed) nothing may be written, and once a count
// that places the records (NumVars, Nr, Nc, a level count, CompressMode)
// differs from the one in the header on disk, neither a grid nor the header
// may be written: records written in another layout would read as garbage,
// even where their sizes agree.  NumTimes takes no part in the places:
// records of later steps follow the last one, as long as the longer header
// still fits its space.
int check_layout(const mrvstruct *v, const char *op, const char *refused,
                 FileLayout *seen = nullptr) {
    if (v->FirstGridPos == 0) {
        mrv_message(MRV_ESTATE, "Error in %s: the file has no header (its creation failed), %s\n",
                    op, refused);
        return 0;
    }
    FileLayout file;
    switch (read_file_layout(v->FileDesc, v->FirstGridPos, &file)) {
        case LayoutRead::ok: {
            char field[16];
            int32_t now = 0, was = 0;
            if (layout_change(v, file, field, sizeof field, &now, &was)) {
                mrv_message(MRV_ESTATE,
                            "Error in %s: %s no longer matches the file's layout (%d, the file "
                            "has %d), %s\n",
                            op, field, now, was, refused);
                return 0;
            }
            if (seen) *seen = file;
            break;
        }
        // A file that cannot be read (created without read permission) keeps
        // the check of the record sizes below.
        case LayoutRead::unreadable: break;
        case LayoutRead::damaged:
            mrv_message(MRV_EDAMAGED, "Error in %s: the file's header can no longer be read, %s\n",
                        op, refused);
            return 0;
    }
    if (!grid_layout_kept(v)) {
        mrv_message(MRV_ESTATE,
                    "Error in %s: NumVars, Nr, Nc, Nl or CompressMode no longer match the "
                    "file's layout, %s\n",
                    op, refused);
        return 0;
    }
    return 1;
}

// The checks every grid write makes, in this order, each with its own message.
int check_write(const mrvstruct *v, int time, int var, const char *op) {
    if (v->Mode != 'w') {
        mrv_message(MRV_ESTATE, "Error in %s: file opened for reading, not writing.\n", op);
        return 0;
    }
    if (!time_ok(v, time)) {
        mrv_message(MRV_EBADARG, "Error in %s: bad timestep argument (%d)\n", op, time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message(MRV_EBADARG, "Error in %s: bad variable argument (%d)\n", op, var);
        return 0;
    }
    // A compmrv file is read-only: its records are not in the current layout.
    if (v->FileFormat != 0) {
        mrv_message(MRV_ESTATE, "Error in %s: can't write grids into a compmrv format file.\n", op);
        return 0;
    }
    if (!check_grid_shape(v, var, op) || !check_layout(v, op, "grid not written")) return 0;
    // More steps or variables than the header's space can describe would be
    // refused at close: no grid is written that its header could not describe.
    if (!header_fits(v)) {
        mrv_message(MRV_ELIMIT,
                    "Error in %s: a header of %d steps and %d variables no longer fits in front "
                    "of the grids, grid not written\n",
                    op, v->NumTimes, v->NumVars);
        return 0;
    }
    return 1;
}

// Opens a file for mrvOpenFile and mrvUpdateFile (named op).  A failure after
// the open closes the file and releases a descriptor allocated here; a
// caller's descriptor is left with no file.
mrvstruct *open_existing(const char *name, mrvstruct *v, int flags, char mode, bool init,
                         const char *op) {
    // Without waiting, so that a pipe with no writer (or, open for update,
    // one that is its own writer) cannot hang the open or the header's read:
    // only a regular file holds grids at their places.
    int fd = open(name, flags | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        mrv_message(MRV_EBADARG, "Error in %s: not a regular file, nothing read\n", op);
        return nullptr;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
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
    // The header's messages reach a handler once the file is closed and
    // the descriptor released.
    MessageHold hold;
    hold_messages(&hold);
    if (read_mrv_header(v)) {
        deliver_held(&hold);
        return v;
    }
    close(fd);
    if (allocated) {
        mrvFreeStruct(v);
    } else {
        v->FileDesc = -1;
        v->Mode = 0;
    }
    deliver_held(&hold);
    return nullptr;
}

// A grid's packed values on their way to or from the file, a piece at a
// time, in a buffer of the call's own of at most PIECE_BYTES: a piece stays
// in the cache between its packing and its transfer (or its transfer and
// its unpacking), and a call needs no memory that grows with the grid.  The
// buffer is released before the call returns (and before any message of
// the call's own, so that a message handler that never returns loses
// nothing); no memory is advised or mapped here.
constexpr int64_t PIECE_BYTES = int64_t(1) << 20;  // a multiple of every mode's element

struct Pieces {
    std::unique_ptr<unsigned char[]> data;
    int64_t bytes = 0;   // of the buffer
    int64_t points = 0;  // that one piece holds
};

// The buffer for the packed values of a grid of points elements of elsize
// bytes, or none (with the out-of-memory message of op, and the bytes that
// were asked for).
Pieces piece_buffer(int64_t points, int elsize, const char *op) {
    Pieces p;
    p.bytes = points * elsize < PIECE_BYTES ? points * elsize : PIECE_BYTES;
    p.points = p.bytes / elsize;
    p.data.reset(new (std::nothrow) unsigned char[static_cast<size_t>(p.bytes > 0 ? p.bytes : 1)]);
    // The count is printed as a 64-bit number so no size can wrap.
    if (!p.data)
        mrv_message(MRV_ENOMEM, "Error in %s: out of memory (needed %lld bytes)\n", op,
                    static_cast<long long>(p.bytes));
    return p;
}

// Calls part(level, first, n, at) for each run of points of one level among
// the points done .. done + count - 1 of a grid of per_level points a level:
// first counts from the level's start, at from done.
template <class Part>
void each_level_part(int64_t done, int64_t count, int64_t per_level, Part part) {
    for (int64_t i = done; i < done + count;) {
        const int level = static_cast<int>(i / per_level);
        const int64_t first = i % per_level;
        const int64_t left = done + count - i;
        const int64_t n = per_level - first < left ? per_level - first : left;
        part(level, static_cast<size_t>(first), static_cast<size_t>(n), i - done);
        i += n;
    }
}

// What a failed transfer of a record reports, in the system's words: the
// disk is blamed only when the system says it is full.  err is the errno of
// the call that failed, or -1 for a call that moved nothing without a
// reason (a read at the end of the file).
void write_failed(int err) {
    if (err == ENOSPC || err == EDQUOT)
        mrv_system_message(err, "Error in mrvWrite[Compressed]Grid: write failed, disk full?\n");
    else if (err > 0)
        mrv_system_message(err, "Error in mrvWrite[Compressed]Grid: write failed: %s\n",
                           std::strerror(err));
    else
        mrv_system_message(0, "Error in mrvWrite[Compressed]Grid: write failed, nothing was "
                              "written\n");
}

void seek_failed(const char *op, int err) {
    mrv_system_message(err, "Error in %s: seek failed: %s\n", op, std::strerror(err));
}

void read_failed(const char *op, int err) {
    if (err > 0)
        mrv_system_message(err, "Error in %s: read failed: %s\n", op, std::strerror(err));
    else
        mrv_message(MRV_EDAMAGED, "Error in %s: read failed, bad file?\n", op);
}

// An array of n elements of size bytes written whole in the file's byte
// order; the caller's array is given back as it came, whatever the write did.
int put_array(int fd, void *a, int n, int size) {
    if (size == 2) flip2(a, a, n);
    if (size == 4) flip4(a, a, n);
    const int err = write_whole(fd, a, static_cast<size_t>(n) * static_cast<size_t>(size));
    if (size == 2) flip2(a, a, n);
    if (size == 4) flip4(a, a, n);
    return err;
}

// An array read whole and turned to host order: 0, or as read_whole.
int get_array(int fd, void *a, int n, int size) {
    const int err = read_whole(fd, a, static_cast<size_t>(n) * static_cast<size_t>(size));
    if (err == 0 && size == 2) flip2(a, a, n);
    if (err == 0 && size == 4) flip4(a, a, n);
    return err;
}

// Stores one record (ga, gb, packed values) at its place, each transfer
// only after the one before it wrote everything.  A caller's arrays are
// turned big-endian for the transfer and given back as they came.
int store_record(mrvstruct *v, int time, int var, float *ga, float *gb, void *compdata) {
    off_t pos = static_cast<off_t>(grid_position(v, time, var));
    if (lseek(v->FileDesc, pos, SEEK_SET) < 0) {
        seek_failed("mrvWrite[Compressed]Grid", errno);
        return 0;
    }
    const int nl = v->Nl[var];
    int err = put_array(v->FileDesc, ga, nl, 4);
    if (err == 0) err = put_array(v->FileDesc, gb, nl, 4);
    if (err == 0) err = put_array(v->FileDesc, compdata, grid_points(v, var), v->CompressMode);
    if (err != 0) {
        write_failed(err);
        return 0;
    }
    return 1;
}

// How a record's transfer ended: done, or the failed seek's or transfer's
// errno (as write_whole gives it).
struct Transfer {
    bool done;
    bool seek;  // the seek failed
    int err;
};

// The record of a planned grid: ga and gb at the record's place, then the
// packed values a piece at a time, each piece packed into the one buffer and
// written at its own offset, and each transfer only after the one before it
// wrote everything.
Transfer write_pieces(mrvstruct *v, int time, int var, const float *data, mrvpack::GridPlan *plan,
                      Pieces *buf) {
    const int fd = v->FileDesc;
    const int64_t pos = grid_position(v, time, var);
    if (lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) return {false, true, errno};
    const int nl = v->Nl[var];
    int err = put_array(fd, plan->ga, nl, 4);
    if (err == 0) err = put_array(fd, plan->gb, nl, 4);
    if (err != 0) return {false, false, err};
    const int mode = v->CompressMode;
    const int64_t points = grid_points(v, var);
    const int64_t per_level = points / nl;
    const int64_t values = pos + int64_t(8) * nl;
    for (int64_t done = 0; done < points; done += buf->points) {
        const int64_t count = points - done < buf->points ? points - done : buf->points;
        each_level_part(done, count, per_level, [&](int level, size_t first, size_t n, int64_t at) {
            mrvpack::pack_piece(plan, data, level, first, n, buf->data.get() + at * mode);
        });
        err = pwrite_whole(fd, buf->data.get(), static_cast<size_t>(count * mode),
                           values + done * mode);
        if (err != 0) return {false, false, err};
    }
    return {true, false, 0};
}

// Packs a grid and stores it as one record, widening the variable's range by
// the grid's once the record is written whole: a grid that did not reach
// the file takes no part in the range the header will hold.
int write_grid_record(mrvstruct *v, int time, int var, const float *data) {
    Transfer result;
    {
        Pieces buf = piece_buffer(grid_points(v, var), v->CompressMode, "mrvWriteGrid");
        if (!buf.data) return 0;
        mrvpack::GridPlan plan;
        // A grid of reals is read once: its extremes come with its pieces.
        const bool in_pieces =
            v->CompressMode == 4 && mrvpack::plan_reals(v->Nr, v->Nc, v->Nl[var], data, &plan);
        // The shape was checked before: a plan always comes.
        if (!in_pieces &&
            !mrvpack::plan_grid(v->Nr, v->Nc, v->Nl[var], v->CompressMode, data, &plan))
            return 0;
        result = write_pieces(v, time, var, data, &plan, &buf);
        if (result.done) {
            if (in_pieces) mrvpack::finish_plan(&plan, data);
            // Comparisons with a NaN are false, so a NaN widens nothing.
            if (plan.minval < v->MinVal[var]) v->MinVal[var] = plan.minval;
            if (plan.maxval > v->MaxVal[var]) v->MaxVal[var] = plan.maxval;
        }
    }
    // The buffer is released before the message.
    if (result.done) return 1;
    if (result.seek)
        seek_failed("mrvWrite[Compressed]Grid", result.err);
    else
        write_failed(result.err);
    return 0;
}

// The values of a grid of an mrv file read a piece at a time into the one
// buffer and unpacked straight into the caller's grid, after ga and gb.  A
// read that fails part-way leaves the pieces before it unpacked.  0, or the
// errno of the failed call (-1 for a file that ends early).
int read_pieces(mrvstruct *v, int time, int var, float *data, bool replace, float fill,
                Pieces *buf) {
    const int fd = v->FileDesc;
    const int nl = v->Nl[var];
    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    const int64_t pos = grid_position(v, time, var);
    // A failed seek or a short ga or gb counts as a failed read too, so a
    // wrong position can never pass for a grid.
    if (lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) return errno;
    int err = get_array(fd, ga, nl, 4);
    if (err == 0) err = get_array(fd, gb, nl, 4);
    if (err != 0) return err;
    const int mode = v->CompressMode;
    const int64_t points = grid_points(v, var);
    const int64_t per_level = points / nl;
    const int64_t values = pos + int64_t(8) * nl;
    // A grid too large for the cache goes straight to memory.
    const bool stream = static_cast<size_t>(points) * sizeof(float) >= mrvpack::stream_bytes;
    for (int64_t done = 0; done < points; done += buf->points) {
        const int64_t count = points - done < buf->points ? points - done : buf->points;
        err = pread_whole(fd, buf->data.get(), static_cast<size_t>(count * mode),
                          values + done * mode);
        if (err != 0) return err;
        each_level_part(done, count, per_level, [&](int level, size_t first, size_t n, int64_t at) {
            mrvpack::unpack_piece(mode, buf->data.get() + at * mode, n, ga[level], gb[level],
                                  replace, fill, data + done + at, stream);
            (void)first;
        });
    }
    return 0;
}

// A grid of the older format: its reader fills a buffer of the whole grid's
// codes (it converts them as it reads), which are then unpacked level by
// level.  A short read fails without a message, as that reader does.
bool read_comp_pieces(mrvstruct *v, int time, int var, float *data, bool replace, float fill,
                      const char *op, bool *out_of_memory) {
    const int64_t points = grid_points(v, var);
    std::unique_ptr<unsigned char[]> codes(
        new (std::nothrow) unsigned char[static_cast<size_t>(points)]);
    if (!codes) {
        mrv_message(MRV_ENOMEM, "Error in %s: out of memory (needed %lld bytes)\n", op,
                    static_cast<long long>(points));
        *out_of_memory = true;
        return false;
    }
    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    if (!read_comp_grid(v, time, var, ga, gb, codes.get())) return false;
    const int nl = v->Nl[var];
    const int64_t per_level = points / nl;
    const bool stream = static_cast<size_t>(points) * sizeof(float) >= mrvpack::stream_bytes;
    for (int l = 0; l < nl; ++l)
        mrvpack::unpack_piece(1, codes.get() + l * per_level, static_cast<size_t>(per_level), ga[l],
                              gb[l], replace, fill, data + l * per_level, stream);
    return true;
}

// mrvReadGrid and mrvReadGridFill, named op in their messages.
int read_grid(mrvstruct *v, int time, int var, float *data, bool replace, float fill,
              const char *op) {
    if (!time_ok(v, time)) {
        mrv_message(MRV_EBADARG, "Error in %s: bad timestep argument (%d)\n", op, time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message(MRV_EBADARG, "Error in %s: bad variable argument (%d)\n", op, var);
        return 0;
    }
    if (!check_grid_shape(v, var, op)) return 0;
    if (!data) {
        mrv_message(MRV_EBADARG, "Error in %s: no grid data (null pointer)\n", op);
        return 0;
    }
    if (v->FileFormat != 0) {
        bool out_of_memory = false;
        return read_comp_pieces(v, time, var, data, replace, fill, op, &out_of_memory) ? 1 : 0;
    }
    int err;
    {
        Pieces buf = piece_buffer(grid_points(v, var), v->CompressMode, op);
        if (!buf.data) return 0;
        err = read_pieces(v, time, var, data, replace, fill, &buf);
    }
    // The buffer is released before the message.
    if (err != 0) read_failed(op, err);
    return err == 0 ? 1 : 0;
}

}  // namespace

int mrvCreateFile(const char *name, mrvstruct *v) {
    // A new file always gets a fresh header and its reserve, even from a
    // descriptor that held an opened file.
    v->FirstGridPos = 0;
    // The file is emptied only once the descriptor has passed the header's
    // checks, so a refused dataset leaves an existing file as it was.  It is
    // opened for reading too, so that grid writes and the close can compare
    // the counts with the header on disk (write-only where it may not be
    // read); without waiting, so that a pipe with no reader cannot hang.
    int fd = open(name, O_RDWR | O_CREAT | O_NONBLOCK, 0666);
    if (fd < 0 && errno == EACCES) fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int err = errno;
        mrv_system_message(err, "Error in mrvCreateFile: open failed: %s\n", std::strerror(err));
        v->FileDesc = -1;
        v->Mode = 0;
        return 0;
    }
    // Grids are placed by seeking: a device, pipe or socket cannot hold them
    // (/dev/null would take the header and lose every grid).
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        mrv_message(MRV_EBADARG, "Error in mrvCreateFile: not a regular file, nothing written\n");
        close(fd);
        v->FileDesc = -1;
        v->Mode = 0;
        return 0;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A refused or failed header leaves the file open in mode 'w' for the
    // caller to close; without a header neither a grid nor a header is
    // written into it then.
    v->FileDesc = fd;
    v->Mode = 'w';
    if (!check_mrv_header(v)) return 0;
    if (ftruncate(fd, 0) != 0) {
        const int err = errno;
        mrv_system_message(err, "Error in mrvCreateFile: open failed: %s\n", std::strerror(err));
        return 0;
    }
    return write_mrv_header(v);
}

mrvstruct *mrvOpenFile(const char *name, mrvstruct *v) {
    return open_existing(name, v, O_RDONLY, 'r', true, "mrvOpenFile");
}

mrvstruct *mrvUpdateFile(const char *name, mrvstruct *v) {
    // The caller's descriptor keeps the fields that the header does not carry.
    return open_existing(name, v, O_RDWR, 'w', false, "mrvUpdateFile");
}

int mrvCloseFile(mrvstruct *v) {
    if (!v || (v->Mode != 'w' && v->Mode != 'r')) {
        mrv_message(MRV_EBADARG, "Error in mrvCloseFile: bad mrvstruct argument\n");
        return 0;
    }
    int result;
    FileLayout on_disk;
    for (int i = 0; i < MAXVARS; ++i) on_disk.minval[i] = on_disk.maxval[i] = NAN;
    if (v->Mode == 'w' && v->FileFormat == 0 && v->FirstGridPos == 0) {
        // A refused or failed creation: the file keeps what it held (an
        // earlier file of that name is not overwritten by a header).
        mrv_message(MRV_ESTATE,
                    "Error in mrvCloseFile: the file has no header (its creation failed), "
                    "nothing written\n");
        close(v->FileDesc);
        result = 0;
    } else if (v->Mode == 'w' && v->FileFormat == 0 &&
               !check_layout(v, "mrvCloseFile", "header not rewritten", &on_disk)) {
        // The file keeps the header that describes its grids.
        close(v->FileDesc);
        result = 0;
    } else if (v->Mode == 'w') {
        // Another writer of the same file may have closed it since this one
        // opened it: the range its header holds now is kept, widened by this
        // writer's grids, never replaced (comparisons with a NaN are false).
        for (int i = 0; i < MAXVARS; ++i) {
            if (on_disk.minval[i] < v->MinVal[i]) v->MinVal[i] = on_disk.minval[i];
            if (on_disk.maxval[i] > v->MaxVal[i]) v->MaxVal[i] = on_disk.maxval[i];
        }
        lseek(v->FileDesc, 0, SEEK_SET);
        int header = write_mrv_header(v);
        lseek(v->FileDesc, 0, SEEK_END);
        // A file whose last bytes may not have reached the disk is not closed
        // successfully, whatever the header writer said.
        int closed = close(v->FileDesc) == 0;
        if (!closed) {
            const int err = errno;
            mrv_system_message(err, "Error in mrvCloseFile: close failed: %s\n",
                               std::strerror(err));
        }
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
        mrv_message(MRV_EBADARG, "Error in mrvWriteGrid: no grid data (null pointer)\n");
        return 0;
    }
    return write_grid_record(v, time, var, data);
}

int mrvWriteCompressedGrid(mrvstruct *v, int time, int var, float *ga, float *gb, void *compdata) {
    if (!check_write(v, time, var, "mrvWriteCompressedGrid")) return 0;
    if (!ga || !gb || !compdata) {
        mrv_message(MRV_EBADARG, "Error in mrvWriteCompressedGrid: no grid data (null pointer)\n");
        return 0;
    }
    return store_record(v, time, var, ga, gb, compdata);
}

int mrvReadGrid(mrvstruct *v, int time, int var, float *data) {
    return read_grid(v, time, var, data, false, 0.0f, "mrvReadGrid");
}

int mrvReadGridFill(mrvstruct *v, int time, int var, float *data, float fill) {
    return read_grid(v, time, var, data, true, fill, "mrvReadGridFill");
}

int mrvReadCompressedGrid(mrvstruct *v, int time, int var, float *ga, float *gb, void *compdata) {
    if (!time_ok(v, time)) {
        mrv_message(MRV_EBADARG, "Error in mrvReadCompressedGrid: bad timestep argument (%d)\n",
                    time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message(MRV_EBADARG, "Error in mrvReadCompressedGrid: bad var argument (%d)\n", var);
        return 0;
    }
    if (!check_grid_shape(v, var, "mrvReadCompressedGrid")) return 0;
    if (v->FileFormat != 0) {
        // The older format's reader prints nothing on a short read.
        return read_comp_grid(v, time, var, ga, gb, static_cast<unsigned char *>(compdata));
    }
    const int nl = v->Nl[var];
    off_t pos = static_cast<off_t>(grid_position(v, time, var));
    // A failed seek or a short ga or gb counts as a failed read too, so a
    // wrong position can never pass for a grid.
    int err = lseek(v->FileDesc, pos, SEEK_SET) < 0 ? errno : 0;
    if (err == 0) err = get_array(v->FileDesc, ga, nl, 4);
    if (err == 0) err = get_array(v->FileDesc, gb, nl, 4);
    if (err == 0) err = get_array(v->FileDesc, compdata, grid_points(v, var), v->CompressMode);
    if (err != 0) {
        read_failed("mrvReadCompressedGrid", err);
        return 0;
    }
    return 1;
}
