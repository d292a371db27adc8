// Batched programs: several bands' terms of the plain reconstruction in one pass, and
// one scale program drawn into up to four bands at once. Both compute, term by term
// and output by output, exactly what the one-band programs compute.
//
// A band-sum program adds terms band * (scale - 1) to a partial sum. Between terms it
// rounds the sum as storing it into its output array would (storedInOutput0, which
// the kernel defines for every program: the nearest half for a half-float output,
// the value itself for a 32-bit one), so that its result equals that of one pass per
// term with the sum stored in between; the Processor checks this on the device
// before it relies on it.
#pragma once

#include <string>

namespace glsl {

// Sampler names of term k: the band and its scale; the partial sum of earlier passes.
inline std::string bandName(int k) { return "band" + std::to_string(k); }
inline std::string bandScaleName(int k) { return "bandScale" + std::to_string(k); }
const char* const partialSumName = "partialSum";

// terms products summed in order onto partialSum (fromPartial) or onto nothing: the
// first term alone is the start, as a plain multiply pass would store it.
inline std::string bandSumShader(int terms, bool fromPartial) {
    std::string s;
    if (fromPartial) s += "uniform sampler2DRect " + std::string(partialSumName) + ";\n";
    for (int k = 0; k < terms; ++k)
        s += "uniform sampler2DRect " + bandName(k) + ";\nuniform sampler2DRect " + bandScaleName(k) + ";\n";
    s += "\nvoid main()\n{\n    vec2 p = gl_TexCoord[0].xy;\n";
    for (int k = 0; k < terms; ++k) {
        const std::string product =
            "texture2DRect(" + bandName(k) + ", p).r * (texture2DRect(" + bandScaleName(k) + ", p).r - 1.0)";
        if (k == 0 && !fromPartial)
            s += "    float sum = storedInOutput0(" + product + ");\n";
        else if (k == 0)
            s += "    float sum = storedInOutput0(" + product + " + texture2DRect(" + partialSumName + ", p).r);\n";
        else
            s += "    sum = storedInOutput0(" + product + " + sum);\n";
    }
    s += "    gl_FragData[0].r = sum;\n}\n";
    return s;
}

// Sampler and uniform names of output k of a batched scale program.
inline std::string inputScaleName(int k) { return "inputScale" + std::to_string(k); }
inline std::string scaleFactorName(int k) { return "scaleFactor" + std::to_string(k); }

// The scale-add program (restore: the scale-restore program) for outputs bands at
// once: output k from inputScale<k> (and scaleFactor<k>), each as the one-band program
// computes it.
inline std::string batchedScaleShader(bool restore, int outputs) {
    std::string s = "uniform sampler2DRect brushMask;\n";
    for (int k = 0; k < outputs; ++k) s += "uniform sampler2DRect " + inputScaleName(k) + ";\n";
    if (restore)
        s += "uniform float haloAbsence;\n";
    else
        for (int k = 0; k < outputs; ++k) s += "uniform float " + scaleFactorName(k) + ";\n";
    s += "\nvoid main()\n{\n    float m = texture2DRect(brushMask, gl_TexCoord[0].xy).r;\n";
    for (int k = 0; k < outputs; ++k) {
        const std::string sk = "s" + std::to_string(k);
        s += "    float " + sk + " = texture2DRect(" + inputScaleName(k) + ", gl_TexCoord[0].xy).r;\n";
        if (restore)
            s += "    gl_FragData[" + std::to_string(k) + "] = vec4(clamp(" + sk + " + (haloAbsence - " + sk +
                 ") * m, -65504.0, 65504.0));\n";
        else
            s += "    gl_FragData[" + std::to_string(k) + "] = vec4(clamp(" + scaleFactorName(k) + " * m + " + sk +
                 ", 0.0001, 65504.0));\n";
    }
    s += "}\n";
    return s;
}

}  // namespace glsl
