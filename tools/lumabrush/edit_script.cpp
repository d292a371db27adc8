/*
 * Turns the JSON text of an edit script into an EditScript whose fields have been checked, or into
 * one error text that names the place of the first problem found. loadEditScript reads the file
 * under a size limit and hands the text to parseEditScript, which builds the JSON tree and
 * converts it from the top level down to each op. The helpers report a problem by throwing
 * ScriptError, and only parseEditScript catches it, so they must run inside its try block.
 * checkOutputPath and checkInputPath instead return the reason as text, empty when the path will
 * do. No output is created or written here.
 */
#include "edit_script.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "file_kinds.h"
#include "input_file.h"
#include "lumabrush.h"
#include "text_escape.h"

namespace cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Scripts larger than this are refused before parsing.
constexpr std::uintmax_t kMaxScriptBytes = 64u << 20;

// A validation failure at one place in the script ("ops[3].radius").
struct ScriptError {
    // Empty when the problem concerns the script as a whole; the final message then leaves this
    // part out.
    std::string where;
    std::string message;
};

// ScriptError does not derive from std::exception, so a handler for library exceptions would not
// catch it. Because this never returns, callers need no return statement after it.
[[noreturn]] void fail(const std::string& where, const std::string& message) { throw ScriptError{where, message}; }

// "ops[3]" + "radius" -> "ops[3].radius"; top-level fields have no prefix. Keys are
// escaped (a key may hold any character).
std::string field(const std::string& where, const std::string& key) {
    return where.empty() ? escapeText(key) : where + "." + escapeText(key);
}

// The library's three number kinds share one wording, since a script's author sees no difference
// between them.
const char* typeName(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a string";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "a number";
        default: return "an unsupported value";
    }
}

// Yields messages such as "ops[3].radius: expected an integer, got a string" once parseEditScript
// has joined place and text.
[[noreturn]] void expected(const std::string& where, const char* what, const json& got) {
    fail(where, std::string("expected ") + what + ", got " + typeName(got));
}

// Refuses any key of obj that is not in allowed.
void checkKeys(const json& obj, const std::string& where, std::initializer_list<const char*> allowed,
               const std::string& owner) {
    // obj must already be known to be an object: the library throws when key() is asked of an
    // array iterator.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char* a : allowed) known = known || it.key() == a;
        if (known) continue;
        std::string list;
        for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
        fail(field(where, it.key()), "unknown field (" + owner + " takes: " + list + ")");
    }
}

// Returns a reference into obj, so the result is valid only as long as the parsed tree is. A null
// value counts as present and is left for the caller's type check to refuse.
const json& required(const json& obj, const std::string& where, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) fail(field(where, key), "missing field");
    return *it;
}

// Accepts integers as well as fractions; 3 and 3.0 give the same result.
double number(const json& j, const std::string& where) {
    if (!j.is_number()) expected(where, "a number", j);
    return j.get<double>();
}

// An empty string is refused here, so callers never see one for a name, mode or path.
std::string string(const json& j, const std::string& where) {
    if (!j.is_string()) expected(where, "a string", j);
    const std::string s = j.get<std::string>();
    if (s.empty()) fail(where, "expected a non-empty string");
    return s;
}

// A path: a string the system can take as a file name. A NUL would end it early, so
// that the file opened or written would be another one than the script names.
std::string pathString(const json& j, const std::string& where) {
    const std::string s = string(j, where);
    if (s.find('\0') != std::string::npos) fail(where, "expected a path without NUL characters");
    return s;
}

int integer(const json& j, const std::string& where) {
    if (!j.is_number()) expected(where, "an integer", j);
    const double v = j.get<double>();
    // Judged by value and not by notation: 8.0 passes as 8, while 8.5 is refused.
    if (v != std::floor(v)) fail(where, "expected an integer");
    // Must come before the cast, because converting a double outside the range of int is undefined
    // behaviour.
    if (v < INT_MIN || v > INT_MAX) fail(where, "integer out of range");
    return static_cast<int>(v);
}

