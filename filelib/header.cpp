// header.cpp - the tagged file header: writer, reader and their helpers.
//
// A header is a sequence of items (4-byte tag, 4-byte payload length,
// payload), big-endian, from TAG_ID to TAG_END.  TAG_END's payload is the
// reserved space in front of the first grid, so a rewritten header never
// moves the grids.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "binio.h"
#include "friends/tool_access.h"
#include "private/internal.h"

namespace {

using mrvformat::units_width;
using mrvformat::varname_width;
using mrvformat::version_width;

// Bytes of each item as written: 8 for tag and length plus the payload.
constexpr int64_t ITEM_INT = 8 + 4;
constexpr int64_t ITEM_INDEXED = 8 + 4 + 4;
constexpr int64_t HEADER_FIXED = 8                    // TAG_ID
                                 + 8 + version_width  // TAG_VERSION
                                 + 7 * ITEM_INT       // NUMTIMES, NUMVARS, NR, NC,
                                                      // COMPRESSMODE, VERTICALSYSTEM, PROJECTION
                                 + 8 + 4 + 4 * MAXVERTARGS  // TAG_VERTARGS
                                 + 8 + 4 + 4 * MAXPROJARGS  // TAG_PROJARGS
                                 + 8;                       // TAG_END
constexpr int64_t HEADER_PER_VAR = (8 + 4 + varname_width)  // TAG_VARNAME
                                   + (8 + 4 + units_width)  // TAG_UNITS
                                   + 4 * ITEM_INDEXED;      // NL, LOWLEV, MINVAL, MAXVAL
constexpr int64_t HEADER_PER_TIME = 2 * ITEM_INDEXED;       // TIMESTAMP, DATESTAMP
static_assert(HEADER_FIXED == 946 && HEADER_PER_VAR == 118 && HEADER_PER_TIME == 32);

// Header bytes, the end item's 8 included, for a verified descriptor.
int64_t header_size(const mrvstruct *v) {
    return HEADER_FIXED + HEADER_PER_VAR * v->NumVars + HEADER_PER_TIME * v->NumTimes;
}

// ---- writing ---------------------------------------------------------------
// Every write of the header is checked for its full length, payloads
// included, so a failing disk is never reported as success; a short write
// is finished, and a failed one leaves its errno for the message.

bool put_int(int fd, int32_t value) {
    const uint32_t u = __builtin_bswap32(static_cast<uint32_t>(value));
    return write_whole(fd, &u, sizeof u) == 0;
}

bool put_float(int fd, float value) {
    uint32_t u;
    std::memcpy(&u, &value, sizeof u);
    u = __builtin_bswap32(u);
    return write_whole(fd, &u, sizeof u) == 0;
}

bool put_text(int fd, const char *text, int width) {
    return write_whole(fd, text, static_cast<size_t>(width)) == 0;
}

bool item_int(mrvstruct *v, int32_t tag, int32_t value, int newfile) {
    return write_tag(v, tag, 4, newfile) && put_int(v->FileDesc, value);
}

bool item_indexed_int(mrvstruct *v, int32_t tag, int32_t index, int32_t value, int newfile) {
    return write_tag(v, tag, 8, newfile) && put_int(v->FileDesc, index) &&
           put_int(v->FileDesc, value);
}

bool item_indexed_float(mrvstruct *v, int32_t tag, int32_t index, float value, int newfile) {
    return write_tag(v, tag, 8, newfile) && put_int(v->FileDesc, index) &&
           put_float(v->FileDesc, value);
}

bool item_indexed_text(mrvstruct *v, int32_t tag, int32_t index, const char *text, int width,
                       int newfile) {
    return write_tag(v, tag, 4 + width, newfile) && put_int(v->FileDesc, index) &&
           put_text(v->FileDesc, text, width);
}

bool item_reals(mrvstruct *v, int32_t tag, float *values, int32_t count, int newfile) {
    if (!write_tag(v, tag, 4 + 4 * count, newfile) || !put_int(v->FileDesc, count)) return false;
    flip4(values, values, count);
    const int err = write_whole(v->FileDesc, values, 4 * static_cast<size_t>(count));
    flip4(values, values, count);
    errno = err > 0 ? err : 0;  // the failing call's, not the flip's
    return err == 0;
}

// Every item in front of TAG_END, in the order of the format.
bool write_items(mrvstruct *v, int newfile) {
    const int fd = v->FileDesc;
    if (!write_tag(v, TAG_ID, 0, newfile)) return false;
    // The version text goes out NUL-padded to its field's width.
    char version[version_width] = {};
    std::memcpy(version, mrvformat::current_version, sizeof mrvformat::current_version);
    if (!write_tag(v, TAG_VERSION, version_width, newfile) || !put_text(fd, version, version_width))
        return false;
    if (!item_int(v, TAG_NUMTIMES, v->NumTimes, newfile)) return false;
    if (!item_int(v, TAG_NUMVARS, v->NumVars, newfile)) return false;
    for (int i = 0; i < v->NumVars; ++i)
        if (!item_indexed_text(v, TAG_VARNAME, i, v->VarName[i], varname_width, newfile))
            return false;
    for (int i = 0; i < v->NumVars; ++i)
        if (!item_indexed_text(v, TAG_UNITS, i, v->Units[i], units_width, newfile)) return false;
    for (int t = 0; t < v->NumTimes; ++t) {
        if (!item_indexed_int(v, TAG_TIMESTAMP, t, v->TimeStamp[t], newfile)) return false;
        if (!item_indexed_int(v, TAG_DATESTAMP, t, v->DateStamp[t], newfile)) return false;
    }
    if (!item_int(v, TAG_NR, v->Nr, newfile)) return false;
    if (!item_int(v, TAG_NC, v->Nc, newfile)) return false;
    for (int i = 0; i < v->NumVars; ++i) {
        if (!item_indexed_int(v, TAG_NL, i, v->Nl[i], newfile)) return false;
        if (!item_indexed_int(v, TAG_LOWLEV, i, v->LowLev[i], newfile)) return false;
    }
    for (int i = 0; i < v->NumVars; ++i) {
        if (!item_indexed_float(v, TAG_MINVAL, i, v->MinVal[i], newfile)) return false;
        if (!item_indexed_float(v, TAG_MAXVAL, i, v->MaxVal[i], newfile)) return false;
    }
    if (!item_int(v, TAG_COMPRESSMODE, v->CompressMode, newfile)) return false;
    if (!item_int(v, TAG_VERTICALSYSTEM, v->VerticalSystem, newfile)) return false;
    if (!item_reals(v, TAG_VERTARGS, v->VertArgs, MAXVERTARGS, newfile)) return false;
    if (!item_int(v, TAG_PROJECTION, v->Projection, newfile)) return false;
    return item_reals(v, TAG_PROJARGS, v->ProjArgs, MAXPROJARGS, newfile);
}

// ---- reading ---------------------------------------------------------------

enum class Item { ok, eof, bad };  // bad: the message has been printed

void bad_item(int32_t tag, int32_t length) {
    mrv_message(MRV_EDAMAGED, "Error while reading header, bad item (tag %d, length %d)\n", tag,
                length);
}

void out_of_range(int32_t tag, int32_t value) {
    mrv_message(MRV_EDAMAGED, "Error while reading header, tag %d: value %d out of range\n", tag,
                value);
}

// The header's bytes come to its reader through a window read ahead from
// the file's offset, so that a header of thousands of items takes a few
// system calls instead of one per field.  The reader's place is `pos`; the
// file's offset is set to it once the header has been read.
struct Source {
    int fd;
    int64_t pos;              // file offset of the next byte the reader takes
    int64_t start;            // file offset of buf[0]
    int64_t have;             // bytes in buf
    bool end;                 // the file ended (or failed) at start + have
    unsigned char buf[4096];  // a page: the reader takes little beyond the header
};

void open_source(Source *s, int fd, int64_t pos) {
    s->fd = fd;
    s->pos = s->start = pos;
    s->have = 0;
    s->end = false;
}

// The next n bytes (n at most a few hundred) into out, or false when the
// file ends before them; a skip (pos moved ahead) is read past in the file.
bool take(Source *s, void *out, int64_t n) {
    if (s->pos < s->start || s->pos > s->start + s->have) {
        if (lseek(s->fd, static_cast<off_t>(s->pos), SEEK_SET) < 0) return false;
        s->start = s->pos;
        s->have = 0;
        s->end = false;
    }
    if (s->pos + n > s->start + s->have) {
        // Keep the bytes not yet taken, then fill the window behind them.
        const int64_t keep = s->start + s->have - s->pos;
        std::memmove(s->buf, s->buf + (s->pos - s->start), static_cast<size_t>(keep));
        s->start = s->pos;
        s->have = keep;
        while (!s->end && s->have < n) {
            const ssize_t got =
                read(s->fd, s->buf + s->have, sizeof s->buf - static_cast<size_t>(s->have));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                s->end = true;
                break;
            }
            s->have += got;
        }
        if (s->have < n) return false;
    }
    std::memcpy(out, s->buf + (s->pos - s->start), static_cast<size_t>(n));
    s->pos += n;
    return true;
}

