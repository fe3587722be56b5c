// fuzz_compmrv.cpp - the older-format reader: the first four bytes are forced
// to one of the four compmrv variants (chosen by the input's fourth byte), so
// every run reaches that reader; the dataset is then read as by any caller.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mrvfuzz::quiet_stdout();
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < 4) bytes.resize(4, 0);
    bytes[3] = static_cast<uint8_t>(0x80 + (bytes[3] & 3));
    bytes[0] = bytes[1] = bytes[2] = 0x80;
    const std::string path = mrvfuzz::put_input("comp.mrv", bytes.data(), bytes.size());

    // Both ways in: a new descriptor, and the caller's own.
    mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
    if (v) {
        if (v->FileFormat == 0 || v->CompressMode != 1 || v->Projection != 1) {
            std::fprintf(stderr, "mrvfuzz: a compmrv file opened with the wrong settings\n");
            std::abort();
        }
        mrvfuzz::walk_dataset(v, static_cast<int64_t>(bytes.size()));
        mrvCloseFile(v);
        mrvFreeStruct(v);
    }
    // Opened for update, the dataset refuses grid writes and its header
    // cannot be rewritten.
    mrvstruct given;
    mrvInitStruct(&given);
    if (mrvUpdateFile(path.c_str(), &given)) {
        float grid[1] = {1.0f};
        if (mrvWriteGrid(&given, 0, 0, grid)) {
            std::fprintf(stderr, "mrvfuzz: a grid was written into a compmrv file\n");
            std::abort();
        }
        if (mrvCloseFile(&given)) {
            std::fprintf(stderr, "mrvfuzz: a compmrv header was rewritten\n");
            std::abort();
        }
    }
    return 0;
}
