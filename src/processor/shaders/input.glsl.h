// Input programs: the input pixels turned into the log luminance and three colour
// ratios. Output 0 is log10 of the luminance (in the image's storage: the luminance
// itself, Radiance values times stonits, runs far beyond the half-float range, its log
// does not), outputs 1 to 3 are each colour component divided by the luminance (half
// floats; a ratio never exceeds 1 / 0.0722).
//
// The first colour component of the pipeline is byte 0 of an 8-bit input and the
// blue mantissa (byte 2) of a Radiance input; the output writes it back as byte 0.
//
// The programs live in a namespace because the Processor's Shader fields carry the
// same names.
#pragma once

#include <string>

namespace glsl {
namespace input {

// The log luminance and the three ratios of the pipeline's colour p. The luminance is
// held at 1e-6 at least and its log10 taken as log2 times 0.30103 (log10 2 to the six
// digits the program has always used), so that an input gives the same stored values
// as when the luminance was kept as a 32-bit array and its log taken in a pass of its own.
const char* const outputs = R"glsl(
void writeLuminanceAndRatios(vec3 p)
{
    float y = dot(p, vec3(0.2126, 0.7152, 0.0722));
    gl_FragData[0] = vec4(log2(max(y, 1.000000e-06)) * 3.010300e-01);
    gl_FragData[1] = vec4(p.x / y);
    gl_FragData[2] = vec4(p.y / y);
    gl_FragData[3] = vec4(p.z / y);
}
)glsl";

}  // namespace input

// Radiance RGBE bytes: mantissa times 2^(exponent - 128) times stonits. The bytes are
// taken back as whole numbers, so that the exponent gives an exact power of two and
// each component the m / 255 a host decoding computes: the floats of a decoded file
// handed over from memory give the very same luminance. The scale is held at 1e38 so
// that no pixel becomes infinite; the components are raised to at least 1e-6, so the
// luminance is never 0.
inline const char* hdrInputShader() {
    static const std::string text = std::string(input::outputs) + R"glsl(
uniform sampler2DRect compData;
uniform float stonits;

void main()
{
    vec4 t = floor(texture2DRect(compData, gl_TexCoord[0].xy) * 255.0 + 0.5);
    float scale = min(exp2(t.a - 128.0) * stonits, 1e38);
    writeLuminanceAndRatios(max(vec3(t.b, t.g, t.r) / 255.0 * scale, vec3(0.000001)));
}
)glsl";
    return text.c_str();
}

// Floats from memory (R, G, B, 1, every component finite and at least 0), taken as a
// Radiance file's pixels: times stonits, held within [1e-6, 1e38], the first component
// of the pipeline blue.
inline const char* floatInputShader() {
    static const std::string text = std::string(input::outputs) + R"glsl(
uniform sampler2DRect floatData;
uniform float stonits;

void main()
{
    vec4 t = texture2DRect(floatData, gl_TexCoord[0].xy);
    writeLuminanceAndRatios(clamp(vec3(t.b, t.g, t.r) * stonits, vec3(0.000001), vec3(1e38)));
}
)glsl";
    return text.c_str();
}

// 8-bit colour: each component to the power 2.2, at least 1e-5.
inline const char* ldrInputShader() {
    static const std::string text = std::string(input::outputs) + R"glsl(
uniform sampler2DRect imageData;

void main()
{
    vec4 t = texture2DRect(imageData, gl_TexCoord[0].xy);
    writeLuminanceAndRatios(max(pow(t.rgb, vec3(2.2)), vec3(0.00001)));
}
)glsl";
    return text.c_str();
}

}  // namespace glsl
