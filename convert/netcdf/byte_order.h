// byte_order.h - values of another byte order turned round in place, for
// the NetCDF readers (classic files are big-endian; HDF5 datasets may be
// either).
#ifndef MRV_CONVERT_BYTE_ORDER_H
#define MRV_CONVERT_BYTE_ORDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ncb {

// Reverses the bytes of each of n values of `size` bytes at p.
inline void swap_bytes(unsigned char *p, size_t n, size_t size) {
    switch (size) {
        case 1: break;
        case 2:
            for (size_t i = 0; i < n; ++i) {
                uint16_t x;
                std::memcpy(&x, p + 2 * i, 2);
                x = __builtin_bswap16(x);
                std::memcpy(p + 2 * i, &x, 2);
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                uint32_t x;
                std::memcpy(&x, p + 4 * i, 4);
                x = __builtin_bswap32(x);
                std::memcpy(p + 4 * i, &x, 4);
            }
            break;
        case 8:
            for (size_t i = 0; i < n; ++i) {
                uint64_t x;
                std::memcpy(&x, p + 8 * i, 8);
                x = __builtin_bswap64(x);
                std::memcpy(p + 8 * i, &x, 8);
            }
            break;
        default:
            for (size_t i = 0; i < n; ++i) std::reverse(p + i * size, p + (i + 1) * size);
    }
}

}  // namespace ncb

#endif
