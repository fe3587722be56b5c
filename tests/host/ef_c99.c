/* ef_c99.c - the host contract compiled as strict C99, as a host or plug-in
 * written in C sees it.  Built only; it fails the build if ef.h is not C. */
#include "ef.h"

int ef_c99_last_work_word(void) {
    return ef_mem_work_hi(2, EF_NUM_AXES) + ef_subscript_entry(EF_MAX_ARGS, EF_NUM_AXES);
}
