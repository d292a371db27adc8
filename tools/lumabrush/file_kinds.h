// Which reader or writer a file name selects, by its extension (case-insensitive).
#pragma once

#include <filesystem>
#include <string>

namespace cli {

// .hdr/.pic (the library's reader); .png/.jpg/.jpeg/.tif/.tiff/.exr/.pfm (OpenImageIO)
enum class InputKind { Radiance, Image, Unknown };
// .png; .jpg/.jpeg; .tif/.tiff; .exr; .hdr; .rgba
enum class OutputKind { Png, Jpeg, Tiff, Exr, Hdr, Rgba, Unknown };

InputKind inputKindOf(const std::filesystem::path& path);
OutputKind outputKindOf(const std::filesystem::path& path);

// The extensions, for messages: ".hdr, .pic, .png, ..." and ".png, .jpg, ...".
extern const char* const kInputExtensions;
extern const char* const kOutputExtensions;

// The extension of path in lower case, with its dot ("" without one).
std::string lowerExtension(const std::filesystem::path& path);

}  // namespace cli
