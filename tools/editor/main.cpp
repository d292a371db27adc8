// lumabrush-editor: a window in which to open a photograph, paint with the brush and
// watch the contrast change under it; saves the rendering and the edit script.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app.h"
#include "file_kinds.h"
#include "params.h"

#ifndef LUMABRUSH_VERSION
// Stands in when the build defines no version; it has to stay a string literal, because the
// --version text appends it to a std::string.
#define LUMABRUSH_VERSION "unknown"
#endif

// Turns the command line into one AppOptions and hands it to the App. Parsing comes first, then
// the checks CLI11 cannot express (window size, parameter names); each failure prints to stderr
// and returns 2 before an App exists.
int main(int argc, char** argv) {
    editor::AppOptions options;
    std::vector<std::string> sets;
    std::string size;
    CLI::App cli{"lumabrush-editor: paint local contrast edits onto a photograph"};
    cli.set_version_flag("--version", std::string("lumabrush-editor ") + LUMABRUSH_VERSION);
    // CLI11 keeps references to these fields and writes them during parse, so options must outlive
    // cli, and a field whose option is absent keeps its default. The input is not marked required:
    // the editor also starts without one.
    cli.add_option("input", options.input,
                   std::string("Image to open (") + cli::kInputExtensions + "), or an edit script (.json) to go on with");
    cli.add_option("--size", size, "Window size, WIDTHxHEIGHT (default 1100x720)");
    cli.add_option("--set", sets, "Start with parameter NAME=VALUE (as for lumabrush --set)");
    cli.add_option("--radius", options.brush.radius, "Brush radius in image pixels")->check(CLI::Range(1, 1000));
    cli.add_option("--softness", options.brush.softness, "Brush softness, 0 to 1")->check(CLI::Range(0.0, 1.0));
    cli.add_option("--intensity", options.brush.intensity, "Brush intensity, above 0 up to 1")
        ->check(CLI::Range(0.01, 1.0));
    cli.add_option("--save-png,--export", options.savePngAtQuit,
                   "Export here when the editor quits (.png, .jpg, .tif: the rendering; .exr: the edited image)");
    cli.add_option("--depth", options.exportOptions.depth, "Exports to .png and .tif: 8 or 16 bits")
        ->check(CLI::IsMember({8, 16}));
    cli.add_flag("--float", options.exportOptions.floatSamples,
                 "Exports to .exr in 32-bit floats (half otherwise); to .tif the edited image in floats");
    cli.add_option("--quality", options.exportOptions.quality, "Exports to .jpg: quality 1 to 100")
        ->check(CLI::Range(1, 100));
    cli.add_option("--script-out", options.scriptAtQuit, "Save the edit script here when the editor quits");
    cli.add_option("--status-file", options.statusFile,
                   "Keep a small status file here (idle flag, view placement) for scripts that drive the editor");
    cli.add_option("--undo-memory", options.undoMemoryMb,
                   "Megabytes the saved edit states of the history may take (default 1536; 0: none)")
        ->check(CLI::Range(0ll, 1ll << 40));
    cli.add_option("--autoquit", options.autoquitSeconds, "Quit after this many seconds, saving as on any quit")
        ->check(CLI::PositiveNumber);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with 0; usage errors exit with 2.
        const int code = cli.exit(e);
        return code == 0 ? 0 : 2;
    }

    // sscanf returns the number of values converted: "800x600" gives 2, while "800" gives 1 and is
    // refused. Without --size the default dimensions stay.
    if (!size.empty() && std::sscanf(size.c_str(), "%dx%d", &options.width, &options.height) != 2) {
        std::fprintf(stderr, "lumabrush-editor: --size %s: expected WIDTHxHEIGHT\n", size.c_str());
        return 2;
    }
    // Also catches zero and negative sizes, which %d accepts.
    if (options.width < 400 || options.height < 300) {
        std::fprintf(stderr, "lumabrush-editor: --size: the window needs at least 400x300\n");
        return 2;
    }
    // Settings apply in command-line order, so the last one for a name wins; the first bad one
    // ends the program.
    for (const std::string& a : sets) {
        cli::ParamSetting s;
        std::string error;
        if (!cli::parseSetArgument(a, s, error)) {
            std::fprintf(stderr, "lumabrush-editor: %s\n", error.c_str());
            return 2;
        }
        // The library's mask views are the editor's overlays.
        if (std::string(s.info->name) == "show_mask_outline") {
            // Any value above 0 switches the overlay on. The continue keeps the setting away from
            // assign, so it never enters options.params.
            options.view.outline = s.value > 0;
            continue;
        }
        if (std::string(s.info->name) == "show_mask") {
            options.view.maskTint = s.value > 0;
            continue;
        }
        if (!editor::assign(options.params, s)) {
            std::fprintf(stderr, "lumabrush-editor: --set %s: the editor has no control for %s\n", a.c_str(),
                         s.info->name);
            return 2;
        }
    }
    editor::App app(options);
    // What run returns becomes the exit status.
    return app.run();
}
