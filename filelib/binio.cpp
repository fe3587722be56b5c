// binio.cpp - big-endian element I/O on operating-system file descriptors.
//
// Files are big-endian and the host is little-endian (the build refuses any
// other host), so every 2- and 4-byte element is reversed unconditionally.
// Each transfer of the public routines is exactly one read or write system
// call (one interrupted by a signal before it moved anything is made again),
// converted in place in the caller's buffer: no copy, no allocation, no
// state.  A buffer written is given back in its own byte order.  The
// library's own records go through the whole-transfer routines at the end,
// which go on after a short count as POSIX programs do.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binio.h"
#include "private/internal.h"

namespace {

// Byte count of n elements of size bytes; a count of 0 or less transfers
// nothing (a negative count must never reach the system call as a huge size).
size_t byte_count(int n, size_t size) { return n > 0 ? static_cast<size_t>(n) * size : 0; }

// Linux moves at most 0x7ffff000 bytes per call, so the result fits an int.
// A call interrupted before it moved a byte has done nothing: it is made again.
int sys_read(int fd, void *buf, size_t bytes) {
    ssize_t r;
    do r = ::read(fd, buf, bytes);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

int sys_write(int fd, const void *buf, size_t bytes) {
    ssize_t r;
    do r = ::write(fd, buf, bytes);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

// Calls move(p, n, at) until all bytes have moved: 0, or the errno of the
// call that failed, or -1 when a call moved nothing without a reason (the
// end of the file, for a read).
template <class Move>
int move_whole(unsigned char *p, size_t bytes, int64_t at, Move move) {
    while (bytes > 0) {
        const ssize_t r = move(p, bytes, at);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno > 0 ? errno : -1;
        }
        if (r == 0) return -1;
        p += r;
        bytes -= static_cast<size_t>(r);
        at += r;
    }
    return 0;
}

// Whole elements of a transfer that returned r bytes; 0 for 0 or an error.
int whole_elements(int r, int size) { return r > 0 ? r / size : 0; }

[[noreturn]] void bad_elsize(const char *format, int elsize) {
    mrv_message(MRV_EFATAL, format, elsize);
    std::fflush(stdout);
    std::abort();
}

}  // namespace

extern "C" {

// The swaps run sixteen bytes at a time in SSE2 registers where the build
// has them (every x86-64, and the 32-bit build), the rest one element at a
// time; src and dst may be the same array.
MRV_API void flip4(const void *src, void *dst, int n) {
    const unsigned char *s = static_cast<const unsigned char *>(src);
    unsigned char *d = static_cast<unsigned char *>(dst);
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * i));
        // Bytes swapped within each 16-bit half, then the halves swapped.
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i), v);
    }
#endif
    for (; i < count; ++i) {
        uint32_t u;
        std::memcpy(&u, s + 4 * i, 4);
        u = __builtin_bswap32(u);
        std::memcpy(d + 4 * i, &u, 4);
    }
}

MRV_API void flip2(const void *src, void *dst, int n) {
    const unsigned char *s = static_cast<const unsigned char *>(src);
    unsigned char *d = static_cast<unsigned char *>(dst);
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i),
                         _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    for (; i < count; ++i) {
        uint16_t u;
        std::memcpy(&u, s + 2 * i, 2);
        u = __builtin_bswap16(u);
        std::memcpy(d + 2 * i, &u, 2);
    }
}

MRV_API int read_bytes(int fd, void *buf, int n) { return sys_read(fd, buf, byte_count(n, 1)); }

MRV_API int read_int2_array(int fd, int16_t *a, int n) {
    const int k = whole_elements(sys_read(fd, a, byte_count(n, 2)), 2);
    flip2(a, a, k);
    return k;
}

MRV_API int read_uint2_array(int fd, uint16_t *a, int n) {
    const int k = whole_elements(sys_read(fd, a, byte_count(n, 2)), 2);
    flip2(a, a, k);
    return k;
}

MRV_API int read_int4(int fd, int32_t *i) {
    int32_t local;
    if (sys_read(fd, &local, 4) != 4) return 0;
    flip4(&local, i, 1);
    return 1;
}

MRV_API int read_int4_array(int fd, int32_t *a, int n) {
    const int k = whole_elements(sys_read(fd, a, byte_count(n, 4)), 4);
    flip4(a, a, k);
    return k;
}

