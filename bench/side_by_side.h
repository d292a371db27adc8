// The benchmark program's two modes besides Google Benchmark's suite (side_by_side.cpp).
#pragma once

namespace bench {

// lumabrush_bench --side-by-side ...: the rounds; returns the exit status.
int sideBySide(int argc, char** argv);
// lumabrush_bench --cold-input FILE WIDTH HEIGHT RESULT BITS: in this fresh process,
// times InitLibrary and two inputs of the Radiance file with BITS (16, 32) storage and
// writes "init first second" (milliseconds) to RESULT; returns the exit status.
int coldInput(int argc, char** argv);

}  // namespace bench
