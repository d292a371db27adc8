// Side-by-side rounds: the exported functions, the raw copy pass and OpenCV's
// detailEnhance (what a user would run instead for local contrast) on the same image,
// interleaved in rounds so that every figure of a run sees the same machine load.
//
//   lumabrush_bench --side-by-side [--rounds N] [--sizes 1MP,12MP] [--out FILE]
//                   [--no-cold] [--no-opencv] [--storage 16|32] [--cli PATH]
//
// Each round goes over every size and, at each size, takes one sample of every figure
// in this order (the copy pass five):
//   copy_pass          one half-float pass over the image straight on the device
//                      layer (the library's own rounding left out), finished
//   input_ldr          SetInputLDRImage of the size already set, Process, colour GetOutput
//   input_new_size     the same right after an (untimed) 64 x 64 input
//   input_hdr          LoadInputHDR of a run-length Radiance file, Process, GetOutput
//   stroke             one continuing brush point of radius 40, Process, GetOutput
//   first_apply        right after a new input's first rendering and an untimed brush
//                      point, an apply over bands 4-64, Process, GetOutput
//   apply              after an untimed brush point, an apply over bands 4-64, Process,
//                      GetOutput (the point lies on a circle away from the first apply's
//                      mask, so what the edit reads there may still have to be made)
//   apply_same_place   right after it, the same apply again with another strength over
//                      the same mask: a later apply where everything it reads is made
//   detail_enhance_1t  cv::detailEnhance(sigma_s 10, sigma_r 0.15) on one thread
//   detail_enhance     the same on as many threads as llvmpipe has (LP_NUM_THREADS,
//                      otherwise every core)
//   cold_init, cold_input_hdr, warm_input_hdr
//                      a fresh process of this program (--cold-input): InitLibrary,
//                      then its first input_hdr and its second one; the same again
//                      with "_no_shader_cache" without Mesa's on-disk shader cache
//                      (MESA_SHADER_CACHE_DISABLE=true), as in a first run ever
//   whole_run_oiiotool, whole_run_render, whole_run_render_no_shader_cache
//                      with --cli PATH: a whole command-line run, the wall time from
//                      starting the process to its exit: `oiiotool IN -o OUT.png` (the
//                      plain conversion a user would run instead) and `PATH render IN -o
//                      OUT.png` of the same Radiance file, with Mesa's shader cache and
//                      without it; the two renders' files must be byte-identical
// The figures' first samples are taken after one untimed pass over everything but
// the fresh processes, so that warm figures are warm. The JSON file holds every sample; scripts/bench-report
// turns it into median, min, max and n, and into multiples of the copy pass and of
// detailEnhance.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpu_ops.h"
#include "lumabrush.h"
#include "side_by_side.h"
#include "support.h"

extern char** environ;

namespace bench {
namespace {

struct Options {
    int rounds = 5;
    std::vector<Size> sizes = {bench::sizes[0], bench::sizes[1]};
    std::string out;
    bool cold = true;
    bool opencv = true;
    int storage = 16;  // bits of the per-image float arrays (INT_STORAGE_32BIT)
    std::string cli;   // the lumabrush program, for the whole-run figures
};

// Sets the storage of the next input's arrays; false when the library has no choice.
bool setStorage(int bits) {
#ifdef INT_STORAGE_32BIT
    SetIntParam(INT_STORAGE_32BIT, bits == 32 ? 1 : 0);
    return GetIntParam(INT_STORAGE_32BIT) == (bits == 32 ? 1 : 0);
#else
    return bits == 16;
#endif
}

struct Figure {
    std::vector<double> ms;
    double passes = -1.0;  // draws of the first timed sample
};

// figure name -> samples, per size label
using Results = std::map<std::string, std::map<std::string, Figure>>;

std::vector<double> loadAverage() {
    std::vector<double> load;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        double a, b, c;
        if (std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3) load = {a, b, c};
        std::fclose(f);
    }
    return load;
}

// llvmpipe's rasteriser threads: LP_NUM_THREADS when set, otherwise one per core.
int deviceThreads() {
    const char* v = std::getenv("LP_NUM_THREADS");
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (v && *v) {
        const int n = std::atoi(v);
        return n > 0 ? n : 1;
    }
    return cores > 0 ? cores : 1;
}

class Timer {
public:
    explicit Timer(Figure& f) : figure(f), draws(GpuOps::counters().draws), t0(nowNs()) {}
    ~Timer() {
        figure.ms.push_back(double(nowNs() - t0) * 1e-6);
        if (figure.passes < 0) figure.passes = double(GpuOps::counters().draws - draws);
    }

private:
    Figure& figure;
    uint64_t draws;
    int64_t t0;
};

// What one size needs across rounds: its images, the output block, the brush circle.
struct Subject {
    Size size;
    std::vector<uint8_t> pixels;
    std::string hdrPath;
    std::vector<uint8_t> out;
    cv::Mat bgr;
    float angle = 0.0f;
    int strength = 0;

