// Text from files and command lines made safe to print: whatever a script, a path or
// a file header contains, a message stays one line and sends no control sequence to
// the terminal. The escapes are those of the Python binding's messages, so that both
// give the same line for the same script.
#pragma once

#include <string>

namespace cli {

// s with '\' doubled, line feed, carriage return and tab as \n, \r, \t, every other C0
// control character, DEL, C1 control character and U+2028/U+2029 as \uXXXX (four
// lower-case hex digits), and each byte that is not part of valid UTF-8 as \xNN.
std::string escapeText(const std::string& s);

// "s" between double quotes, escaped as escapeText(s).
std::string quoted(const std::string& s);

// A whole message made one printable line: as escapeText, but '\' left as it is, so
// that text escaped already passes unchanged.
std::string printableLine(const std::string& s);

}  // namespace cli
