// Input programs: the input pixels turned into linear luminance and three colour
// ratios. Output 0 is the luminance (a 32-bit float array: Radiance values times
// stonits run far beyond the half-float range), outputs 1 to 3 are each colour
// component divided by it (half floats; a ratio never exceeds 1 / 0.0722).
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

// Luminance and the three ratios of the pipeline's colour p.
const char* const outputs = R"glsl(
void writeLuminanceAndRatios(vec3 p)
{
    float y = dot(p, vec3(0.2126, 0.7152, 0.0722));
    gl_FragData[0] = vec4(y);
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