uint32_t be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Payload readers: an item cut short by the end of the file counts as a
// premature end; the destination is untouched unless the whole value arrived.
bool get_int(int fd, int32_t *out) { return read_int4(fd, out) == 1; }

bool get_int(Source &fd, int32_t *out) {
    unsigned char b[4];
    if (!take(&fd, b, 4)) return false;
    *out = static_cast<int32_t>(be32(b));
    return true;
}

bool get_float(Source &fd, float *out) {
    unsigned char b[4];
    if (!take(&fd, b, 4)) return false;
    const uint32_t u = be32(b);
    std::memcpy(out, &u, sizeof u);
    return true;
}

bool get_text(Source &fd, char *out, int width) {
    char buf[units_width];  // the widest text item
    if (!take(&fd, buf, width)) return false;
    std::memcpy(out, buf, static_cast<size_t>(width));
    return true;
}

// The index of an indexed item, which must lie in 0..limit-1.
Item get_index(Source &fd, int32_t tag, int32_t limit, int32_t *index) {
    int32_t i;
    if (!get_int(fd, &i)) return Item::eof;
    if (i < 0 || i >= limit) {
        out_of_range(tag, i);
        return Item::bad;
    }
    *index = i;
    return Item::ok;
}

Item read_indexed_int(Source &fd, int32_t tag, int32_t limit, int32_t *array) {
    int32_t i, value;
    const Item r = get_index(fd, tag, limit, &i);
    if (r != Item::ok) return r;
    if (!get_int(fd, &value)) return Item::eof;
    array[i] = value;
    return Item::ok;
}

