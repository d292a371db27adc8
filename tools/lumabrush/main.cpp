// lumabrush: the command-line editor. Renders images, replays an edit script, or
// describes an input, through the library's public interface only.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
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
// Used only when the build does not define LUMABRUSH_VERSION; the value ends up in the text
// printed by --version.
#define LUMABRUSH_VERSION "unknown"
#endif

namespace fs = std::filesystem;
using namespace cli;

namespace {

// Turns the --set arguments into settings, in command-line order. It stops at the first argument
// that does not parse and prints the error itself, so callers only return 1. On false, out may
// already hold the settings before the bad one.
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

// The storage to use: what the user asked for, else 32 bits when an output is
// scene-referred (its values are written as they are stored), else the library's default.
int chosenPrecision(int asked, bool anySceneOutput) {
    // 0 means that no precision was asked for. An explicit 16 therefore wins even for an .exr
    // output, while 0 gives 32 with a scene-referred output and 16 without one.
    if (asked) return asked;
    return anySceneOutput ? 32 : 16;
}

// Several inputs write into one folder each (edit) or one file each (render), named
// after the input; two inputs of the same stem would write the same place.
std::string checkDistinctStems(const std::vector<std::string>& inputs) {
    // Maps each stem to the first input that has it. With a/cat.png and b/cat.hdr the second
    // emplace fails and returns the entry of a/cat.png, so the message can name both. The same
    // file listed twice is refused the same way.
    std::map<std::string, std::string> seen;
    for (const std::string& in : inputs) {
        const std::string stem = fs::path(in).stem().string();
        auto [it, fresh] = seen.emplace(stem, in);
        if (!fresh) return cli::quoted(it->second) + " and " + cli::quoted(in) + " would write the same outputs (" +
                           cli::quoted(stem) + ")";
    }
    return {};
}

// With several inputs the tool names the outputs (FOLDER/<stem>.<type>): -o on the
// inputs' own folder with --type of their kind would replace each input, or another
// one, by a rendering. Such a run is refused before anything runs.
std::string checkOutputsSpareInputs(const std::vector<std::string>& inputs, const std::vector<fs::path>& outputs) {
    for (const fs::path& out : outputs)
        for (const std::string& in : inputs) {
            // equivalent compares the files themselves, not their spelling, so another path or a
            // link to an input is caught too. An output that does not exist yet yields false, and
            // the error_code overload keeps that case from throwing.
            std::error_code ec;
            if (fs::equivalent(out, in, ec))
                return "the output " + cli::quoted(out.string()) + " is the input " + cli::quoted(in) +
                       " (several inputs: choose another -o folder or --type)";
        }
    return {};
}

// What the render subcommand's options fill in. The initial values stand for options not given; a
// precision of 0 leaves the choice to chosenPrecision.
struct RenderArgs {
    std::vector<std::string> inputs;
    std::string output;
    std::string type = "png";
    bool gray = false;
    int precision = 0;
    OutputOptions options;
    std::vector<std::string> sets;
};

// Renders each input to its own output and returns 0, or 1 if anything failed. The first half only
// collects a reason for refusal, and the first reason found is the one reported; the library
// session starts once there is none.
int runRender(const Console& console, const RenderArgs& args) {
    std::vector<ParamSetting> sets;
    if (!parseSets(args.sets, sets, console)) return 1;
    // One input: -o names the file. Several: -o names a folder; each input writes
    // FOLDER/<its stem>.<type>.
    const bool many = args.inputs.size() > 1;
    // outputs[i] belongs to inputs[i], and the render loop relies on that pairing.
    std::vector<fs::path> outputs;
    std::string reason;
    if (many) {
        std::error_code ec;
        // A folder that does not exist yet is accepted here; only an existing path that is not a
        // folder is refused.
        if (fs::exists(args.output, ec) && !fs::is_directory(args.output, ec))
            reason = "-o " + cli::quoted(args.output) + ": not a folder (several inputs write one file each into it)";
        if (reason.empty()) reason = checkDistinctStems(args.inputs);
        // --type is an extension, with or without its dot ("png", ".png"); nothing else
        // (a "/" would put the outputs into folders, a second dot make "a..png").
        std::string type = args.type;
        // Just one leading dot is dropped: ".png" becomes "png", but "..png" becomes ".png" and is
        // refused below for the dot that is left.
        if (!type.empty() && type[0] == '.') type.erase(0, 1);
        if (reason.empty() && (type.empty() || type.find_first_of("/.") != std::string::npos))
            reason = "--type " + cli::quoted(args.type) + ": expected an output extension such as png (" +
                     kOutputExtensions + ")";
        // With -o out and --type tif, a/cat.hdr is written to out/cat.tif. The list is filled even
        // when a reason is already set; the checks that follow test reason first.
        for (const std::string& in : args.inputs)
            outputs.push_back(fs::path(args.output) / (fs::path(in).stem().string() + "." + type));
        if (reason.empty()) reason = checkOutputsSpareInputs(args.inputs, outputs);
    } else {
        // A folder for one input (as for several) gets its own line, not "unsupported
        // output extension".
        std::error_code ec;
        // A trailing slash marks a folder even if none exists, so "out/" is refused as well, with
        // out/NAME.png as the suggested form.
        if (fs::is_directory(args.output, ec) || (!args.output.empty() && args.output.back() == '/'))
            reason = "-o " + cli::quoted(args.output) +
                     ": a folder; with one input, -o names the output file (such as " +
                     cli::quoted((fs::path(args.output) / "NAME.png").lexically_normal().string()) + ")";
        outputs.push_back(args.output);
    }
    // Runs for one output or many. Once a reason is set the remaining checks are skipped, so the
    // first fault is kept and not overwritten.
    for (const fs::path& out : outputs) {
        if (reason.empty()) reason = checkOutputPath(out);
        if (reason.empty()) reason = checkOutputOptions(out, args.options);
    }
    // outputs[0] can speak for all of them, because with several inputs each output gets the same
    // extension and the same options.
    if (reason.empty() && args.gray && isSceneReferredOutput(outputs[0], args.options))
        reason = cli::quoted(outputs[0].string()) + ": the scene-referred image has no grey form (--gray is for renderings)";
    // A single input is checked here, before the library starts. With several, each is checked in
    // the loop below, so that one bad path costs only its own output.
    if (!many && reason.empty()) reason = checkInputPath(args.inputs[0]);
    if (!reason.empty()) {
        console.error("lumabrush: " + reason);
        return 1;
    }
    Session session(console);
    std::string error;
    if (!session.init(error)) {
        console.error(error);
        return 1;
    }
    // One precision serves the whole run, as the outputs are all of one kind. It is set before the
    // first load.
    session.setPrecision(chosenPrecision(args.precision, isSceneReferredOutput(outputs[0], args.options)));
    int failed = 0;
    // A failed input is reported and counted, and the loop goes on to the next. Outputs already
    // written stay, and the exit code is still 1.
    for (size_t i = 0; i < args.inputs.size(); ++i) {
        error.clear();
        std::string inputReason = many ? checkInputPath(args.inputs[i]) : std::string();
        bool ok = inputReason.empty();
        if (!ok) error = "lumabrush: " + inputReason;
        // The short circuit keeps a refused path from being loaded and its message from being
        // replaced. Path reasons get their "lumabrush: " prefix here, while errors from the
        // session are printed as they come.
        ok = ok && session.load(args.inputs[i], error);
        if (ok) {
            session.setParams(sets);
            session.process("process");
            ok = session.output(args.gray ? FORMAT_GRAY : FORMAT_COLOR, outputs[i], args.options, "output", error);
        }
        if (!ok) {
            console.error(error);
            ++failed;
        }
    }
    if (many && failed)
        console.error("lumabrush: " + std::to_string(failed) + " of " + std::to_string(args.inputs.size()) +
                      " inputs failed");
    return failed ? 1 : 0;
}

// With several inputs each run writes under its own folder; an output path that is
// absolute or leaves that folder ("../all.png") would be written by every input, each
// replacing the one before. Refused before anything runs.
std::string checkOutputsApart(const std::vector<std::string>& inputs, const std::vector<EditScript>& scripts,
                              const std::vector<std::string>& problems) {
    // Maps each output path to the index of the first run that writes it.
    std::map<fs::path, size_t> writer;
    for (size_t i = 0; i < scripts.size(); ++i) {
        // A run whose script did not load is skipped later and writes nothing, so it cannot clash.
        if (!problems[i].empty()) continue;
        for (const Op& op : scripts[i].ops) {
            if (op.kind != OpKind::Output) continue;
            std::error_code ec;
            // The path is made absolute and its ".." parts are folded by text alone, which works
            // for files not yet written. For example, out/cat/../all.png and out/dog/../all.png
            // both become out/all.png under the current folder and collide, whereas
            // out/cat/all.png and out/dog/all.png stay apart.
            const fs::path where = fs::absolute(op.path, ec).lexically_normal();
            auto [it, fresh] = writer.emplace(where, i);
            // Only a different run counts as a clash; one script may name the same output twice.
            if (!fresh && it->second != i)
                return cli::quoted(inputs[it->second]) + " and " + cli::quoted(inputs[i]) + " would both write " +
                       cli::quoted(op.pathAsWritten) + " (ops[" + std::to_string(op.index) +
                       "].path; with several inputs, a path inside each input's folder)";
        }
    }
    return {};
}

// What the edit subcommand's options fill in. Empty inputs mean that the script's own input is
// used, and a precision of 0 defers to the script, then to chosenPrecision.
struct EditArgs {
    std::string script;
    std::string outDir;
    std::vector<std::string> inputs;
    int precision = 0;
    int pngCompression = kDefaultPngCompression;
    std::vector<std::string> sets;
};

// Replays one script once per input, in two passes: all scripts are loaded and checked first, then
// run. A clash between outputs or a fault in the script is thus found before any file is written.
int runEdit(const Console& console, const EditArgs& args) {
    ScriptOptions options;
    options.pngCompression = args.pngCompression;
    if (!parseSets(args.sets, options.sets, console)) return 1;
    if (!args.outDir.empty()) {
        std::error_code ec;
        if (fs::exists(args.outDir, ec) && !fs::is_directory(args.outDir, ec)) {
            console.error("lumabrush: -o " + cli::quoted(args.outDir) + ": not a directory");
            return 1;
        }
        options.outputDir = args.outDir;
    }
    const bool many = args.inputs.size() > 1;
    if (many) {
        const std::string reason = args.outDir.empty() ? std::string("several inputs need -o DIR (one folder each)")
                                                       : checkDistinctStems(args.inputs);
        if (!reason.empty()) {
            console.error("lumabrush: " + reason);
            return 1;
        }
    }
    // Each input is checked with the script before anything runs; a fault of the
    // script itself stops the run, a fault of one input skips that input.
    std::vector<EditScript> scripts;
    // Runs parallel to scripts: problems[i] is empty when run i can go ahead, else the error to
    // print in its place. Both vectors must grow by one entry per run, or the indices no longer
    // match the inputs.
    std::vector<std::string> problems;
    // Without --input there is still one run, on the input the script names. That is why inputs is
    // tested for emptiness before inputs[i] is read.
    const size_t runs = many ? args.inputs.size() : 1;
    for (size_t i = 0; i < runs; ++i) {
        // A fresh copy for each run, so that one run's input and folder do not reach the next.
        // With -o out, the input a/cat.hdr gets the folder out/cat.
        ScriptOptions one = options;
        if (!args.inputs.empty()) one.input = args.inputs[i];
        if (many) one.outputDir = fs::path(args.outDir) / fs::path(args.inputs[i]).stem();
        EditScript parsed;
        std::string error;
        if (!loadEditScript(args.script, one, parsed, error)) {
            // rfind with position 0 is a prefix test: an error beginning with "edit.json:
            // --input:" for the script edit.json blames the input. This depends on the wording
            // loadEditScript uses; a changed prefix there would make one bad input stop the whole
            // run. With a single input every error stops it.
            const bool inputFault = many && error.rfind(args.script + ": --input:", 0) == 0;
            if (!inputFault) {
                console.error(error);
                return 1;
            }
            problems.push_back(error);
        } else {
            problems.emplace_back();
        }
        // Stored even after a failure, to keep scripts in step with problems.
        scripts.push_back(std::move(parsed));
    }
    if (many) {
        const std::string reason = checkOutputsApart(args.inputs, scripts, problems);
        if (!reason.empty()) {
            console.error("lumabrush: " + reason);
            return 1;
        }
    }
    Session session(console);
    std::string error;
    if (!session.init(error)) {
        console.error(error);
        return 1;
    }
    int failed = 0;
    for (size_t i = 0; i < runs; ++i) {
        if (!problems[i].empty()) {
            console.error(problems[i]);
            ++failed;
            continue;
        }
        const EditScript& parsed = scripts[i];
        bool anyScene = false;
        for (const Op& op : parsed.ops) anyScene = anyScene || (op.kind == OpKind::Output && op.sceneReferred);
        // The command line comes before the script's precision, and the script's before the
        // default. It is worked out anew for each run, ahead of the load.
        session.setPrecision(chosenPrecision(args.precision ? args.precision : parsed.precision, anyScene));
        error.clear();
        bool ok = session.load(parsed.input, error);
        if (ok) {
            // One session serves all runs, so parameters are reset before this script's are set;
            // otherwise values left by the previous run could carry over. The reverse order would
            // discard the new ones.
            session.resetParams();
            session.setParams(parsed.params);
            ok = session.replay(parsed, error);
        }
        if (!ok) {
            console.error(error);
            ++failed;
        }
    }
    if (many && failed)
        console.error("lumabrush: " + std::to_string(failed) + " of " + std::to_string(runs) + " inputs failed");
    return failed ? 1 : 0;
}

// Prints the description as one "name: value" line per fact. Most come from the file's header; the
// mean luminance needs the image loaded into the library.
int runInfo(const Console& console, const std::string& input) {
    const std::string reason = checkInputPath(input);
    if (!reason.empty()) {
        console.error("lumabrush: " + reason);
        return 1;
    }
    std::string error;
    ImageFileInfo file;
    // The header is probed before the session exists, so an unreadable file is reported without
    // starting the library. It also keeps the probe clear of any load, since they share a
    // process-wide reader.
    if (!probeImageFile(input, file, error)) {
        console.error("lumabrush: " + error);
        return 1;
    }
    Session session(console);
    if (!session.init(error) || !session.load(input, error)) {
        console.error(error);
        return 1;
    }
    const int bands = GetBandCount(file.width, file.height);
    std::FILE* out = console.results();
    const bool radiance = file.route == InputRoute::Radiance;
    std::fprintf(out, "file: %s\n", printableLine(input).c_str());
    if (radiance)
        std::fprintf(out, "format: Radiance RGBE (#?%s)\n", file.radiance.program);
    else
        std::fprintf(out, "format: %s\n", file.format.c_str());
    std::fprintf(out, "size: %d x %d\n", file.width, file.height);
    std::fprintf(out, "depth: %s\n", file.sampleType.c_str());
    std::fprintf(out, "channels: %d (%s)\n", file.channels, printableLine(file.channelNames).c_str());
    if (file.images > 1) std::fprintf(out, "images: %d (only the first is read)\n", file.images);
    std::fprintf(out, "color space: %s\n",
                 file.colorSpace.empty() ? "none named in the file" : printableLine(file.colorSpace).c_str());
    // The string built for the float case is a temporary. It lives until the whole fprintf call
    // has finished, so passing its c_str() is valid; storing that pointer for later use would not
    // be.
    std::fprintf(out, "input: %s\n",
                 radiance ? "LoadInputHDR (the library reads the file)"
                 : file.route == InputRoute::EightBit
                     ? "SetInputLDRImage (8-bit R, G, B, A)"
                     : ("SetInputHDRImage (linear floats; transfer undone: " + file.transfer + ")").c_str());
    if (radiance) {
        // The flag tells a file that states an exposure of 1 from one that has no EXPOSURE line,
        // which the value alone could not.
        if (file.radiance.flags & RgbeHasExposure)
            std::fprintf(out, "exposure: %g\n", file.radiance.exposure);
        else
            std::fprintf(out, "exposure: 1 (no EXPOSURE line)\n");
        if (file.radiance.flags & RgbeHasGamma)
            std::fprintf(out, "gamma: %g\n", file.radiance.gamma);
        else
            std::fprintf(out, "gamma: none (no GAMMA line)\n");
        // 179 divided by the exposure: an exposure of 2 gives 89.5.
        std::fprintf(out, "stonits: %g\n", file.stonits);
    }
    std::fprintf(out, "bandCount: %d\n", bands);
    std::fprintf(out, "levels: %d\n", bands - 1);  // the transform's levels: one fewer than its bands
    std::fprintf(out, "mean luminance: %g\n", GetFloatParam(FLOAT_MEAN_LUMINANCE));
    // The description is the result: a standard output that cannot take it (a full disk,
    // a closed descriptor) is a failure, not a success with a cut-off file.
    errno = 0;
    // fflush reports a failure of the last buffered bytes, and ferror remembers one from any
    // earlier fprintf. In the latter case errno was cleared above and may still be 0, so the
    // message falls back to EIO.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        console.error(std::string("lumabrush: cannot write the description to standard output: ") +
                      std::strerror(errno ? errno : EIO));
        return 1;
    }
    return 0;
}

