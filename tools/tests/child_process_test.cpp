// The rerun of a child whose only fault is LeakSanitizer's own failure at exit: up to
// kLeakCheckerAttempts runs in all, and never for any other failure.
#include <gtest/gtest.h>

#include <string>

#include "cli_test_util.h"
#include "common/child_process.h"

namespace {

using clitest::TempDir;

// A shell command that counts its runs in a file and writes `firstErr` to standard
// error on its first run, `laterErr` on the later ones; exits with `code`.
std::string countingCommand(const TempDir& dir, const std::string& firstErr, const std::string& laterErr,
                            int code) {
    const std::string count = clitest::shellQuote((dir / "runs").string());
    return "echo x >> " + count + "; if [ \"$(wc -l < " + count + ")\" -eq 1 ]; then printf %s " +
           clitest::shellQuote(firstErr) + " >&2; else printf %s " + clitest::shellQuote(laterErr) +
           " >&2; fi; exit " + std::to_string(code);
}

constexpr const char* kTracerCrash =
    "Tracer caught signal 11: addr=0x0 pc=0x0 sp=0x0\n==1==LeakSanitizer has encountered a fatal error.\n";
constexpr const char* kCheckerFailure = "==1==LeakSanitizer has encountered a fatal error.\n";

TEST(LeakCheckerCrashRerun, OnlyTheTracerCrashRunsOnceMore) {
    struct Case {
        const char* name;
        std::string firstErr;
        int code;
        int runs;
    };
    const Case cases[] = {
        {"tracer crash", kTracerCrash, 1, 2},
        {"checker could not suspend the threads", kCheckerFailure, 1, 2},
        {"leak report", "==1==ERROR: LeakSanitizer: detected memory leaks\n", 1, 1},
        {"other failure", "Tracer caught signal 11\n", 1, 1},
        {"success", "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TempDir dir;
            const int status = testsupport::systemRetryingLeakCheckerCrash(
                countingCommand(dir, c.firstErr, "", c.code));
            EXPECT_EQ(clitest::lineCount(clitest::readText(dir / "runs")), size_t(c.runs));
            EXPECT_EQ(status != 0, c.code != 0);
        }
        {
            TempDir dir;
            const clitest::RunResult r =
                clitest::run("/bin/sh", {"-c", countingCommand(dir, c.firstErr, "second\n", c.code)}, dir.path());
            EXPECT_EQ(clitest::lineCount(clitest::readText(dir / "runs")), size_t(c.runs));
            EXPECT_EQ(r.err, c.runs == 2 ? "second\n" : c.firstErr);
        }
    }
}

// A checker that fails on every run is given up after the last attempt: its failure stands.
TEST(LeakCheckerCrashRerun, GivesUpAfterTheLastAttempt) {
    TempDir dir;
    const int status =
        testsupport::systemRetryingLeakCheckerCrash(countingCommand(dir, kTracerCrash, kCheckerFailure, 1));
    EXPECT_EQ(clitest::lineCount(clitest::readText(dir / "runs")), size_t(testsupport::kLeakCheckerAttempts));
    EXPECT_NE(status, 0);
    const clitest::RunResult r =
        clitest::run("/bin/sh", {"-c", countingCommand(dir, kTracerCrash, kCheckerFailure, 1)}, dir.path());
    EXPECT_EQ(clitest::lineCount(clitest::readText(dir / "runs")), size_t(2 * testsupport::kLeakCheckerAttempts));
    EXPECT_EQ(r.err, kCheckerFailure);
    EXPECT_NE(r.exitCode, 0);
}

}  // namespace
