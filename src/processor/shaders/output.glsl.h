// Output programs: the edited log luminance mapped to display values, with or
// without the input's colour ratios, optionally with the brush mask drawn as an
// outline or as a green overlay. They write an 8-bit array or, for the float
// renderings, a float one; alpha is always 1. Last, the scene-referred output.
//
// Display mapping: D(v) = 10^((v - lumMin) * lumScale - 2.3), so the range that
// lumMin and lumScale describe is shown from 10^-2.3 (about 0.005) to 1. The
// exponent is held within [-30, 30], which keeps every value finite; anything
// outside that is black or white on 8 bits anyway. Colour ratios are raised to the
// saturation from at least 1e-30 (pow(0, 0) is undefined). Values are clamped to
// [0, 1] before the display gamma of 2.2.
//
// Outline: a pixel is on the outline when its mask and the mask of its right-hand
// or next-row neighbour lie on different sides of 0.1 (reads past the edge repeat
// the edge pixel).
//
// Each program is its main() after the shared pieces it uses, put together on the
// first call and kept for the life of the process.
// The functions live in a namespace because the Processor's Shader fields carry the
// same names.
#pragma once

#include <string>

namespace glsl {
namespace output {

const char* const display = R"glsl(
uniform sampler2DRect luminance;
uniform float lumMin;
uniform float lumScale;

float display(vec2 at)
{
    float v = texture2DRect(luminance, at).r;
    return pow(10.0, clamp((v - lumMin) * lumScale - 2.3, -30.0, 30.0));
}

vec3 gamma(vec3 c)
{
    return pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2));
}
)glsl";

const char* const colour = R"glsl(
uniform sampler2DRect rc;
uniform sampler2DRect gc;
uniform sampler2DRect bc;
uniform float saturation;

vec3 colour(vec2 at)
{
    vec3 ratio = vec3(texture2DRect(rc, at).r, texture2DRect(gc, at).r, texture2DRect(bc, at).r);
    return gamma(pow(max(ratio, vec3(1e-30)), vec3(saturation)) * display(at));
}
)glsl";

const char* const outline = R"glsl(
uniform sampler2DRect brushMask;

bool onOutline(vec2 at)
{
    bool inside = texture2DRect(brushMask, at).r > 0.1;
    bool right = texture2DRect(brushMask, at + vec2(1.0, 0.0)).r > 0.1;
    bool above = texture2DRect(brushMask, at + vec2(0.0, 1.0)).r > 0.1;
    return inside != right || inside != above;
}
)glsl";

const char* const mask = R"glsl(
uniform sampler2DRect brushMask;
)glsl";

}  // namespace output

inline const char* colorOutputShader() {
    static const std::string text = std::string(output::display) + output::colour + R"glsl(
void main()
{
    gl_FragData[0] = vec4(colour(gl_TexCoord[0].xy), 1.0);
}
)glsl";
    return text.c_str();
}

inline const char* grayOutputShader() {
    static const std::string text = std::string(output::display) + R"glsl(
void main()
{
    gl_FragData[0] = vec4(gamma(vec3(display(gl_TexCoord[0].xy))), 1.0);
}
)glsl";
    return text.c_str();
}

// On the outline each channel x becomes (0.5 - x) * 4 + 0.5: dark over bright,
// bright over dark.
inline const char* colorOutlineShader() {
    static const std::string text = std::string(output::display) + output::colour + output::outline + R"glsl(
void main()
{
    vec2 at = gl_TexCoord[0].xy;
    vec3 c = colour(at);
    if (onOutline(at))
        c = (vec3(0.5) - c) * 4.0 + vec3(0.5);
    gl_FragData[0] = vec4(c, 1.0);
}
)glsl";
    return text.c_str();
}

// On the outline the pixel turns green, its brightness running against the image's.
inline const char* grayOutlineShader() {
    static const std::string text = std::string(output::display) + output::outline + R"glsl(
void main()
{
    vec2 at = gl_TexCoord[0].xy;
    vec3 c = gamma(vec3(display(at)));
    if (onOutline(at))
        c = vec3(0.0, (0.5 - c.g) * 4.0 + 0.5, 0.0);
    gl_FragData[0] = vec4(c, 1.0);
}
)glsl";
    return text.c_str();
}

// The image in grey, darkened and turned green where the mask is painted.
inline const char* maskViewShader() {
    static const std::string text = std::string(output::display) + output::mask + R"glsl(
void main()
{
    vec2 at = gl_TexCoord[0].xy;
    float m = clamp(texture2DRect(brushMask, at).r, 0.0, 1.0);
    float k = clamp(display(at), 0.0, 1.0) * (1.0 - m);
    gl_FragData[0] = vec4(gamma(vec3(k, k + m, k)), 1.0);
}
)glsl";
    return text.c_str();
}

// The edited scene-referred image: the input's own colour (sceneColour, one version for
// each kind of input) times the ratio of the edited to the original linear luminance,
// 10^((edited - original) * sceneLogScale) with both normalised log luminances; the
// exponent is held within +-38. No display mapping, no overlay; alpha 1.
namespace output {

const char* const scene = R"glsl(
uniform sampler2DRect sceneInput;
uniform sampler2DRect luminance;
uniform sampler2DRect originalLuminance;
uniform float sceneLogScale;

void main()
{
    vec2 at = gl_TexCoord[0].xy;
    float change = texture2DRect(luminance, at).r - texture2DRect(originalLuminance, at).r;
    float ratio = pow(10.0, clamp(change * sceneLogScale, -38.0, 38.0));
    gl_FragData[0] = vec4(sceneColour(texture2DRect(sceneInput, at)) * ratio, 1.0);
}
)glsl";

// Radiance RGBE bytes as the file stores them, red first: mantissa / 255 times
// 2^(exponent - 128); an exponent byte of 0 is black.
const char* const radianceColour = R"glsl(
vec3 sceneColour(vec4 t)
{
    return t.a > 0.0 ? t.rgb * exp2(255.0 * t.a - 128.0) : vec3(0.0);
}
)glsl";

// The floats as the host gave them (after the rule for components that are not finite
// or below zero).
const char* const floatColour = R"glsl(
vec3 sceneColour(vec4 t)
{
    return t.rgb;
}
)glsl";

// 8-bit colour made linear as the input program does, without its lower bound.
const char* const ldrColour = R"glsl(
vec3 sceneColour(vec4 t)
{
    return pow(t.rgb, vec3(2.2));
}
)glsl";

}  // namespace output

inline const char* radianceSceneShader() {
    static const std::string text = std::string(output::radianceColour) + output::scene;
    return text.c_str();
}

inline const char* floatSceneShader() {
    static const std::string text = std::string(output::floatColour) + output::scene;
    return text.c_str();
}

inline const char* ldrSceneShader() {
    static const std::string text = std::string(output::ldrColour) + output::scene;
    return text.c_str();
}

}  // namespace glsl