    explicit Subject(const Size& s)
        : size(s), pixels(ldrImage(s.width, s.height)), hdrPath(rgbeFile(s.width, s.height)),
          out(size_t(s.width) * s.height * 4), bgr(s.height, s.width, CV_8UC3) {
        for (int j = 0; j < s.height; ++j)
            for (int i = 0; i < s.width; ++i) {
                const uint8_t* p = &pixels[(size_t(j) * s.width + i) * 4];
                bgr.at<cv::Vec3b>(j, i) = cv::Vec3b(p[2], p[1], p[0]);
            }
    }
    void render() {
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
    }
    void setInput() { SetInputLDRImage(FORMAT_LDR_INPUT, size.width, size.height, pixels.data()); }
    // The next point of a circle about the centre, 5 pixels on from the last one.
    void strokePoint() {
        const float cx = size.width * 0.5f, cy = size.height * 0.5f, r = std::fmin(cx, cy) * 0.6f;
        angle += 5.0f / r;
        BrushAddToMask(BRUSH_PAINT, cx + r * std::cos(angle), cy + r * std::sin(angle), 40, 0.5f, 1.0f);
    }
};

// Runs argv[0] with these arguments in a fresh process, its output streams to
// /dev/null, without Mesa's on-disk shader cache when shaderCache is false (every
// program compiled from its source, as in a first run on a machine). Returns the wall
// milliseconds from the start to the exit, or a negative value when it failed.
double runProcess(std::vector<std::string> args, bool shaderCache) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MESA_SHADER_CACHE_DISABLE=", 26) != 0) env.push_back(*e);
    if (!shaderCache) env.push_back("MESA_SHADER_CACHE_DISABLE=true");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int64_t t0 = nowNs();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ok = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double ms = double(nowNs() - t0) * 1e-6;
    return ok ? ms : -1.0;
}

