// Contrast-compression reconstruction: one band added to the running sums of the
// current and the original average log luminance, its contrast adjusted to how much
// brighter the original surroundings were than the current ones.
//
// Per pixel, with g the band, cc and oc its current and committed scale, ca and oa
// the current and original averages so far, k the compression (0 to 1):
//   r  = 10^clamp(oa - ca, -8, 8)
//   og = g * oc                      the band's contrast in the committed state
//   w  = 10^|og| - 1                 that contrast as a Weber fraction
//   ng = (1 - k) * g * cc + k * sign(og) * log10(w * (cc / oc) * r + 1)
// outputs: ca + ng, oa + og, and the effective scale ng / g (cc where |g| < 1e-5).
//
// log10(w * q + 1) is evaluated from x = log10(w) + log10(q) as log10(10^x + 1), and
// as x itself once x exceeds 30 (the 1 no longer counts in float), so that large
// contrasts or scale ratios never overflow; log10(w) is |og| once |og| exceeds 30.
// With k = 0 the compressed term is not evaluated into the sum at all, so the result
// is exactly the plain g * cc. Every output is held within the half-float range.
#pragma once

namespace glsl {

const char* const compressionShader = R"glsl(
uniform sampler2DRect currentAvgLum;
uniform sampler2DRect originalAvgLum;
uniform sampler2DRect contrast;
uniform sampler2DRect currentContrastScale;
uniform sampler2DRect originalContrastScale;
uniform float contrastCompression;

const float halfMax = 65504.0;

float log10(float x)
{
    return log2(x) / log2(10.0);
}

// log10(10^x + 1), finite for every finite x.
float log10OnePlusExp10(float x)
{
    return x > 30.0 ? x : log10(pow(10.0, x) + 1.0);
}

void main()
{
    vec2 at = gl_TexCoord[0].xy;
    float ca = texture2DRect(currentAvgLum, at).r;
    float oa = texture2DRect(originalAvgLum, at).r;
    float g = texture2DRect(contrast, at).r;
    float cc = texture2DRect(currentContrastScale, at).r;
    float oc = texture2DRect(originalContrastScale, at).r;
    float k = clamp(contrastCompression, 0.0, 1.0);

    float r = pow(10.0, clamp(oa - ca, -8.0, 8.0));
    float og = g * oc;
    float ag = abs(og);
    float ng = (1.0 - k) * (g * cc);
    if (k > 0.0 && ag > 0.0) {
        float logW = ag > 30.0 ? ag : log10(max(pow(10.0, ag) - 1.0, 1e-30));
        float logQ = log10(max(abs(cc / max(abs(oc), 1e-30)) * r, 1e-30));
        ng += k * sign(og) * log10OnePlusExp10(logW + logQ);
    }
    ng = clamp(ng, -halfMax, halfMax);

    gl_FragData[0] = vec4(clamp(ca + ng, -halfMax, halfMax));
    gl_FragData[1] = vec4(clamp(oa + og, -halfMax, halfMax));
    gl_FragData[2] = vec4(abs(g) < 0.00001 ? cc : clamp(ng / g, -halfMax, halfMax));
}
)glsl";

}  // namespace glsl