// Both ends belong to the range unless loOpen is set. With 0 to 1, softness (closed) may be 0,
// while intensity (open) may not, and the message then shows "(0, 1]" instead of "[0, 1]". The
// test is made on the double, before it is narrowed.
float floatIn(const json& j, const std::string& where, double lo, double hi, bool loOpen) {
    const double v = number(j, where);
    if (v < lo || v > hi || (loOpen && v == lo)) {
        std::ostringstream s;
        s << "expected a number in " << (loOpen ? "(" : "[") << lo << ", " << hi << "]";
        fail(where, s.str());
    }
    return static_cast<float>(v);
}

// The value of a parameter from JSON: a number, or for a flag also a boolean.
ParamSetting paramValue(const ParamInfo& info, const json& j, const std::string& where) {
    ParamSetting s;
    // The setting keeps a pointer, so the ParamInfo must outlive every setting made from it.
    s.info = &info;
    // A boolean becomes 1 or 0 and skips checkParamValue. A number given for a flag takes the path
    // below and is checked like any other parameter value.
    if (info.kind == ParamKind::Flag && j.is_boolean()) {
        s.value = j.get<bool>() ? 1 : 0;
        return s;
    }
    if (!j.is_number()) expected(where, info.kind == ParamKind::Flag ? "an integer or a boolean" : "a number", j);
    s.value = j.get<double>();
    const std::string reason = checkParamValue(info, s.value);
    if (!reason.empty()) fail(where, reason);
    return s;
}

// Turns the null that findParam gives for an unknown name into an error, so callers can use the
// result without a test.
const ParamInfo& paramByName(const std::string& name, const std::string& where) {
    const ParamInfo* info = findParam(name);
    if (!info) fail(where, "unknown parameter " + quoted(name) + " (known: " + paramNames() + ")");
    return *info;
}

// Maps a word to its code by exact, case-sensitive comparison: "erase" gives BRUSH_ERASE, "Erase"
// fails. The list grows with each choice that did not match, so it holds all of them by the time
// the failure is reported.
int choose(const std::string& value, const std::string& where, const char* what,
           std::initializer_list<std::pair<const char*, int>> choices) {
    std::string list;
    for (const auto& c : choices) {
        if (value == c.first) return c.second;
        list += (list.empty() ? "" : ", ") + std::string(c.first);
    }
    fail(where, std::string("unknown ") + what + " " + quoted(value) + " (expected one of: " + list + ")");
}