Item read_indexed_float(Source &fd, int32_t tag, int32_t limit, float *array) {
    int32_t i;
    float value;
    const Item r = get_index(fd, tag, limit, &i);
    if (r != Item::ok) return r;
    if (!get_float(fd, &value)) return Item::eof;
    array[i] = value;
    return Item::ok;
}

template <size_t Width>
Item read_indexed_text(Source &fd, int32_t tag, char (*array)[Width]) {
    int32_t i;
    const Item r = get_index(fd, tag, MAXVARS, &i);
    if (r != Item::ok) return r;
    return get_text(fd, array[i], Width) ? Item::ok : Item::eof;
}

// A count of reals (at most limit) and the reals, into the array's first
// entries; the item's length must be 4 * count + 4.
Item read_reals(Source &fd, int32_t tag, int32_t length, int32_t limit, float *array) {
    if (length < 4) {
        bad_item(tag, length);
        return Item::bad;
    }
    int32_t n;
    if (!get_int(fd, &n)) return Item::eof;
    if (n < 0 || n > limit) {
        out_of_range(tag, n);
        return Item::bad;
    }
    if (length != 4 * n + 4) {
        bad_item(tag, length);
        return Item::bad;
    }
    float buf[MAXVERTARGS];
    for (int32_t k = 0; k < n; ++k)
        if (!get_float(fd, &buf[k])) return Item::eof;
    std::memcpy(array, buf, sizeof(float) * static_cast<size_t>(n));
    return Item::ok;
}

