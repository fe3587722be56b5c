// test_support.h - small helpers shared by the tests: capture what a call
// prints on standard output, a scratch folder per test, file bytes.
#ifndef MRV_TEST_SUPPORT_H
#define MRV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace mrvtest {

// Runs fn with standard output sent to a temporary file and returns what was
// printed.  Works for printf from C code as well as for C++ streams.
template <class F>
std::string capture_stdout(F &&fn) {
    std::fflush(stdout);
    char path[] = "/tmp/mrv_capture_XXXXXX";
    int tmp = mkstemp(path);
    if (tmp < 0) return "<capture failed>";
    int saved = dup(STDOUT_FILENO);
    dup2(tmp, STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(tmp);
    std::ifstream in(path, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    return out;
}

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/mrv_test_XXXXXX";
        char *p = mkdtemp(tmpl);
        path_ = p ? p : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<unsigned char> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Big-endian byte assembly for building files by hand.
struct Bytes {
    std::vector<unsigned char> b;
    Bytes &i4(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(u >> s));
        return *this;
    }
    Bytes &u4(uint32_t u) { return i4(static_cast<int32_t>(u)); }
    Bytes &f4(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u4(u);
    }
    Bytes &i2(int16_t v) {
        uint16_t u = static_cast<uint16_t>(v);
        b.push_back(static_cast<unsigned char>(u >> 8));
        b.push_back(static_cast<unsigned char>(u));
        return *this;
    }
    Bytes &u1(unsigned char c) {
        b.push_back(c);
        return *this;
    }
    // A text field of exactly width bytes, NUL-padded (or cut).
    Bytes &text(const std::string &s, size_t width) {
        for (size_t i = 0; i < width; ++i)
            b.push_back(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
        return *this;
    }
    Bytes &zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

}  // namespace mrvtest

#endif