// Converts one element of "ops". The "op" name is read first because it decides which fields are
// allowed; each branch with fields of its own then refuses unknown keys before it reads values.
// The first problem throws, so an Op is returned only when complete.
Op parseOp(const json& j, size_t index, const fs::path& outputBase, const ScriptOptions& options) {
    const std::string where = "ops[" + std::to_string(index) + "]";
    if (!j.is_object()) expected(where, "an object", j);
    Op op;
    op.index = index;
    const std::string name = string(required(j, where, "op"), where + ".op");
    if (name == "stroke") {
        checkKeys(j, where, {"op", "mode", "radius", "softness", "intensity", "points"}, "stroke");
        op.kind = OpKind::Stroke;
        op.code = choose(string(required(j, where, "mode"), where + ".mode"), where + ".mode", "mode",
                         {{"paint", BRUSH_PAINT}, {"erase", BRUSH_ERASE}});
        op.radius = integer(required(j, where, "radius"), where + ".radius");
        if (op.radius < 1) fail(where + ".radius", "expected a radius of at least 1 pixel");
        // The contains test is needed: operator[] on a const JSON object must not be used with an
        // absent key. Without the field, the Op keeps its own default.
        if (j.contains("softness")) op.softness = floatIn(j["softness"], where + ".softness", 0.0, 1.0, false);
        if (j.contains("intensity")) op.intensity = floatIn(j["intensity"], where + ".intensity", 0.0, 1.0, true);
        const json& pts = required(j, where, "points");
        const std::string pw = where + ".points";
        if (!pts.is_array()) expected(pw, "an array of [x, y] points", pts);
        if (pts.empty()) fail(pw, "expected at least one point");
        for (size_t i = 0; i < pts.size(); ++i) {
            const std::string w = pw + "[" + std::to_string(i) + "]";
            if (!pts[i].is_array() || pts[i].size() != 2) expected(w, "a point [x, y]", pts[i]);
            const double x = number(pts[i][0], w + "[0]");
            const double y = number(pts[i][1], w + "[1]");
            // Limits the coordinates while they are still doubles, so that the narrowing to float
            // below stays within float's range. Negative coordinates are allowed down to -1e9.
            if (std::fabs(x) > 1e9 || std::fabs(y) > 1e9) fail(w, "coordinate out of range");
            op.points.push_back({static_cast<float>(x), static_cast<float>(y)});
        }
    } else if (name == "apply") {
        checkKeys(j, where, {"op", "mode"}, "apply");
        op.kind = OpKind::Apply;
        op.code = choose(string(required(j, where, "mode"), where + ".mode"), where + ".mode", "mode",
                         {{"increase", APPLY_INCREASE}, {"decrease", APPLY_DECREASE}, {"restore", APPLY_RESTORE}});
    } else if (name == "commit" || name == "discard" || name == "process") {
        checkKeys(j, where, {"op"}, name);
        op.kind = name == "commit" ? OpKind::Commit : name == "discard" ? OpKind::Discard : OpKind::Process;
    } else if (name == "output") {
        checkKeys(j, where, {"op", "format", "path", "depth", "quality", "float"}, "output");
        op.kind = OpKind::Output;
        op.code = choose(string(required(j, where, "format"), where + ".format"), where + ".format", "format",
                         {{"color", FORMAT_COLOR}, {"gray", FORMAT_GRAY}});
        // The text from the script is kept beside the resolved path, which may have a directory
        // put in front of it.
        op.pathAsWritten = pathString(required(j, where, "path"), where + ".path");
        fs::path p(op.pathAsWritten);
        // With an outputBase of "out", "a/b.png" becomes "out/a/b.png"; an absolute path, or an
        // empty base, leaves the path as written.
        op.path = p.is_absolute() || outputBase.empty() ? p : outputBase / p;
        const std::string reason = checkOutputPath(op.path);
        if (!reason.empty()) fail(where + ".path", reason);
        // Comes from the caller's options only; checkKeys above refuses a field for it in the
        // script.
        op.output.pngCompression = options.pngCompression;
        if (j.contains("depth")) {
            op.output.depth = integer(j["depth"], where + ".depth");
            if (op.output.depth != 8 && op.output.depth != 16) fail(where + ".depth", "expected 8 or 16");
        }
        if (j.contains("quality")) {
            op.output.quality = integer(j["quality"], where + ".quality");
            if (op.output.quality < 1 || op.output.quality > 100) fail(where + ".quality", "expected 1 to 100");
        }
        if (j.contains("float")) {
            if (!j["float"].is_boolean()) expected(where + ".float", "a boolean", j["float"]);
            op.output.floatSamples = j["float"].get<bool>();
        }
        // Has to follow the optional fields, since it judges the extension together with the
        // depth, quality and float values they set. The place is the whole op because the conflict
        // may lie between several fields.
        const std::string optionReason = checkOutputOptions(op.path, op.output);
        if (!optionReason.empty()) fail(where, optionReason);
        // Depends on both the extension and the options, so it is worked out after they are final.
        // Such an output accepts only the color format.
        op.sceneReferred = isSceneReferredOutput(op.path, op.output);
        if (op.sceneReferred && op.code != FORMAT_COLOR)
            fail(where + ".format", "the scene-referred image (" + op.path.extension().string() +
                                        (op.output.floatSamples ? ", float" : "") + ") has no grey form: expected \"color\"");
    } else if (name == "set") {
        checkKeys(j, where, {"op", "param", "value"}, "set");
        op.kind = OpKind::Set;
        const std::string pname = string(required(j, where, "param"), where + ".param");
        op.param = paramValue(paramByName(pname, where + ".param"), required(j, where, "value"), where + ".value");
    } else {
        fail(where + ".op", "unknown op " + quoted(name) +
                                " (expected one of: stroke, apply, commit, discard, process, output, set)");
    }
    return op;
}

