// The tests' temporary folders: a copy made by expectInFreshProcess ends with _Exit,
// which runs no destructor, and still leaves none of its folders behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fresh_process.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Names the file the copy reports its folders in; the copy has this process's environment.
constexpr const char* kReportVariable = "LUMABRUSH_TEMP_DIR_TEST_REPORT";

TEST(TempDir, AFreshProcessCopyRemovesTheFoldersAliveAtItsEnd) {
    // The copy runs this test again from its start: it finds the variable set and
    // writes where this process reads.
    const char* inherited = std::getenv(kReportVariable);
    const testsupport::TempDir outer;
    const std::string report = inherited ? inherited : outer.file("report.txt");
    if (!inherited) setenv(kReportVariable, report.c_str(), 1);
    expectInFreshProcess([&] {
        // Alive when the copy ends: a folder never destroyed, and the folder of loose files.
        const testsupport::TempDir* kept = new testsupport::TempDir;
        kept->write("inside.txt", "kept");
        const testsupport::TempDir& loose = testsupport::processTempDir();
        loose.write("loose.txt", "loose");
        EXPECT_TRUE(fs::is_regular_file(kept->path() / "inside.txt"));
        std::ofstream(report) << kept->path().string() << '\n' << loose.path().string() << '\n';
    });
    unsetenv(kReportVariable);
    std::ifstream in(report);
    std::string kept, loose;
    ASSERT_TRUE(std::getline(in, kept) && std::getline(in, loose)) << "the copy wrote no report";
    EXPECT_FALSE(fs::exists(kept)) << kept;
    EXPECT_FALSE(fs::exists(loose)) << loose;
}

}  // namespace
