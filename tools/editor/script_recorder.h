// The edit script of the session: every brush point, apply, commit, discard,
// parameter change and Process call in the order in which they reached the
// library, written in the format that `lumabrush edit` replays. Both editor
// threads append to it, always while holding the library gate, so its order is
// the library's order.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "edit_script.h"
#include "editor_params.h"

namespace editor {

class ScriptRecorder {
public:
    // Starts a new script for input, whose parameters are set to initial after loading.
    void reset(const std::filesystem::path& input, const LibraryParams& initial);

    // One run of stroke points followed by the end of the stroke.
    void stroke(int mode, const BrushSettings& brush, const std::vector<cli::StrokePoint>& points);
    void apply(int mode);
    void commit();
    void discard();
    void process();
    void set(const cli::ParamSetting& setting);

    std::filesystem::path input() const;
    LibraryParams initialParams() const;
    std::vector<cli::Op> ops() const;
    size_t commitCount() const;

    // Undo of the last commit: drops the last commit and everything after it, and
    // everything back to the commit before it, which stays with the discards right
    // behind it (the editor's commit can empty the mask). Returns false when there
    // is no commit.
    bool dropLastCommit();

    // The script as JSON text, ending with one output op of format (FORMAT_COLOR or
    // FORMAT_GRAY) that writes outputPath (as written: relative to the script's folder).
    std::string toJson(int outputFormat, const std::string& outputPath) const;

private:
    void push(cli::Op op);

    mutable std::mutex mutex_;
    std::filesystem::path input_;
    LibraryParams initial_;
    std::vector<cli::Op> ops_;
};

}  // namespace editor
