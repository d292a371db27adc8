// Opening the files the tools read (images, scripts): only regular files, and without
// waiting, so that a FIFO or a device named as an input is refused at once instead of
// blocking the open until a writer appears.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace cli {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading ("rb"), or null with a one-line error naming it:
// cannot open "x": <reason> / "x" is a directory / "x" is not a regular file.
File openInputFile(const std::filesystem::path& path, std::string& error);

}  // namespace cli