// Where an older projection item goes for the projection read so far: the
// index into ProjArgs, or -1 when the item is skipped.
int older_projection_index(int32_t tag, int32_t projection) {
    // Rows: tags 3001..3013; columns: projection 0 or 1, 2, 3, 4.
    static constexpr int8_t table[13][4] = {
        {0, -1, -1, 0},   // TAG_PROJ_NORTH
        {1, -1, -1, 1},   // TAG_PROJ_WEST
        {2, -1, -1, 2},   // TAG_PROJ_ROWINC
        {3, 5, 4, 3},     // TAG_PROJ_COLINC
        {-1, 0, -1, -1},  // TAG_PROJ_LAT1
        {-1, 1, -1, -1},  // TAG_PROJ_LAT2
        {-1, 2, -1, -1},  // TAG_PROJ_POLEROW
        {-1, 3, -1, -1},  // TAG_PROJ_POLECOL
        {-1, 4, 1, 5},    // TAG_PROJ_CENTLON
        {-1, -1, 0, 4},   // TAG_PROJ_CENTLAT
        {-1, -1, 2, -1},  // TAG_PROJ_CENTROW
        {-1, -1, 3, -1},  // TAG_PROJ_CENTCOL
        {-1, -1, -1, 6},  // TAG_PROJ_ROTATION
    };
    if (projection < 0 || projection > 4) return -1;
    const int column = projection == 0 ? 0 : projection - 1;
    return table[tag - TAG_PROJ_NORTH][column];
}

// The length that each fixed-size item must carry; -1 for the others.
int32_t fixed_length(int32_t tag) {
    switch (tag) {
        case TAG_VERSION: return version_width;
        case TAG_NUMTIMES:
        case TAG_NUMVARS:
        case TAG_NR:
        case TAG_NC:
        case TAG_NL_ALL:
        case TAG_COMPRESSMODE:
        case TAG_VERTICALSYSTEM:
        case TAG_VERT_BOTTOM:
        case TAG_VERT_INCREMENT:
        case TAG_PROJECTION: return 4;
        case TAG_VARNAME: return 4 + varname_width;  // index and text
        case TAG_UNITS: return 4 + units_width;
        case TAG_NL:
        case TAG_LOWLEV:
        case TAG_TIMESTAMP:
        case TAG_DATESTAMP:
        case TAG_MINVAL:
        case TAG_MAXVAL:
        case TAG_VERT_HEIGHT: return 8;
        default:
            if (tag >= TAG_PROJ_NORTH && tag <= TAG_PROJ_ROTATION) return 4;
            return -1;
    }
}

// A count field (NumVars, NumTimes) must lie in 0..limit.
Item read_count(Source &fd, int32_t tag, int32_t limit, int32_t *field) {
    int32_t n;
    if (!get_int(fd, &n)) return Item::eof;
    if (n < 0 || n > limit) {
        out_of_range(tag, n);
        return Item::bad;
    }
    *field = n;
    return Item::ok;
}

