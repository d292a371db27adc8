#include "radiance_header.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace cli {

namespace {
// A header longer than this is not a Radiance header.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Longest side the tool accepts from a header before the library's own checks.
constexpr int kMaxSide = 1 << 20;
}  // namespace

bool readRadianceHeader(const std::filesystem::path& path, RadianceHeader& out, std::string& error) {
    out = RadianceHeader{};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open \"" + path.string() + "\": " + std::strerror(errno);
        return false;
    }
    size_t consumed = 0;
    auto nextLine = [&](std::string& line) {
        if (!std::getline(in, line) || in.eof()) return false;  // a last line without newline is incomplete
        consumed += line.size() + 1;
        return consumed <= kMaxHeaderBytes;
    };
    std::string line;
    if (!nextLine(line) || line.rfind("#?", 0) != 0) {
        error = "not a Radiance file (it does not begin with \"#?\")";
        return false;
    }
    out.program = line.substr(2);
    bool formatSeen = false;
    for (;;) {
        if (!nextLine(line)) {
            error = consumed > kMaxHeaderBytes ? "header too long" : "the file ends inside the header";
            return false;
        }
        if (line.empty()) break;
        if (!line.empty() && line.back() == '\r') {
            error = "header lines end in CR LF, which the reader does not accept";
            return false;
        }
        out.lines.push_back(line);
        float v = 0.0f;
        if (line == "FORMAT=32-bit_rle_rgbe") {
            formatSeen = true;
        } else if (std::sscanf(line.c_str(), "GAMMA=%f", &v) == 1) {
            out.hasGamma = true;
            out.gamma = v;
        } else if (std::sscanf(line.c_str(), "EXPOSURE=%f", &v) == 1) {
            out.hasExposure = true;
            out.exposure = v;
        }
    }
    // The library scales by 179 / exposure; the last EXPOSURE line must give a usable factor.
    if (out.hasExposure && !(out.exposure > 0.0f && std::isfinite(179.0f / out.exposure))) {
        char text[128];
        std::snprintf(text, sizeof text, "EXPOSURE=%g is not a usable exposure (finite and above 0)", out.exposure);
        error = text;
        return false;
    }
    if (!formatSeen) {
        error = "no FORMAT=32-bit_rle_rgbe line in the header";
        return false;
    }
    if (!nextLine(line)) {
        error = "the file ends before the resolution line";
        return false;
    }
    // Decimal longs, range-checked below, as the library's reader reads them.
    long h = 0, w = 0;
    if (std::sscanf(line.c_str(), "-Y %ld +X %ld", &h, &w) != 2) {
        error = "resolution line \"" + line + "\" is not \"-Y height +X width\" (the only orientation accepted)";
        return false;
    }
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        error = "resolution line \"" + line + "\" gives an impossible size";
        return false;
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    return true;
}

}  // namespace cli
