#include "image_file.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "file_kinds.h"
#include "input_file.h"
#include "lumabrush.h"
#include "text_escape.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return cli::quoted(p.string()); }

File openInput(const fs::path& path, std::string& error) { return openInputFile(path, error); }

void pngToFile(void* context, void* data, int size) {
    auto* f = static_cast<std::FILE*>(context);
    std::fwrite(data, 1, static_cast<size_t>(size), f);
}

}  // namespace

bool probeRadianceFile(const fs::path& path, RgbeHeader& header, float& stonits, std::string& error) {
    header = RgbeHeader{};
    if (probeRgbeFile(path.c_str(), &header, &stonits) == 0) return true;
    error = quoted(path) + ": " + rgbeFailureReason();
    return false;
}

std::string checkImageSize(int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < LUMABRUSH_MIN_SIDE || height < LUMABRUSH_MIN_SIDE)
        return "image " + size + " is too small (each side must be at least " +
               std::to_string(LUMABRUSH_MIN_SIDE) + " pixels)";
    if (static_cast<long long>(width) * height > LUMABRUSH_MAX_PIXELS)
        return "image " + size + " is too large (at most " + std::to_string(LUMABRUSH_MAX_PIXELS) + " pixels)";
    return {};
}

bool probeLdrImage(const fs::path& path, int& width, int& height, int& channels, std::string& error) {
    File f = openInput(path, error);
    if (!f) return false;
    if (!stbi_info_from_file(f.get(), &width, &height, &channels)) {
        error = quoted(path) + ": not a PNG or JPEG image stb_image can read (" + stbi_failure_reason() + ")";
        return false;
    }
    return true;
}

bool readLdrImage(const fs::path& path, LdrImage& out, std::string& error) {
    if (!probeLdrImage(path, out.width, out.height, out.channels, error)) return false;
    const std::string reason = checkImageSize(out.width, out.height);
    if (!reason.empty()) {
        error = quoted(path) + ": " + reason;
        return false;
    }
    File f = openInput(path, error);
    if (!f) return false;
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_file(f.get(), &w, &h, &n, 4);
    if (!pixels) {
        error = quoted(path) + ": cannot decode (" + stbi_failure_reason() + ")";
        return false;
    }
    if (w != out.width || h != out.height) {
        stbi_image_free(pixels);
        error = quoted(path) + ": changed while it was read";
        return false;
    }
    out.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return true;
}

bool writeFileAtomically(const fs::path& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
    std::error_code ec;
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create folder " + quoted(dir) + ": " + ec.message();
        return false;
    }
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        error = "cannot create a file in " + quoted(dir) + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the permissions a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    File f(fdopen(fd, "wb"));
    if (!f) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
        close(fd);
        unlink(tmpl.c_str());
        return false;
    }
    bool ok = write(f.get());
    ok = ok && std::fflush(f.get()) == 0 && !std::ferror(f.get());
    const int writeErrno = errno;
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(writeErrno ? writeErrno : EIO);
        unlink(tmpl.c_str());
        return false;
    }
    if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
        error = "cannot rename the finished file to " + quoted(path) + ": " + std::strerror(errno);
        unlink(tmpl.c_str());
        return false;
    }
    return true;
}

bool writeOutputImage(const fs::path& path, const uint8_t* pixels, int width, int height, bool swapRedBlue,
                      std::string& error) {
    const size_t count = static_cast<size_t>(width) * height;
    switch (outputKindOf(path)) {
        case OutputKind::Rgba:
            return writeFileAtomically(
                path, [&](std::FILE* f) { return std::fwrite(pixels, 4, count, f) == count; }, error);
        case OutputKind::Png: {
            std::vector<uint8_t> rgb(count * 3);
            const int r = swapRedBlue ? 2 : 0, b = swapRedBlue ? 0 : 2;
            for (size_t i = 0; i < count; ++i) {
                rgb[3 * i + 0] = pixels[4 * i + r];
                rgb[3 * i + 1] = pixels[4 * i + 1];
                rgb[3 * i + 2] = pixels[4 * i + b];
            }
            return writeFileAtomically(
                path,
                [&](std::FILE* f) {
                    return stbi_write_png_to_func(pngToFile, f, width, height, 3, rgb.data(), width * 3) != 0;
                },
                error);
        }
        case OutputKind::Unknown: break;
    }
    error = quoted(path) + ": unsupported output extension (expected .png or .rgba)";
    return false;
}

}  // namespace cli