// One item of known tag and length (other than TAG_END and unknown tags).
Item read_item(mrvstruct *v, Source &fd, int32_t tag, int32_t length) {
    const int32_t want = fixed_length(tag);
    if (want >= 0 && length != want) {
        bad_item(tag, length);
        return Item::bad;
    }
    int32_t value;
    float real;
    switch (tag) {
        case TAG_VERSION:
            if (!get_text(fd, v->FileVersion, version_width)) return Item::eof;
            // strncmp compares as unsigned char and stops at the NUL of the
            // current version, so a full-width field without a NUL is never
            // read past its end.
            if (std::strncmp(v->FileVersion, mrvformat::current_version, sizeof v->FileVersion) >
                0) {
                mrv_message(MRV_NOTE,
                            "Warning: Trying to read a version %.10s file, you should upgrade "
                            "Morvane.\n",
                            v->FileVersion);
            }
            return Item::ok;
        case TAG_NUMTIMES: return read_count(fd, tag, MAXTIMES, &v->NumTimes);
        case TAG_NUMVARS: return read_count(fd, tag, MAXVARS, &v->NumVars);
        case TAG_VARNAME: return read_indexed_text<varname_width>(fd, tag, v->VarName);
        case TAG_UNITS: return read_indexed_text<units_width>(fd, tag, v->Units);
        case TAG_NR:
            if (!get_int(fd, &value)) return Item::eof;
            v->Nr = value;
            return Item::ok;
        case TAG_NC:
            if (!get_int(fd, &value)) return Item::eof;
            v->Nc = value;
            return Item::ok;
        case TAG_NL_ALL: {
            if (!get_int(fd, &value)) return Item::eof;
            const int n = v->NumVars < MAXVARS ? v->NumVars : MAXVARS;
            for (int i = 0; i < n; ++i) v->Nl[i] = value;
            return Item::ok;
        }
        case TAG_NL: return read_indexed_int(fd, tag, MAXVARS, v->Nl);
        case TAG_LOWLEV: return read_indexed_int(fd, tag, MAXVARS, v->LowLev);
        case TAG_TIMESTAMP: return read_indexed_int(fd, tag, MAXTIMES, v->TimeStamp);
        case TAG_DATESTAMP: return read_indexed_int(fd, tag, MAXTIMES, v->DateStamp);
        case TAG_MINVAL: return read_indexed_float(fd, tag, MAXVARS, v->MinVal);
        case TAG_MAXVAL: return read_indexed_float(fd, tag, MAXVARS, v->MaxVal);
        case TAG_COMPRESSMODE:
            if (!get_int(fd, &value)) return Item::eof;
            // A mode the format does not know is refused by the grid operations.
            v->CompressMode = value;
            return Item::ok;
        case TAG_VERTICALSYSTEM:
            if (!get_int(fd, &value)) return Item::eof;
            v->VerticalSystem = value;
            if (value < 0 || value > 3)
                mrv_message(MRV_NOTE, "Error: bad vertical coordinate system: %d\n", value);
            return Item::ok;
        case TAG_VERT_BOTTOM:
            if (!get_float(fd, &real)) return Item::eof;
            v->VertArgs[0] = real;
            return Item::ok;
        case TAG_VERT_INCREMENT:
            if (!get_float(fd, &real)) return Item::eof;
            v->VertArgs[1] = real;
            return Item::ok;
        case TAG_VERT_HEIGHT: return read_indexed_float(fd, tag, MAXVERTARGS, v->VertArgs);
        case TAG_VERTARGS: return read_reals(fd, tag, length, MAXVERTARGS, v->VertArgs);
        case TAG_PROJECTION:
            if (!get_int(fd, &value)) return Item::eof;
            v->Projection = value;
            if (value < 0 || value > 4) {
                mrv_message(MRV_EDAMAGED, "Error while reading header, bad projection (%d)\n",
                            value);
                return Item::bad;
            }
            return Item::ok;
        case TAG_PROJARGS: return read_reals(fd, tag, length, MAXPROJARGS, v->ProjArgs);
        default: {  // the older projection items, 3001..3013
            if (!get_float(fd, &real)) return Item::eof;
            const int k = older_projection_index(tag, v->Projection);
            if (k >= 0) v->ProjArgs[k] = real;
            return Item::ok;
        }
    }
}

