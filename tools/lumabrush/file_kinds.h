// Which reader or writer a file name selects, by its extension (case-insensitive).
#pragma once

#include <filesystem>

namespace cli {

enum class InputKind { Radiance, Ldr, Unknown };   // .hdr/.pic; .png/.jpg/.jpeg
enum class OutputKind { Png, Rgba, Unknown };      // .png; .rgba

InputKind inputKindOf(const std::filesystem::path& path);
OutputKind outputKindOf(const std::filesystem::path& path);

}  // namespace cli
