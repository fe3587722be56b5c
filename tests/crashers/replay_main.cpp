// replay_main.cpp - runs a fuzz target's entry point over files, without
// libFuzzer: every build (release, sanitizers, 32-bit) replays the seeds and
// the inputs kept here through the same checks the fuzzer applies.  A check
// that fails stops the process; the exit status is 0 when every input ran.
// Usage: replay_TARGET FILE|FOLDER...
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replay(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 0;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // Announced first, so that the input of a failed check is known.
    std::fprintf(stderr, "replay: %s\n", path.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    int ran = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            if (DIR *d = opendir(argv[i])) {
                while (dirent *e = readdir(d))
                    if (e->d_name[0] != '.')
                        names.push_back(std::string(argv[i]) + "/" + e->d_name);
                closedir(d);
            }
            for (const std::string &n : names) ran += replay(n);
        } else {
            ran += replay(argv[i]);
        }
    }
    std::fprintf(stderr, "replay: %d inputs\n", ran);
    return ran > 0 ? 0 : 1;
}
