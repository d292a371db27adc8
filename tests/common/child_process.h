// Built programs that tests start through the shell, and the one way such a run may
// end that says nothing about the program: under AddressSanitizer, LeakSanitizer now and
// then cannot finish its own check at the program's exit (its tracer crashes while it
// suspends the threads, "Tracer caught signal 11", or cannot attach to them), whatever the
// program did, and says "LeakSanitizer has encountered a fatal error". A leak it found
// reads "detected memory leaks" instead and always stands.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline bool leakCheckerCrashed(const std::string& standardError) {
    return standardError.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
}

// How many times a run whose only fault is the leak checker's own failure is made in all.
constexpr int kLeakCheckerAttempts = 3;

// A new empty file of this process's own in the temporary folder (mkstemp: never a name
// another process could have made or guessed), for a child's output.
inline std::filesystem::path privateTempFile(const char* stem) {
    std::string name = (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    close(fd);
    return name;
}

// std::system(command) with the command's standard error gathered: a run that ended in
// the leak checker's own failure is made again, up to kLeakCheckerAttempts runs in all;
// any other outcome, a leak report included, stands. The standard error of the run that
// counts is passed on to this process's.
inline int systemRetryingLeakCheckerCrash(const std::string& command) {
    const std::filesystem::path errFile = privateTempFile("lumabrush_child_err_");
    int status = -1;
    std::string err;
    for (int attempt = 0; attempt < kLeakCheckerAttempts; ++attempt) {
        status = std::system(("( " + command + " ) 2>'" + errFile.string() + "'").c_str());
        std::ifstream in(errFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        err = text.str();
        in.close();
        if (!leakCheckerCrashed(err)) break;
    }
    std::filesystem::remove(errFile);
    std::fputs(err.c_str(), stderr);
    return status;
}

}  // namespace testsupport
