// nc_classic.cpp - the layout of a classic-format netCDF file (nc_classic.h).
// The header: "CDF" and a version byte (1, 2 or 5), the record count, then
// the dimensions, the global attributes and the variables (name, dimension
// ids, attributes, type, size, begin), every count and id big-endian and 4
// bytes (8 in CDF-5), begin 4 bytes in CDF-1 and 8 otherwise, texts and
// attribute values padded to 4 bytes.
#include "nc_classic.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ncb {

namespace {

constexpr uint32_t tag_dimension = 10, tag_variable = 11, tag_attribute = 12;

// The header bytes read so far and a cursor; every read checks its bounds.
struct cursor {
    int fd;
    std::vector<unsigned char> buf;
    size_t at = 0;
    bool ok = true;

    // Makes sure n more bytes are in buf.
    bool need(size_t n) {
        if (!ok) return false;
        if (n > (size_t(1) << 30) || at + n > (size_t(1) << 30)) return ok = false;
        while (buf.size() < at + n) {
            const size_t old = buf.size();
            const size_t want = std::max<size_t>(at + n - old, 65536);
            buf.resize(old + want);
            const ssize_t got = pread(fd, buf.data() + old, want, static_cast<off_t>(old));
            if (got <= 0) return ok = false;
            buf.resize(old + static_cast<size_t>(got));
        }
        return true;
    }
    uint64_t be(size_t n) {
        if (!need(n)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | buf[at + i];
        at += n;
        return v;
    }
    void skip(uint64_t n) {
        if (n > (uint64_t(1) << 30) || !need(static_cast<size_t>(n))) {
            ok = false;
            return;
        }
        at += static_cast<size_t>(n);
    }
};

size_t padded(uint64_t n) { return static_cast<size_t>((n + 3) & ~uint64_t(3)); }

size_t type_bytes(uint64_t t) {
    switch (t) {
        case 1:             // byte
        case 2:             // char
        case 7: return 1;   // ubyte
        case 3:             // short
        case 8: return 2;   // ushort
        case 4:             // int
        case 5:             // float
        case 9: return 4;   // uint
        case 6:             // double
        case 10:            // int64
        case 11: return 8;  // uint64
        default: return 0;
    }
}

}  // namespace

bool read_classic_layout(int fd, classic_layout *out) {
    cursor c{fd, {}, 0, true};
    if (!c.need(4) || std::memcmp(c.buf.data(), "CDF", 3) != 0) return false;
    const int version = c.buf[3];
    if (version != 1 && version != 2 && version != 5) return false;
    c.at = 4;
    const size_t word = version == 5 ? 8 : 4;    // counts, lengths, ids
    const size_t offset = version == 1 ? 4 : 8;  // begin
    const uint64_t numrecs = c.be(word);
    // All ones: a file still being written, whose records the size tells.
    out->records = numrecs == (word == 8 ? ~uint64_t(0) : uint64_t(0xffffffff))
                       ? -1
                       : static_cast<int64_t>(std::min<uint64_t>(numrecs, uint64_t(1) << 62));
    std::vector<uint64_t> dim_len;
    int record_dim = -1;
    auto name = [&] { c.skip(padded(c.be(word))); };
    auto attributes = [&] {
        const uint64_t tag = c.be(4);
        const uint64_t n = c.be(word);
        if (tag == 0 && n == 0) return;
        if (tag != tag_attribute) {
            c.ok = false;
            return;
        }
        for (uint64_t i = 0; i < n && c.ok; ++i) {
            name();
            const uint64_t type = c.be(4);
            const uint64_t count = c.be(word);
            const size_t size = type_bytes(type);
            if (!size || count > (uint64_t(1) << 28)) {
                c.ok = false;
                return;
            }
            c.skip(padded(count * size));
        }
    };
    // Dimensions.
    {
        const uint64_t tag = c.be(4), n = c.be(word);
        if (!(tag == 0 && n == 0)) {
            if (tag != tag_dimension || n > 100000) return false;
            for (uint64_t i = 0; i < n && c.ok; ++i) {
                name();
                const uint64_t len = c.be(word);
                if (len == 0) record_dim = static_cast<int>(i);
                dim_len.push_back(len);
            }
        }
    }
    attributes();
    // Variables.
    const uint64_t tag = c.be(4), n = c.be(word);
    if (!(tag == 0 && n == 0) && (tag != tag_variable || n > 100000)) return false;
    std::vector<uint64_t> slab;  // bytes of one record (or of the whole variable)
    int records = 0;
    for (uint64_t i = 0; i < n && c.ok && !(tag == 0); ++i) {
        name();
        const uint64_t ndims = c.be(word);
        if (ndims > 1024) return false;
        classic_var v;
        uint64_t points = 1;
        bool huge = false;
        for (uint64_t d = 0; d < ndims && c.ok; ++d) {
            const uint64_t id = c.be(word);
            if (id >= dim_len.size()) return false;
            if (d == 0 && static_cast<int>(id) == record_dim)
                v.record = true;
            else
                huge = huge || __builtin_mul_overflow(points, dim_len[id], &points);
        }
        attributes();
        const size_t size = type_bytes(c.be(4));
        c.be(word);  // vsize, recomputed below (it saturates for large variables)
        v.begin = static_cast<int64_t>(c.be(offset));
        if (!size || huge || __builtin_mul_overflow(points, size, &v.bytes) ||
            v.bytes > (uint64_t(1) << 62) || v.begin < 0)
            return false;
        slab.push_back(v.bytes);
        if (v.record) ++records;
        out->vars.push_back(v);
    }
    if (!c.ok) return false;
    // A record holds every record variable's slab, each padded to 4 bytes,
    // unless there is only one.
    out->record_size = 0;
    for (size_t i = 0; i < out->vars.size(); ++i)
        if (out->vars[i].record)
            out->record_size += static_cast<int64_t>(records == 1 ? slab[i] : padded(slab[i]));
    return true;
}

bool classic_values_fit(const classic_layout &l, uint64_t file_size, classic_shortfall *out) {
    bool fit = true;
    // The first place past the end in the file's order: records after the
    // fixed-size variables, record by record.
    uint64_t worst = ~uint64_t(0);
    auto end_of = [](uint64_t begin, uint64_t bytes) {
        return bytes > ~uint64_t(0) - begin ? ~uint64_t(0) : begin + bytes;
    };
    uint64_t needed = 0;
    for (size_t i = 0; i < l.vars.size(); ++i) {
        const classic_var &v = l.vars[i];
        if (v.bytes == 0 || (v.record && l.records <= 0)) continue;
        const uint64_t begin = static_cast<uint64_t>(v.begin);
        const uint64_t records = v.record ? static_cast<uint64_t>(l.records) : 1;
        const uint64_t step = static_cast<uint64_t>(l.record_size);
        uint64_t last_begin = begin;
        if (records > 1 && __builtin_mul_overflow(records - 1, step, &last_begin))
            last_begin = ~uint64_t(0);
        else if (records > 1)
            last_begin = end_of(begin, last_begin);
        const uint64_t end = end_of(last_begin, v.bytes);
        needed = std::max(needed, end);
        if (end <= file_size) continue;
        // The first record of this variable that does not fit.
        int64_t record = -1;
        uint64_t at = begin;
        if (v.record) {
            uint64_t k = 0;
            if (end_of(begin, v.bytes) <= file_size && step > 0)
                k = (file_size - begin - v.bytes) / step + 1;
            record = static_cast<int64_t>(std::min<uint64_t>(k, records - 1));
            at = end_of(begin, static_cast<uint64_t>(record) * step);
        }
        if (fit || at < worst) {
            worst = at;
            out->var = i;
            out->record = record;
        }
        fit = false;
    }
    out->needed = needed;
    return fit;
}

}  // namespace ncb
