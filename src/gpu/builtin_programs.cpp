// The seven built-in programs: fill, copy and the reduction passes. Each writes the
// red channel only. A reduction pass combines the 2 x 2 source block under its output
// pixel (gl_TexCoord[0] is the pixel's own position, as in every other draw, so that
// all of them share one vertex set-up and the driver builds that once); texels beyond
// the valid source size (sourceSize) are masked out, so neither the clamped repeats at
// an odd edge nor stale values left in a larger scratch texture reach a result.
#include <GL/glew.h>

#include <string>

#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"

namespace GpuOps {
namespace detail {
namespace {

const char* const fillSource = R"glsl(
uniform float value;
void main()
{
    gl_FragColor.r = value;
}
)glsl";

const char* const copySource = R"glsl(
uniform sampler2DRect array0;
void main()
{
    gl_FragColor.r = texture2DRect(array0, gl_TexCoord[0].st).r;
}
)glsl";

// The sums read the whole 2 x 2 block and weigh it by the mask of the texels inside
// the valid size (the first always is).
const char* const maskedBlockSource = R"glsl(
uniform sampler2DRect array0;
uniform vec2 sourceSize;
// The centre of the block's first source texel: output pixel (i, j) reads 2i..2i+1 x 2j..2j+1.
vec2 blockCentre() { return floor(gl_TexCoord[0].xy) * 2.0 + 0.5; }
vec4 block(sampler2DRect a) {
    vec2 c = blockCentre();
    return vec4(texture2DRect(a, c).r, texture2DRect(a, c + vec2(1.0, 0.0)).r,
                texture2DRect(a, c + vec2(0.0, 1.0)).r, texture2DRect(a, c + vec2(1.0, 1.0)).r);
}
vec4 insideMask() {
    vec2 m = step(blockCentre() + 1.0, sourceSize);
    return vec4(1.0, m.x, m.y, m.x * m.y);
}
)glsl";

const std::string sumSource = maskedBlockSource + std::string(R"glsl(
void main()
{
    gl_FragColor.r = dot(block(array0), insideMask());
}
)glsl");

const std::string sumSquaresSource = maskedBlockSource + std::string(R"glsl(
void main()
{
    vec4 t = block(array0) * insideMask();
    gl_FragColor.r = dot(t, t);
}
)glsl");

const std::string logSumSource = maskedBlockSource + std::string(R"glsl(
void main()
{
    gl_FragColor.r = dot(log2(block(array0) + vec4(1e-5)), insideMask());
}
)glsl");

const std::string dotSource = maskedBlockSource + std::string(R"glsl(
uniform sampler2DRect array1;
void main()
{
    gl_FragColor.r = dot(block(array0) * insideMask(), block(array1));
}
)glsl");

// Minimum and maximum are one program, so that the driver builds its code once for
// both: the largest of the block's values times direction (1), or of their negations
// (-1), negated back: min(a, b) = -max(-a, -b), exactly, negation being exact. Any
// grouping gives their exact value, so a pass takes a 4 x 4 block (reductions.cpp): a
// sample beyond the valid size reads the valid texel nearest to it instead, a value the
// block holds anyway.
const char* const extremumSource = R"glsl(
uniform sampler2DRect array0;
uniform vec2 sourceSize;
uniform float direction;
void main()
{
    vec2 c = floor(gl_TexCoord[0].xy) * 4.0 + 0.5;
    vec2 last = sourceSize - 0.5;
    float d = direction;
    float m = d * texture2DRect(array0, c).r;
    for (float j = 0.0; j < 4.0; j += 1.0)
        for (float i = 0.0; i < 4.0; i += 1.0)
            m = max(m, d * texture2DRect(array0, min(c + vec2(i, j), last)).r);
    gl_FragColor.r = d * m;
}
)glsl";

}  // namespace

const char* const defaultBuiltinSources[BuiltinCount] = {
    fillSource,        sumSource.c_str(), sumSquaresSource.c_str(), logSumSource.c_str(),
    dotSource.c_str(), extremumSource,    copySource,
};

const char* const* builtinSources = defaultBuiltinSources;

bool buildBuiltinPrograms() {
    // Built in index order: fill, sum, sum of squares, log-sum, dot, extremum, copy.
    for (int i = 0; i < BuiltinCount; ++i) {
        GpuProgram* program = createProgram(builtinSources[i]);
        if (!program) {
            for (int k = 0; k < i; ++k) {
                deleteProgram(device.builtins[k]);
                device.builtins[k] = nullptr;
            }
            glUseProgram(0);
            return false;
        }
        device.builtins[i] = program;
        // Made active directly: the tracked current program stays as it was.
        glUseProgram(program->program);
        BuiltinLocations& loc = device.locations[i];
        if (i == BuiltinFill) {
            loc.value = glGetUniformLocation(program->program, "value");
        } else {
            loc.array0 = glGetUniformLocation(program->program, "array0");
        }
        if (i == BuiltinDot) loc.array1 = glGetUniformLocation(program->program, "array1");
        if (i != BuiltinFill && i != BuiltinCopy)
            loc.sourceSize = glGetUniformLocation(program->program, "sourceSize");
        if (i == BuiltinExtremum) loc.direction = glGetUniformLocation(program->program, "direction");
    }
    return true;
}

}  // namespace detail

void useFillProgram() {
    if (detail::device.initialised) useProgram(detail::device.builtins[detail::BuiltinFill]);
}

void useCopyProgram() {
    if (detail::device.initialised) useProgram(detail::device.builtins[detail::BuiltinCopy]);
}

}  // namespace GpuOps
