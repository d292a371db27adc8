// Temporary folders of the tests, in the system's temporary folder ($TMPDIR, else /tmp),
// each removed with everything in it when its owner goes: a TempDir at the end of its
// scope, and this process's folder of loose files (processTempDir) when the process
// ends.
//
// A test copy that ends without running destructors (fresh_process.h ends its copy
// with _Exit) would leave its folders behind, so every TempDir alive is listed in a
// registry of the process and removeLiveTempDirs() removes them all before such an end.
// A folder is removed only by the process that made it: the child of a fork() has the
// parent's objects, and the parent's folders, too.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class TempDir;

namespace detail {

struct LiveTempDirs {
    std::mutex mutex;
    std::vector<const TempDir*> dirs;
};

// Never destroyed: a TempDir that is itself a static object may end after it would.
inline LiveTempDirs& liveTempDirs() {
    static LiveTempDirs* live = new LiveTempDirs;
    return *live;
}

}  // namespace detail

// A new empty folder of its own (mkdtemp), named after the test program, removed with
// everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& stem = std::string("lumabrush-") + program_invocation_short_name + "-")
        : owner_(getpid()) {
        std::string name = (std::filesystem::temp_directory_path() / (stem + "XXXXXX")).string();
        if (!mkdtemp(name.data())) {
            std::perror(("mkdtemp " + name).c_str());
            std::abort();
        }
        path_ = name;
        detail::LiveTempDirs& live = detail::liveTempDirs();
        const std::lock_guard<std::mutex> lock(live.mutex);
        live.dirs.push_back(this);
    }
    ~TempDir() {
        {
            detail::LiveTempDirs& live = detail::liveTempDirs();
            const std::lock_guard<std::mutex> lock(live.mutex);
            live.dirs.erase(std::remove(live.dirs.begin(), live.dirs.end(), this), live.dirs.end());
        }
        remove();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes a file of these bytes into the folder; gives its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string p = file(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr) << p;
        if (!f) return p;
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size()) << p;
        }
        std::fclose(f);
        return p;
    }
    std::string write(const std::string& name, const std::string& text) const {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    // Names of every entry, sorted, recursively, relative to the folder.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
            names.push_back(std::filesystem::relative(e.path(), path_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Removes the folder and what it holds, if this process made it.
    void remove() const {
        if (getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::filesystem::path path_;
    pid_t owner_;
};

// Removes every folder of this process whose TempDir is still alive: for a process
// about to end without running destructors.
inline void removeLiveTempDirs() {
    detail::LiveTempDirs& live = detail::liveTempDirs();
    const std::lock_guard<std::mutex> lock(live.mutex);
    for (const TempDir* dir : live.dirs) dir->remove();
}

// This process's folder for loose files, made on first use and removed when the
// process ends. Two test programs may run the same tables side by side: each has a
// folder of its own, so that neither rewrites a file the other is reading.
inline const TempDir& processTempDir() {
    static const TempDir dir(std::string("lumabrush-") + program_invocation_short_name + "-" +
                             std::to_string(getpid()) + "-");
    return dir;
}

}  // namespace testsupport
