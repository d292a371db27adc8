// lumabrush: the command-line editor. Renders an image, replays an edit script,
// or describes an input, through the library's public interface only.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "console.h"
#include "edit_script.h"
#include "file_kinds.h"
#include "image_file.h"
#include "lumabrush.h"
#include "params.h"
#include "session.h"
#include "text_escape.h"

#ifndef LUMABRUSH_VERSION
#define LUMABRUSH_VERSION "unknown"
#endif

namespace fs = std::filesystem;
using namespace cli;

namespace {

bool parseSets(const std::vector<std::string>& args, std::vector<ParamSetting>& out, const Console& console) {
    for (const std::string& a : args) {
        ParamSetting s;
        std::string error;
        if (!parseSetArgument(a, s, error)) {
            console.error("lumabrush: " + error);
            return false;
        }
        out.push_back(s);
    }
    return true;
}

int runRender(const Console& console, const std::string& input, const std::string& output, bool gray,
              const std::vector<std::string>& setArgs) {
    std::vector<ParamSetting> sets;
    if (!parseSets(setArgs, sets, console)) return 1;
    std::string reason = checkInputPath(input);
    if (reason.empty()) reason = checkOutputPath(output);
    if (!reason.empty()) {
        console.error("lumabrush: " + reason);
        return 1;
    }
    Session session(console);
    std::string error;
    if (!session.init(error) || !session.load(input, error)) {
        console.error(error);
        return 1;
    }
    session.setParams(sets);
    session.process("process");
    if (!session.output(gray ? FORMAT_GRAY : FORMAT_COLOR, output, "output", error)) {
        console.error(error);
        return 1;
    }
    return 0;
}

int runEdit(const Console& console, const std::string& script, const std::string& outDir,
            const std::string& input, const std::vector<std::string>& setArgs) {
    ScriptOptions options;
    if (!parseSets(setArgs, options.sets, console)) return 1;
    if (!outDir.empty()) {
        std::error_code ec;
        if (fs::exists(outDir, ec) && !fs::is_directory(outDir, ec)) {
            console.error("lumabrush: -o " + outDir + ": not a directory");
            return 1;
        }
        options.outputDir = outDir;
    }
    if (!input.empty()) options.input = input;
    EditScript parsed;
    std::string error;
    if (!loadEditScript(script, options, parsed, error)) {
        console.error(error);
        return 1;
    }
    Session session(console);
    if (!session.init(error) || !session.load(parsed.input, error)) {
        console.error(error);
        return 1;
    }
    session.setParams(parsed.params);
    if (!session.replay(parsed, error)) {
        console.error(error);
        return 1;
    }
    return 0;
}

int runInfo(const Console& console, const std::string& input) {
    const std::string reason = checkInputPath(input);
    if (!reason.empty()) {
        console.error("lumabrush: " + reason);
        return 1;
    }
    std::string error;
    RgbeHeader header{};
    float stonits = 0.0f;
    int width = 0, height = 0, channels = 0;
    const bool radiance = inputKindOf(input) == InputKind::Radiance;
    if (radiance ? !probeRadianceFile(input, header, stonits, error)
                 : !probeLdrImage(input, width, height, channels, error)) {
        console.error("lumabrush: " + error);
        return 1;
    }
    if (radiance) {
        width = header.width;
        height = header.height;
    }
    Session session(console);
    if (!session.init(error) || !session.load(input, error)) {
        console.error(error);
        return 1;
    }
    const Decomposition d = decompositionFor(width, height);
    std::FILE* out = console.results();
    std::fprintf(out, "file: %s\n", printableLine(input).c_str());
    if (radiance) {
        std::fprintf(out, "format: Radiance RGBE (#?%s)\n", header.program);
    } else {
        std::fprintf(out, "format: 8-bit (%d channel%s in the file)\n", channels, channels == 1 ? "" : "s");
    }
    std::fprintf(out, "size: %d x %d\n", width, height);
    if (radiance) {
        if (header.flags & RgbeHasExposure)
            std::fprintf(out, "exposure: %g\n", header.exposure);
        else
            std::fprintf(out, "exposure: 1 (no EXPOSURE line)\n");
        if (header.flags & RgbeHasGamma)
            std::fprintf(out, "gamma: %g\n", header.gamma);
        else
            std::fprintf(out, "gamma: none (no GAMMA line)\n");
        std::fprintf(out, "stonits: %g\n", stonits);
    }
    std::fprintf(out, "bandCount: %d\n", d.bandCount);
    std::fprintf(out, "levels: %d\n", d.transformLevels);
    std::fprintf(out, "mean luminance: %g\n", GetFloatParam(FLOAT_MEAN_LUMINANCE));
    std::fflush(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"lumabrush: local, brush-driven contrast editing of (HDR) photographs"};
    app.set_version_flag("--version", std::string("lumabrush ") + LUMABRUSH_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    bool quiet = false, verbose = false;
    auto* quietOpt = app.add_flag("-q,--quiet", quiet, "Print nothing but errors");
    app.add_flag("-v,--verbose", verbose, "Print timings for every step")->excludes(quietOpt);

    std::string renderIn, renderOut;
    bool renderGray = false;
    std::vector<std::string> renderSets;
    CLI::App* render = app.add_subcommand("render", "Load an image, process it and write the rendering");
    render->add_option("input", renderIn, "Input image (.hdr, .pic, .png, .jpg, .jpeg)")->required();
    render->add_option("-o,--output", renderOut, "Output file (.png or .rgba)")->required();
    render->add_flag("--gray", renderGray, "Write the grey rendering instead of the colour one");
    render->add_option("--set", renderSets, "Set a parameter, NAME=VALUE (repeatable)")->type_name("NAME=VALUE");

    std::string script, editOutDir, editInput;
    std::vector<std::string> editSets;
    CLI::App* edit = app.add_subcommand("edit", "Replay an edit script, writing every output it names");
    edit->add_option("script", script, "Edit script (JSON)")->required();
    edit->add_option("-o,--output-dir", editOutDir, "Folder for relative output paths (default: the script's folder)");
    edit->add_option("--input", editInput, "Use this input image instead of the script's");
    edit->add_option("--set", editSets, "Set a parameter after the script's params, NAME=VALUE (repeatable)")
        ->type_name("NAME=VALUE");

    std::string infoIn;
    CLI::App* info = app.add_subcommand("info", "Describe an input: size, header, bands, mean luminance");
    info->add_option("input", infoIn, "Input image (.hdr, .pic, .png, .jpg, .jpeg)")->required();

    app.footer("Parameters for --set: " + paramNames() + "\nSee docs/cli.md for the edit-script format.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with 0; usage errors exit with 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    Console console;
    console.setup(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
    if (render->parsed()) return runRender(console, renderIn, renderOut, renderGray, renderSets);
    if (edit->parsed()) return runEdit(console, script, editOutDir, editInput, editSets);
    return runInfo(console, infoIn);
}
