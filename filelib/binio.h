/*
 * binio.h - big-endian element I/O on operating-system file descriptors.
 *
 * Every routine makes exactly one read or write system call.  Multi-byte
 * elements are stored most significant byte first; arrays are converted in
 * place in the caller's buffer (and converted back after a write), so no
 * copy and no allocation is made.  Counts and results are 32-bit signed
 * integers; a count is a number of elements unless a byte count is named.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef MRV_BINIO_H
#define MRV_BINIO_H

#include <stdint.h>

#include "mrv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reverse the four bytes of each of n elements of src into dst (src may be
 * dst).  n <= 0 does nothing. */
MRV_API void flip4(const void *src, void *dst, int n);
/* Swap the two bytes of each of n elements of src into dst (src may be dst). */
MRV_API void flip2(const void *src, void *dst, int n);

/* One read of n bytes, no conversion: the system call's result (bytes, 0 at
 * end of file, -1 on error). */
MRV_API int read_bytes(int fd, void *buf, int n);
/* One read of 2n bytes; returns 0 if the call returned 0 or less, else the
 * number k of whole elements that arrived, of which all k are converted. */
MRV_API int read_int2_array(int fd, int16_t *a, int n);
MRV_API int read_uint2_array(int fd, uint16_t *a, int n);
/* One read of 4 bytes: 1 and the value stored when exactly 4 bytes arrived,
 * else 0 with *i untouched. */
MRV_API int read_int4(int fd, int32_t *i);
/* One read of 4n bytes; whole elements that arrived are converted. */
MRV_API int read_int4_array(int fd, int32_t *a, int n);
MRV_API int read_float4(int fd, float *f);
MRV_API int read_float4_array(int fd, float *a, int n);
/* n elements of elsize (1, 2 or 4) bytes.  Size 1 returns the system call's
 * result; sizes 2 and 4 return whole elements read and convert only when all
 * n arrived.  Any other size prints a message and aborts. */
MRV_API int read_block(int fd, void *buf, int n, int elsize);

/* One write of n bytes, no conversion: the system call's result. */
MRV_API int write_bytes(int fd, const void *buf, int n);
/* Convert in place, one write of 2n bytes, convert back: 0 if the call
 * returned 0 or less, else whole elements written. */
MRV_API int write_int2_array(int fd, int16_t *a, int n);
MRV_API int write_uint2_array(int fd, uint16_t *a, int n);
/* One write of 4 bytes from a converted local copy: 1 if any byte was
 * written, else 0. */
MRV_API int write_int4(int fd, int32_t i);
MRV_API int write_int4_array(int fd, int32_t *a, int n);
MRV_API int write_float4(int fd, float f);
MRV_API int write_float4_array(int fd, float *a, int n);
/* n elements of elsize (1, 2 or 4) bytes, converted in place and back.  Size
 * 1 returns the system call's result, sizes 2 and 4 whole elements written.
 * Any other size prints a message and aborts. */
MRV_API int write_block(int fd, void *buf, int n, int elsize);

#ifdef __cplusplus
}
#endif

#endif /* MRV_BINIO_H */
