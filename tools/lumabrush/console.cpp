/*
 * Prints the tool's messages on standard error through printableLine, filtered by verbosity, and
 * keeps the original standard output reachable through results() after descriptor 1 is redirected.
 * A pending progress line is erased before a note or an error.
 */
#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include "text_escape.h"

namespace cli {

void Console::setup(Verbosity verbosity) {
    verbosity_ = verbosity;
    terminal_ = isatty(STDERR_FILENO) != 0;
    // Flushed first, so text already buffered in stdout reaches the original descriptor and not
    // the one dup2 puts in its place.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved >= 0) results_ = fdopen(saved, "w");
    const int target = quiet() ? open("/dev/null", O_WRONLY) : dup(STDERR_FILENO);
    if (target >= 0) {
        dup2(target, STDOUT_FILENO);
        close(target);
    }
}

void Console::note(const std::string& line) const {
    if (quiet()) return;
    endProgress();
    std::fprintf(stderr, "%s\n", printableLine(line).c_str());
    std::fflush(stderr);
}

void Console::detail(const std::string& line) const {
    if (!verbose()) return;
    std::fprintf(stderr, "%s\n", printableLine(line).c_str());
    std::fflush(stderr);
}

void Console::error(const std::string& line) const {
    endProgress();
    std::fprintf(stderr, "%s\n", printableLine(line).c_str());
    std::fflush(stderr);
}

void Console::progress(size_t done, size_t total) const {
    if (verbosity_ != Verbosity::Normal || !terminal_) return;
    std::fprintf(stderr, "\rreplaying: %zu/%zu ops", done, total);
    std::fflush(stderr);
    progressShown_ = true;
}

void Console::endProgress() const {
    if (!progressShown_) return;
    progressShown_ = false;
    // Carriage return, then the ANSI erase-to-end-of-line sequence; the next message starts on an
    // empty line.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

std::string formatMs(double ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", ms);
    return buf;
}

}  // namespace cli
