// Image files on the tools' side, for the command-line editor and the window alike.
//
// Reading. Radiance files (.hdr, .pic) are read by the library itself (LoadInputHDR);
// the tools only probe their header with the library's own reader. Every other format
// is read through OpenImageIO and handed over by its depth:
//   8-bit files (PNG, JPEG, TIFF)       -> SetInputLDRImage, 4 bytes a pixel R, G, B, A
//   16-bit and floating-point files     -> SetInputHDRImage, linear R, G, B floats, the
//   (PNG, TIFF, OpenEXR, PFM)              transfer function of their colour space undone
// 8-bit JPEGs are decoded by stb_image, the decoder the tools have always used, so that
// their renderings stay byte for byte what they were (libjpeg rounds differently).
// Inputs are opened as regular files only, without blocking.
//
// Writing, by the output's extension:
//   .png  the rendering, 8-bit (16-bit with depth 16)    .jpg  the rendering, 8-bit
//   .tif  the rendering, 8- or 16-bit; with floatSamples the scene-referred image, 32-bit float
//   .exr  the scene-referred image, half (float with floatSamples)
//   .hdr  the scene-referred image, Radiance RGBE        .rgba the library's bytes as they are
// Every output is written atomically (a temporary file in the same folder, then a
// rename), so that no partial file is left behind and an existing file stays as it was
// when a write fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imageio/rgbe_reader.h"

