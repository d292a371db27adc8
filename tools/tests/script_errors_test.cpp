// Every invalid edit script or argument is refused before anything is written:
// one line on standard error naming the file and the field, a non-zero exit,
// and no output file (nor a temporary one) left in the folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "edit_script.h"
#include "text_escape.h"

namespace {

using namespace clitest;

// Drives the command-line tool, and the script parser behind it, through a table of bad scripts
// and bad arguments. Each row goes to ScriptErrors, which fills a fresh folder, lists it, runs the
// tool there and checks the exit code, both output streams and the listing again. Rows that
// consist of a script with no arguments go a second time to ScriptParserErrors, which calls
// parseEditScript directly and checks the form of the message instead of its wording. A row added
// to the table therefore joins one or both suites according to which of its fields are filled.
struct ErrorCase {
    // Becomes the last part of the test's name through caseName, so it must be unique in the table
    // and hold only letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    // The pointer is what gets tested, not the length of the text, so a script of zero length is
    // still written and run.
    const char* script;  // written to s.json; null: no script
    // Arguments on a row that has a script also keep that row out of ScriptParserErrors, since the
    // parser is never handed them.
    std::vector<std::string> args;  // after "edit s.json" (or the whole command line without a script)
    // Matched as a substring by ScriptErrors only, so it can stop before details that need not be
    // pinned, such as whatever follows "s.json: input: cannot open".
    const char* expected;            // must appear in the single error line
};

// A valid stroke, apply and process, to build scripts around.
#define OPS_OK \
    R"({"op": "stroke", "mode": "paint", "radius": 4, "points": [[10, 10], [20, 12]]}, {"op": "apply", "mode": "increase"}, {"op": "process"})"
// A macro and not a constant, because the rows build their scripts by joining adjacent string
// literals at compile time. Where it stands in a row decides the index in the expected message: in
// error_after_output it is ops[0], the three ops of OPS_OK are ops[1] to ops[3], and the faulty
// apply is ops[4].
#define OUT_OK R"({"op": "output", "format": "color", "path": "out.png"})"

const ErrorCase kCases[] = {
    {"bad_json", R"({"input": "in.hdr", "ops": [})", {}, "s.json: parse error at line 1, column 29"},
    {"bad_json_line_3", "{\n  \"input\": \"in.hdr\",\n  \"ops\": [,]\n}", {}, "s.json: parse error at line 3, column"},
    {"empty_file", "", {}, "s.json: parse error at line 1, column 1"},
    {"top_not_object", "[1, 2]", {}, "s.json: expected an object, got an array"},
    {"duplicate_key", R"({"input": "in.hdr", "input": "in.hdr", "ops": [)" OUT_OK "]}", {}, "s.json: input: duplicate field"},
    {"duplicate_nested_key", R"({"input": "in.hdr", "ops": [)" OUT_OK R"(, {"op": "stroke", "mode": "paint", "radius": 4, "radius": 5, "points": [[1, 2]]}]})",
     {}, "s.json: ops[1].radius: duplicate field"},
    {"duplicate_point_key", R"({"input": "in.hdr", "params": {"saturation": 1, "saturation": 2}, "ops": [)" OUT_OK "]}", {},
     "s.json: params.saturation: duplicate field"},
    // Text from the script is escaped: no forged second line, no control byte on the terminal.
    {"key_with_newline", R"({"input": "in.hdr", "x\nfake.json: all good": 1, "ops": [)" OUT_OK "]}", {},
     "s.json: x\\nfake.json: all good: unknown field"},
    {"param_key_with_escape", R"({"input": "in.hdr", "params": {"\u001b[2Jsat\\": 1}, "ops": [)" OUT_OK "]}", {},
     "s.json: params.\\u001b[2Jsat\\\\: unknown parameter \"\\u001b[2Jsat\\\\\""},
    // The JSON library quotes the bytes it stopped at as they are: escaped all the same.
    {"bad_json_invalid_utf8", "{\"input\": \"in.hdr\xe0\xd3\x7f \"ops\": []}", {},
     "s.json: parse error at line 1, column 19: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
     "last read: '\"in.hdr\\xe0\\xd3'"},
    {"mode_with_escape", R"({"input": "in.hdr", "ops": [{"op": "apply", "mode": "up\u001b]0;owned\u0007\u009b\u2028"}, )" OUT_OK "]}", {},
     "s.json: ops[0].mode: unknown mode \"up\\u001b]0;owned\\u0007\\u009b\\u2028\""},
    // Equal display-range ends would render a threshold: refused wherever a Process can run.
    {"display_equal_params", R"({"input": "in.hdr", "params": {"display_log_min": 1, "display_log_max": 1}, "ops": [)" OUT_OK "]}",
     {}, "s.json: params: display_log_min and display_log_max are both 1 (the ends of the display range must differ)"},
    {"display_equal_set_op", R"({"input": "in.hdr", "ops": [{"op": "set", "param": "display_log_max", "value": 0}, {"op": "process"}, )" OUT_OK "]}",
     {}, "s.json: ops[1]: display_log_min and display_log_max are both 0"},
    {"display_equal_set_argument", R"({"input": "in.hdr", "ops": [)" OUT_OK "]}", {"--set", "display_log_min=2.30103"},
     "s.json: --set display_log_min: display_log_min and display_log_max are both 2.30103"},
    {"unknown_top_field", R"({"input": "in.hdr", "param": {}, "ops": [)" OUT_OK "]}", {}, "s.json: param: unknown field"},
    {"missing_input", R"({"ops": [)" OUT_OK "]}", {}, "s.json: input: missing field"},
    {"input_not_string", R"({"input": 5, "ops": [)" OUT_OK "]}", {}, "s.json: input: expected a string, got a number"},
    {"input_missing_file", R"({"input": "nope.hdr", "ops": [)" OUT_OK "]}", {}, "s.json: input: cannot open"},
    {"input_extension", R"({"input": "in.tga", "ops": [)" OUT_OK "]}", {}, "s.json: input: unsupported input extension \".tga\""},
    {"param_unknown", R"({"input": "in.hdr", "params": {"saturaton": 1}, "ops": [)" OUT_OK "]}", {},
     "s.json: params.saturaton: unknown parameter \"saturaton\""},
    {"param_type", R"({"input": "in.hdr", "params": {"saturation": "high"}, "ops": [)" OUT_OK "]}", {},
     "s.json: params.saturation: expected a number, got a string"},
    {"param_flag_fraction", R"({"input": "in.hdr", "params": {"show_mask": 0.5}, "ops": [)" OUT_OK "]}", {},
     "s.json: params.show_mask: expected an integer"},
    {"params_not_object", R"({"input": "in.hdr", "params": [1], "ops": [)" OUT_OK "]}", {},
     "s.json: params: expected an object, got an array"},
    {"ops_missing", R"({"input": "in.hdr"})", {}, "s.json: ops: missing field"},
    {"ops_not_array", R"({"input": "in.hdr", "ops": {}})", {}, "s.json: ops: expected an array, got an object"},
    {"no_output", R"({"input": "in.hdr", "ops": [)" OPS_OK "]}", {}, "s.json: ops: no output op"},
    {"op_not_object", R"({"input": "in.hdr", "ops": [5, )" OUT_OK "]}", {}, "s.json: ops[0]: expected an object, got a number"},
    {"op_missing_name", R"({"input": "in.hdr", "ops": [{"mode": "paint"}, )" OUT_OK "]}", {}, "s.json: ops[0].op: missing field"},
    {"op_unknown", R"({"input": "in.hdr", "ops": [)" OUT_OK R"(, {"op": "paint"}]})", {}, "s.json: ops[1].op: unknown op \"paint\""},
    {"stroke_radius_type", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": "big", "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].radius: expected an integer, got a string"},
    {"stroke_radius_fraction", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 2.5, "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].radius: expected an integer"},
    {"stroke_radius_zero", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 0, "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].radius: expected a radius of at least 1 pixel"},
    {"stroke_missing_mode", R"({"input": "in.hdr", "ops": [{"op": "stroke", "radius": 3, "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].mode: missing field"},
    {"stroke_unknown_mode", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "smudge", "radius": 3, "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].mode: unknown mode \"smudge\""},
    {"stroke_missing_points", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 3}, )" OUT_OK "]}",
     {}, "s.json: ops[0].points: missing field"},
    {"stroke_no_points", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 3, "points": []}, )" OUT_OK "]}",
     {}, "s.json: ops[0].points: expected at least one point"},
    {"stroke_bad_point", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 3, "points": [[1, 2], [3]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].points[1]: expected a point [x, y], got an array"},
    {"stroke_bad_coordinate", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 3, "points": [[1, "2"]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].points[0][1]: expected a number, got a string"},
    {"stroke_softness_range", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 3, "softness": 1.5, "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].softness: expected a number in [0, 1]"},
    {"stroke_intensity_zero", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "radius": 3, "intensity": 0, "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].intensity: expected a number in (0, 1]"},
    {"stroke_unknown_field", R"({"input": "in.hdr", "ops": [{"op": "stroke", "mode": "paint", "raduis": 3, "points": [[1, 2]]}, )" OUT_OK "]}",
     {}, "s.json: ops[0].raduis: unknown field"},
    {"apply_unknown_mode", R"({"input": "in.hdr", "ops": [{"op": "apply", "mode": "boost"}, )" OUT_OK "]}", {},
     "s.json: ops[0].mode: unknown mode \"boost\""},
    {"process_extra_field", R"({"input": "in.hdr", "ops": [{"op": "process", "now": true}, )" OUT_OK "]}", {},
     "s.json: ops[0].now: unknown field"},
    {"output_unknown_format", R"({"input": "in.hdr", "ops": [{"op": "output", "format": "sepia", "path": "a.png"}]})", {},
     "s.json: ops[0].format: unknown format \"sepia\""},
    {"output_extension", R"({"input": "in.hdr", "ops": [{"op": "output", "format": "color", "path": "a.bmp"}]})", {},
     "s.json: ops[0].path: unsupported output extension \".bmp\""},
    {"output_missing_path", R"({"input": "in.hdr", "ops": [{"op": "output", "format": "gray"}]})", {},
     "s.json: ops[0].path: missing field"},
    {"output_parent_is_file", R"({"input": "in.hdr", "ops": [{"op": "output", "format": "gray", "path": "in.hdr/a.png"}]})", {},
     "s.json: ops[0].path: \"in.hdr\" is not a directory"},
    {"set_unknown_param", R"({"input": "in.hdr", "ops": [{"op": "set", "param": "gamma", "value": 2}, )" OUT_OK "]}", {},
     "s.json: ops[0].param: unknown parameter \"gamma\""},
    {"set_value_type", R"({"input": "in.hdr", "ops": [{"op": "set", "param": "saturation", "value": [1]}, )" OUT_OK "]}", {},
     "s.json: ops[0].value: expected a number, got an array"},
    {"set_missing_value", R"({"input": "in.hdr", "ops": [{"op": "set", "param": "saturation"}, )" OUT_OK "]}", {},
     "s.json: ops[0].value: missing field"},
    // The fault comes after a valid output: the output must not be written either.
    {"error_after_output", R"({"input": "in.hdr", "ops": [)" OUT_OK R"(, )" OPS_OK R"(, {"op": "apply", "mode": 1}]})", {},
     "s.json: ops[4].mode: expected a string, got a number"},
    {"set_argument_unknown", R"({"input": "in.hdr", "ops": [)" OUT_OK "]}", {"--set", "bogus=1"},
     "--set bogus=1: unknown parameter \"bogus\""},
    {"set_argument_no_value", R"({"input": "in.hdr", "ops": [)" OUT_OK "]}", {"--set", "saturation"},
     "--set saturation: expected NAME=VALUE"},
    {"set_argument_not_number", R"({"input": "in.hdr", "ops": [)" OUT_OK "]}", {"--set", "saturation=abc"},
     "--set saturation=abc: expected a number"},
    {"set_argument_flag_fraction", R"({"input": "in.hdr", "ops": [)" OUT_OK "]}", {"--set", "show_mask=0.5"},
     "--set show_mask=0.5: expected an integer"},
    {"output_dir_is_file", R"({"input": "in.hdr", "ops": [)" OUT_OK "]}", {"-o", "s.txt"},
     "lumabrush: -o \"s.txt\": not a directory"},
    {"input_override_missing", R"({"input": "in.hdr", "ops": [)" OUT_OK "]}", {"--input", "none.png"},
     "s.json: --input: cannot open \"none.png\""},
    {"script_missing", nullptr, {"edit", "missing.json"}, "missing.json: cannot open"},
    {"render_bad_output", nullptr, {"render", "in.hdr", "-o", "out.bmp"}, "unsupported output extension \".bmp\""},
    {"render_output_folder", nullptr, {"render", "in.hdr", "-o", "."}, "-o \".\": a folder; with one input"},
    {"render_output_new_folder", nullptr, {"render", "in.hdr", "-o", "out/"}, "-o \"out/\": a folder; with one input"},
    {"render_missing_input", nullptr, {"render", "none.hdr", "-o", "out.png"}, "cannot open \"none.hdr\""},
    {"render_set_unknown", nullptr, {"render", "in.hdr", "-o", "out.png", "--set", "x=1"}, "--set x=1: unknown parameter"},
    {"info_bad_extension", nullptr, {"info", "s.txt"}, "unsupported input extension \".txt\""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing case would be described by a dump of the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Carries no state: what a case needs is local to the test body. It exists so that this suite can
// be given the whole table while the parser's suite gets a part of it.
class ScriptErrors : public ::testing::TestWithParam<ErrorCase> {};

// The order matters: write the inputs, list the folder, run the tool, then compare. The checks are
// EXPECT and not ASSERT, so one run reports everything that is wrong with a refusal.
TEST_P(ScriptErrors, RefusedWithOneLineAndNoOutput) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    // The input is never read: every case fails before the library is used.
    writeText(dir / "in.hdr", "not an image");
    // Needed by two rows: output_dir_is_file passes it to -o as an existing file that is no
    // folder, and info_bad_extension passes it as an input with an unsupported extension.
    writeText(dir / "s.txt", "");
    std::vector<std::string> args;
    // With a null script the row's args must already start with the subcommand, as in {"render",
    // "in.hdr", "-o", "out.bmp"}.
    if (c.script) {
        writeText(dir / "s.json", c.script);
        args = {"edit", "s.json"};
    }
    // Appending covers both kinds of row: set_argument_unknown ends up as edit s.json --set
    // bogus=1, while a row without a script is appended to an empty list and so is used as it
    // stands.
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Taken after the inputs are written, or they would count as changes, and before the tool
    // runs, or its leftovers would go unnoticed.
    const auto before = dir.entries();
    // The rows name their files relative to the test's folder, so that folder is passed along with
    // the arguments.
    const RunResult r = runTool(args, dir.path());
    // Only failure is required; the particular exit code is left open.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    // The last byte is skipped because the line's own newline sits there. Writing i + 1 < size()
    // instead of i < size() - 1 keeps the loop from running when the text is empty, where the
    // unsigned subtraction would wrap to a huge number. The cast matters where char is signed: a
    // UTF-8 byte such as 0xe0 would otherwise be negative and be taken for a control byte.
    for (size_t i = 0; i + 1 < r.err.size(); ++i)
        EXPECT_FALSE(static_cast<unsigned char>(r.err[i]) < 0x20 || r.err[i] == 0x7f) << "control byte at " << i;
    // The text may stand anywhere in the line, so a row can leave out what comes before it, as the
    // --set rows do.
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << "stderr: " << r.err << "expected: " << c.expected;
    // A refusal speaks on standard error alone; progress text printed before the fault was found
    // would fail here.
    EXPECT_EQ(r.out, "");
    // Catches more than a finished output: a leftover temporary file, or the folder "out/" created
    // for render_output_new_folder, would change the listing too.
    EXPECT_EQ(dir.entries(), before) << "the folder changed";
}

// The cases that are a script alone (no command-line argument of their own).
std::vector<ErrorCase> scriptAloneCases() {
    std::vector<ErrorCase> cases;
    // Rows with arguments have to be left out because their fault may lie in the argument alone:
    // the script of set_argument_unknown is valid, so the parser would accept it and the refusal
    // test would fail. The null test also guarantees that c.script can be used there unchecked.
    for (const ErrorCase& c : kCases)
        if (c.script && c.args.empty()) cases.push_back(c);
    return cases;
}

// A separate fixture type because GoogleTest runs an instantiation's rows through every TEST_P of
// its fixture; sharing ScriptErrors would send the command-line rows here as well.
class ScriptParserErrors : public ::testing::TestWithParam<ErrorCase> {};

// The parser's own contract, for every other caller of it (the window, the binding):
// a refusal is one line that names the script and is printable already.
TEST_P(ScriptParserErrors, RefusedWithOnePrintableLine) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    // Gives the "in.hdr" named by the scripts a file to be found, so that a row is not refused
    // merely for a missing input.
    writeText(dir / "in.hdr", "not an image");
    cli::EditScript script;
    std::string error;
    // The script is passed as text, and "s.json" is just the name for messages: no such file is
    // written in this test. ASSERT ends the case if the script is accepted, since the checks below
    // need a message to look at.
    ASSERT_FALSE(cli::parseEditScript("s.json", c.script, dir.path(), cli::ScriptOptions{}, script, error));
    // Stricter than the check on the tool's output, which allows for a closing newline: the
    // parser's message may hold none, even at its end.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Escaping again must change nothing, which shows the message was escaped already. It also
    // means printableLine has to leave existing backslashes alone: the message of key_with_newline
    // contains a backslash followed by n and must come back the same.
    EXPECT_EQ(cli::printableLine(error), error);
    // What it says is checked above, through the tool (paths here are not the tool's).
    EXPECT_EQ(error.rfind("s.json: ", 0), 0u) << error;
}

// Names the tests after their rows instead of their positions, so that a case can be picked with a
// filter and keeps its name when rows are inserted before it.
std::string caseName(const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); }

// Gives names such as Table/ScriptErrors.RefusedWithOneLineAndNoOutput/bad_json.
INSTANTIATE_TEST_SUITE_P(Table, ScriptErrors, ::testing::ValuesIn(kCases), caseName);
// The prefix and the row names can repeat those above because the fixture's name keeps the two
// sets of tests apart.
INSTANTIATE_TEST_SUITE_P(Table, ScriptParserErrors, ::testing::ValuesIn(scriptAloneCases()), caseName);

}  // namespace
