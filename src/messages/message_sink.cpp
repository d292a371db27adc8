/*
 * Delivers plain or printf-style text as whole messages under one mutex, either to a standard
 * stream or line by line to the installed handler. The formatted calls share one path, which picks
 * a fixed buffer or a string by the length of the result. deliver takes no lock itself and relies
 * on its callers holding it. Text that writeTo sends to any other stream bypasses both the mutex
 * and the handler.
 */
#include "messages/message_sink.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace MessageSink {
namespace {

std::mutex sinkMutex;
Handler currentHandler = nullptr;
void* currentUser = nullptr;

// Under sinkMutex.
void deliver(Kind kind, const char* text) {
    if (!currentHandler) {
        FILE* stream = kind == Info ? stdout : stderr;
        std::fputs(text, stream);
        std::fflush(stream);
        return;
    }
    try {
        std::string line;
        // "a\n\nb" reaches the handler as "a", "" and "b"; a final newline adds no empty line,
        // because the loop stops at the terminator.
        for (const char* p = text; *p;) {
            const char* end = std::strchr(p, '\n');
            const size_t length = end ? size_t(end - p) : std::strlen(p);
            line.assign(p, length);
            currentHandler(int(kind), line.c_str(), currentUser);
            p += length + (end ? 1 : 0);
        }
    } catch (...) {
        // Out of memory for a line: the rest of the text is lost, nothing else.
    }
}

// Formats into a string; on a failure to allocate, as much as fits a fixed buffer.
void deliverFormatted(Kind kind, const char* format, va_list args) {
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so the second pass for a long text needs its own copy,
    // ended on every path out.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (length < 0) {
        va_end(again);
        return;
    }
    // length leaves out the terminator: 511 characters fit, 512 need the string.
    if (size_t(length) < sizeof small) {
        va_end(again);
        deliver(kind, small);
        return;
    }
    std::string text;
    try {
        text.resize(size_t(length) + 1);
    } catch (...) {
        va_end(again);
        deliver(kind, small);
        return;
    }
    std::vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    deliver(kind, text.c_str());
}

}  // namespace

void setHandler(Handler handler, void* user) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    currentHandler = handler;
    currentUser = handler ? user : nullptr;
}

void write(Kind kind, const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(sinkMutex);
    deliver(kind, text);
}

void writef(Kind kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliverFormatted(kind, format, args);
    va_end(args);
}

void writeTo(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (stream == stdout || stream == stderr) {
        deliverFormatted(stream == stdout ? Info : Diagnostic, format, args);
    } else if (stream) {
        std::vfprintf(stream, format, args);
        std::fflush(stream);
    }
    va_end(args);
}

}  // namespace MessageSink
