// What a person editing feels, through the exported functions, at 1 and 12 megapixels
// on synthetic inputs (support.h lists the counters):
//   copy_pass/S        a one-input, one-output half-float pass over the image, drawn
//                      straight on the device layer (no library rounding):
//                      the device's baseline that "copies" divides by
//   pass_overhead      the same pass over 16 x 16 texels: the fixed cost of a pass, in
//                      copy passes at 1 MP
//   input_ldr/S        SetInputLDRImage of the size already set, its unedited
//                      reconstruction, Process and the first colour GetOutput
//   input_ldr_new/S    the same after an input of another size (arrays allocated anew)
//   input_hdr/S        LoadInputHDR of a run-length Radiance file, then as input_ldr
//   stroke/S           one continuing stroke point of radius 40 (the first point of a
//                      stroke draws the whole mask; this is the next one), Process and
//                      a colour GetOutput: the latency a person painting feels
//   apply/S            after an (untimed) stroke point, one apply over bands 4-64,
//                      Process and a colour GetOutput
//   first_apply/S      the apply right after a new input (the input, its rendering
//                      and one stroke point of radius 200 untimed): what the input
//                      left for the first edit to make, the decomposition and the
//                      bands under the brush
//   halo_apply/S       as apply, with a changed haloScale: the exponent map, the
//                      decomposition and every band made again
//   render_color/S     a colour GetOutput after a changed display setting (Process
//                      and GetOutput): the output drawn and read back
//   render_outline/S   the same with the mask outline
//   readback/S         a colour GetOutput with nothing changed: the read-back alone
//                      when the library keeps the last drawing
// Every timed part ends with GetOutput's read-back, which waits for the device.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/gpu_ops.h"
#include "lumabrush.h"
#include "support.h"