// Counts open arrays and objects together: 64 may be open at once, and the start of a 65th is
// refused.
constexpr size_t kMaxScriptNesting = 64;

// Where the parser is: one entry per open object or array, with the place it stands
// for ("ops[2]"), the keys seen so far (objects) or the index of the next element
// (arrays), and the key being read.
struct JsonFrame {
    bool array = false;
    std::string where;
    // Kept per open object, so the same key may appear in different objects, such as "op" in each
    // element of "ops".
    std::set<std::string> keys;
    size_t index = 0;
    std::string key;
};

// The place of the value about to be read inside frame.
std::string childPlace(const JsonFrame& frame) {
    // For an array at "ops" with index 2 this gives "ops[2]". For an object it relies on the
    // parser reporting the key before its value.
    if (frame.array) return frame.where + "[" + std::to_string(frame.index) + "]";
    return field(frame.where, frame.key);
}

// Parses text, refusing duplicate keys in any object (the JSON library would
// silently keep the last one), naming the place of the duplicate, and nesting deeper
// than any script needs (a script is 5 levels deep; each level's place names the ones
// above it, so that a deep one would cost memory and time with the square of its depth).
json parseJson(const std::string& text) {
    std::vector<JsonFrame> frames;
    // Moves the enclosing array on to its next element. It does nothing inside an object, where
    // the key names the place, or after the root value, when no frame is left.
    auto elementDone = [&frames] {
        if (!frames.empty() && frames.back().array) ++frames.back().index;
    };
    json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start: {
                if (frames.size() >= kMaxScriptNesting)
                    fail("", "parse error: arrays and objects nested more than " + std::to_string(kMaxScriptNesting) +
                                 " levels deep");
                JsonFrame frame;
                frame.array = event == json::parse_event_t::array_start;
                // Must be worked out before the push, while the last frame is still the parent.
                // For a script the places run from "" (root) to "ops", "ops[0]", "ops[0].points"
                // and "ops[0].points[0]".
                frame.where = frames.empty() ? std::string() : childPlace(frames.back());
                frames.push_back(std::move(frame));
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The finished container is removed first, so that elementDone advances its
                // parent's index and not its own.
                frames.pop_back();
                elementDone();
                break;
            case json::parse_event_t::key: {
                JsonFrame& frame = frames.back();
                frame.key = parsed.get<std::string>();
                // insert reports false when the key is already there. Failing here throws out
                // through the parser and ends the parse at once.
                if (!frame.keys.insert(frame.key).second) fail(field(frame.where, frame.key), "duplicate field");
                break;
            }
            case json::parse_event_t::value:
                elementDone();
                break;
        }
        // True keeps the value; false would make the library drop it from the tree.
        return true;
    };
    return json::parse(text, cb);
}

// Equal display-range ends would give a threshold instead of a picture; a script must
// keep them apart whenever a Process can run (an explicit one, or the one the replay
// makes before a brush call when the queue is full).
struct DisplayRange {
    // These starting ends count in the check even when a script sets only one of them:
    // display_log_max set to 0 alone is refused, because lo is still 0.
    float lo = 0.0f;
    float hi = static_cast<float>(std::log10(200.0));
    // Follows the two display-range parameters and ignores the others. The values are compared as
    // floats, so 1.0 and 1.00000001 count as equal.
    void update(const ParamSetting& s) {
        if (s.info->code == FLOAT_DISPLAY_LOG_MIN) lo = static_cast<float>(s.value);
        if (s.info->code == FLOAT_DISPLAY_LOG_MAX) hi = static_cast<float>(s.value);
    }
    void check(const std::string& where) const {
        if (lo != hi) return;
        std::ostringstream text;
        text << "display_log_min and display_log_max are both " << lo << " (the ends of the display range must differ)";
        fail(where, text.str());
    }
};

