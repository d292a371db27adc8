// Rounding to the nearest half-float inside the programs, and the program texts that
// apply it to the half-float outputs of a draw.
#include "kernel/store_rounding.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gpu/gpu_ops.h"

// The spacing of halves is 2^-24 below 2^-13 (the subnormals and the first binade)
// and 2^(e - 10) in the binade [2^e, 2^(e+1)) above. A binary search over the
// binades, with constants and products of powers of two only, finds that step for
// a = |v| and its inverse; a times the inverse is then a count of steps (exact: a
// scaling by a power of two), whose floor and remainder are exact too, so the tie
// test and the even choice see the true value. The count times the step is exact
// again (at most 2048 steps of a power of two). No operation rounds, so every
// device that computes in IEEE single precision gives the same half.
const char* const halfNearestGlsl = R"glsl(
float halfNearest(float v)
{
    float a = min(abs(v), 65504.0);
    float bottom = 0.00006103515625;
    float step = 0.000000059604644775390625;
    float inverse = 16777216.0;
    if (a >= bottom * 65536.0) { bottom *= 65536.0; step *= 65536.0; inverse *= 0.0000152587890625; }
    if (a >= bottom * 256.0) { bottom *= 256.0; step *= 256.0; inverse *= 0.00390625; }
    if (a >= bottom * 16.0) { bottom *= 16.0; step *= 16.0; inverse *= 0.0625; }
    if (a >= bottom * 4.0) { bottom *= 4.0; step *= 4.0; inverse *= 0.25; }
    if (a >= bottom * 2.0) { step *= 2.0; inverse *= 0.5; }
    float steps = a * inverse;
    float whole = floor(steps);
    float rest = steps - whole;
    float odd = whole - 2.0 * floor(0.5 * whole);
    if (rest > 0.5 || (rest == 0.5 && odd > 0.5)) whole += 1.0;
    float h = whole * step;
    return v < 0.0 ? -h : h;
}
)glsl";

namespace {

constexpr int Slots = 4;

// Channels rounded for a texture format: those a half-float storage keeps.
int roundedChannels(int format) {
    const GpuOps::TextureFormatFacts& facts = GpuOps::textureFormat(format);
    return facts.halfFloat ? facts.channels : 0;
}

int channelsOfKey(int key, int slot) {
    static const int channels[4] = {0, 1, 2, 4};
    return channels[(key >> (2 * slot)) & 3];
}

// Length of the leading #version and #extension lines (and blank lines among them),
// which must stay in front of everything else.
size_t directivesLength(const char* source) {
    size_t at = 0;
    while (source[at]) {
        size_t start = at;
        while (source[start] == ' ' || source[start] == '\t') ++start;
        size_t end = start;
        while (source[end] && source[end] != '\n') ++end;
        const bool blank = end == start;
        const bool directive = std::strncmp(source + start, "#version", 8) == 0 ||
                               std::strncmp(source + start, "#extension", 10) == 0;
        if (!blank && !directive) break;
        at = source[end] ? end + 1 : end;
    }
    return at;
}

}  // namespace

int storeRoundingKey(const GpuOps::OutputList& outputs) {
    int key = 0;
    for (int k = 0; k < Slots; ++k) {
        const int channels = outputs.slots[k] ? roundedChannels(outputs.slots[k]->format) : 0;
        const int code = channels == 4 ? 3 : channels;
        key |= code << (2 * k);
    }
    return key;
}

std::string withStoreRounding(const char* source, int key) {
    if (!source) return std::string();
    const size_t head = directivesLength(source);
    std::string text(source, head);
    text += halfNearestGlsl;
    for (int k = 0; k < Slots; ++k) {
        const std::string body = channelsOfKey(key, k) ? "halfNearest(v)" : "v";
        text += "float storedInOutput" + std::to_string(k) + "(float v) { return " + body + "; }\n";
    }
    if (key == 0) {
        text += source + head;
        return text;
    }
    // The program's own main runs first; its outputs are then rounded where they go.
    text += "#define main programMain\n";
    text += source + head;
    text += "\n#undef main\nvoid main()\n{\n    programMain();\n";
    const bool fragColor = std::strstr(source, "gl_FragColor") != nullptr;
    static const char* const channelNames[4] = {"r", "g", "b", "a"};
    for (int k = 0; k < Slots; ++k) {
        const std::string out = fragColor && k == 0 ? "gl_FragColor" : "gl_FragData[" + std::to_string(k) + "]";
        for (int c = 0; c < channelsOfKey(key, k); ++c) {
            const std::string channel = out + "." + channelNames[c];
            text += "    " + channel + " = halfNearest(" + channel + ");\n";
        }
    }
    text += "}\n";
    return text;
}

float halfNearestHost(float v) {
    if (std::isnan(v)) return v;
    float a = std::fabs(v);
    if (a > 65504.0f) a = 65504.0f;
    float h;
    if (a < 0.00006103515625f) {
        // Subnormal halves: multiples of 2^-24, ties to even (the default rounding mode).
        h = std::nearbyint(a * 16777216.0f) * 0.000000059604644775390625f;
    } else {
        // Drop the 13 low mantissa bits, rounding to nearest with ties to even; a carry
        // runs on into the exponent.
        uint32_t u;
        std::memcpy(&u, &a, sizeof u);
        u += 0x0FFFu + ((u >> 13) & 1u);
        u &= ~0x1FFFu;
        std::memcpy(&h, &u, sizeof h);
    }
    return v < 0.0f ? -h : h;
}
