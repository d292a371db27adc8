// Writes floating-point RGB pixels as a run-length encoded Radiance RGBE file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mksample {

// The shared-exponent encoding of one linear RGB value.
void toRgbe(float r, float g, float b, uint8_t out[4]);

// Encodes one component of a scanline (count bytes, one per pixel) into runs:
// a byte above 128 is a run of (byte - 128) copies of the next byte, a byte n of
// 1 to 128 is followed by n literal bytes.
void encodeRuns(const uint8_t* component, int count, std::vector<uint8_t>& out);

// Writes width x height RGB floats (rows top to bottom) with a header that has
// the given comment lines. Scanlines 8 to 32767 pixels wide are run-length
// encoded, others written flat. Returns false when writing failed.
bool writeRadiance(std::FILE* file, const std::vector<float>& rgb, int width, int height,
                   const std::vector<std::string>& comments);

}  // namespace mksample