namespace cli {

// ---- reading -------------------------------------------------------------------------

// How an input reaches the library.
enum class InputRoute { Radiance, EightBit, Float };

// Where a file's pixels sit in the picture it describes (OpenEXR's data and display
// windows): the origin of the pixels and the display window. A file without such
// windows has its pixels at 0, 0 and a display window of their size.
struct ImageFrame {
    int x = 0;
    int y = 0;
    int displayX = 0;
    int displayY = 0;
    int displayWidth = 0;   // 0: the pixels' own width
    int displayHeight = 0;  // 0: the pixels' own height
};

// What a file holds, from its header alone.
struct ImageFileInfo {
    InputRoute route = InputRoute::EightBit;
    std::string format;            // "Radiance RGBE", "OpenEXR", "TIFF", "PNG", "JPEG", "PFM"
    int width = 0;
    int height = 0;
    int channels = 0;              // in the file
    std::string channelNames;      // "R, G, B, A"
    int bitsPerSample = 0;         // 8, 16 or 32
    bool floatingPoint = false;    // half or float samples
    std::string sampleType;        // "8-bit", "16-bit", "16-bit half float", "32-bit float", "RGBE"
    std::string colorSpace;        // as the file declares it (OpenImageIO's oiio:ColorSpace), or ""
    std::string transfer;          // what reading undoes: "sRGB", "gamma 2.2", "none (linear)", ...
    RgbeHeader radiance{};         // Radiance files only
    float stonits = 0.0f;          // Radiance files only: 179 / exposure
    ImageFrame frame;              // the data and display windows (OpenEXR)
    int images = 1;                // in the file (OpenEXR parts, TIFF pages): only the first is read
};

// Reads the header of path (any input format) and checks its size against the
// library's limits. Returns false with a one-line error naming the file.
bool probeImageFile(const std::filesystem::path& path, ImageFileInfo& out, std::string& error);

// Reads and checks the header of a Radiance file with the library's own reader, so
// that the tools accept and refuse exactly the files the library does: the header,
// the luminance scale (stonits = 179 / exposure) and a length that can hold the pixels.
// The reader is process-wide: do not probe while another thread loads a file.
bool probeRadianceFile(const std::filesystem::path& path, RgbeHeader& header, float& stonits, std::string& error);

// An input decoded on the tools' side.
struct InputImage {
    ImageFileInfo info;
    std::vector<uint8_t> rgba;  // EightBit: width x height x 4 bytes R, G, B, A
    std::vector<float> rgb;     // Float: width x height x 3 linear floats R, G, B
};

// Probes and decodes path (a Radiance file is only probed: the library reads it).
bool readInputImage(const std::filesystem::path& path, InputImage& out, std::string& error);

// Hands the input to the library (LoadInputHDR, SetInputLDRImage or SetInputHDRImage)
// and checks that it took it. Returns false with a one-line error naming the file.
bool sendInputToLibrary(const std::filesystem::path& path, const InputImage& image, std::string& error);

// Refuses sizes outside the library's input limits; returns an empty string or the reason.
std::string checkImageSize(int width, int height);

// 8-bit files as before: the pixels of a PNG or JPEG (or 8-bit TIFF) as R, G, B, A.
struct LdrImage {
    int width = 0;
    int height = 0;
    int channels = 0;           // in the file
    std::vector<uint8_t> rgba;  // width x height x 4: R, G, B, A
};
bool readLdrImage(const std::filesystem::path& path, LdrImage& out, std::string& error);

// ---- writing -------------------------------------------------------------------------

// Fastest zlib level, the default for PNG outputs: a PNG of a rendering compresses only
// a little better at higher levels and takes several times as long to write.
constexpr int kDefaultPngCompression = 1;

struct OutputOptions {
    int depth = 8;                                // .png and .tif renderings: 8 or 16
    int quality = 90;                             // .jpg: 1 to 100
    bool floatSamples = false;                    // .exr: float instead of half; .tif: the scene-referred image
    int pngCompression = kDefaultPngCompression;  // .png: zlib level 0 to 9
};

// True when path (with options) holds the scene-referred image rather than a rendering.
bool isSceneReferredOutput(const std::filesystem::path& path, const OutputOptions& options);

// Checks that the options suit the output's extension (depth 16 only for .png and .tif,
// float samples only for .exr and .tif, quality 1 to 100, compression 0 to 9). Returns
// an empty string or the reason.
std::string checkOutputOptions(const std::filesystem::path& path, const OutputOptions& options);

// Writes a rendering: the library's width x height x 4 bytes (FORMAT_COLOR or
// FORMAT_GRAY) to .png, .jpg, .tif or .rgba. For image formats bytes 0 and 2 are
// exchanged when swapRedBlue (the library gives blue first for Radiance and float inputs).
bool writeRendering8(const std::filesystem::path& path, const uint8_t* pixels, int width, int height,
                     bool swapRedBlue, const OutputOptions& options, std::string& error);

// Writes a 16-bit rendering to .png or .tif: the library's width x height x 4 floats in
// [0, 1] (FORMAT_COLOR_F32 / FORMAT_GRAY_F32, red first), each sample round(65535 f).
bool writeRendering16(const std::filesystem::path& path, const float* pixels, int width, int height,
                      const OutputOptions& options, std::string& error);

// Writes the scene-referred image, the library's width x height x 4 floats
// (FORMAT_SCENE_F32, red first), as R, G, B to .exr, .hdr or a float .tif. An .exr
// keeps the input's frame (its data window's origin and its display window), so that
// the edited image lands where the input was in a composite.
bool writeSceneImage(const std::filesystem::path& path, const float* pixels, int width, int height,
                     const OutputOptions& options, const ImageFrame& frame, std::string& error);

// The writer as before: 8-bit renderings with the default options.
bool writeOutputImage(const std::filesystem::path& path, const uint8_t* pixels, int width, int height,
                      bool swapRedBlue, std::string& error);

// Creates missing parent folders, lets write fill a temporary file beside path,
// then renames it into place. On any failure the temporary file is removed.
bool writeFileAtomically(const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write,
                         std::string& error);

// As above for writers that open the file by name themselves: write gets the name of
// the temporary file (already created, empty) and sets error on failure.
bool writeFileAtomicallyByName(const std::filesystem::path& path,
                               const std::function<bool(const std::string& name, std::string& error)>& write,
                               std::string& error);

}  // namespace cli
