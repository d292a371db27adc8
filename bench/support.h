// What every figure of the benchmark program shares: the two image sizes, synthetic
// inputs, the copy-pass reference and the work meter behind the counters.
//
// Names: "<figure>/<size>", size 1MP (1024 x 1024) or 12MP (4000 x 3000); the layer
// figures are "<layer>_<what>/<size>". Counters (per iteration, in the JSON output):
//   passes          draws (GpuOps::counters().draws: shader runs, queue executions,
//                   fills, copies, reduction passes)
//   texels_written  texels written, every output of a draw counted (texelsStored)
//   texels_read     texture samples taken: per draw the clipped area times the
//                   samples per fragment estimated from the program's text (see
//                   GpuOps::estimateSamplesPerFragment); 4 a texel (8 for a dot
//                   product's first pass) for reduction passes; host transfers are
//                   not samples and are not counted
//   copies          the figure's median iteration time over the median time of the
//                   copy pass at the same size, measured right after the figure:
//                   "copy-pass equivalents", which hold across machines
//   texels_transferred  texels uploaded and read back (a read-back reads the target
//                   and writes the host's block: two texels of traffic each)
//   traffic_copies  (texels_read + texels_written + 2 texels_transferred) over the
//                   copy pass's two texels a pixel: what the figure would cost at the
//                   copy pass's texel rate
//   copy_ms         the copy-pass time that `copies` divides by
//   attachment_changes  framebuffer attachments set or removed (draws keep theirs)
//   texture_allocations textures given new storage (not taken back from those kept)
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_ops.h"

namespace bench {

struct Size {
    int width, height;
    const char* label;  // "1MP", "12MP"
};
extern const Size sizes[2];

// An 8-bit colour image (4 bytes a pixel) with a smooth gradient and blocks of
// detail, so that every band carries something.
std::vector<uint8_t> ldrImage(int width, int height);
// A Radiance run-length file of a photograph-like scene of that size, written once
// into /tmp and reused; its path.
const std::string& rgbeFile(int width, int height);

// Milliseconds of count single copy passes (below), each finished.
std::vector<double> copyPassSamples(int width, int height, int count);
// Median milliseconds of a one-input, one-output half-float pass over the whole
// width x height image, drawn straight on the device layer (the device's baseline),
// GpuOps::finish() inside.
double copyPassMs(int width, int height);

int64_t nowNs();  // steady clock
double median(std::vector<double> v);

// Time and device work of the timed parts of a figure: start() and stop() around
// each; what happens between stop() and the next start() (set-up, untimed
// preparation) is counted nowhere.
class Meter {
public:
    void start();
    void stop();
    // Sets the counters above on state, for a width x height figure.
    void report(benchmark::State& state, int width, int height) const;

private:
    GpuOps::Counters begin = {};
    GpuOps::Counters total = {};
    int64_t startNs = 0;
    std::vector<double> iterationMs;
};

// False (and the benchmark skipped with a reason) when there is no device.
bool deviceReady(benchmark::State& state);

// The settings every edit figure starts from, queued events drained and edits dropped.
void freshEdit();

}  // namespace bench
