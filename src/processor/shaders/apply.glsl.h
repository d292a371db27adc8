// Apply programs: the per-pixel edge exponent map and the per-band contrast scales,
// each computed afresh from its committed counterpart and the brush mask. All three
// store into 16-bit float arrays, so every result stays within +-65504.
//
// The constants live in a namespace because the Processor's Shader fields carry the
// same names.
#pragma once

namespace glsl {

// clamp(alphaImage + brushMask * haloScale, alphaMin, alphaMax)
const char* const alphaMapShader = R"glsl(
uniform sampler2DRect brushMask;
uniform sampler2DRect alphaImage;
uniform float haloScale;
uniform float alphaMin;
uniform float alphaMax;

void main()
{
    float m = texture2DRect(brushMask, gl_TexCoord[0].xy).r;
    float a = texture2DRect(alphaImage, gl_TexCoord[0].xy).r;
    float v = clamp(a + m * haloScale, alphaMin, alphaMax);
    gl_FragData[0] = vec4(clamp(v, -65504.0, 65504.0));
}
)glsl";

// scaleFactor * brushMask + inputScale, kept within [0.0001, 65504]
const char* const scaleAddShader = R"glsl(
uniform sampler2DRect brushMask;
uniform sampler2DRect inputScale;
uniform float scaleFactor;

void main()
{
    float m = texture2DRect(brushMask, gl_TexCoord[0].xy).r;
    float s = texture2DRect(inputScale, gl_TexCoord[0].xy).r;
    gl_FragData[0] = vec4(clamp(scaleFactor * m + s, 0.0001, 65504.0));
}
)glsl";

// inputScale blended towards haloAbsence by the mask
const char* const scaleRestoreShader = R"glsl(
uniform sampler2DRect brushMask;
uniform sampler2DRect inputScale;
uniform float haloAbsence;

void main()
{
    float m = texture2DRect(brushMask, gl_TexCoord[0].xy).r;
    float s = texture2DRect(inputScale, gl_TexCoord[0].xy).r;
    gl_FragData[0] = vec4(clamp(s + (haloAbsence - s) * m, -65504.0, 65504.0));
}
)glsl";

}  // namespace glsl
