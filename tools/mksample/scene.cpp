/*
 * Computes a picture by evaluating a pure function of position at each sample. renderScene turns
 * pixels into layout coordinates, scene picks the surface found there, and the surface's function
 * combines a base colour with a luminance through tinted. Texture comes from hashed lattice
 * coordinates instead of a running random generator, so no state is carried and the order of
 * samples does not matter. The window's constants also place its light on the walls and its patch
 * on the floor, so changing them moves all of these together.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mksample {

namespace {

struct Rgb {
    float r, g, b;
};

Rgb operator*(Rgb c, float s) { return {c.r * s, c.g * s, c.b * s}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }

// A colour with the given luminance.
Rgb tinted(Rgb c, float luminance) {
    // Rec. 709 luminance weights. Only the ratios within c matter, since its own brightness is
    // divided out; a black c would divide by zero.
    const float y = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return c * (luminance / y);
}

uint32_t hash(int32_t x, int32_t y, uint32_t seed) {
    // The casts to unsigned make negative coordinates valid and let the products wrap, where
    // signed overflow would be undefined.
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// 24 bits fit a float exactly, so the largest result stays just below 1 instead of rounding up to
// it.
float random01(int32_t x, int32_t y, uint32_t seed) { return (hash(x, y, seed) & 0xffffff) / float(0x1000000); }

// The slope is 0 at t = 0 and t = 1, which hides the cell borders when noise is interpolated with
// it.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise in [0, 1) with cells of size 1.
float valueNoise(float x, float y, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const float tx = smooth(x - fx), ty = smooth(y - fy);
    const float a = random01(ix, iy, seed), b = random01(ix + 1, iy, seed);
    const float c = random01(ix, iy + 1, seed), d = random01(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float fbm(float x, float y, int octaves, uint32_t seed) {
    float sum = 0.0f, amplitude = 0.5f, norm = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * valueNoise(x, y, seed + i);
        // Dividing by the summed amplitudes keeps the result in the range of a single octave:
        // three octaves add up to 0.875. At least one octave is needed, or this becomes 0 / 0.
        norm += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

bool inside(float x, float y, float x0, float y0, float x1, float y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

// Layout, in units of the image height: x runs 0 to width/height, y 0 (top) to 1.
constexpr float kWinX0 = 0.78f, kWinX1 = 1.32f, kWinY0 = 0.10f, kWinY1 = 0.56f;
constexpr float kFrame = 0.022f, kBar = 0.014f;
constexpr float kMullionX = 1.05f, kTransomY = 0.30f;
constexpr float kFloorY = 0.68f;
constexpr float kShelfX0 = 0.08f, kShelfX1 = 0.44f, kShelfY0 = 0.16f;

Rgb outside(float x, float y) {
    const float horizon = 0.455f + 0.025f * std::sin(x * 9.0f) + 0.012f * std::sin(x * 23.0f + 1.0f);
    if (y > horizon) {
        // Sunny hills with a texture of trees.
        const float trees = fbm(x * 90.0f, y * 90.0f, 4, 11);
        const float depth = std::clamp((y - horizon) * 12.0f, 0.0f, 1.0f);
        return tinted({0.35f, 0.5f, 0.22f}, (500.0f + 900.0f * trees) * (1.0f - 0.4f * depth));
    }
    // Sky: brighter and whiter towards the horizon, clouds, the sun.
    const float t = std::clamp((horizon - y) / 0.35f, 0.0f, 1.0f);
    Rgb sky = mix(tinted({0.8f, 0.85f, 1.0f}, 6000.0f), tinted({0.35f, 0.5f, 1.0f}, 2500.0f), t);
    const float cloud = fbm(x * 7.0f, y * 14.0f, 6, 5);
    const float cover = std::clamp((cloud - 0.52f) * 5.0f, 0.0f, 1.0f);
    if (cover > 0.0f) {
        // Has the seed and scale of cloud, shifted slightly in y, so the shading follows the same
        // cloud shapes. A shade up to 0.45 gives the full 14000; 0.7 gives 9500.
        const float shade = fbm(x * 7.0f, y * 14.0f + 0.05f, 3, 5);  // darker undersides
        const Rgb cloudColor = tinted({1.0f, 0.97f, 0.92f}, 14000.0f - 9000.0f * std::clamp(shade - 0.45f, 0.0f, 1.0f) * 2.0f);
        sky = mix(sky, cloudColor, cover);
    }
    const float dx = x - 1.18f, dy = y - 0.19f;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d < 0.018f) return tinted({1.0f, 0.95f, 0.85f}, 80000.0f);
    // The glow starts from the disc's edge at 3000 and fades with distance, on top of the sky or
    // cloud already there.
    return sky + tinted({1.0f, 0.9f, 0.7f}, 3000.0f * std::exp(-(d - 0.018f) * 30.0f));
}

// The fraction of the wall light that reaches a point, from the window's direction.
float windowLight(float x, float y) {
    const float dx = x - 0.5f * (kWinX0 + kWinX1), dy = y - 0.5f * (kWinY0 + kWinY1);
    // 1.63 at the window's centre and about 0.62 at a distance of 0.22; the constant 0.03 keeps
    // far corners from going black.
    return 0.03f + 1.6f * std::exp(-std::sqrt(dx * dx + dy * dy) / 0.22f);
}

Rgb bookcase(float x, float y) {
    const Rgb wood{0.45f, 0.28f, 0.15f};
    const float light = windowLight(x, y) * 0.12f;  // deep in shadow
    const float shelfHeight = (kFloorY - kShelfY0) / 4.0f;
    // Counts shelves from the top, each 0.13 high: y = 0.40 gives about 1.85, which is shelf 1 at
    // 0.85 of its height. The first 0.08 of each shelf is the board.
    const float local = (y - kShelfY0) / shelfHeight;
    const int shelf = static_cast<int>(local);
    const float inShelf = local - shelf;
    const bool side = x < kShelfX0 + 0.015f || x > kShelfX1 - 0.015f;
    if (side || inShelf < 0.08f) return tinted(wood, light * (0.8f + 0.4f * fbm(x * 200.0f, y * 20.0f, 3, 21)));
    // Books: spines of varying width, height and colour, with fine lettering-like marks.
    const float spineWidth = 0.012f;
    // About 30 spines fit across the case, so a step of 37 a shelf gives no two shelves the same
    // spine number. Being whole, it leaves the fraction used for across unchanged.
    const int spine = static_cast<int>((x - kShelfX0) / spineWidth + 37 * shelf);
    const float jitter = random01(spine, shelf, 31);
    // Measured downwards from the shelf's top, so a larger jitter means a shorter book; the same
    // value also makes that book brighter.
    const float top = 0.08f + 0.35f * jitter;
    if (inShelf < top) return tinted(wood, light * 0.25f);  // the dark back of the shelf
    const Rgb colors[4] = {{0.6f, 0.15f, 0.1f}, {0.15f, 0.3f, 0.55f}, {0.2f, 0.45f, 0.2f}, {0.7f, 0.6f, 0.35f}};
    const Rgb c = colors[hash(spine, shelf, 41) % 4];
    const float across = std::fmod((x - kShelfX0) / spineWidth, 1.0f);
    const float edge = across < 0.1f || across > 0.92f ? 0.4f : 1.0f;
    const float marks = random01(static_cast<int>(x * 1200.0f), static_cast<int>(y * 900.0f), 51) > 0.8f ? 1.6f : 1.0f;
    return tinted(c, light * (0.6f + 0.8f * jitter) * edge * marks);
}

Rgb wall(float x, float y) {
    const float plaster = 0.85f + 0.2f * fbm(x * 300.0f, y * 300.0f, 3, 61) + 0.05f * fbm(x * 20.0f, y * 20.0f, 2, 62);
    const float stripe = std::fmod(x * 25.0f, 1.0f) < 0.5f ? 1.0f : 0.93f;  // faint wallpaper stripes
    return tinted({0.85f, 0.75f, 0.6f}, 0.9f * windowLight(x, y) * plaster * stripe);
}

// The window's light on the floor: the window shape sheared by the sun's angle,
// with the bars' shadows. Returns 0 outside, 1 inside.
float sunPatch(float x, float y) {
    // t runs from 0 where floor meets wall to 1 at the image's bottom, and 1 - t turns the window
    // upside down, its lower edge nearest the wall. At y = 0.84, t is 0.5, py is 0.33 and px is x
    // + 0.275.
    const float t = (y - kFloorY) / (1.0f - kFloorY);
    const float py = kWinY0 + (kWinY1 - kWinY0) * (1.0f - t);  // window height mapped onto the floor
    const float px = x + 0.55f * t;                            // shear
    if (!inside(px, py, kWinX0 + kFrame, kWinY0 + kFrame, kWinX1 - kFrame, kWinY1 - kFrame)) return 0.0f;
    if (std::fabs(px - kMullionX) < kBar * 0.5f || std::fabs(py - kTransomY) < kBar * 0.5f) return 0.0f;
    return 1.0f;
}

Rgb floorAt(float x, float y) {
    const float plankHeight = 0.028f;
    const float local = (y - kFloorY) / plankHeight;
    const int plank = static_cast<int>(local);
    // Shifts grain and joints by a different amount on each plank, so that they do not line up
    // from one plank to the next.
    const float offset = random01(plank, 0, 71) * 3.0f;
    // The much higher frequency in y stretches the noise into streaks along the plank.
    const float grain = 0.7f + 0.5f * fbm((x + offset) * 8.0f, y * 260.0f, 4, 72 + plank % 5);
    const float seam = local - plank < 0.06f ? 0.35f : 1.0f;
    const float joint = std::fmod(x + offset, 0.5f) < 0.004f ? 0.4f : 1.0f;
    // The window's distance is taken from a height halfway up to its lower edge, which softens the
    // falloff across the floor. The other terms stay below 0.5, so the 70 of the sun patch gives
    // its sharp contrast.
    const float light = 0.05f + 0.25f * windowLight(x, 0.5f * (y + kWinY1)) + 70.0f * sunPatch(x, y);
    return tinted({0.75f, 0.5f, 0.3f}, light * grain * seam * joint);
}

Rgb scene(float x, float y) {
    // The regions do not overlap, as the window ends above the floor and the bookcase stops at it;
    // whatever is left is wall.
    if (inside(x, y, kWinX0, kWinY0, kWinX1, kWinY1)) {
        const bool frame = !inside(x, y, kWinX0 + kFrame, kWinY0 + kFrame, kWinX1 - kFrame, kWinY1 - kFrame) ||
                           std::fabs(x - kMullionX) < kBar * 0.5f || std::fabs(y - kTransomY) < kBar * 0.5f;
        if (frame) return tinted({0.9f, 0.9f, 0.88f}, 0.6f + 0.3f * fbm(x * 150.0f, y * 150.0f, 2, 81));
        return outside(x, y);
    }
    if (y >= kFloorY) return floorAt(x, y);
    if (inside(x, y, kShelfX0, kShelfY0, kShelfX1, kFloorY)) return bookcase(x, y);
    return wall(x, y);
}

}  // namespace

std::vector<float> renderScene(int width, int height) {
    std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
    // Each pixel is the mean of 2 x 2 samples, so edges are sharp but not jagged.
    const float unit = 1.0f / static_cast<float>(height);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            Rgb sum{0, 0, 0};
            for (int s = 0; s < 4; ++s) {
                // The low bit of s picks the column and the high bit the row, at 0.25 and 0.75 of
                // the pixel: s = 2 samples the left column of the lower row.
                const float x = (i + 0.25f + 0.5f * (s & 1)) * unit;
                const float y = (j + 0.25f + 0.5f * (s >> 1)) * unit;
                sum = sum + scene(x, y);
            }
            float* p = &rgb[(static_cast<size_t>(j) * width + i) * 3];
            p[0] = sum.r * 0.25f;
            p[1] = sum.g * 0.25f;
            p[2] = sum.b * 0.25f;
        }
    }
    return rgb;
}

}  // namespace mksample
