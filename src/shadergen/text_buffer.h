// A character buffer of fixed capacity that stays NUL-terminated. Appends never run
// past the end: an append that does not fit changes nothing and sets `overflowed`,
// which stays set until the next clear.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

class TextBuffer {
public:
    // Owns a heap buffer of the given capacity (bytes, the terminating NUL included).
    explicit TextBuffer(int capacity)
        : text(static_cast<char*>(capacity > 0 ? std::malloc(capacity) : nullptr)),
          capacity(text ? capacity : 0), owned(true) {
        clear();
    }
    // Uses caller storage that outlives the buffer (a process-wide static array).
    TextBuffer(char* storage, int capacity) : text(storage), capacity(capacity), owned(false) {
        clear();
    }
    ~TextBuffer() {
        if (owned) std::free(text);
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void clear() {
        length = 0;
        overflowed = capacity <= 0;
        if (capacity > 0) text[0] = '\0';
    }

    bool append(const char* s) { return appendBytes(s, std::strlen(s)); }
    bool appendBuffer(const TextBuffer& other) {
        return appendBytes(other.text, static_cast<size_t>(other.length));
    }

    // Formatted append; on truncation the text is left as it was.
    bool appendf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (overflowed) return false;
        va_list args;
        va_start(args, format);
        const size_t room = static_cast<size_t>(capacity - length);
        const int written = std::vsnprintf(text + length, room, format, args);
        va_end(args);
        if (written < 0 || static_cast<size_t>(written) >= room) {
            text[length] = '\0';
            overflowed = true;
            return false;
        }
        length += written;
        return true;
    }

    const char* str() const { return capacity > 0 ? text : ""; }

    char* text;
    int length = 0;
    int capacity;
    bool overflowed = false;

private:
    bool appendBytes(const char* s, size_t n) {
        if (overflowed || n >= static_cast<size_t>(capacity - length)) {
            overflowed = true;
            return false;
        }
        std::memcpy(text + length, s, n);
        length += static_cast<int>(n);
        text[length] = '\0';
        return true;
    }

    bool owned;
};