// --precision 16|32, shared by render and edit.
void addPrecision(CLI::App* app, int& precision) {
    // The check applies to values the user gives, so the variable's initial 0 survives and means
    // "not asked".
    app->add_option("--precision", precision,
                    "Bits of storage for the luminance chain, 16 or 32 (default: 32 when an output is "
                    "scene-referred, else 16)")
        ->check(CLI::IsMember({16, 32}));
}

void addPngCompression(CLI::App* app, int& level) {
    app->add_option("--png-compression", level,
                    "zlib level for PNG outputs, 0 to 9 (default " + std::to_string(kDefaultPngCompression) +
                        ", fast; 9 for the smallest files)")
        ->check(CLI::Range(0, 9));
}

}  // namespace

// Declares the options, parses, then runs one subcommand. The options are bound to the local
// variables by reference, so those must outlive app.parse. Exit codes are 0 for success, 1 for a
// failed run and 2 for a usage error.
int main(int argc, char** argv) {
    CLI::App app{"lumabrush: local, brush-driven contrast editing of (HDR) photographs"};
    app.set_version_flag("--version", std::string("lumabrush ") + LUMABRUSH_VERSION);
    app.require_subcommand(1);
    // Lets a subcommand pass options it does not know up to the app, so -q also works after
    // "render". Subcommands inherit this setting when they are created, so it has to come before
    // add_subcommand.
    app.fallthrough();
    bool quiet = false, verbose = false;
    auto* quietOpt = app.add_flag("-q,--quiet", quiet, "Print nothing but errors");
    // Giving both flags is a usage error, so the choice of verbosity below never has to rank them.
    app.add_flag("-v,--verbose", verbose, "Print timings for every step")->excludes(quietOpt);

    const std::string inputs = std::string("Input image(s) (") + kInputExtensions + ")";
    RenderArgs r;
    CLI::App* render = app.add_subcommand("render", "Load images, process each and write its rendering");
    render->add_option("input", r.inputs, inputs)->required();
    render->add_option("-o,--output", r.output,
                       std::string("Output file (") + kOutputExtensions + "); with several inputs a folder")
        ->required();
    render->add_option("--type", r.type, "With several inputs: the extension of each output (default png)");
    render->add_flag("--gray", r.gray, "Write the grey rendering instead of the colour one");
    render->add_option("--depth", r.options.depth, "Bits a sample of a .png or .tif rendering: 8 (default) or 16")
        ->check(CLI::IsMember({8, 16}));
    render->add_option("--quality", r.options.quality, "JPEG quality, 1 to 100 (default 90)")->check(CLI::Range(1, 100));
    render->add_flag("--float", r.options.floatSamples,
                     "32-bit float samples: a full-float .exr instead of half, or a .tif of the scene-referred image");
    addPngCompression(render, r.options.pngCompression);
    addPrecision(render, r.precision);
    render->add_option("--set", r.sets, "Set a parameter, NAME=VALUE (repeatable)")->type_name("NAME=VALUE");

    EditArgs e;
    CLI::App* edit = app.add_subcommand("edit", "Replay an edit script, writing every output it names");
    edit->add_option("script", e.script, "Edit script (JSON)")->required();
    edit->add_option("-o,--output-dir", e.outDir,
                     "Folder for relative output paths (default: the script's folder); with several inputs, "
                     "one folder each inside it");
    edit->add_option("--input", e.inputs, "Use these input images instead of the script's (one run each)");
    addPngCompression(edit, e.pngCompression);
    addPrecision(edit, e.precision);
    edit->add_option("--set", e.sets, "Set a parameter after the script's params, NAME=VALUE (repeatable)")
        ->type_name("NAME=VALUE");

    std::string infoIn;
    CLI::App* info = app.add_subcommand("info", "Describe an input: size, depth, colour space, bands, mean luminance");
    info->add_option("input", infoIn, std::string("Input image (") + kInputExtensions + ")")->required();

    app.footer("Parameters for --set: " + paramNames() + "\nSee docs/cli.md for the edit-script format.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& err) {
        // --help and --version end here with 0; usage errors exit with 2.
        const int code = app.exit(err);
        // CLI11 also throws for --help and --version, and app.exit prints their text and returns
        // 0. Its various other codes are folded into 2, apart from the 1 of a failed run.
        return code == 0 ? 0 : 2;
    }

    Console console;
    console.setup(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
    if (render->parsed()) return runRender(console, r);
    if (edit->parsed()) return runEdit(console, e);
    // Exactly one subcommand is required, so if it was neither render nor edit it must be info.
    return runInfo(console, infoIn);
}
