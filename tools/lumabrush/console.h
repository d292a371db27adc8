// Where the tool's text goes. Results (info) go to standard output; messages,
// timings and errors to standard error. The library writes one informational
// line of its own to standard output; once the console is set up, the process's
// standard output descriptor points at standard error (or nowhere with --quiet)
// so that the tool's results stay clean. Every message is printed as one line: control
// characters and bytes that are not UTF-8 in it are escaped.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace cli {

enum class Verbosity { Quiet, Normal, Verbose };

class Console {
public:
    // A console that leaves the process's streams as they are (the window's, for one).
    explicit Console(Verbosity verbosity = Verbosity::Normal) : verbosity_(verbosity) {}
    // Takes over the process's standard output; call once, after argument parsing.
    void setup(Verbosity verbosity);

    Verbosity verbosity() const { return verbosity_; }
    bool quiet() const { return verbosity_ == Verbosity::Quiet; }
    bool verbose() const { return verbosity_ == Verbosity::Verbose; }

    std::FILE* results() const { return results_ ? results_ : stdout; }

    // A message for the user (not with --quiet).
    void note(const std::string& line) const;
    // A timing or detail line (only with --verbose).
    void detail(const std::string& line) const;
    // An error line (always).
    void error(const std::string& line) const;
    // A progress indicator for long replays: rewrites one line on a terminal (not
    // with --quiet; with --verbose the detail lines show progress instead).
    void progress(size_t done, size_t total) const;
    void endProgress() const;

private:
    Verbosity verbosity_ = Verbosity::Normal;
    std::FILE* results_ = nullptr;
    bool terminal_ = false;
    mutable bool progressShown_ = false;  // a progress line waits to be cleared
};

// Milliseconds since construction or the last restart.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_;
};

// "12.3 ms"
std::string formatMs(double ms);

}  // namespace cli
