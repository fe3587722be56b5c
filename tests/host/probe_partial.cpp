// probe_partial.cpp - a module that lacks one entry point or another, for the
// host's load checks.  It exports no ef_mem_subsc_ at all.
#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))

PARTIAL_EXPORT void nomem_init_(int *) {}
PARTIAL_EXPORT void nomem_work_size_(int *) {}
PARTIAL_EXPORT void nomem_compute_(int *, float *, float *, float *, float *, float *, float *,
                                   float *, float *, float *, float *, float *, float *) {}
PARTIAL_EXPORT void nowork_init_(int *) {}
PARTIAL_EXPORT void nowork_compute_(int *, float *, float *, float *, float *, float *, float *,
                                    float *, float *, float *, float *, float *, float *) {}
PARTIAL_EXPORT void nocompute_init_(int *) {}
PARTIAL_EXPORT void nocompute_work_size_(int *) {}
