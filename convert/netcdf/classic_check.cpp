// classic_check.cpp - the classic NetCDF header walked and its counts
// checked against the file's size (classic_check.h).  The layout: "CDF",
// the version (1, 2 or 5), the record count, then the dimension, global
// attribute and variable lists, each ABSENT (two zeros) or a tag and a
// count of entries; CDF-5 writes counts and lengths in 8 bytes.
#include "classic_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>

namespace ncb {

namespace {

constexpr uint32_t tag_dimension = 0x0A, tag_variable = 0x0B, tag_attribute = 0x0C;
// Bytes read from a file for the check: headers beyond it are left to
// netCDF-C (a header that large is no crafted one of a few bytes).
constexpr size_t header_bytes = size_t(1) << 22;

struct walker {
    const unsigned char *p = nullptr;
    size_t size = 0, at = 0;
    size_t file_size = 0;
    bool wide = false;  // CDF-5: counts and lengths of 8 bytes
    bool past = false;  // the header goes on beyond the bytes given
    std::string why;

    bool u32(uint32_t *out) {
        if (size - at < 4) return past = true, false;
        *out = (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) |
               uint32_t(p[at + 3]);
        at += 4;
        return true;
    }
    bool count(uint64_t *out) {
        if (!wide) {
            uint32_t v;
            if (!u32(&v)) return false;
            *out = v;
            return true;
        }
        uint32_t hi, lo;
        if (!u32(&hi) || !u32(&lo)) return false;
        *out = (uint64_t(hi) << 32) | lo;
        return true;
    }
    // What is left of the file after the bytes walked.
    uint64_t left() const { return file_size > at ? file_size - at : 0; }
    bool fail(const std::string &text) {
        why = "damaged classic NetCDF header: " + text;
        return false;
    }
    // n entries of at least `each` bytes must fit in the file.
    bool entries(uint64_t n, uint64_t each, const char *what) {
        if (n > left() / each)
            return fail(std::to_string(n) + " " + what + " declared in a file of " +
                        std::to_string(file_size) + " bytes");
        return true;
    }
    bool skip(uint64_t n) {
        if (n > left()) return fail("an entry runs past the end of the file");
        if (n > size - at) return past = true, false;
        at += static_cast<size_t>(n);
        return true;
    }
    bool name() {
        uint64_t n;
        if (!count(&n)) return false;
        return skip((n + 3) / 4 * 4);
    }
    bool list_head(uint32_t want, uint64_t *n, uint64_t each, const char *what) {
        uint32_t tag;
        if (!u32(&tag) || !count(n)) return false;
        if (tag == 0 && *n == 0) return true;
        if (tag != want) return fail("a list has the tag " + std::to_string(tag));
        return entries(*n, each, what);
    }
    static uint64_t type_size(uint32_t t) {
        switch (t) {
            case 1:
            case 2:
            case 7: return 1;  // byte, char, ubyte
            case 3:
            case 8: return 2;  // short, ushort
            case 4:
            case 5:
            case 9: return 4;  // int, float, uint
            case 6:
            case 10:
            case 11: return 8;  // double, int64, uint64
            default: return 0;
        }
    }
    bool attributes() {
        uint64_t n;
        // name (count), type, value count: 4 + 4 + 4 bytes at least.
        if (!list_head(tag_attribute, &n, 12, "attributes")) return false;
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t type;
            uint64_t values;
            if (!name() || !u32(&type) || !count(&values)) return false;
            const uint64_t width = type_size(type);
            if (!width || (!wide && type > 6))
                return fail("an attribute has the type " + std::to_string(type));
            if (values > left() / width) return fail("an attribute runs past the end of the file");
            if (!skip((values * width + 3) / 4 * 4)) return false;
        }
        return true;
    }
    bool walk(uint64_t *ndims) {
        uint64_t records, n;
        if (!count(&records) || !list_head(tag_dimension, &n, 8, "dimensions")) return false;
        *ndims = n;
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t len;
            if (!name() || !count(&len)) return false;
        }
        if (!attributes()) return false;
        uint64_t nvars;
        // name, dimension count, attribute list, type, size, begin.
        if (!list_head(tag_variable, &nvars, 24, "variables")) return false;
        for (uint64_t i = 0; i < nvars; ++i) {
            uint64_t nd;
            if (!name() || !count(&nd)) return false;
            if (!entries(nd, wide ? 8 : 4, "dimensions of a variable")) return false;
            for (uint64_t d = 0; d < nd; ++d) {
                uint64_t id;
                if (!count(&id)) return false;
                if (id >= *ndims)
                    return fail("a variable names the dimension " + std::to_string(id));
            }
            uint32_t type;
            uint64_t vsize, begin;
            if (!attributes() || !u32(&type) || !count(&vsize)) return false;
            if (!type_size(type) || (!wide && type > 6))
                return fail("a variable has the type " + std::to_string(type));
            if (wide || version2) {
                uint32_t hi, lo;
                if (!u32(&hi) || !u32(&lo)) return false;
                begin = (uint64_t(hi) << 32) | lo;
            } else {
                uint32_t b;
                if (!u32(&b)) return false;
                begin = b;
            }
            (void)begin;
        }
        return true;
    }
    bool version2 = false;  // CDF-2: 8-byte offsets, 4-byte counts
};

}  // namespace

bool classic_header_sound(const unsigned char *bytes, size_t size, size_t file_size,
                          std::string *why) {
    if (size < 4 || bytes[0] != 'C' || bytes[1] != 'D' || bytes[2] != 'F') return true;
    const unsigned char version = bytes[3];
    if (version != 1 && version != 2 && version != 5) return true;  // netCDF-C refuses it
    walker w;
    w.p = bytes;
    w.size = size;
    w.at = 4;
    w.file_size = file_size;
    w.wide = version == 5;
    w.version2 = version == 2;
    uint64_t ndims = 0;
    if (w.walk(&ndims)) return true;
    // Past the bytes given: more of the file may hold the rest, but when
    // they are the whole file the header is cut short.
    if (w.past && size < file_size) return true;
    *why = w.past ? "damaged classic NetCDF header: the file ends within its header" : w.why;
    return false;
}

bool classic_file_sound(const std::string &path, std::string *why) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return true;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return true;
    }
    const size_t file_size = static_cast<size_t>(st.st_size);
    const size_t want = file_size < header_bytes ? file_size : header_bytes;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[want ? want : 1]);
    size_t got = 0;
    while (buf && got < want) {
        const ssize_t n = read(fd, buf.get() + got, want - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!buf) return true;
    return classic_header_sound(buf.get(), got, file_size, why);
}

}  // namespace ncb
