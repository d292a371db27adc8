"""Messages as the command-line editor prints them: one line whatever a script or a path
contains, and nothing that drives a terminal."""


def escape(text, backslash=True):
    """text made one line and harmless on a terminal, as the command-line editor prints it:
    '\\' doubled (unless backslash=False), line feed, carriage return and tab as \\n, \\r,
    \\t, every other C0 control, DEL, C1 control and U+2028/U+2029 as \\uXXXX, and a byte
    that is not valid UTF-8 (a path's undecodable byte) as \\xNN."""
    out = []
    for ch in text:
        o = ord(ch)
        if ch == "\\":
            out.append("\\\\" if backslash else ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif o < 0x20 or 0x7F <= o < 0xA0 or o in (0x2028, 0x2029):
            out.append(f"\\u{o:04x}")
        elif 0xDC80 <= o <= 0xDCFF:
            out.append(f"\\x{o - 0xDC00:02x}")   # os.fsdecode's stand-in for an undecodable byte
        elif 0xD800 <= o <= 0xDFFF:
            out.extend(f"\\x{b:02x}" for b in ch.encode("utf-8", "surrogatepass"))
        else:
            out.append(ch)
    return "".join(out)


def printable(line):
    """A whole message as one printable line (its quoted parts are escaped already)."""
    return escape(line, backslash=False)


def quoted(text):
    return '"' + escape(text) + '"'