std::string jsonErrorText(const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string what = e.what();
    const size_t close = what.find("] ");
    // Cuts only when the text starts with the library's prefix. The first "] " is then the end of
    // that prefix, and the two characters are skipped with it.
    if (what.rfind("[json.exception.", 0) == 0 && close != std::string::npos) what = what.substr(close + 2);
    // The library quotes the bytes it last read as they are (invalid UTF-8, DEL, C1
    // controls): escape them like every other piece of the script in a message.
    return printableLine(what);
}

}  // namespace

// Only looks at the file system and creates nothing. An existing file at the path is no obstacle,
// but a directory is. A bare file name has an empty parent, so the loop over ancestors does not
// run for it.
std::string checkOutputPath(const fs::path& path) {
    if (outputKindOf(path) == OutputKind::Unknown) {
        const std::string ext = path.extension().string();
        return "unsupported output extension " + quoted(ext.empty() ? "(none)" : ext) + " (expected " +
               kOutputExtensions + ")";
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) return quoted(path.string()) + " is a directory";
    // The nearest existing ancestor must be a directory; missing ones are made at write time.
    for (fs::path parent = path.parent_path(); !parent.empty(); parent = parent.parent_path()) {
        const fs::file_status st = fs::status(parent, ec);
        if (st.type() == fs::file_type::not_found) {
            // The root is its own parent, so without this stop the loop would never end when even
            // the root is not found.
            if (parent == parent.parent_path()) break;
            continue;
        }
        if (st.type() != fs::file_type::directory) return quoted(parent.string()) + " is not a directory";
        // Found before anything runs rather than after a long replay.
        if (access(parent.c_str(), W_OK | X_OK) != 0)
            return quoted(parent.string()) + " is not writable: " + std::strerror(errno);
        // The nearest existing ancestor decides. For "/data/new/sub/a.png" with only /data
        // present, "sub" and "new" are passed over, /data is checked, and the root is not looked
        // at.
        break;
    }
    return {};
}

// Tests the extension first, then tries to open the file; the handle is used only for that test.
std::string checkInputPath(const fs::path& path) {
    if (inputKindOf(path) == InputKind::Unknown) {
        const std::string ext = path.extension().string();
        return "unsupported input extension " + quoted(ext.empty() ? "(none)" : ext) + " (expected " +
               kInputExtensions + ")";
    }
    std::string error;
    if (!openInputFile(path, error)) return error;
    return {};
}

