#include "file_kinds.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace cli {

namespace {
std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}
}  // namespace

InputKind inputKindOf(const std::filesystem::path& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".hdr" || ext == ".pic") return InputKind::Radiance;
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return InputKind::Ldr;
    return InputKind::Unknown;
}

OutputKind outputKindOf(const std::filesystem::path& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".png") return OutputKind::Png;
    if (ext == ".rgba") return OutputKind::Rgba;
    return OutputKind::Unknown;
}

}  // namespace cli
