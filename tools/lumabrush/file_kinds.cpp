/*
 * Maps a file name to the reader or writer its extension selects. inputKindOf and outputKindOf
 * compare against the result of lowerExtension, and a name that matches no entry comes back as
 * Unknown. The two tables differ: .pic and .pfm are inputs only, .rgba is an output only.
 */
#include "file_kinds.h"

#include <algorithm>
#include <cctype>

namespace cli {

// Message text only: a new extension must also be added to the tests below.
const char* const kInputExtensions = ".hdr, .pic, .png, .jpg, .jpeg, .tif, .tiff, .exr or .pfm";
const char* const kOutputExtensions = ".png, .jpg, .jpeg, .tif, .tiff, .exr, .hdr or .rgba";

std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // std::tolower is undefined for negative values, so the lambda takes unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

InputKind inputKindOf(const std::filesystem::path& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".hdr" || ext == ".pic") return InputKind::Radiance;
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff" || ext == ".exr" ||
        ext == ".pfm")
        return InputKind::Image;
    return InputKind::Unknown;
}

OutputKind outputKindOf(const std::filesystem::path& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".png") return OutputKind::Png;
    if (ext == ".jpg" || ext == ".jpeg") return OutputKind::Jpeg;
    if (ext == ".tif" || ext == ".tiff") return OutputKind::Tiff;
    if (ext == ".exr") return OutputKind::Exr;
    if (ext == ".hdr") return OutputKind::Hdr;
    if (ext == ".rgba") return OutputKind::Rgba;
    return OutputKind::Unknown;
}

}  // namespace cli
