// nc4_chunks.cpp - NetCDF-4 chunks read straight from the file
// (nc4_chunks.h).
#include "nc4_chunks.h"

#include "byte_order.h"

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ncb {

namespace {

// The most chunks one variable's selection may meet before it is left to
// netCDF-C (each costs one look-up in HDF5's index at open).
constexpr uint64_t max_chunks = uint64_t(1) << 20;
// The largest chunk HDF5 writes.
constexpr uint64_t max_chunk_bytes = uint64_t(1) << 32;

// An HDF5 object closed when it goes out of scope.
struct handle {
    hid_t id;
    herr_t (*close)(hid_t);
    handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    ~handle() {
        if (id >= 0) close(id);
    }
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
    explicit operator bool() const { return id >= 0; }
};

bool pread_all(int fd, unsigned char *p, size_t n, uint64_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, p + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// HDF5's shuffle undone: byte j of value i was stored at j * n + i; the
// bytes after the last whole value stay where they are.
void unshuffle(const unsigned char *src, unsigned char *dst, size_t bytes, size_t size) {
    const size_t n = size ? bytes / size : 0;
    if (size <= 1 || n <= 1) {
        std::memcpy(dst, src, bytes);
        return;
    }
    switch (size) {
        case 2:
            for (size_t i = 0; i < n; ++i) {
                dst[2 * i] = src[i];
                dst[2 * i + 1] = src[n + i];
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                dst[4 * i] = src[i];
                dst[4 * i + 1] = src[n + i];
                dst[4 * i + 2] = src[2 * n + i];
                dst[4 * i + 3] = src[3 * n + i];
            }
            break;
        default:
            for (size_t j = 0; j < size; ++j)
                for (size_t i = 0; i < n; ++i) dst[i * size + j] = src[j * n + i];
    }
    std::memcpy(dst + n * size, src + n * size, bytes - n * size);
}

// The scratch buffers of one thread, kept for its next chunk.
struct scratch {
    std::vector<unsigned char> packed, a, b;
};
thread_local scratch buffers;

// Bytes made at `at` of a shuffled chunk of n values of `size` bytes, put
// where the shuffle took them from.
void unshuffle_piece(const unsigned char *src, size_t got, size_t at, unsigned char *into, size_t n,
                     size_t size) {
    while (got > 0) {
        if (at >= n * size) {
            std::memcpy(into + at, src, got);
            return;
        }
        const size_t j = at / n, i = at % n, run = std::min(got, n - i);
        unsigned char *d = into + i * size + j;
        for (size_t t = 0; t < run; ++t) d[t * size] = src[t];
        src += run;
        got -= run;
        at += run;
    }
}

// A chunk of `bytes` bytes, shuffled (shuffle_size > 1) or not and then
// deflated, stored as `size` bytes at `at`: read and inflated in pieces
// straight into `into`, unshuffled on the way, so that no buffer of the
// chunk's size is needed.  Null, or what is wrong with it.
const char *inflate_into(int fd, uint64_t at, uint64_t size, unsigned char *into, size_t bytes,
                         size_t shuffle_size, scratch &s) {
    const size_t n = shuffle_size > 1 ? bytes / shuffle_size : 0;
    const bool planes = n > 1;
    s.packed.resize(static_cast<size_t>(std::min<uint64_t>(size, uint64_t(1) << 20)));
    s.a.resize(size_t(1) << 18);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return "cannot be inflated";
    uint64_t read = 0;
    size_t made = 0;
    int st = Z_OK;
    const char *wrong = nullptr;
    while (st != Z_STREAM_END && !wrong) {
        if (z.avail_in == 0) {
            if (read == size) break;
            const size_t piece =
                static_cast<size_t>(std::min<uint64_t>(size - read, s.packed.size()));
            if (!pread_all(fd, s.packed.data(), piece, at + read)) {
                wrong = "lies past the end of the file";
                break;
            }
            z.next_in = s.packed.data();
            z.avail_in = static_cast<uInt>(piece);
            read += piece;
        }
        // Output past the chunk's size lands in the scratch piece, and is
        // refused below.
        const bool direct = !planes && made < bytes;
        unsigned char *out = direct ? into + made : s.a.data();
        const size_t room = direct ? std::min<size_t>(bytes - made, size_t(1) << 30) : s.a.size();
        z.next_out = out;
        z.avail_out = static_cast<uInt>(room);
        st = inflate(&z, Z_NO_FLUSH);
        if (st != Z_OK && st != Z_STREAM_END && st != Z_BUF_ERROR) {
            wrong = "cannot be inflated (zlib: damaged data)";
            break;
        }
        const size_t got = room - z.avail_out;
        if (made + got > bytes || (!direct && !planes && got > 0)) {
            wrong = "inflates to another size than its chunk's";
            break;
        }
        if (planes) unshuffle_piece(out, got, made, into, n, shuffle_size);
        made += got;
        if (st == Z_BUF_ERROR && z.avail_in == 0 && read == size) break;
    }
    inflateEnd(&z);
    if (wrong) return wrong;
    if (st != Z_STREAM_END) return "cannot be inflated (zlib: damaged data)";
    if (made != bytes) return "inflates to another size than its chunk's";
    return nullptr;
}

}  // namespace

uint32_t hdf5_fletcher32(const unsigned char *data, size_t size) {
    size_t len = size / 2;
    uint32_t sum1 = 0, sum2 = 0;
    while (len) {
        size_t t = len > 360 ? 360 : len;
        len -= t;
        do {
            sum1 += static_cast<uint32_t>((data[0] << 8) | data[1]);
            data += 2;
            sum2 += sum1;
        } while (--t);
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    if (size % 2) {
        sum1 += static_cast<uint32_t>(*data << 8);
        sum2 += sum1;
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

hdf5_chunk_index::~hdf5_chunk_index() {
    if (file_ >= 0) H5Fclose(static_cast<hid_t>(file_));
    if (fd_ >= 0) close(fd_);
}

bool hdf5_chunk_index::open(const std::string &path) {
    // netCDF-C keeps HDF5 quiet too; a failure here only means netCDF-C
    // reads the file.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!fapl || H5Pset_fclose_degree(fapl.id, H5F_CLOSE_WEAK) < 0) return false;
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.id);
    if (f < 0) return false;
    file_ = f;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

namespace {

// The dataset's shape, chunks and stored type into *v: false for what the
// chunk reader leaves to netCDF-C (another type or size, a selection past
// the extent, chunks too large or too many).
bool read_shape(hid_t space, hid_t dcpl, hid_t type, int rank, size_t value_size,
                const std::vector<size_t> &start, const std::vector<size_t> &count,
                chunked_variable *v) {
    hsize_t dims[32], chunk[32];
    if (H5Sget_simple_extent_dims(space, dims, nullptr) != rank ||
        H5Pget_chunk(dcpl, rank, chunk) != rank)
        return false;
    unsigned opts = 0;
    if (H5Pget_chunk_opts(dcpl, &opts) < 0 || opts != 0) return false;
    // Stored values of the size netCDF-C reads, integers or floating point.
    const H5T_class_t cls = H5Tget_class(type);
    const H5T_order_t order = H5Tget_order(type);
    if ((cls != H5T_INTEGER && cls != H5T_FLOAT) || H5Tget_size(type) != value_size ||
        (order != H5T_ORDER_LE && order != H5T_ORDER_BE) || value_size == 0)
        return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v->swap = value_size > 1 && order == H5T_ORDER_LE;
#else
    v->swap = value_size > 1 && order == H5T_ORDER_BE;
#endif
    uint64_t chunk_values = 1, grid_chunks = 1, span_chunks = 1;
    for (int i = 0; i < rank; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (chunk[i] == 0 || count[k] == 0 || start[k] + count[k] > dims[i]) return false;
        v->dims.push_back(dims[i]);
        v->chunk.push_back(chunk[i]);
        if (__builtin_mul_overflow(chunk_values, chunk[i], &chunk_values)) return false;
        const uint64_t across = (dims[i] + chunk[i] - 1) / chunk[i];
        const uint64_t first = start[k] / chunk[i], last = (start[k] + count[k] - 1) / chunk[i];
        if (__builtin_mul_overflow(grid_chunks, across, &grid_chunks) ||
            __builtin_mul_overflow(span_chunks, last - first + 1, &span_chunks))
            return false;
    }
    uint64_t chunk_bytes = 0;
    if (__builtin_mul_overflow(chunk_values, value_size, &chunk_bytes) ||
        chunk_bytes > max_chunk_bytes || span_chunks > max_chunks)
        return false;
    return true;
}

// The pipeline into *v: false for a filter not undone here.
bool read_pipeline(hid_t dcpl, size_t value_size, chunked_variable *v) {
    const int nfilters = H5Pget_nfilters(dcpl);
    if (nfilters < 0 || nfilters > 32) return false;
    for (int i = 0; i < nfilters; ++i) {
        unsigned flags = 0, config = 0;
        unsigned cd[8] = {0};
        size_t ncd = 8;
        char fname[64];
        const H5Z_filter_t id = H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &ncd, cd,
                                               sizeof fname, fname, &config);
        chunked_variable::filter fl{chunked_variable::deflate, 0};
        if (id == H5Z_FILTER_DEFLATE) {
            fl.kind = chunked_variable::deflate;
        } else if (id == H5Z_FILTER_SHUFFLE) {
            fl.kind = chunked_variable::shuffle;
            fl.bytes = ncd >= 1 && cd[0] ? cd[0] : value_size;
        } else if (id == H5Z_FILTER_FLETCHER32) {
            fl.kind = chunked_variable::fletcher32;
        } else {
            return false;
        }
        v->filters.push_back(fl);
    }
    return true;
}

// The value of chunks never written, in the stored byte order, and the
// file's user block (where HDF5's addresses start).
bool read_fill(hid_t f, hid_t dcpl, hid_t type, size_t value_size, chunked_variable *v,
               H5D_fill_time_t *fill_time) {
    H5D_fill_value_t fill_status;
    if (H5Pfill_value_defined(dcpl, &fill_status) < 0 || H5Pget_fill_time(dcpl, fill_time) < 0 ||
        fill_status == H5D_FILL_VALUE_UNDEFINED)
        return false;
    v->fill.assign(value_size, 0);
    if (H5Pget_fill_value(dcpl, type, v->fill.data()) < 0) return false;
    {
        handle fcpl(H5Fget_create_plist(f), H5Pclose);
        hsize_t block = 0;
        if (!fcpl || H5Pget_userblock(fcpl.id, &block) < 0) return false;
        v->base = block;
    }
    return true;
}

// Each chunk the selection meets, looked up once; false when one was never
// written and HDF5 writes no fill value for it.
bool find_chunks(hid_t d, const std::vector<size_t> &start, const std::vector<size_t> &count,
                 H5D_fill_time_t fill_time, chunked_variable *v) {
    const int rank = static_cast<int>(start.size());
    std::vector<uint64_t> lo(static_cast<size_t>(rank)), hi(static_cast<size_t>(rank)),
        at(static_cast<size_t>(rank));
    for (size_t k = 0; k < lo.size(); ++k) {
        lo[k] = start[k] / v->chunk[k];
        hi[k] = (start[k] + count[k] - 1) / v->chunk[k];
        at[k] = lo[k];
    }
    for (;;) {
        hsize_t offset[32];
        uint64_t index = 0;
        for (size_t k = 0; k < at.size(); ++k) {
            offset[k] = at[k] * v->chunk[k];
            index = index * ((v->dims[k] + v->chunk[k] - 1) / v->chunk[k]) + at[k];
        }
        unsigned mask = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t size = 0;
        if (H5Dget_chunk_info_by_coord(d, offset, &mask, &address, &size) < 0) return false;
        if (address != HADDR_UNDEF && size > 0) {
            chunked_variable::place p;
            p.address = address;
            p.size = size;
            p.mask = mask;
            v->places.emplace(index, p);
        } else if (fill_time == H5D_FILL_TIME_NEVER) {
            return false;  // what HDF5 hands for it is not ours to tell
        }
        size_t k = at.size();
        while (k > 0 && at[k - 1] == hi[k - 1]) {
            at[k - 1] = lo[k - 1];
            --k;
        }
        if (k == 0) break;
        ++at[k - 1];
    }
    return true;
}

}  // namespace

std::shared_ptr<const chunked_variable>
hdf5_chunk_index::plan(const std::string &group, const std::string &name, size_t value_size,
                       const std::vector<size_t> &start, const std::vector<size_t> &count) const {
    if (file_ < 0 || fd_ < 0 || start.size() != count.size() || start.empty()) return nullptr;
    const hid_t f = static_cast<hid_t>(file_);
    handle g(H5Gopen2(f, group.c_str(), H5P_DEFAULT), H5Gclose);
    if (!g) return nullptr;
    // netCDF-C names a variable that shares its name with a dimension it
    // does not lie on so.
    std::string dataset = "_nc4_non_coord_" + name;
    if (H5Lexists(g.id, dataset.c_str(), H5P_DEFAULT) <= 0) dataset = name;
    if (name.empty() || name.find('/') != std::string::npos ||
        H5Lexists(g.id, dataset.c_str(), H5P_DEFAULT) <= 0)
        return nullptr;
    handle d(H5Dopen2(g.id, dataset.c_str(), H5P_DEFAULT), H5Dclose);
    if (!d) return nullptr;
    handle dcpl(H5Dget_create_plist(d.id), H5Pclose);
    handle type(H5Dget_type(d.id), H5Tclose);
    handle space(H5Dget_space(d.id), H5Sclose);
    if (!dcpl || !type || !space || H5Pget_layout(dcpl.id) != H5D_CHUNKED) return nullptr;
    const int rank = H5Sget_simple_extent_ndims(space.id);
    if (rank < 1 || static_cast<size_t>(rank) != start.size() || rank > 32) return nullptr;

    auto v = std::make_shared<chunked_variable>();
    v->name = name;
    v->value_size = value_size;
    if (!read_shape(space.id, dcpl.id, type.id, rank, value_size, start, count, v.get()) ||
        !read_pipeline(dcpl.id, value_size, v.get()))
        return nullptr;
    H5D_fill_time_t fill_time;
    if (!read_fill(f, dcpl.id, type.id, value_size, v.get(), &fill_time) ||
        !find_chunks(d.id, start, count, fill_time, v.get()))
        return nullptr;
    return v;
}

namespace {

// The filters of the chunk at p undone last to first, each checksum checked
// (see decode_chunk); null, or what is wrong with the chunk.
const char *undo_filters(const chunked_variable &v, int fd, const chunked_variable::place &p,
                         size_t chunk_bytes, bool box, unsigned char *into, scratch &s,
                         const unsigned char **values) {
    s.packed.resize(static_cast<size_t>(p.size));
    if (!pread_all(fd, s.packed.data(), s.packed.size(), v.base + p.address))
        return "lies past the end of the file";
    unsigned char *data = s.packed.data();
    size_t bytes = s.packed.size();
    // The filters undone last to first; each checksum adds 4 bytes
    // to what the filters before it made.
    size_t sums = 0;
    for (size_t i = 0; i < v.filters.size() && i < 32; ++i)
        if (!(p.mask & (1u << i)) && v.filters[i].kind == chunked_variable::fletcher32) ++sums;
    // A chunk that is the whole box is decoded by its last filter
    // straight into it, unless a checksum follows.
    const bool whole = box;
    size_t final_stage = v.filters.size();
    for (size_t i = 0; i < v.filters.size() && i < 32 && whole; ++i) {
        if (p.mask & (1u << i)) continue;
        if (v.filters[i].kind == chunked_variable::fletcher32) break;
        final_stage = i;
        break;
    }
    for (size_t i = v.filters.size(); i-- > 0;) {
        if (i < 32 && (p.mask & (1u << i))) continue;
        const chunked_variable::filter &fl = v.filters[i];
        std::vector<unsigned char> &spare = data == s.a.data() ? s.b : s.a;
        unsigned char *out = nullptr;
        const size_t produced =
            fl.kind == chunked_variable::deflate ? chunk_bytes + 4 * sums : bytes;
        if (fl.kind != chunked_variable::fletcher32) {
            if (i == final_stage && produced == chunk_bytes) {
                out = into;
            } else {
                spare.resize(produced);
                out = spare.data();
            }
        }
        if (fl.kind == chunked_variable::fletcher32) {
            --sums;
            if (bytes < 4) return "is too short for its checksum";
            bytes -= 4;
            const uint32_t mine = hdf5_fletcher32(data, bytes);
            const unsigned char *t = data + bytes;
            const uint32_t stored = static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 |
                                    static_cast<uint32_t>(t[2]) << 16 |
                                    static_cast<uint32_t>(t[3]) << 24;
            // HDF5 also takes the checksum with the bytes of each
            // half swapped, as some of its versions wrote it.
            const uint32_t reversed = ((mine & 0x00ff00ffu) << 8) | ((mine >> 8) & 0x00ff00ffu);
            if (stored != mine && stored != reversed) return "fails its Fletcher-32 checksum";
        } else if (fl.kind == chunked_variable::deflate) {
            const size_t want = produced;
            z_stream z;
            std::memset(&z, 0, sizeof z);
            if (inflateInit(&z) != Z_OK) return "cannot be inflated";
            z.next_in = data;
            z.avail_in = static_cast<uInt>(bytes);
            z.next_out = out;
            z.avail_out = static_cast<uInt>(want);
            const int st = inflate(&z, Z_FINISH);
            const size_t made = z.total_out;
            inflateEnd(&z);
            if (st != Z_STREAM_END || made != want)
                return st == Z_STREAM_END || st == Z_BUF_ERROR
                           ? "inflates to another size than its chunk's"
                           : "cannot be inflated (zlib: damaged data)";
            data = out;
            bytes = want;
        } else {
            unshuffle(data, out, bytes, fl.bytes);
            data = out;
        }
    }
    if (bytes != chunk_bytes) return "holds another size than its chunk's";
    *values = data;
    return nullptr;
}

// Decodes the chunk at p (of chunk_bytes values' bytes): its filters undone
// last to first, its checksums checked.  *values points at the decoded
// values, `into` itself when the chunk is the whole box (`box`) and was
// decoded straight into it.  False with *why for a damaged chunk.
bool decode_chunk(const chunked_variable &v, int fd, const chunked_variable::place &p,
                  size_t chunk_bytes, bool box, unsigned char *into, scratch &s,
                  const unsigned char **values, std::string *why) {
    auto damaged = [&](const std::string &what) {
        *why = "cannot read '" + v.name + "': its chunk at byte " +
               std::to_string(v.base + p.address) + " " + what;
        return false;
    };
    // Nothing filtered grows by more than a little.
    if (p.size > chunk_bytes + chunk_bytes / 8 + 65536) return damaged("is too large");
    // The common chunk, the whole box and only deflated (shuffled
    // first or not), is inflated in pieces straight into place.
    std::vector<const chunked_variable::filter *> active;
    for (size_t i = 0; i < v.filters.size(); ++i)
        if (i >= 32 || !(p.mask & (1u << i))) active.push_back(&v.filters[i]);
    const bool deflated_last = !active.empty() && active.back()->kind == chunked_variable::deflate;
    if (box && deflated_last &&
        (active.size() == 1 ||
         (active.size() == 2 && active[0]->kind == chunked_variable::shuffle))) {
        const size_t shuffle = active.size() == 2 ? active[0]->bytes : 0;
        if (const char *wrong =
                inflate_into(fd, v.base + p.address, p.size, into, chunk_bytes, shuffle, s))
            return damaged(wrong);
        *values = into;  // the chunk is the box: nothing more to read
        return true;
    }
    if (const char *wrong = undo_filters(v, fd, p, chunk_bytes, box, into, s, values))
        return damaged(wrong);
    return true;
}

// The chunk's part of the box, row by row (the last index's run): copied
// from its decoded values, or the fill value for a chunk never written.
void copy_chunk_part(const chunked_variable &v, const unsigned char *values,
                     const std::vector<size_t> &start, const std::vector<uint64_t> &first,
                     const std::vector<uint64_t> &last, const std::vector<uint64_t> &at,
                     const std::vector<size_t> &cstride, const std::vector<size_t> &bstride,
                     unsigned char *into) {
    const size_t rank = v.dims.size(), size = v.value_size;
    std::vector<uint64_t> row(first);
    const size_t run = static_cast<size_t>(last[rank - 1] - first[rank - 1]);
    for (;;) {
        size_t src = 0, dst = 0;
        for (size_t k = 0; k < rank; ++k) {
            src += static_cast<size_t>(row[k] - at[k] * v.chunk[k]) * cstride[k];
            dst += static_cast<size_t>(row[k] - start[k]) * bstride[k];
        }
        if (values == into) {
            break;  // decoded in place: the chunk is the box
        } else if (values) {
            std::memcpy(into + dst * size, values + src * size, run * size);
        } else {
            for (size_t i = 0; i < run; ++i)
                std::memcpy(into + (dst + i) * size, v.fill.data(), size);
        }
        size_t k = rank - 1;
        while (k > 0 && row[k - 1] + 1 == last[k - 1]) {
            row[k - 1] = first[k - 1];
            --k;
        }
        if (k == 0) break;
        ++row[k - 1];
    }
}

}  // namespace

bool read_chunked_box(const chunked_variable &v, int fd, const std::vector<size_t> &start,
                      const std::vector<size_t> &count, unsigned char *into, std::string *why) {
    const size_t rank = v.dims.size(), size = v.value_size;
    if (start.size() != rank || count.size() != rank) {
        *why = "cannot read '" + v.name + "': the selection does not match its chunks";
        return false;
    }
    size_t chunk_bytes = size, total = 1;
    for (size_t k = 0; k < rank; ++k) {
        chunk_bytes *= static_cast<size_t>(v.chunk[k]);
        total *= count[k];
    }
    // Strides of the chunk and of the box, in values.
    std::vector<size_t> cstride(rank, 1), bstride(rank, 1);
    for (size_t k = rank - 1; k-- > 0;) {
        cstride[k] = cstride[k + 1] * static_cast<size_t>(v.chunk[k + 1]);
        bstride[k] = bstride[k + 1] * count[k + 1];
    }
    std::vector<uint64_t> lo(rank), hi(rank), at(rank);
    for (size_t k = 0; k < rank; ++k) {
        lo[k] = start[k] / v.chunk[k];
        hi[k] = (start[k] + count[k] - 1) / v.chunk[k];
        at[k] = lo[k];
    }
    scratch &s = buffers;
    std::vector<uint64_t> first(rank), last(rank);
    for (;;) {
        uint64_t index = 0;
        for (size_t k = 0; k < rank; ++k) {
            index = index * ((v.dims[k] + v.chunk[k] - 1) / v.chunk[k]) + at[k];
            const uint64_t origin = at[k] * v.chunk[k];
            first[k] = std::max<uint64_t>(origin, start[k]);
            last[k] = std::min<uint64_t>(origin + v.chunk[k], start[k] + count[k]);
        }
        // The chunk's values, decoded: null for one never written.
        const unsigned char *values = nullptr;
        const auto found = v.places.find(index);
        if (found != v.places.end()) {
            bool box = true;
            for (size_t k = 0; k < rank; ++k)
                box = box && count[k] == v.chunk[k] && first[k] == at[k] * v.chunk[k];
            if (!decode_chunk(v, fd, found->second, chunk_bytes, box, into, s, &values, why))
                return false;
        }
        copy_chunk_part(v, values, start, first, last, at, cstride, bstride, into);
        size_t k = rank;
        while (k > 0 && at[k - 1] == hi[k - 1]) {
            at[k - 1] = lo[k - 1];
            --k;
        }
        if (k == 0) break;
        ++at[k - 1];
    }
    if (v.swap) swap_bytes(into, total, size);
    return true;
}

}  // namespace ncb
