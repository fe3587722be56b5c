// message.cpp - the one way out for the library's diagnostics.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mrv.h"
#include "private/internal.h"

namespace {

// The program's handler (of either kind, the one set last); none means
// standard output, the library's default.
mrvMessageHandler message_handler = nullptr;
mrvMessageCodeHandler code_handler = nullptr;
void *message_user = nullptr;

bool have_handler() { return message_handler || code_handler; }

void hand_over(mrvMessageCode code, int err, const char *text) {
    if (code_handler)
        code_handler(code, err, text, message_user);
    else if (message_handler)
        message_handler(text, message_user);
}

// A held message: its code and errno, then its text and a NUL.
constexpr size_t HELD_HEAD = 2 * sizeof(int);

// The hold in force on this thread, if any (see internal.h).
thread_local MessageHold *current_hold = nullptr;

// Hands over every text waiting in hold and empties it.
void flush_hold(MessageHold *hold) {
    size_t at = 0;
    const size_t used = hold->used;
    hold->used = 0;
    while (at < used) {
        int head[2];
        std::memcpy(head, hold->text + at, HELD_HEAD);
        const char *text = hold->text + at + HELD_HEAD;
        at += HELD_HEAD + std::strlen(text) + 1;
        hand_over(static_cast<mrvMessageCode>(head[0]), head[1], text);
    }
}

// Hands text (n characters, then a NUL) to the handler without the closing
// newline, or keeps it in the hold in force.
void deliver(mrvMessageCode code, int err, char *text, size_t n) {
    if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
    if (MessageHold *hold = current_hold) {
        if (hold->used + HELD_HEAD + n + 1 <= sizeof hold->text) {
            const int head[2] = {static_cast<int>(code), err};
            std::memcpy(hold->text + hold->used, head, HELD_HEAD);
            std::memcpy(hold->text + hold->used + HELD_HEAD, text, n + 1);
            hold->used += HELD_HEAD + n + 1;
            return;
        }
        // Full: the hold ends here (before any handler runs, so none that
        // jumps away leaves it in force) and the rest go out as they come.
        current_hold = hold->outer;
        flush_hold(hold);
    }
    hand_over(code, err, text);
}

// The code and errno of this thread's last message.
thread_local mrvMessageCode last_code = MRV_NOTE;
thread_local int last_err = 0;

void vmessage(mrvMessageCode code, int err, const char *format, va_list args) {
    last_code = code;
    last_err = err;
    if (!have_handler()) {
        std::vprintf(format, args);
        return;
    }
    // Most messages fit the stack buffer; a longer one is formatted again
    // into the heap.  Should even that fail, the handler gets what fitted.
    char local[256];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof local) {
        va_end(again);
        deliver(code, err, local, static_cast<size_t>(n));
        return;
    }
    char *heap = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (heap) {
        std::vsnprintf(heap, static_cast<size_t>(n) + 1, format, again);
        deliver(code, err, heap, static_cast<size_t>(n));
        std::free(heap);
    } else {
        deliver(code, err, local, std::strlen(local));
    }
    va_end(again);
}

}  // namespace

void mrv_message(mrvMessageCode code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(code, 0, format, args);
    va_end(args);
}

void mrv_system_message(int err, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(MRV_ESYSTEM, err, format, args);
    va_end(args);
}

void mrv_message_as_last(const char *format, ...) {
    const mrvMessageCode code = last_code;
    const int err = last_err;
    va_list args;
    va_start(args, format);
    vmessage(code, err, format, args);
    va_end(args);
}

void hold_messages(MessageHold *hold) {
    hold->used = 0;
    hold->outer = current_hold;
    current_hold = hold;
}

void deliver_held(MessageHold *hold) {
    // The hold ends first: a handler that never returns leaves none behind.
    current_hold = hold->outer;
    flush_hold(hold);
}

extern "C" void mrvSetMessageHandler(mrvMessageHandler handler, void *user) {
    message_handler = handler;
    code_handler = nullptr;
    message_user = handler ? user : nullptr;
}

extern "C" void mrvSetMessageCodeHandler(mrvMessageCodeHandler handler, void *user) {
    code_handler = handler;
    message_handler = nullptr;
    message_user = handler ? user : nullptr;
}