// Returns true with out filled, or false with error set. On false, out may hold the part converted
// before the problem and should not be used. baseDir is the base for relative paths; when it is
// empty they stay as written.
bool parseEditScript(const std::string& file, const std::string& text, const fs::path& baseDir,
                     const ScriptOptions& options, EditScript& out, std::string& error) {
    // Clears results of an earlier call, since params and ops are only appended to below.
    out = EditScript{};
    out.file = file;
    try {
        const json root = parseJson(text);
        if (!root.is_object()) expected("", "an object", root);
        checkKeys(root, "", {"input", "params", "ops"}, "a script");

        auto inputIt = root.find("input");
        // The script's own "input" must be well formed even when options.input replaces it. It may
        // be absent only in that case, as the required call below shows.
        if (inputIt != root.end()) pathString(*inputIt, "input");
        if (options.input) {
            out.input = *options.input;
        } else {
            const fs::path p(pathString(required(root, "", "input"), "input"));
            out.input = p.is_absolute() || baseDir.empty() ? p : baseDir / p;
        }
        const std::string reason = checkInputPath(out.input);
        // The place names the source of the path, so a bad command-line value is not blamed on the
        // script.
        if (!reason.empty()) fail(options.input ? "--input" : "input", reason);

        // Carried through params, the --set values and the ops in that order, so that each check
        // sees the ends as they stand at that point.
        DisplayRange range;
        if (auto it = root.find("params"); it != root.end()) {
            if (!it->is_object()) expected("params", "an object", *it);
            // The library's default object type is sorted by key, so out.params follows key order
            // and not the order in the script.
            for (auto p = it->begin(); p != it->end(); ++p) {
                const std::string w = field("params", p.key());
                // Stored in its own field and never looked up as a parameter, so it does not
                // appear in out.params.
                if (p.key() == "precision") {
                    out.precision = integer(p.value(), w);
                    if (out.precision != 16 && out.precision != 32) fail(w, "expected 16 or 32 (bits of storage)");
                    continue;
                }
                out.params.push_back(paramValue(paramByName(p.key(), w), p.value(), w));
                range.update(out.params.back());
            }
            // Checked once after the whole object, because the order of keys says nothing and both
            // ends may change together.
            range.check("params");
        }
        for (const ParamSetting& s : options.sets) {
            // Appended after the script's own params, so a parameter can occur twice, with the
            // --set value later. Each one is checked by itself, which lets the message name the
            // option that made the ends equal.
            out.params.push_back(s);
            range.update(s);
            range.check("--set " + std::string(s.info->name));
        }

        // An output directory replaces baseDir for outputs only; the input path above does not use
        // it.
        const fs::path outputBase = options.outputDir ? *options.outputDir : baseDir;
        const json& ops = required(root, "", "ops");
        if (!ops.is_array()) expected("ops", "an array", ops);
        bool anyOutput = false;
        for (size_t i = 0; i < ops.size(); ++i) {
            out.ops.push_back(parseOp(ops[i], i, outputBase, options));
            const Op& op = out.ops.back();
            anyOutput = anyOutput || op.kind == OpKind::Output;
            // A set op only records its value; the check waits for the next op that is neither set
            // nor output. With the ends at 0 and 2, setting the minimum to 2 and then the maximum
            // to 4 passes, though they are equal in between.
            if (op.kind == OpKind::Set)
                range.update(op.param);
            else if (op.kind != OpKind::Output)
                range.check("ops[" + std::to_string(i) + "]");
        }
        // Also refuses an empty "ops" array, for which the loop never runs.
        if (!anyOutput) fail("ops", "no output op: the script would write nothing");
    } catch (const ScriptError& e) {
        error = file + ": " + (e.where.empty() ? "" : e.where + ": ") + e.message;
        return false;
    } catch (const json::exception& e) {
        error = file + ": " + jsonErrorText(e);
        return false;
    }
    return true;
}

// Reads the whole file into memory and then parses it. Relative paths in the script are taken from
// the script's own directory: "jobs/a.json" gives "jobs", and a bare "a.json" gives an empty base.
bool loadEditScript(const std::string& file, const ScriptOptions& options, EditScript& out, std::string& error) {
    const fs::path path(file);
    File f = openInputFile(path, error);
    if (!f) {
        error = file + ": " + error;
        return false;
    }
    std::error_code ec;
    // An early refusal that avoids reading a file known to be too large. If the size cannot be
    // told, ec is set and the limit in the read loop takes over.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > kMaxScriptBytes) {
        error = file + ": too large for an edit script (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n = 0;
    // Stops once the text is past the limit, so it holds at most one buffer more: 67108864 + 65536
    // bytes. Going past the limit, rather than stopping at it, is what lets the test below tell a
    // file that is too large from one that just fits.
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0 && text.size() <= kMaxScriptBytes)
        text.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so the stream has to be asked
    // which it was, and before reset lets go of it.
    const bool failed = std::ferror(f.get()) != 0;
    f.reset();
    if (failed) {
        error = file + ": read error";
        return false;
    }
    if (text.size() > kMaxScriptBytes) {
        error = file + ": too large for an edit script (more than " + std::to_string(kMaxScriptBytes) + " bytes)";
        return false;
    }
    return parseEditScript(file, text, path.parent_path(), options, out, error);
}

}  // namespace cli