bool known_tag(int32_t tag) {
    return fixed_length(tag) >= 0 || tag == TAG_VERTARGS || tag == TAG_PROJARGS;
}

// The items from behind TAG_ID up to and including TAG_END.
bool read_items(mrvstruct *v) {
    Source fd;
    // The items start behind the identifying item's 8 bytes (where a pipe,
    // which has no offset to ask, stands too).
    const int64_t at = ltell(v->FileDesc);
    open_source(&fd, v->FileDesc, at >= 0 ? at : 8);
    for (;;) {
        int32_t tag, length;
        if (!get_int(fd, &tag) || !get_int(fd, &length)) {
            mrv_message(MRV_EDAMAGED, "Error while reading header, premature EOF\n");
            return false;
        }
        if (length < 0) {
            bad_item(tag, length);
            return false;
        }
        if (tag == TAG_END) {
            // The file's offset goes behind the reserve, where the grids start.
            const int64_t end = lseek(fd.fd, static_cast<off_t>(fd.pos + length), SEEK_SET);
            // The grids start behind the reserved space; their offset must
            // fit FirstGridPos.
            if (end < 0 || end > INT32_MAX) {
                bad_item(tag, length);
                return false;
            }
            return true;
        }
        if (!known_tag(tag)) {
            mrv_message(MRV_NOTE, "Unknown tag: %d  length=%d\n", tag, length);
            fd.pos += length;  // skipped: read past when the next item is taken
            continue;
        }
        switch (read_item(v, fd, tag, length)) {
            case Item::ok: break;
            case Item::eof:
                mrv_message(MRV_EDAMAGED, "Error while reading header, premature EOF\n");
                return false;
            case Item::bad: return false;
        }
    }
}

// A header's bytes read through a window, so that a header of thousands of
// items takes a few system calls.
class HeaderWindow {
public:
    explicit HeaderWindow(int fd) : fd_(fd) {}
    // The big-endian integer at pos, or the reason there is none.
    LayoutRead get(int64_t pos, int32_t *out) {
        if (pos < start_ || pos + 4 > start_ + have_) {
            const ssize_t n = pread(fd_, buf_, sizeof buf_, static_cast<off_t>(pos));
            if (n < 0) return LayoutRead::unreadable;
            start_ = pos;
            have_ = n;
            if (n < 4) return LayoutRead::damaged;
        }
        const unsigned char *p = buf_ + (pos - start_);
        const uint32_t u = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                           uint32_t(p[3]);
        *out = static_cast<int32_t>(u);
        return LayoutRead::ok;
    }

private:
    int fd_;
    int64_t start_ = 0, have_ = 0;
    unsigned char buf_[8192];
};

}  // namespace

