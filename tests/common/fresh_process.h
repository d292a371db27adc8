// For the tests that must see the library as a new process does (defaults before any
// call, calls before InitLibrary, a process without a device): the check runs in a
// fresh copy of this test program that runs only the current test. gtest's
// "threadsafe" death-test style starts that copy with exec and a filter naming the
// test, so nothing the earlier tests of this process did (an input loaded, a device
// brought up, parameters changed) reaches it, in whatever order the tests run. The copy
// ends with _Exit, which runs no destructor: its temporary folders are removed first.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "common/temp_dir.h"

namespace fresh_process {

// Runs body with every assertion result caught, writes the failed ones to the standard
// error stream, removes the copy's temporary folders, and gives the exit code of the
// copy: 0 when all passed.
template <class Body>
int run(Body& body) {
    bool passed = true;
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        if constexpr (std::is_same_v<decltype(body()), bool>) {
            passed = body();
        } else {
            body();
        }
    }
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        passed = false;
        std::fprintf(stderr, "%s:%d: in a fresh process: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                     r.message());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    testsupport::removeLiveTempDirs();
    return passed ? 0 : 1;
}

}  // namespace fresh_process

// Runs `body` in the fresh copy. Its failed assertions are written to the copy's
// standard error stream (which gtest shows when this test fails) and fail this test
// through the copy's exit code; a `body` that returns bool may also fail it by returning
// false. What the copy writes to the standard error stream must match `stderrPattern`
// (a gtest death-test regex). Call it first in a test: the copy runs the test from its
// start up to this call again.
template <class Body>
void expectInFreshProcess(Body body, const char* stderrPattern = "") {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(fresh_process::run(body)), ::testing::ExitedWithCode(0), stderrPattern);
}
