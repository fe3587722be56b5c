// bridge_messages.cpp - the converters' lines on standard error.
#include "bridge_messages.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace ncb {

namespace {

// Keeps messages and the progress line from overwriting each other on standard error. One shared
// state holds the program name, whether a progress line is showing, and the sink that can take
// messages instead. Writers take its lock before they print, and say() erases an open progress
// line first. start_messages comes before the first progress line, since terminal is false until
// then and nothing would show.
struct line_state {
    const char *tool = "nc2mrv";
    bool terminal = false;
    bool open = false;  // a progress line is showing
    std::mutex lock;    // the writer thread's messages meet the reader's
    message_sink sink = nullptr;
    void *sink_user = nullptr;
};

// Built on first use, so a message works even before start_messages has run.
line_state &state() {
    static line_state s;
    return s;
}

// The caller holds the lock. The erase sequence goes out only while a progress line is open, which
// keeps control codes out of redirected output.
void clear_locked(line_state &s) {
    if (s.open) std::fputs("\r\033[K", stderr);
    s.open = false;
}

}  // namespace

void start_messages(const char *tool) {
    line_state &s = state();
    s.tool = tool;
    s.terminal = isatty(STDERR_FILENO) != 0;
}

const char *tool_name() { return state().tool; }

void set_message_sink(message_sink sink, void *user) {
    line_state &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.sink = sink;
    s.sink_user = user;
}

void say(const std::string &file, const std::string &text) {
    line_state &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.sink) {
        // The sink runs with the lock held, so it must not call say() itself, and the text lasts
        // only for the call.
        s.sink((file.empty() ? text : file + ": " + text).c_str(), s.sink_user);
        return;
    }
    clear_locked(s);
    std::fflush(stdout);
    if (file.empty())
        std::fprintf(stderr, "%s: %s\n", s.tool, text.c_str());
    else
        std::fprintf(stderr, "%s: %s: %s\n", s.tool, file.c_str(), text.c_str());
}

void say(const std::string &file, const refusal &r) { say(file, r.text); }

const char *problem_name(problem p) {
    switch (p) {
        case problem::none: return "none";
        case problem::usage: return "usage";
        case problem::not_this_format: return "not this format";
        case problem::damaged: return "damaged";
        case problem::limit: return "limit";
        case problem::system: return "system";
        case problem::cannot_represent: return "cannot represent";
    }
    return "unknown";
}

std::string count_of(size_t n, const char *noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

void progress_show(const std::string &text) {
    line_state &s = state();
    if (!s.terminal || s.sink) return;
    std::lock_guard<std::mutex> g(s.lock);
    std::fprintf(stderr, "\r\033[K%s: %s", s.tool, text.c_str());
    std::fflush(stderr);
    s.open = true;
}

void progress_clear() {
    line_state &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    clear_locked(s);
    std::fflush(stderr);
}

void progress_done(const std::string &text) {
    line_state &s = state();
    if (!s.terminal || s.sink) return;
    // progress_show takes the lock itself, and the mutex is not recursive, so it must return
    // before the lock is taken below.
    progress_show(text);
    std::lock_guard<std::mutex> g(s.lock);
    std::fputc('\n', stderr);
    s.open = false;
}

}  // namespace ncb
