// Helpers for the tool's tests: run a built program, a private temporary folder,
// file contents, PNG decoding.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "common/child_process.h"
#include "common/temp_dir.h"

namespace clitest {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline std::vector<uint8_t> readBytes(const fs::path& p) {
    const std::string s = readText(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A folder of its own for one test, removed afterwards.
using testsupport::TempDir;

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs program with args (each quoted for the shell) in folder cwd, capturing
// standard output and standard error.
// env: "NAME=VALUE" settings added to the program's environment.
inline RunResult run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                     const std::vector<std::string>& env = {}) {
    const fs::path outFile = testsupport::privateTempFile("lumabrush_cli_out_");
    const fs::path errFile = testsupport::privateTempFile("lumabrush_cli_err_");
    std::string cmd = "cd " + shellQuote(cwd.string()) + " && env";
    for (const std::string& e : env) cmd += " " + shellQuote(e);
    cmd += " " + shellQuote(program);
    for (const std::string& a : args) cmd += " " + shellQuote(a);
    cmd += " >" + shellQuote(outFile.string()) + " 2>" + shellQuote(errFile.string());
    RunResult r;
    // A run that ended in the leak checker's own failure is made again; any other
    // failure, a leak report included, stands.
    for (int attempt = 0; attempt < testsupport::kLeakCheckerAttempts; ++attempt) {
        const int status = std::system(cmd.c_str());
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readText(outFile);
        r.err = readText(errFile);
        if (!testsupport::leakCheckerCrashed(r.err)) break;
    }
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

inline RunResult runTool(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
    return run(LUMABRUSH_CLI_PATH, args, cwd);
}

// A decoded PNG, 3 bytes a pixel.
struct Png {
    int width = 0;
    int height = 0;
    int channels = 0;  // in the file
    std::vector<uint8_t> rgb;
};

inline bool decodePng(const fs::path& p, Png& out) {
    const std::vector<uint8_t> bytes = readBytes(p);
    if (bytes.size() < 8 || bytes[1] != 'P' || bytes[2] != 'N' || bytes[3] != 'G') return false;
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &out.width, &out.height,
                                          &out.channels, 3);
    if (!data) return false;
    out.rgb.assign(data, data + static_cast<size_t>(out.width) * out.height * 3);
    stbi_image_free(data);
    return true;
}

inline size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace clitest
