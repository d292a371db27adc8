// GLSL of the red-black lattice: element addressing, inside masks, the edge-stopping
// weight programs and the two exponent-map halving programs.
//
// Every program computes the output element (i, j) whose centre (i + 0.5, j + 0.5)
// arrives as gl_TexCoord[0], and reads whole elements at their centres. A read
// outside an array returns its nearest edge element (the textures clamp to the edge).
// Every value stored stays within the half-float range.
//
// A program's text is latticeGlsl, then weightsGlsl, a neighbour-fetch shape and an
// edge function (weight programs), or liftingGlsl (transform_shaders.h) and its own
// source.
#pragma once

#include <string>

// Helpers shared by every wavelet program.
static const char* const latticeGlsl = R"glsl(
const float HalfMax = 65504.0;  // the largest finite half-float

// The element this fragment computes, as whole numbers.
vec2 outputElement() { return floor(gl_TexCoord[0].xy); }

// v & 1 of a non-negative whole number held in a float.
float parity(float v) { return v - 2.0 * floor(v * 0.5); }

float element(sampler2DRect image, float x, float y) {
    return texture2DRect(image, vec2(x + 0.5, y + 0.5)).r;
}
vec4 element4(sampler2DRect image, float x, float y) {
    return texture2DRect(image, vec2(x + 0.5, y + 0.5));
}

float storable(float v) { return clamp(v, -HalfMax, HalfMax); }

// Grid column of black element (s, y) and of red element (s, y).
float blackColumn(float s, float y) { return 2.0 * s + 1.0 - parity(y); }
float redColumn(float s, float y) { return 2.0 * s + parity(y); }

// The four grid neighbours of pixel (x, y): top, left, right, bottom.
vec4 crossNeighbours(sampler2DRect grid, float x, float y) {
    return vec4(element(grid, x, y - 1.0), element(grid, x - 1.0, y),
                element(grid, x + 1.0, y), element(grid, x, y + 1.0));
}

// The four blue neighbours of yellow element (s, k), read from the red compact
// array: top-left, top-right, bottom-left, bottom-right.
vec4 diagonalNeighbours(sampler2DRect red, float s, float k) {
    return vec4(element(red, s, 2.0 * k), element(red, s + 1.0, 2.0 * k),
                element(red, s, 2.0 * k + 2.0), element(red, s + 1.0, 2.0 * k + 2.0));
}
)glsl";

// Inside masks and edge-stopping functions of the weight programs.
static const char* const weightsGlsl = R"glsl(
// Black grid pixel (x, y) of a size.x x size.y grid: which of top, left, right,
// bottom lie inside the grid.
vec4 blackInside(float x, float y, vec2 size) {
    return vec4(step(0.5, y), step(0.5, x), step(x + 1.5, size.x), step(y + 1.5, size.y));
}

// Yellow element (s, k) of a size.x x size.y red compact array: top-left is always
// inside; top-right needs column s + 1, bottom-left row 2k + 2.
vec4 yellowInside(float s, float k, vec2 size) {
    float right = step(s + 1.5, size.x);
    float below = step(2.0 * k + 2.5, size.y);
    return vec4(1.0, right, below, right * below);
}

// A difference of zero weighs 1 / 1e-5, more than a half-float holds: weights are
// stored saturated at HalfMax so that every device keeps the same finite value.
vec4 storableWeights(vec4 w) { return min(w, vec4(HalfMax)); }

vec4 powerWeights(vec4 inside, vec4 d, float exponent) {
    return storableWeights(inside / (pow(abs(d), vec4(exponent)) + 1e-5));
}

// sigma2 holds -1 / sigma^2.
vec4 gaussWeights(vec4 inside, vec4 d, float sigma2) {
    return storableWeights(inside * exp(d * d * sigma2));
}

// As gaussWeights, but a neighbour that is exactly 0 weighs nothing, unless the
// centre is exactly 0 too, in which case every inside neighbour weighs 1.
vec4 gaussNonZeroWeights(vec4 inside, float centre, vec4 n, float sigma2) {
    if (centre == 0.0) return inside;
    vec4 nonZero = vec4(notEqual(n, vec4(0.0)));
    return storableWeights(inside * exp((n - centre) * (n - centre) * sigma2) * nonZero);
}
)glsl";

// --- edge weights: one vec4 per element, its weights toward its four neighbours.
// A weight program is a neighbour-fetch shape followed by an edge function: the
// shape says which input element is the centre (centreOf), what its four neighbours
// hold (neighboursOf) and which of them lie inside the array (insideOf); the edge
// function turns the differences to the centre into weights. inputSize is the size
// of the array the shape reads.

enum EdgeWeightShape { BlackWeightShape, YellowWeightShape, EdgeWeightShapeCount };
enum EdgeFunction { UniformEdges, PowerEdges, AlphaMapEdges, GaussEdges, GaussNonZeroEdges, EdgeFunctionCount };