namespace {

using bench::Meter;

// The exported functions' one Processor holds the input of this size; false (and the
// benchmark skipped) when it refuses it.
bool haveInput(benchmark::State& state, int width, int height, const std::vector<uint8_t>& pixels) {
    if (!bench::deviceReady(state)) return false;
    if (InitLibrary() != 1) {
        state.SkipWithError("InitLibrary failed");
        return false;
    }
    if (GetIntParam(INT_IMAGE_WIDTH) != width || GetIntParam(INT_IMAGE_HEIGHT) != height)
        SetInputLDRImage(FORMAT_LDR_INPUT, width, height, pixels.data());
    if (GetIntParam(INT_IMAGE_WIDTH) != width || GetIntParam(INT_IMAGE_HEIGHT) != height) {
        state.SkipWithError("input refused");
        return false;
    }
    return true;
}

std::vector<uint8_t>& outputBlock(int width, int height) {
    static std::vector<uint8_t> block;
    block.resize(size_t(width) * height * 4);
    return block;
}

// Points 5 pixels apart on a circle about the centre, so that every segment is alike.
class Circle {
public:
    Circle(int width, int height)
        : cx(width * 0.5f), cy(height * 0.5f), r(std::fmin(cx, cy) * 0.6f), step(5.0f / r) {}
    void next(int radius) {
        angle += step;
        BrushAddToMask(BRUSH_PAINT, cx + r * std::cos(angle), cy + r * std::sin(angle), radius, 0.5f, 1.0f);
    }

private:
    float cx, cy, r, step;
    float angle = 0.0f;
};

void copyPass(benchmark::State& state, int width, int height) {
    if (!bench::deviceReady(state)) return;
    bench::copyPassMs(width, height);  // makes and compiles the pass
    Meter meter;
    for (auto _ : state) {
        meter.start();
        const double ms = bench::copyPassMs(width, height);  // nine passes, each finished
        meter.stop();
        state.SetIterationTime(ms * 1e-3);
    }
    meter.report(state, width, height);
    // Nine passes an iteration: the counters per pass.
    for (const char* name : {"passes", "texels_written", "texels_read", "texels_transferred", "traffic_copies"})
        state.counters[name] = benchmark::Counter(state.counters[name].value / 9.0);
    // The copy pass is its own unit; the small pass is given in 1 MP copy passes, what
    // each pass of an edit at that size costs whatever its area.
    const bool small = width * height < bench::sizes[0].width * bench::sizes[0].height;
    const double unit = small ? bench::copyPassMs(bench::sizes[0].width, bench::sizes[0].height) : 0.0;
    state.counters["copies"] = small ? (unit > 0.0 ? state.counters["copy_ms"].value / unit : 0.0) : 1.0;
    if (small) state.counters["copy_ms"] = unit;
}

void inputLdr(benchmark::State& state, int width, int height, bool newSize) {
    const std::vector<uint8_t> pixels = bench::ldrImage(width, height);
    const std::vector<uint8_t> small = bench::ldrImage(64, 64);
    if (!haveInput(state, width, height, pixels)) return;
    std::vector<uint8_t>& out = outputBlock(width, height);
    Process(0.0f);
    GetOutput(FORMAT_COLOR, out.data());
    Meter meter;
    for (auto _ : state) {
        if (newSize) {
            state.PauseTiming();
            SetInputLDRImage(FORMAT_LDR_INPUT, 64, 64, small.data());
            GpuOps::finish();
            state.ResumeTiming();
        }
        meter.start();
        SetInputLDRImage(FORMAT_LDR_INPUT, width, height, pixels.data());
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        meter.stop();
    }
    meter.report(state, width, height);
}

void inputHdr(benchmark::State& state, int width, int height) {
    const std::vector<uint8_t> pixels = bench::ldrImage(width, height);
    if (!haveInput(state, width, height, pixels)) return;
    const std::string& path = bench::rgbeFile(width, height);
    std::vector<uint8_t>& out = outputBlock(width, height);
    if (LoadInputHDR(path.c_str()) != 1) {  // compiles the Radiance input program
        state.SkipWithError("LoadInputHDR failed");
        return;
    }
    GpuOps::finish();
    Meter meter;
    for (auto _ : state) {
        meter.start();
        LoadInputHDR(path.c_str());
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        meter.stop();
    }
    meter.report(state, width, height);
    // The other figures start from the 8-bit input again.
    SetInputLDRImage(FORMAT_LDR_INPUT, width, height, pixels.data());
}

void stroke(benchmark::State& state, int width, int height) {
    const std::vector<uint8_t> pixels = bench::ldrImage(width, height);
    if (!haveInput(state, width, height, pixels)) return;
    std::vector<uint8_t>& out = outputBlock(width, height);
    bench::freshEdit();
    Circle circle(width, height);
    circle.next(40);  // the first point of the stroke draws the whole mask: not timed
    Process(0.0f);
    GetOutput(FORMAT_COLOR, out.data());
    Meter meter;
    for (auto _ : state) {
        meter.start();
        circle.next(40);
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        meter.stop();
    }
    meter.report(state, width, height);
}

// One apply, its Process and a colour GetOutput, on the meter.
void timedApply(Meter& meter, std::vector<uint8_t>& out) {
    meter.start();
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    GetOutput(FORMAT_COLOR, out.data());
    meter.stop();
}

// apply and halo_apply: an untimed stroke point, then a timed apply; halo alternates
// the halo scale so that every apply rebuilds the decomposition.
void apply(benchmark::State& state, int width, int height, bool halo) {
    const std::vector<uint8_t> pixels = bench::ldrImage(width, height);
    if (!haveInput(state, width, height, pixels)) return;
    std::vector<uint8_t>& out = outputBlock(width, height);
    bench::freshEdit();
    Circle circle(width, height);
    BrushAddToMask(BRUSH_PAINT, width * 0.5f, height * 0.5f, 200, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);  // the first apply also compiles the programs
    if (halo) {
        SetFloatParam(FLOAT_HALO_SCALE, 0.5f);
        BrushAddToMask(BRUSH_PAINT, width * 0.5f, height * 0.5f, 200, 0.5f, 1.0f);
        BrushApplyMask(APPLY_INCREASE);
    }
    Process(0.0f);
    GetOutput(FORMAT_COLOR, out.data());
    Meter meter;
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        circle.next(40);
        Process(0.0f);
        GpuOps::finish();
        // A changed setting each time, so that no apply is skipped as a repeat.
        if (halo)
            SetFloatParam(FLOAT_HALO_SCALE, (k++ & 1) ? 0.5f : 0.25f);
        else
            SetFloatParam(FLOAT_BRUSH_STRENGTH, (k++ & 1) ? 1.0f : 1.25f);
        state.ResumeTiming();
        timedApply(meter, out);
    }
    meter.report(state, width, height);
    bench::freshEdit();
}