// A fresh process of this program measuring its own cold start; false when it failed.
bool coldSample(const Subject& s, Results& results, bool shaderCache, int storage) {
    char tmpl[] = "/tmp/lumabrush-bench-cold-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    close(fd);
    // This very program, even when its file has been rebuilt meanwhile.
    bool ok = runProcess({"/proc/self/exe", "--cold-input", s.hdrPath, std::to_string(s.size.width),
                          std::to_string(s.size.height), tmpl, std::to_string(storage)},
                         shaderCache) >= 0;
    double init = 0, first = 0, second = 0;
    if (ok) {
        FILE* f = std::fopen(tmpl, "r");
        ok = f && std::fscanf(f, "%lf %lf %lf", &init, &first, &second) == 3;
        if (f) std::fclose(f);
    }
    std::remove(tmpl);
    if (!ok) return false;
    const std::string label = s.size.label, suffix = shaderCache ? "" : "_no_shader_cache";
    results["cold_init" + suffix][label].ms.push_back(init);
    results["cold_input_hdr" + suffix][label].ms.push_back(first);
    results["warm_input_hdr" + suffix][label].ms.push_back(second);
    return true;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One whole command-line run of each kind on the size's Radiance file; false when one
// failed or the two renders wrote different files.
bool wholeRunSample(const Subject& s, Results& results, const Options& o) {
    const std::string at = s.size.label;
    const std::string stem = "/tmp/lumabrush-bench-run-" + std::to_string(getpid()) + "-" + at;
    const std::string converted = stem + "-oiiotool.png", cached = stem + "-render.png",
                      uncached = stem + "-render-no-cache.png";
    const std::string precision = std::to_string(o.storage);
    const double a = runProcess({"oiiotool", s.hdrPath, "-o", converted}, true);
    const double b = runProcess({o.cli, "render", s.hdrPath, "-o", cached, "--precision", precision}, true);
    const double c = runProcess({o.cli, "render", s.hdrPath, "-o", uncached, "--precision", precision}, false);
    const bool same = b >= 0 && c >= 0 && fileBytes(cached) == fileBytes(uncached);
    for (const std::string& f : {converted, cached, uncached}) std::remove(f.c_str());
    if (a < 0 || !same) {
        std::fprintf(stderr, "side-by-side: a whole run failed at %s (oiiotool %.0f ms, render %.0f, %.0f ms%s)\n",
                     at.c_str(), a, b, c, same ? "" : ", the renders differ");
        return false;
    }
    results["whole_run_oiiotool"][at].ms.push_back(a);
    results["whole_run_render"][at].ms.push_back(b);
    results["whole_run_render_no_shader_cache"][at].ms.push_back(c);
    return true;
}

// One sample of every figure at one size.
bool round(Subject& s, Results& r, const Options& o) {
    const std::string at = s.size.label;
    const int w = s.size.width, h = s.size.height;
    static const std::vector<uint8_t> small = ldrImage(64, 64);

    for (double ms : copyPassSamples(w, h, 5)) r["copy_pass"][at].ms.push_back(ms);
    r["copy_pass"][at].passes = 1;

    s.setInput();  // the size may have changed since the last round: untimed
    s.render();
    {
        Timer t(r["input_ldr"][at]);
        s.setInput();
        s.render();
    }
    SetInputLDRImage(FORMAT_LDR_INPUT, 64, 64, small.data());
    GpuOps::finish();
    {
        Timer t(r["input_new_size"][at]);
        s.setInput();
        s.render();
    }
    {
        Timer t(r["input_hdr"][at]);
        if (LoadInputHDR(s.hdrPath.c_str()) != 1) return false;
        s.render();
    }
    s.setInput();
    freshEdit();
    s.strokePoint();  // the first point of a stroke draws the whole mask: untimed
    s.render();
    {
        Timer t(r["stroke"][at]);
        s.strokePoint();
        s.render();
    }
    // The first apply of a new input: what it needs of the decomposition is made here.
    s.setInput();
    s.render();
    freshEdit();
    BrushAddToMask(BRUSH_PAINT, w * 0.5f, h * 0.5f, 200, 0.5f, 1.0f);
    Process(0.0f);
    GpuOps::finish();
    {
        Timer t(r["first_apply"][at]);
        BrushApplyMask(APPLY_INCREASE);
        s.render();
    }
    freshEdit();
    BrushAddToMask(BRUSH_PAINT, w * 0.5f, h * 0.5f, 200, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    s.strokePoint();
    Process(0.0f);
    // A changed strength each time, so that no apply is skipped as a repeat.
    SetFloatParam(FLOAT_BRUSH_STRENGTH, (s.strength++ & 1) ? 1.0f : 1.25f);
    GpuOps::finish();
    {
        Timer t(r["apply"][at]);
        BrushApplyMask(APPLY_INCREASE);
        s.render();
    }
    SetFloatParam(FLOAT_BRUSH_STRENGTH, (s.strength++ & 1) ? 1.0f : 1.25f);
    Process(0.0f);
    GpuOps::finish();
    {
        Timer t(r["apply_same_place"][at]);
        BrushApplyMask(APPLY_INCREASE);
        s.render();
    }
    freshEdit();
    if (o.opencv) {
        cv::Mat result;
        cv::setNumThreads(1);
        {
            Timer t(r["detail_enhance_1t"][at]);
            cv::detailEnhance(s.bgr, result, 10.0f, 0.15f);
        }
        cv::setNumThreads(deviceThreads());
        {
            Timer t(r["detail_enhance"][at]);
            cv::detailEnhance(s.bgr, result, 10.0f, 0.15f);
        }
        r["detail_enhance_1t"][at].passes = r["detail_enhance"][at].passes = 0;
    }
    if (o.cold && !(coldSample(s, r, true, o.storage) && coldSample(s, r, false, o.storage))) {
        std::fprintf(stderr, "side-by-side: the cold-start process failed at %s\n", at.c_str());
        return false;
    }
    return o.cli.empty() || wholeRunSample(s, r, o);
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--side-by-side") continue;
        if (a == "--rounds" && hasValue) {
            o.rounds = std::atoi(argv[++i]);
            if (o.rounds < 1) return false;
        } else if (a == "--sizes" && hasValue) {
            o.sizes.clear();
            const std::string list = std::string(",") + argv[++i] + ",";
            for (const Size& s : bench::sizes)
                if (list.find(std::string(",") + s.label + ",") != std::string::npos) o.sizes.push_back(s);
            if (o.sizes.empty()) return false;
        } else if (a == "--out" && hasValue) {
            o.out = argv[++i];
        } else if (a == "--storage" && hasValue) {
            o.storage = std::atoi(argv[++i]);
            if (o.storage != 16 && o.storage != 32) return false;
        } else if (a == "--cli" && hasValue) {
            o.cli = argv[++i];
        } else if (a == "--no-cold") {
            o.cold = false;
        } else if (a == "--no-opencv") {
            o.opencv = false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int coldInput(int argc, char** argv) {
    if (argc != 7) return 2;
    const char* path = argv[2];
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    const int64_t t0 = nowNs();
    if (InitLibrary() != 1 || !setStorage(std::atoi(argv[6]))) return 1;
    const int64_t t1 = nowNs();
    double ms[2];
    for (double& m : ms) {
        const int64_t a = nowNs();
        if (LoadInputHDR(path) != 1) return 1;
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        m = double(nowNs() - a) * 1e-6;
    }
    FILE* f = std::fopen(argv[5], "w");
    if (!f) return 1;
    std::fprintf(f, "%.3f %.3f %.3f\n", double(t1 - t0) * 1e-6, ms[0], ms[1]);
    return std::fclose(f) == 0 ? 0 : 1;
}

int sideBySide(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: lumabrush_bench --side-by-side [--rounds N] [--sizes 1MP,12MP] [--out FILE] "
                     "[--no-cold] [--no-opencv] [--storage 16|32] [--cli PATH]\n");
        return 2;
    }
    if (InitLibrary() != 1) {
        std::fprintf(stderr, "side-by-side: no OpenGL device\n");
        return 1;
    }
    if (!setStorage(o.storage)) {
        std::fprintf(stderr, "side-by-side: this library has no %d-bit storage\n", o.storage);
        return 1;
    }
    const char* lp = std::getenv("LP_NUM_THREADS");
    nlohmann::json run;
    run["renderer"] = GpuOps::rendererName();
    run["cores"] = std::thread::hardware_concurrency();
    run["lp_num_threads"] = lp && *lp ? lp : "unset";
    run["device_threads"] = deviceThreads();
    run["rounds"] = o.rounds;
    run["storage_bits"] = o.storage;
    run["load_start"] = loadAverage();

    std::vector<Subject> subjects;
    for (const Size& s : o.sizes) subjects.emplace_back(s);
    // One untimed pass over everything but the fresh processes: programs built (and in
    // Mesa's on-disk shader cache, as for a user who ran the program before), files
    // written, caches warm.
    Results warmup, results;
    Options first = o;
    first.cold = false;
    for (Subject& s : subjects)
        if (!round(s, warmup, first)) return 1;
    std::vector<std::vector<double>> loads;
    for (int k = 0; k < o.rounds; ++k) {
        loads.push_back(loadAverage());
        for (Subject& s : subjects)
            if (!round(s, results, o)) return 1;
    }
    run["load_end"] = loadAverage();
    run["load_rounds"] = loads;
    nlohmann::json figures = nlohmann::json::array();
    for (const auto& [name, bySize] : results)
        for (const auto& [size, f] : bySize) {
            nlohmann::json j = {{"figure", name}, {"size", size}, {"ms", f.ms}};
            if (f.passes >= 0) j["passes"] = f.passes;
            figures.push_back(j);
            std::printf("%-18s %-5s median %9.2f ms  min %9.2f  max %9.2f  n %zu\n", name.c_str(), size.c_str(),
                        median(f.ms), *std::min_element(f.ms.begin(), f.ms.end()),
                        *std::max_element(f.ms.begin(), f.ms.end()), f.ms.size());
        }
    run["figures"] = figures;
    if (!o.out.empty()) {
        std::ofstream file(o.out);
        file << run.dump(1) << "\n";
        if (!file) {
            std::fprintf(stderr, "side-by-side: cannot write %s\n", o.out.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace bench