// Black element (s, y): grid pixel (2s + 1 - (y & 1), y), neighbours top, left, right,
// bottom; inputSize = grid size.
static const char* const blackWeightShape = R"glsl(
uniform sampler2DRect inputImage;
uniform vec2 inputSize;
vec2 centreOf(vec2 e) { return vec2(blackColumn(e.x, e.y), e.y); }
float centreValue(vec2 c) { return element(inputImage, c.x, c.y); }
vec4 neighboursOf(vec2 e, vec2 c) { return crossNeighbours(inputImage, c.x, c.y); }
vec4 insideOf(vec2 e, vec2 c) { return blackInside(c.x, c.y, inputSize); }
)glsl";

// Yellow element (s, k): red (s, 2k + 1), neighbours top-left, top-right, bottom-left,
// bottom-right; inputSize = red size.
static const char* const yellowWeightShape = R"glsl(
uniform sampler2DRect inputRed;
uniform vec2 inputSize;
vec2 centreOf(vec2 e) { return vec2(e.x, 2.0 * e.y + 1.0); }
float centreValue(vec2 c) { return element(inputRed, c.x, c.y); }
vec4 neighboursOf(vec2 e, vec2 c) { return diagonalNeighbours(inputRed, e.x, e.y); }
vec4 insideOf(vec2 e, vec2 c) { return yellowInside(e.x, e.y, inputSize); }
)glsl";

// Every inside neighbour weighs 1: a whole program, which reads nothing.
static const char* const uniformEdgeFunction = R"glsl(
void main() {
    vec2 e = outputElement();
    gl_FragData[0] = insideOf(e, centreOf(e));
}
)glsl";

// Each of the other edge functions gives the weights of the neighbours n of the centre
// element c, which holds centre; edgeWeightsMain applies it.
static const char* const powerEdgeFunction = R"glsl(
uniform float alpha;
vec4 edgeWeights(vec4 inside, vec2 c, float centre, vec4 n) { return powerWeights(inside, n - centre, alpha); }
)glsl";

// The exponent map alphaScale holds the level's exponents at the input's resolution in
// its top-left inputSize corner, read at the centre; a phantom element reads just
// beyond the corner, where the map of the level before still lies (or, at level 0, the
// clamped edge).
static const char* const alphaMapEdgeFunction = R"glsl(
uniform sampler2DRect alphaScale;
vec4 edgeWeights(vec4 inside, vec2 c, float centre, vec4 n) {
    float exponent = element(alphaScale, c.x, c.y);
    return powerWeights(inside, n - centre, exponent);
}
)glsl";

static const char* const gaussEdgeFunction = R"glsl(
uniform float sigma2;
vec4 edgeWeights(vec4 inside, vec2 c, float centre, vec4 n) { return gaussWeights(inside, n - centre, sigma2); }
)glsl";

static const char* const gaussNonZeroEdgeFunction = R"glsl(
uniform float sigma2;
vec4 edgeWeights(vec4 inside, vec2 c, float centre, vec4 n) { return gaussNonZeroWeights(inside, centre, n, sigma2); }
)glsl";

static const char* const edgeWeightsMain = R"glsl(
void main() {
    vec2 e = outputElement();
    vec2 c = centreOf(e);
    gl_FragData[0] = edgeWeights(insideOf(e, c), c, centreValue(c), neighboursOf(e, c));
}
)glsl";

static const char* const edgeWeightShapes[EdgeWeightShapeCount] = {blackWeightShape, yellowWeightShape};
static const char* const edgeFunctions[EdgeFunctionCount] = {
    uniformEdgeFunction, powerEdgeFunction, alphaMapEdgeFunction, gaussEdgeFunction, gaussNonZeroEdgeFunction};

// The weight program of a shape and an edge function, after latticeGlsl and weightsGlsl.
inline std::string edgeWeightProgram(int shape, int function) {
    std::string text = std::string(edgeWeightShapes[shape]) + edgeFunctions[function];
    if (function != UniformEdges) text += edgeWeightsMain;
    return text;
}

// --- exponent-map halving: pairs of columns (or rows) averaged; a last column (row)
// without a partner inside the valid inputSize is copied.

static const char* const halveColumnsSource = R"glsl(
uniform sampler2DRect inputImage;
uniform vec2 inputSize;
void main() {
    vec2 e = outputElement();
    float a = element(inputImage, 2.0 * e.x, e.y);
    float b = element(inputImage, 2.0 * e.x + 1.0, e.y);
    float paired = step(2.0 * e.x + 1.5, inputSize.x);
    gl_FragData[0] = vec4(storable((a + paired * b) * (1.0 - 0.5 * paired)));
}
)glsl";

static const char* const halveRowsSource = R"glsl(
uniform sampler2DRect inputImage;
uniform vec2 inputSize;
void main() {
    vec2 e = outputElement();
    float a = element(inputImage, e.x, 2.0 * e.y);
    float b = element(inputImage, e.x, 2.0 * e.y + 1.0);
    float paired = step(2.0 * e.y + 1.5, inputSize.y);
    gl_FragData[0] = vec4(storable((a + paired * b) * (1.0 - 0.5 * paired)));
}
)glsl";
