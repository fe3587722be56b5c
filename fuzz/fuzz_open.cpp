// fuzz_open.cpp - any bytes opened as an mrv file: when the library accepts
// them, its report is printed and the grids are read, then the file closed.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mrvfuzz::quiet_stdout();
    const std::string path = mrvfuzz::put_input("open.mrv", data, size);
    mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
    if (!v) return 0;
    mrvfuzz::walk_dataset(v, static_cast<int64_t>(size));
    if (!mrvCloseFile(v)) {
        std::fprintf(stderr, "mrvfuzz: closing a file opened for reading failed\n");
        std::abort();
    }
    // A closed descriptor is refused by a second close.
    if (mrvCloseFile(v)) {
        std::fprintf(stderr, "mrvfuzz: a second close succeeded\n");
        std::abort();
    }
    mrvFreeStruct(v);
    return 0;
}
