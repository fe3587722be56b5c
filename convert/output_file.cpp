// output_file.cpp - the temporary output file guarded against signals, and
// put in place keeping an existing file's permissions.
#include "output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace ncb {

namespace {

// What the handler needs, fixed in size so that it only reads memory and
// calls unlink, write, signal, sigaction, raise and _exit (all
// async-signal-safe).
// Converters may keep this state; the library and the plug-in keep none.
char guarded_path[PATH_MAX];
char size_line[PATH_MAX + 160];
size_t size_line_length = 0;
volatile sig_atomic_t guarded = 0;
bool handlers_installed = false;
// What SIGSEGV and SIGBUS did before (the default, or a sanitizer's report).
struct sigaction before_segv, before_bus;

void on_signal(int sig) {
    if (guarded) unlink(guarded_path);
    guarded = 0;
    if (sig == SIGSEGV || sig == SIGBUS) {
        // A fault inside a library: the earlier action is put back and the
        // faulting instruction, run again, meets it.
        sigaction(sig, sig == SIGSEGV ? &before_segv : &before_bus, nullptr);
        return;
    }
    if (sig == SIGXFSZ) {
        if (size_line_length) {
            ssize_t ignored = write(STDERR_FILENO, size_line, size_line_length);
            (void)ignored;
        }
        _exit(1);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // SIGABRT too: a library that stops the process on a damaged input
    // (ecCodes' assertions) leaves no temporary file either.
    for (int sig : {SIGINT, SIGTERM, SIGXFSZ, SIGABRT}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGXFSZ, SIGABRT}) {
        struct sigaction old;
        // A signal the caller's parent set to be ignored stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGXFSZ)
            continue;
        sigaction(sig, &sa, nullptr);
    }
    // SIGSEGV and SIGBUS too (ecCodes faults on some damaged data sections);
    // handled on the faulting thread.
    if (sigaction(SIGSEGV, &sa, &before_segv) != 0) before_segv.sa_handler = SIG_DFL;
    if (sigaction(SIGBUS, &sa, &before_bus) != 0) before_bus.sa_handler = SIG_DFL;
}

}  // namespace

void guard_temporary(const char *tool, const std::string &temp, const std::string &output) {
    install_handlers();
    guarded = 0;
    if (temp.size() >= sizeof guarded_path) return;
    std::memcpy(guarded_path, temp.c_str(), temp.size() + 1);
    const std::string line = std::string(tool) + ": " + output +
                             ": the file size limit was reached (ulimit -f); nothing was written\n";
    size_line_length = line.size() < sizeof size_line ? line.size() : 0;
    if (size_line_length) std::memcpy(size_line, line.data(), size_line_length);
    guarded = 1;
}

void release_temporary() { guarded = 0; }

void abandon_run(const char *line, size_t length) {
    if (guarded) unlink(guarded_path);
    guarded = 0;
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, line, length);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) {
            line += n;
            length -= static_cast<size_t>(n);
        }
    }
    _exit(1);
}

std::string output_target(const std::string &out) {
    std::string path = out;
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), &to[0], to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) break;
        to.resize(static_cast<size_t>(n));
        // A relative target is relative to the link's folder.
        const size_t slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return path;
}

bool check_output_folder(const std::string &target, refusal *why) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : target.substr(0, slash);
    auto fail = [why](int error, const std::string &before) {
        why->code = problem::system;
        why->error = error;
        why->text = before + std::strerror(error);
        return false;
    };
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return fail(errno, "");
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, "");
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(EISDIR, "");
    // Still a link after output_target: links that name one another.
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(ELOOP, "");
    // The temporary file is made in that folder, then renamed.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return fail(errno, "cannot write into its folder '" + dir + "': ");
    return true;
}

bool put_in_place(const std::string &temp, const std::string &output, std::string *why) {
    struct stat st;
    if (stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        chmod(temp.c_str(), st.st_mode & 07777) != 0) {
        *why = std::strerror(errno);
        release_temporary();
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), output.c_str()) != 0) {
        *why = std::strerror(errno);
        release_temporary();
        unlink(temp.c_str());
        return false;
    }
    release_temporary();
    return true;
}

}  // namespace ncb
