// message.cpp - the one way out for the library's diagnostics.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mrv.h"
#include "private/internal.h"

namespace {

// The program's handler; none means standard output, the library's default.
mrvMessageHandler message_handler = nullptr;
void *message_user = nullptr;

// The hold in force on this thread, if any (see internal.h).
thread_local MessageHold *current_hold = nullptr;

// Hands over every text waiting in hold and empties it.
void flush_hold(MessageHold *hold) {
    size_t at = 0;
    const size_t used = hold->used;
    hold->used = 0;
    while (at < used) {
        const char *text = hold->text + at;
        at += std::strlen(text) + 1;
        if (message_handler) message_handler(text, message_user);
    }
}

// Hands text (n characters, then a NUL) to the handler without the closing
// newline, or keeps it in the hold in force.
void deliver(char *text, size_t n) {
    if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
    if (MessageHold *hold = current_hold) {
        if (hold->used + n + 1 <= sizeof hold->text) {
            std::memcpy(hold->text + hold->used, text, n + 1);
            hold->used += n + 1;
            return;
        }
        // Full: the hold ends here (before any handler runs, so none that
        // jumps away leaves it in force) and the rest go out as they come.
        current_hold = hold->outer;
        flush_hold(hold);
    }
    message_handler(text, message_user);
}

}  // namespace

void mrv_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (!message_handler) {
        std::vprintf(format, args);
        va_end(args);
        return;
    }
    // Most messages fit the stack buffer; a longer one is formatted again
    // into the heap.  Should even that fail, the handler gets what fitted.
    char local[256];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof local) {
        va_end(again);
        deliver(local, static_cast<size_t>(n));
        return;
    }
    char *heap = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (heap) {
        std::vsnprintf(heap, static_cast<size_t>(n) + 1, format, again);
        deliver(heap, static_cast<size_t>(n));
        std::free(heap);
    } else {
        deliver(local, std::strlen(local));
    }
    va_end(again);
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
    message_user = handler ? user : nullptr;
}
