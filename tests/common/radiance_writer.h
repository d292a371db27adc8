// The one Radiance RGBE writer of the tests, the benchmarks and the sample generator:
// headers, the shared-exponent encoding of linear RGB, the run-length scanlines, and
// whole files in memory or on a stream. It writes what the project's reader takes and
// exactly the bytes asked for, so that a test can also build a broken file from parts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace radiance {

using Bytes = std::vector<uint8_t>;

// The signature, the given header lines (each ending in a newline), the format line,
// the blank line, and the resolution line as given ("-Y 48 +X 64" for a usual image).
std::string headerWithResolution(const std::string& resolution, const std::string& headerLines = "");

// The header of a width x height image with rows top to bottom.
std::string header(int width, int height, const std::string& headerLines = "");

// The shared-exponent encoding of one linear RGB value: zero below 1e-32 (and for
// NaN); negative components count as 0.
void toRgbe(float r, float g, float b, uint8_t out[4]);

// The RGBE pixels of count linear RGB triples.
Bytes toRgbe(const float* rgb, size_t count);

// Encodes one component of a scanline (count bytes, one per pixel) into runs: a byte
// above 128 is a run of (byte - 128) copies of the next byte (3 to 127 of them), a
// byte n of 1 to 128 is followed by n literal bytes.
void encodeRuns(const uint8_t* component, int count, Bytes& out);

// One run-length scanline of width 4-byte pixels: the marker 2 2 and the width, then
// the red, green, blue and exponent components, each encoded into runs.
Bytes encodeScanline(const uint8_t* pixels, int width);

// The pixels of width x height RGBE pixels (rows top to bottom): every scanline
// run-length encoded, or flat.
Bytes encodePixels(const Bytes& pixels, int width, int height, bool runLength);

// A file of the given resolution line and pixel bytes, taken as they are.
Bytes fileWithResolution(const std::string& resolution, const Bytes& payload, const std::string& headerLines = "");

// A whole file of width x height RGBE pixels.
Bytes file(int width, int height, const Bytes& pixels, bool runLength, const std::string& headerLines = "");

// Whether a scanline of that width can be run-length encoded (8 to 32767 pixels).
bool runLengthWidth(int width);

// Writes width x height linear RGB floats (rows top to bottom) to the stream: run-length
// encoded where the width allows it, flat otherwise. False when writing failed.
bool write(std::FILE* stream, const std::vector<float>& rgb, int width, int height,
           const std::string& headerLines = "");

}  // namespace radiance
