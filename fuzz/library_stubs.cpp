// The library calls that image_file.cpp makes to hand over an input. The edit-script
// parser never reaches them, so the parser's fuzz target links these instead of the
// library (and GL); reaching one is a finding.
#include <cstdio>
#include <cstdlib>

#include "lumabrush.h"

namespace {

[[noreturn]] void unexpected(const char* name) {
    std::fprintf(stderr, "script_fuzzer: the parser called %s\n", name);
    std::abort();
}

}  // namespace

extern "C" {
int LoadInputHDR(const char*) { unexpected("LoadInputHDR"); }
int SetInputHDRImage(int, int, int, const float*) { unexpected("SetInputHDRImage"); }
void SetInputLDRImage(int, int, int, const void*) { unexpected("SetInputLDRImage"); }
int GetIntParam(int) { unexpected("GetIntParam"); }
}
