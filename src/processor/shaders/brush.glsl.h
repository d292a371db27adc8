// Brush programs: one stroke segment drawn into the mask as a capsule with a soft
// edge. Both read brushMask and write its second buffer.
//
// Per pixel, with p the offset of the pixel centre from the new point (cx, cy) and
// d = (dx, dy) the unit direction back to the previous point (zero for the first
// point of a stroke), q is the offset from the nearest point of the segment of
// length dlength, and f = clamp(iradius2 * (radius2 - |q|^2), 0, 1). iradius2 is at
// most 1e38, which gives a hard edge. Paint raises the mask to intensity * f
// (maximum), erase lowers it to intensity * (1 - f) (minimum).
//
// Both programs are the shared footprint followed by their main(), put together on
// the first call and kept for the life of the process. The functions live in a namespace because the Processor's Shader fields carry the
// same names.
#pragma once

#include <string>

namespace glsl {
namespace brush {

const char* const footprint = R"glsl(
uniform sampler2DRect brushMask;
uniform float cx;
uniform float cy;
uniform float radius2;
uniform float iradius2;
uniform float intensity;
uniform float dx;
uniform float dy;
uniform float dlength;

// 1 in the core, falling linearly in the squared distance to 0 at the radius.
float footprint()
{
    vec2 p = gl_TexCoord[0].xy - vec2(cx, cy);
    vec2 d = vec2(dx, dy);
    vec2 q = p - d * clamp(dot(p, d), 0.0, dlength);
    return clamp(iradius2 * (radius2 - dot(q, q)), 0.0, 1.0);
}
)glsl";

}  // namespace brush

inline const char* brushPaintShader() {
    static const std::string text = std::string(brush::footprint) + R"glsl(
void main()
{
    float m = texture2DRect(brushMask, gl_TexCoord[0].xy).r;
    float v = intensity * footprint();
    gl_FragData[0] = vec4(clamp(max(m, v), -65504.0, 65504.0));
}
)glsl";
    return text.c_str();
}

inline const char* brushEraseShader() {
    static const std::string text = std::string(brush::footprint) + R"glsl(
void main()
{
    float m = texture2DRect(brushMask, gl_TexCoord[0].xy).r;
    float v = intensity * (1.0 - footprint());
    gl_FragData[0] = vec4(clamp(min(m, v), -65504.0, 65504.0));
}
)glsl";
    return text.c_str();
}

}  // namespace glsl
