// Fuzz target for the edit-script parser: arbitrary bytes as the text of a script.
// Beyond not crashing, it holds the parser to its contract: a refusal is exactly one
// printable line naming the script, and an accepted script is one a replay can run.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "edit_script.h"
#include "text_escape.h"

namespace {

namespace fs = std::filesystem;

void removeBaseDir();

// A broken contract is a finding: libFuzzer saves the input and ends the run without
// exit handlers, so the folder goes first.
void check(bool condition, const char* what, const std::string& detail = {}) {
    if (condition) return;
    std::fprintf(stderr, "script_fuzzer: %s\n%s\n", what, detail.c_str());
    removeBaseDir();
    abort();
}

// A folder for the script's relative paths, holding an input the seeds name (only its
// name and kind are checked while parsing) and room for outputs, which are never written.
fs::path makeBaseDir() {
    std::string name = (fs::temp_directory_path() / "script-fuzz-XXXXXX").string();
    if (!mkdtemp(name.data())) abort();
    const fs::path d(name);
    for (const char* input : {"in.hdr", "in.png", "in.exr"}) {
        std::FILE* f = std::fopen((d / input).c_str(), "wb");
        if (!f) abort();
        std::fclose(f);
    }
    fs::create_directory(d / "out");
    return d;
}

// The fuzzing run ends with exit(). The folder is removed by a handler registered after
// its path is made, so that it runs before the path's destructor (a handler registered
// while the path was being made would run after it, and find the path gone).
const fs::path& baseDir() {
    static const fs::path dir = makeBaseDir();
    [[maybe_unused]] static const int registered = std::atexit(removeBaseDir);
    return dir;
}

void removeBaseDir() {
    std::error_code ec;
    fs::remove_all(baseDir(), ec);
}

void checkAccepted(const cli::EditScript& script) {
    check(script.file == "fuzz.json", "the script's name changed");
    check(!script.input.empty(), "an accepted script without an input");
    check(script.precision == 0 || script.precision == 16 || script.precision == 32, "precision out of range");
    bool anyOutput = false;
    for (size_t i = 0; i < script.ops.size(); ++i) {
        const cli::Op& op = script.ops[i];
        check(op.index == i, "an op out of place");
        switch (op.kind) {
            case cli::OpKind::Stroke:
                check(op.radius >= 1, "a stroke radius below 1");
                check(!op.points.empty(), "a stroke without points");
                check(op.softness >= 0.0f && op.softness <= 1.0f, "softness out of range");
                check(op.intensity > 0.0f && op.intensity <= 1.0f, "intensity out of range");
                for (const cli::StrokePoint& p : op.points)
                    check(std::isfinite(p.x) && std::isfinite(p.y), "a point that is not finite");
                break;
            case cli::OpKind::Output:
                anyOutput = true;
                check(!op.pathAsWritten.empty() && !op.path.empty(), "an output without a path");
                break;
            case cli::OpKind::Set:
                check(op.param.info != nullptr, "a set without a parameter");
                check(std::isfinite(op.param.value), "a parameter value that is not finite");
                break;
            default: break;
        }
    }
    check(anyOutput, "an accepted script that writes nothing");
    for (const cli::ParamSetting& s : script.params) {
        check(s.info != nullptr, "a parameter without a name");
        check(std::isfinite(s.value), "a parameter value that is not finite");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cli::EditScript script;
    std::string error;
    const bool ok = cli::parseEditScript("fuzz.json", text, baseDir(), cli::ScriptOptions{}, script, error);
    if (ok) {
        check(error.empty(), "an accepted script with an error", error);
        checkAccepted(script);
        return 0;
    }
    // One line that names the script, sends nothing to the terminal but printable text,
    // and is valid UTF-8: printableLine leaves exactly such a line as it is.
    check(error.rfind("fuzz.json: ", 0) == 0 && error.size() > 11, "a refusal that does not name the script", error);
    check(cli::printableLine(error) == error, "a refusal that is not one printable line", cli::printableLine(error));
    return 0;
}