LayoutRead read_file_layout(int fd, int32_t first_grid_pos, FileLayout *out) {
    FileLayout f;
    f.num_vars = f.nr = f.nc = -1;
    f.compress_mode = 1;  // files without TAG_COMPRESSMODE store one byte per point
    for (int32_t &n : f.nl) n = -1;
    for (int i = 0; i < MAXVARS; ++i) f.minval[i] = f.maxval[i] = NAN;
    HeaderWindow w(fd);
    int32_t tag, length, value, index;
    LayoutRead r;
    if ((r = w.get(0, &tag)) != LayoutRead::ok) return r;
    if ((r = w.get(4, &length)) != LayoutRead::ok) return r;
    if (tag != TAG_ID || length != 0) return LayoutRead::damaged;
    // Every item lies in front of the grids; the items were checked when the
    // header was read or written, so any surprise means the file has changed.
    for (int64_t pos = 8; pos + 8 <= first_grid_pos;) {
        if ((r = w.get(pos, &tag)) != LayoutRead::ok ||
            (r = w.get(pos + 4, &length)) != LayoutRead::ok)
            return r;
        if (length < 0) return LayoutRead::damaged;
        if (tag == TAG_END) {
            *out = f;
            return LayoutRead::ok;
        }
        const int64_t payload = pos + 8;
        switch (tag) {
            case TAG_NUMVARS:
            case TAG_NR:
            case TAG_NC:
            case TAG_COMPRESSMODE:
            case TAG_NL_ALL:
                if (length != 4) return LayoutRead::damaged;
                if ((r = w.get(payload, &value)) != LayoutRead::ok) return r;
                if (tag == TAG_NUMVARS) f.num_vars = value;
                if (tag == TAG_NR) f.nr = value;
                if (tag == TAG_NC) f.nc = value;
                if (tag == TAG_COMPRESSMODE) f.compress_mode = value;
                if (tag == TAG_NL_ALL)  // the variables counted so far, as the reader does
                    for (int i = 0; i < f.num_vars && i < MAXVARS; ++i) f.nl[i] = value;
                break;
            case TAG_NL:
                if (length != 8) return LayoutRead::damaged;
                if ((r = w.get(payload, &index)) != LayoutRead::ok ||
                    (r = w.get(payload + 4, &value)) != LayoutRead::ok)
                    return r;
                if (index < 0 || index >= MAXVARS) return LayoutRead::damaged;
                f.nl[index] = value;
                break;
            case TAG_MINVAL:
            case TAG_MAXVAL: {
                if (length != 8) return LayoutRead::damaged;
                if ((r = w.get(payload, &index)) != LayoutRead::ok ||
                    (r = w.get(payload + 4, &value)) != LayoutRead::ok)
                    return r;
                if (index < 0 || index >= MAXVARS) return LayoutRead::damaged;
                float real;
                std::memcpy(&real, &value, sizeof real);
                (tag == TAG_MINVAL ? f.minval : f.maxval)[index] = real;
                break;
            }
            default: break;
        }
        pos = payload + length;
    }
    return LayoutRead::damaged;
}

int write_tag(mrvstruct *v, int32_t tag, int32_t length, int newfile) {
    const int64_t end = static_cast<int64_t>(v->CurPos) + 8 + length;
    if (!newfile && end > v->FirstGridPos) {
        mrv_message(MRV_ELIMIT, "Error: out of header space!\n");
        return 0;
    }
    if (!put_int(v->FileDesc, tag) || !put_int(v->FileDesc, length)) return 0;
    v->CurPos = static_cast<int32_t>(end);
    return 1;
}

int64_t ltell(int fd) { return lseek(fd, 0, SEEK_CUR); }

int check_mrv_header(mrvstruct *v) {
    if (v->FileFormat != 0) {
        mrv_message(MRV_ESTATE, "Error: mrv library can't write compmrv format files.\n");
        return 0;
    }
    if (!mrvVerifyStruct(v)) return 0;
    int64_t sum = 0;
    int bad_var = 0;
    if (compute_grid_sizes(v, &sum, &bad_var) != Sizes::ok) {
        // A verified descriptor bounds every grid, so only the sum can overflow.
        mrv_message(MRV_ELIMIT,
                    "Error: dataset too large: %lld bytes per time step (at most 2147483647)\n",
                    static_cast<long long>(sum));
        return 0;
    }
    return 1;
}

int header_fits(const mrvstruct *v) { return header_size(v) <= v->FirstGridPos; }

