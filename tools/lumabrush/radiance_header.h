// The header of a Radiance RGBE file, read the way the library's reader accepts
// it: "#?" first, lines up to a blank line with FORMAT=32-bit_rle_rgbe among them,
// then a "-Y H +X W" resolution line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct RadianceHeader {
    int width = 0;
    int height = 0;
    std::string program;            // the first line after "#?", e.g. "RADIANCE"
    bool hasGamma = false;
    float gamma = 1.0f;             // the GAMMA line, when there is one
    bool hasExposure = false;
    float exposure = 1.0f;          // the last EXPOSURE line, 1.0 when there is none
    std::vector<std::string> lines; // every header line, without its newline
};

// Reads and checks the header; on failure returns false with the reason.
bool readRadianceHeader(const std::filesystem::path& path, RadianceHeader& out, std::string& error);

}  // namespace cli