MRV_API int read_float4(int fd, float *f) {
    float local;
    if (sys_read(fd, &local, 4) != 4) return 0;
    flip4(&local, f, 1);
    return 1;
}

MRV_API int read_float4_array(int fd, float *a, int n) {
    const int k = whole_elements(sys_read(fd, a, byte_count(n, 4)), 4);
    flip4(a, a, k);
    return k;
}

MRV_API int read_block(int fd, void *buf, int n, int elsize) {
    switch (elsize) {
        case 1: return sys_read(fd, buf, byte_count(n, 1));
        case 2: {
            // C division truncates toward zero, so an error (-1) gives 0.
            const int k = sys_read(fd, buf, byte_count(n, 2)) / 2;
            if (k == n) flip2(buf, buf, n);
            return k;
        }
        case 4: {
            const int k = sys_read(fd, buf, byte_count(n, 4)) / 4;
            if (k == n) flip4(buf, buf, n);
            return k;
        }
        default: bad_elsize("Fatal error in read_block(): bad elsize (%d)\n", elsize);
    }
}

MRV_API int write_bytes(int fd, const void *buf, int n) {
    return sys_write(fd, buf, byte_count(n, 1));
}

MRV_API int write_int2_array(int fd, int16_t *a, int n) {
    flip2(a, a, n);
    const int r = sys_write(fd, a, byte_count(n, 2));
    flip2(a, a, n);
    return whole_elements(r, 2);
}

MRV_API int write_uint2_array(int fd, uint16_t *a, int n) {
    flip2(a, a, n);
    const int r = sys_write(fd, a, byte_count(n, 2));
    flip2(a, a, n);
    return whole_elements(r, 2);
}

MRV_API int write_int4(int fd, int32_t i) {
    flip4(&i, &i, 1);
    return sys_write(fd, &i, 4) > 0 ? 1 : 0;
}

MRV_API int write_int4_array(int fd, int32_t *a, int n) {
    flip4(a, a, n);
    const int r = sys_write(fd, a, byte_count(n, 4));
    flip4(a, a, n);
    return whole_elements(r, 4);
}

MRV_API int write_float4(int fd, float f) {
    flip4(&f, &f, 1);
    return sys_write(fd, &f, 4) > 0 ? 1 : 0;
}

MRV_API int write_float4_array(int fd, float *a, int n) {
    flip4(a, a, n);
    const int r = sys_write(fd, a, byte_count(n, 4));
    flip4(a, a, n);
    return whole_elements(r, 4);
}

MRV_API int write_block(int fd, void *buf, int n, int elsize) {
    switch (elsize) {
        case 1: return sys_write(fd, buf, byte_count(n, 1));
        case 2: {
            flip2(buf, buf, n);
            const int r = sys_write(fd, buf, byte_count(n, 2));
            flip2(buf, buf, n);
            return r / 2;
        }
        case 4: {
            flip4(buf, buf, n);
            const int r = sys_write(fd, buf, byte_count(n, 4));
            flip4(buf, buf, n);
            return r / 4;
        }
        default: bad_elsize("Fatal error in write_block(): bad elsize (%d)\n", elsize);
    }
}

}  // extern "C"

int write_whole(int fd, const void *buf, size_t bytes) {
    return move_whole(static_cast<unsigned char *>(const_cast<void *>(buf)), bytes, 0,
                      [fd](unsigned char *p, size_t n, int64_t) { return ::write(fd, p, n); });
}

int pwrite_whole(int fd, const void *buf, size_t bytes, int64_t at) {
    return move_whole(static_cast<unsigned char *>(const_cast<void *>(buf)), bytes, at,
                      [fd](unsigned char *p, size_t n, int64_t pos) {
                          return ::pwrite(fd, p, n, static_cast<off_t>(pos));
                      });
}

int read_whole(int fd, void *buf, size_t bytes) {
    return move_whole(static_cast<unsigned char *>(buf), bytes, 0,
                      [fd](unsigned char *p, size_t n, int64_t) { return ::read(fd, p, n); });
}

int pread_whole(int fd, void *buf, size_t bytes, int64_t at) {
    return move_whole(static_cast<unsigned char *>(buf), bytes, at,
                      [fd](unsigned char *p, size_t n, int64_t pos) {
                          return ::pread(fd, p, n, static_cast<off_t>(pos));
                      });
}