int write_mrv_header(mrvstruct *v) {
    if (!check_mrv_header(v)) return 0;
    const int newfile = v->FirstGridPos == 0;
    // A rewrite must fit in front of the grids as a whole, so one that does
    // not leaves the file as it was.
    if (!newfile && header_size(v) > v->FirstGridPos) {
        mrv_message(MRV_ELIMIT, "Error: out of header space!\n");
        return 0;
    }

    if (lseek(v->FileDesc, 0, SEEK_SET) != 0) {
        const int err = errno;
        mrv_system_message(err, "Error while writing header, seek failed: %s\n",
                           std::strerror(err));
        return 0;
    }
    v->CurPos = 0;
    // The whole header fits (checked above), so an item that cannot be
    // written failed in the system, whose reason is told.
    errno = 0;
    bool ok = write_items(v, newfile);
    if (ok && newfile) {
        ok = write_tag(v, TAG_END, mrvformat::header_reserve, newfile);
        const int64_t first = ok ? lseek(v->FileDesc, mrvformat::header_reserve, SEEK_CUR) : -1;
        ok = ok && first >= 0 && first <= INT32_MAX;
        if (ok) v->FirstGridPos = static_cast<int32_t>(first);
    } else if (ok) {
        // CurPos is the offset reached, since the items were written from 0.
        ok = write_tag(v, TAG_END, v->FirstGridPos - v->CurPos - 8, newfile);
    }
    if (ok) return 1;
    const int err = errno;
    if (err > 0)
        mrv_system_message(err, "Error while writing header, write failed: %s\n",
                           std::strerror(err));
    else
        mrv_system_message(0, "Error while writing header, write failed, nothing was written\n");
    return 0;
}

file_kind kind_of_start(int32_t first, bool have_length, int32_t length) {
    // An mrv header opens with the identifying tag and its empty length.
    if (first == TAG_ID && have_length && length == 0) return file_kind::mrv;
    if (mrvformat::is_compmrv_id(static_cast<uint32_t>(first))) return file_kind::compmrv;
    return file_kind::other;
}

file_kind identify_file(int fd, int32_t *id) {
    int32_t first = 0, length = 0;
    const bool have_id = get_int(fd, &first);
    const bool have_length = have_id && get_int(fd, &length);
    if (!have_id) return file_kind::other;
    *id = first;
    return kind_of_start(first, have_length, length);
}

int read_mrv_header(mrvstruct *v) {
    const int fd = v->FileDesc;
    int32_t id = 0;
    switch (identify_file(fd, &id)) {
        case file_kind::mrv:
            v->FileFormat = 0;
            v->CompressMode = 1;  // files without TAG_COMPRESSMODE store one byte per point
            break;
        case file_kind::compmrv: v->FileFormat = id; return read_comp_header(fd, v);
        case file_kind::other: mrv_message(MRV_ENOTMRV, "Error: not a mrv file\n"); return 0;
    }

    if (!read_items(v)) return 0;
    const int64_t first = ltell(fd);  // checked to fit at TAG_END

    // Counts that no item set come from the caller's descriptor (update of a
    // given descriptor); the arrays have no room beyond the limits.
    if (v->NumVars < 0 || v->NumVars > MAXVARS) {
        out_of_range(TAG_NUMVARS, v->NumVars);
        return 0;
    }
    if (v->NumTimes < 0 || v->NumTimes > MAXTIMES) {
        out_of_range(TAG_NUMTIMES, v->NumTimes);
        return 0;
    }

    mrvVerifyStruct(v);  // its messages are printed; reading goes on
    v->FirstGridPos = static_cast<int32_t>(first);

    int64_t sum = 0;
    int bad_var = 0;
    switch (compute_grid_sizes(v, &sum, &bad_var)) {
        case Sizes::ok: return 1;
        case Sizes::bad_var:
            mrv_message(MRV_EDAMAGED, "Error while reading header, bad grid size for variable %d\n",
                        bad_var);
            return 0;
        case Sizes::too_large:
            mrv_message(MRV_ELIMIT,
                        "Error while reading header, dataset too large: %lld bytes per time step "
                        "(at most 2147483647)\n",
                        static_cast<long long>(sum));
            return 0;
    }
    return 0;
}
