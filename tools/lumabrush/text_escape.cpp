/*
 * Scans a string from front to back, decoding UTF-8 as it goes, and rewrites whatever could break
 * a line or steer a terminal as visible escapes. One shared loop serves the three public
 * functions, which differ only in whether a backslash is doubled and whether quotes are added
 * around the result.
 */
#include "text_escape.h"

#include <cstdio>

namespace cli {

namespace {

// The code point of the valid UTF-8 sequence at s[i] and its length (2 to 4), or 0.
size_t utf8Sequence(const std::string& s, size_t i, unsigned& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    // 0xc0 and 0xc1 are left out because they could only begin overlong two-byte forms, so the
    // overlong check below needs to cover just three and four bytes.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the following bytes; a sequence cut off by the end of
    // s counts as invalid.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not valid UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff))) return 0;
    if (cp >= 0xd800 && cp <= 0xdfff) return 0;
    return n;
}

void appendCodeEscape(std::string& out, unsigned cp) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", cp);
    out += text;
}

std::string escape(const std::string& s, bool backslash) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            unsigned cp = 0;
            const size_t n = utf8Sequence(s, i, cp);
            if (n == 0) {
                char text[8];
                std::snprintf(text, sizeof text, "\\x%02x", c);
                out += text;
                // Skips one byte only, so the next byte is judged afresh: 0xe2 followed by 'A'
                // gives \xe2 and then a plain A.
                ++i;
            } else {
                if ((cp >= 0x80 && cp < 0xa0) || cp == 0x2028 || cp == 0x2029)
                    appendCodeEscape(out, cp);
                else
                    out.append(s, i, n);
                i += n;
            }
            continue;
        }
        if (c == '\\' && backslash)
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f)
            appendCodeEscape(out, c);
        else
            out += static_cast<char>(c);
        ++i;
    }
    return out;
}

}  // namespace

std::string escapeText(const std::string& s) { return escape(s, true); }

std::string quoted(const std::string& s) { return "\"" + escapeText(s) + "\""; }

std::string printableLine(const std::string& s) { return escape(s, false); }

}  // namespace cli
