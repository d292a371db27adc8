// One run of the library, shared by the command-line editor and the window's
// processing thread: device set-up, the input, parameters, the library calls of an
// edit script's operations and the rendering of outputs. Everything here runs on the
// thread that owns the device; only the gathering of the library's lines may be
// reached from another thread (a brush call of the window's input thread).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "edit_script.h"
#include "image_file.h"
#include "lumabrush.h"
#include "params.h"

namespace cli {

// The library's brush queue holds this many events; a replay calls Process
// before queuing one more.
constexpr int kBrushQueueCapacity = LUMABRUSH_QUEUE_CAPACITY;

// SetFloatParam or SetIntParam, by the parameter's kind.
void sendParam(const ParamSetting& setting);

class Session {
public:
    // errorPrefix starts the lines of failed device set-ups and outputs ("lumabrush: ").
    explicit Session(const Console& console, std::string errorPrefix = "lumabrush: ")
        : console_(console), errorPrefix_(std::move(errorPrefix)) {}
    // Gives the library's lines back to the standard streams.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // InitLibrary; false with an error line when the device is not available. From
    // here on the library's lines come to the session (SetMessageHandler): printed as
    // messages after each step, or, when the step fails, made part of its error line.
    bool init(std::string& error);
    // Reads and checks the input, then hands it to the library.
    bool load(const std::filesystem::path& input, std::string& error);
    // Hands an input already read (readInputImage) to the library; a caller that keeps
    // image can hand it over again for a replay from the input.
    bool sendInput(const std::filesystem::path& input, const InputImage& image, std::string& error);
    // The storage of the next input's luminance chain: 16 or 32 bits a value.
    void setPrecision(int bits);
    void setParams(const std::vector<ParamSetting>& params);
    // Every parameter back to the value it had right after init (the library's defaults),
    // so that each input of a run starts from the same state.
    void resetParams();
    // Replays every op of the script (already validated), with progress on the console.
    bool replay(const EditScript& script, std::string& error);
    // The library calls of one op: brush events are queued (processing first when the
    // queue is full), a set reaches the library, a process processes, an output is
    // written. label names the op in the console's detail lines. False, with error,
    // only when an output fails.
    bool runOp(const Op& op, const std::string& label, std::string& error);
    // Brush events queued or parameters set through this session since the last Process.
    bool pending() const { return queued_ > 0 || setSinceProcess_; }
    void process(const std::string& label);
    // GetOutput(format) written to path by its extension: a rendering (format
    // FORMAT_COLOR or FORMAT_GRAY, 8 or 16 bits) or the scene-referred image.
    bool output(int format, const std::filesystem::path& path, const OutputOptions& options, const std::string& label,
                std::string& error);

    int width() const { return width_; }
    int height() const { return height_; }
    const ImageFileInfo& input() const { return input_; }
    // The library's 8-bit renderings of this input give blue first (Radiance and float inputs).
    bool blueFirst() const { return input_.route != InputRoute::EightBit; }

    // Prints the library's lines gathered since the last step (not with --quiet).
    void flushLibraryLines();

private:
    static void onLibraryLine(int kind, const char* line, void* user);
    // The last library diagnostic gathered, and forgets them all ("" without one).
    std::string takeLibraryReason();
    // Counts one brush call about to be queued, processing first when the queue is full.
    void beforeQueue();

    const Console& console_;
    const std::string errorPrefix_;
    int width_ = 0;
    int height_ = 0;
    ImageFileInfo input_;
    std::vector<ParamSetting> defaults_;  // every parameter as init found it
    std::mutex linesMutex_;               // guards libraryLines_
    std::vector<std::pair<int, std::string>> libraryLines_;  // kind, text: gathered by onLibraryLine
    int queued_ = 0;          // brush calls since the last Process
    int pointsQueued_ = 0;    // of which stroke points
    int appliesQueued_ = 0;   // of which applies
    bool setSinceProcess_ = false;
};

}  // namespace cli
