// Image files on the tool's side: 8-bit inputs decoded with stb_image, outputs
// written by extension, every output written atomically (temporary file in the
// same folder, then rename), so that no partial file is ever left behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imageio/rgbe_reader.h"

namespace cli {

// Reads and checks the header of a Radiance file with the library's own reader, so
// that the tools accept and refuse exactly the files the library does: the header,
// the luminance scale (stonits = 179 / exposure) and a length that can hold the pixels.
// The reader is process-wide: do not probe while another thread loads a file.
bool probeRadianceFile(const std::filesystem::path& path, RgbeHeader& header, float& stonits, std::string& error);

struct LdrImage {
    int width = 0;
    int height = 0;
    int channels = 0;               // in the file
    std::vector<uint8_t> rgba;      // width x height x 4: R, G, B, A
};

// Size and channel count of a PNG or JPEG without decoding it.
bool probeLdrImage(const std::filesystem::path& path, int& width, int& height, int& channels, std::string& error);

// Decodes a PNG or JPEG to R, G, B, A bytes. Sizes outside the library's input
// limits are refused before decoding.
bool readLdrImage(const std::filesystem::path& path, LdrImage& out, std::string& error);

// Refuses sizes outside the library's input limits; returns an empty string or the reason.
std::string checkImageSize(int width, int height);

// Writes the library's width x height x 4 bytes by the extension of path:
// .png an RGB PNG (bytes 0 and 2 exchanged when swapRedBlue), .rgba the bytes as they are.
bool writeOutputImage(const std::filesystem::path& path, const uint8_t* pixels, int width, int height,
                      bool swapRedBlue, std::string& error);

// Creates missing parent folders, lets write fill a temporary file beside path,
// then renames it into place. On any failure the temporary file is removed.
bool writeFileAtomically(const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write,
                         std::string& error);

}  // namespace cli
