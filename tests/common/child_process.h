// Built programs that tests start through the shell, and the one way such a run may
// end that says nothing about the program: under AddressSanitizer, LeakSanitizer's own
// tracer now and then crashes while it suspends the program at exit ("Tracer caught
// signal 11 ... LeakSanitizer has encountered a fatal error"), whatever the program did.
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
    return standardError.find("Tracer caught signal") != std::string::npos &&
           standardError.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
}

// std::system(command) with the command's standard error gathered: a run that ended in
// the leak checker's crash runs once more; any other outcome, a leak report included,
// stands. The standard error of the run that counts is passed on to this process's.
inline int systemRetryingLeakCheckerCrash(const std::string& command) {
    static int counter = 0;
    const std::filesystem::path errFile =
        std::filesystem::temp_directory_path() /
        ("lumabrush_child_err_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    int status = -1;
    std::string err;
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = std::system(("( " + command + " ) 2>'" + errFile.string() + "'").c_str());
        std::ifstream in(errFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        err = text.str();
        in.close();
        std::filesystem::remove(errFile);
        if (!leakCheckerCrashed(err)) break;
    }
    std::fputs(err.c_str(), stderr);
    return status;
}

}  // namespace testsupport
