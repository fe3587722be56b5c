/*
 * mrv_export.h - the export mark of the library's public operations.
 *
 * The library is built with hidden visibility; MRV_API gives a declaration
 * default visibility while the library itself is compiled (MRV_BUILDING) and
 * is empty for callers.  This header compiles as C99 and as C++.
 */
#ifndef MRV_EXPORT_H
#define MRV_EXPORT_H

#ifndef MRV_API
#if defined(MRV_BUILDING) && defined(__GNUC__)
#define MRV_API __attribute__((visibility("default")))
#else
#define MRV_API
#endif
#endif

#endif /* MRV_EXPORT_H */
