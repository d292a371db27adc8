// For the tests that must see the library as a new process does (defaults before any
// call, calls before InitLibrary, a process without a device): the check runs in a
// fresh copy of this test program that runs only the current test. gtest's
// "threadsafe" death-test style starts that copy with exec and a filter naming the
// test, so nothing the earlier tests of this process did (an input loaded, a device
// brought up, parameters changed) reaches it, in whatever order the tests run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

// Runs `body` in the fresh copy. Its assertions report there (on the standard output
// the copy shares with this process) and fail this test through the copy's exit code;
// a `body` that returns bool may also fail it by returning false. What the copy writes
// to the standard error stream must match `stderrPattern` (a gtest death-test regex).
// Call it first in a test: the copy runs the test from its start up to this call again.
template <class Body>
void expectInFreshProcess(Body body, const char* stderrPattern = "") {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool passed = true;
            if constexpr (std::is_same_v<decltype(body()), bool>) {
                passed = body();
            } else {
                body();
            }
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(passed && !::testing::Test::HasFailure() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), stderrPattern);
}
