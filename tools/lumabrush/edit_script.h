// Edit scripts: a JSON description of one input, its parameters and a list of
// operations that map one to one onto the library's calls. Loading validates the
// whole script (types, names, ranges, files) so that a replay never starts on a
// script that would fail halfway.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image_file.h"
#include "params.h"

namespace cli {

enum class OpKind { Stroke, Apply, Commit, Discard, Process, Output, Set };

struct StrokePoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct Op {
    OpKind kind = OpKind::Process;
    size_t index = 0;                 // position in the script's ops
    int code = 0;                     // brush mode, apply mode or output format code
    int radius = 0;                   // stroke
    float softness = 0.5f;            // stroke
    float intensity = 1.0f;           // stroke
    std::vector<StrokePoint> points;  // stroke
    std::filesystem::path path;       // output: resolved file name
    std::string pathAsWritten;        // output: the name as the script gives it
    OutputOptions output;             // output: depth, quality, float samples, PNG compression
    bool sceneReferred = false;       // output: the scene-referred image rather than a rendering
    ParamSetting param;               // set
};

struct EditScript {
    std::string file;                  // the script's name as the user gave it
    std::filesystem::path input;       // resolved input file
    std::vector<ParamSetting> params;  // the script's params, then the --set arguments
    int precision = 0;                 // params.precision: 16 or 32, 0 when the script does not say
    std::vector<Op> ops;
};

struct ScriptOptions {
    std::optional<std::filesystem::path> outputDir;  // -o: base of relative output paths
    std::optional<std::filesystem::path> input;      // --input: replaces the script's input
    std::vector<ParamSetting> sets;                  // --set, applied after params
    int pngCompression = kDefaultPngCompression;     // --png-compression, for every PNG output
};

// Parses and validates script text. file names the script in messages; paths in
// the script are relative to baseDir (empty: the current folder). Returns false
// with a one-line error.
bool parseEditScript(const std::string& file, const std::string& text, const std::filesystem::path& baseDir,
                     const ScriptOptions& options, EditScript& out, std::string& error);

// Reads the file and parses it, relative paths resolved against its folder.
bool loadEditScript(const std::string& file, const ScriptOptions& options, EditScript& out, std::string& error);

// Checks that an output can be written at path without touching anything: the
// extension is known, the path is not a directory, and its nearest existing ancestor
// is a directory this process may write into (missing folders are made at write time).
// Returns an empty string or the reason.
std::string checkOutputPath(const std::filesystem::path& path);

// Checks that an input file exists, is readable and has a known extension.
std::string checkInputPath(const std::filesystem::path& path);

}  // namespace cli