void firstApply(benchmark::State& state, int width, int height) {
    const std::vector<uint8_t> pixels = bench::ldrImage(width, height);
    if (!haveInput(state, width, height, pixels)) return;
    std::vector<uint8_t>& out = outputBlock(width, height);
    bench::freshEdit();
    Meter meter;
    for (auto _ : state) {
        state.PauseTiming();
        SetInputLDRImage(FORMAT_LDR_INPUT, width, height, pixels.data());
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        BrushAddToMask(BRUSH_PAINT, width * 0.5f, height * 0.5f, 200, 0.5f, 1.0f);
        Process(0.0f);
        GpuOps::finish();
        state.ResumeTiming();
        timedApply(meter, out);
    }
    meter.report(state, width, height);
    bench::freshEdit();
}

void render(benchmark::State& state, int width, int height, bool outline, bool again) {
    const std::vector<uint8_t> pixels = bench::ldrImage(width, height);
    if (!haveInput(state, width, height, pixels)) return;
    std::vector<uint8_t>& out = outputBlock(width, height);
    bench::freshEdit();
    BrushAddToMask(BRUSH_PAINT, width * 0.5f, height * 0.5f, 200, 0.5f, 1.0f);
    SetIntParam(INT_SHOW_MASK_OUTLINE, outline ? 1 : 0);
    Process(0.0f);
    GetOutput(FORMAT_COLOR, out.data());
    Meter meter;
    int k = 0;
    for (auto _ : state) {
        // A changed saturation each time, so that the output is drawn again (with
        // nothing changed GetOutput only reads the last drawing back: readback/S).
        if (again) SetFloatParam(FLOAT_SATURATION, (k++ & 1) ? 0.7f : 0.75f);
        meter.start();
        if (again) Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        meter.stop();
    }
    meter.report(state, width, height);
    SetFloatParam(FLOAT_SATURATION, 0.7f);
    bench::freshEdit();
}

void registerFigures() {
    // The fixed cost of one pass: the copy pass over 16 x 16 texels.
    benchmark::RegisterBenchmark("pass_overhead/16x16", [](benchmark::State& st) { copyPass(st, 16, 16); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    for (const bench::Size& s : bench::sizes) {
        const int w = s.width, h = s.height;
        const std::string at = std::string("/") + s.label;
        auto add = [](const std::string& name, auto fn) {
            return benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond);
        };
        add("copy_pass" + at, [=](benchmark::State& st) { copyPass(st, w, h); })->UseManualTime();
        add("input_ldr" + at, [=](benchmark::State& st) { inputLdr(st, w, h, false); })->UseRealTime();
        add("input_ldr_new" + at, [=](benchmark::State& st) { inputLdr(st, w, h, true); })->UseRealTime();
        add("input_hdr" + at, [=](benchmark::State& st) { inputHdr(st, w, h); })->UseRealTime();
        add("stroke" + at, [=](benchmark::State& st) { stroke(st, w, h); })->UseRealTime();
        add("apply" + at, [=](benchmark::State& st) { apply(st, w, h, false); })->UseRealTime();
        add("first_apply" + at, [=](benchmark::State& st) { firstApply(st, w, h); })->UseRealTime();
        add("halo_apply" + at, [=](benchmark::State& st) { apply(st, w, h, true); })->UseRealTime();
        add("render_color" + at, [=](benchmark::State& st) { render(st, w, h, false, true); })->UseRealTime();
        add("render_outline" + at, [=](benchmark::State& st) { render(st, w, h, true, true); })->UseRealTime();
        add("readback" + at, [=](benchmark::State& st) { render(st, w, h, false, false); })->UseRealTime();
    }
}

const bool registered = (registerFigures(), true);

}  // namespace
