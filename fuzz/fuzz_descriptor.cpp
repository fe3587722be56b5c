// fuzz_descriptor.cpp - a descriptor of any contents (as a damaged caller or
// file could leave one): its report, its verification, its grid sizes and,
// when it verifies, a file created from it with one grid written and closed.
// None of these may read or write outside the descriptor's arrays; a
// descriptor that verifies must give a file that opens again.
#include <cstring>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mrvfuzz::quiet_stdout();
    mrvstruct v;
    mrvInitStruct(&v);
    std::memcpy(&v, data, size < sizeof v ? size : sizeof v);
    // The open-file fields are the library's own: no stray descriptor number.
    v.FileDesc = -1;
    v.Mode = 0;
    v.FileFormat = size > sizeof v ? data[sizeof v] % 2 : 0;

    mrvPrintStruct(&v);
    const int valid = mrvVerifyStruct(&v);
    for (int var = -1; var <= MAXVARS; ++var) (void)mrvSizeofGrid(&v, 0, var);
    // The last step and variable the counts claim, and the ones past them.
    int qf = 0, qg = 0;
    const int last_t = v.NumTimes > INT32_MIN ? v.NumTimes - 1 : v.NumTimes;
    const int last_v = v.NumVars > INT32_MIN ? v.NumVars - 1 : v.NumVars;
    for (int t : {last_t, v.NumTimes, MAXTIMES}) {
        for (int var : {last_v, v.NumVars, MAXVARS}) {
            (void)mrvGetQuarngrid(&v, t, var, &qf, &qg);
            (void)mrvSetQuarngrid(&v, t, var, 1, 2);
        }
    }

    const std::string path = mrvfuzz::scratch_dir() + "/descriptor.mrv";
    v.FirstGridPos = 0;
    const int created = mrvCreateFile(path.c_str(), &v);
    if (created && !valid) {
        std::fprintf(stderr, "mrvfuzz: a descriptor that fails verification was written\n");
        std::abort();
    }
    if (created) {
        const int64_t points = mrvfuzz::sane_points(&v, 0);
        if (points > 0 && points <= (1 << 16)) {
            std::vector<float> grid(static_cast<size_t>(points), 2.5f);
            (void)mrvWriteGrid(&v, 0, 0, grid.data());
        }
    }
    if (v.Mode) {
        const int closed = mrvCloseFile(&v);
        if (created && closed) {
            mrvstruct *r = mrvOpenFile(path.c_str(), nullptr);
            if (!r) {
                std::fprintf(stderr,
                             "mrvfuzz: a file written from a valid descriptor does not open\n");
                std::abort();
            }
            mrvCloseFile(r);
            mrvFreeStruct(r);
        }
    }
    unlink(path.c_str());
    return 0;
}
