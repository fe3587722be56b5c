// fuzz_common.h - what the file fuzz targets share: a quiet standard output,
// one scratch folder per process, the input put on disk as a real file, and
// a walk over the grids of an open dataset that gives the library buffers of
// exactly the sizes it may fill, so any write past them is caught.
#ifndef MRV_FUZZ_COMMON_H
#define MRV_FUZZ_COMMON_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mrv.h"

namespace mrvfuzz {

// The library reports on standard output; thousands of runs a second would
// drown the fuzzer's own lines (on standard error).
inline void quiet_stdout() {
    static const bool done = [] {
        std::fflush(stdout);
        int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        return true;
    }();
    (void)done;
}

// Removes every plain file in dir (the scratch folder holds nothing else).
inline void clear_dir(const std::string &dir) {
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
}

// A folder of this process's own, emptied and removed when it exits.
inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/mrvfuzz_XXXXXX";
        const char *p = mkdtemp(tmpl);
        if (!p) {
            std::perror("mrvfuzz: mkdtemp");
            std::abort();
        }
        std::string d = p;
        static std::string for_exit;
        for_exit = d;
        std::atexit([] {
            clear_dir(for_exit);
            rmdir(for_exit.c_str());
        });
        return d;
    }();
    return dir;
}

// Puts size bytes into a file of the scratch folder and returns its path.
inline std::string put_input(const char *name, const uint8_t *data, size_t size) {
    std::string path = scratch_dir() + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("mrvfuzz: open");
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror("mrvfuzz: write");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

inline int64_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Points of one grid of var when the descriptor's shape is within the limits,
// else -1: the library must then refuse the grid before touching a buffer.
inline int64_t sane_points(const mrvstruct *v, int var) {
    if (var < 0 || var >= MAXVARS) return -1;
    if (v->Nr < 1 || v->Nr > MAXROWS || v->Nc < 1 || v->Nc > MAXCOLUMNS) return -1;
    if (v->Nl[var] < 1 || v->Nl[var] > MAXLEVELS) return -1;
    return static_cast<int64_t>(v->Nr) * v->Nc * v->Nl[var];
}

// Reads one grid both ways.  A read can only succeed when the file holds at
// least one byte per point, so a larger grid gets a one-element result array
// (the read must fail without writing into it) and a code buffer no larger
// than the file.  A shape out of range must be refused before any buffer is
// touched, so it gets one-element buffers throughout.  Every other buffer is
// of exactly the size the library may fill.
inline void read_one(mrvstruct *v, int t, int var, int64_t bytes_on_disk) {
    const int64_t points = sane_points(v, var);
    const bool fits = points > 0 && points <= bytes_on_disk;
    std::vector<float> data(fits ? static_cast<size_t>(points) : 1);
    int ok = mrvReadGrid(v, t, var, data.data());
    if (ok && !fits) {
        std::fprintf(stderr, "mrvfuzz: a grid larger than its file was read\n");
        std::abort();
    }
    if (fits) {
        // The top level alone in the C order is that level of the whole
        // grid, point for point.
        const int nl = v->Nl[var];
        const size_t plane = static_cast<size_t>(points) / static_cast<size_t>(nl);
        std::vector<float> whole(static_cast<size_t>(points)), top(plane);
        const int a = mrvReadGridFill(v, t, var, whole.data(), -7.0f);
        const int b = mrvReadLevels(v, t, var, nl - 1, 1, top.data(), -7.0f, MRV_COLUMNS_FASTEST);
        for (size_t r = 0; a && b && r < static_cast<size_t>(v->Nr); ++r)
            for (size_t c = 0; c < static_cast<size_t>(v->Nc); ++c)
                if (std::memcmp(&top[c + static_cast<size_t>(v->Nc) * r],
                                &whole[(nl - 1) * plane + r + static_cast<size_t>(v->Nr) * c],
                                sizeof(float)) != 0) {
                    std::fprintf(stderr, "mrvfuzz: a level read alone differs from the grid's\n");
                    std::abort();
                }
    }
    const int64_t mode = v->CompressMode == 2 || v->CompressMode == 4 ? v->CompressMode : 1;
    int64_t code_bytes = points > 0 ? points * mode : 1;
    if (code_bytes > bytes_on_disk) code_bytes = bytes_on_disk > 0 ? bytes_on_disk : 1;
    const size_t nl = points > 0 ? static_cast<size_t>(v->Nl[var]) : 1;
    std::vector<float> ga(nl), gb(nl);
    std::vector<unsigned char> codes(static_cast<size_t>(code_bytes));
    ok = mrvReadCompressedGrid(v, t, var, ga.data(), gb.data(), codes.data());
    if (ok && !fits) {
        std::fprintf(stderr, "mrvfuzz: a record larger than its file was read\n");
        std::abort();
    }
}

// Prints the report and reads the grids of an open dataset: the first steps
// and the last one for every variable, and the indices just outside the
// ranges, which every grid operation must refuse.
inline void walk_dataset(mrvstruct *v, int64_t bytes_on_disk) {
    mrvPrintStruct(v);
    const int nt = v->NumTimes, nv = v->NumVars;
    for (int var = 0; var < nv && var < MAXVARS; ++var) {
        for (int t = 0; t < nt && t < 4; ++t) read_one(v, t, var, bytes_on_disk);
        if (nt > 4) read_one(v, nt - 1, var, bytes_on_disk);
    }
    float one[1];
    float ga[1], gb[1];
    unsigned char code[1];
    const int bad_times[] = {-1, nt, MAXTIMES, INT32_MIN};
    for (int t : bad_times) {
        if (mrvReadGrid(v, t, 0, one) || mrvReadCompressedGrid(v, t, 0, ga, gb, code)) {
            std::fprintf(stderr, "mrvfuzz: step %d out of range was read\n", t);
            std::abort();
        }
    }
    const int bad_vars[] = {-1, nv, MAXVARS};
    for (int var : bad_vars) {
        if (mrvReadGrid(v, 0, var, one) || mrvReadCompressedGrid(v, 0, var, ga, gb, code)) {
            std::fprintf(stderr, "mrvfuzz: variable %d out of range was read\n", var);
            std::abort();
        }
    }
}

}  // namespace mrvfuzz

#endif
