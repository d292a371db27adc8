// Text from files and command lines made safe to print: whatever a script, a path or
// a file header contains, a message stays one line and sends no control sequence to
// the terminal.
#pragma once

#include <string>

namespace cli {

// s with every byte that could end the line or drive the terminal escaped: C0 and C1
// control characters, DEL and bytes that are not valid UTF-8 become \n, \r, \t or \xNN.
// With quoting also '"' and '\' are escaped, so that the text can stand between quotes
// and be read back.
std::string escapeText(const std::string& s, bool quoting = false);

// "s" between double quotes, escaped as escapeText(s, true).
std::string quoted(const std::string& s);

// A key as part of a place in a script: as it is when it is a plain name (letters,
// digits, '_'), else quoted.
std::string keyName(const std::string& key);

}  // namespace cli
