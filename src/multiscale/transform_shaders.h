// GLSL of the lifting steps of the red-black wavelet transform and of their inverses.
//
// Stage 1 splits the grid image into red and black compact arrays: black samples are
// predicted from their four red neighbours (detail = value - prediction), then red
// samples are updated with their four black details. Stage 2 does the same on the
// red compact array, with yellow (odd rows) predicted from blue (even rows) and blue
// updated from yellow. The inverses gather exactly what the forward steps gather, so
// with the same stored weights each one undoes its forward step.
#pragma once

#include "multiscale/lattice_shaders.h"

static const char* const liftingGlsl = R"glsl(
// Weighted mean of the neighbours n under weights q; 0 when nothing has weight.
// A neighbour of weight 0 takes no part, whatever value it holds.
float prediction(vec4 n, vec4 q) {
    float total = dot(q, vec4(1.0));
    if (total <= 0.0) return 0.0;
    vec4 kept = vec4(q.x > 0.0 ? n.x : 0.0, q.y > 0.0 ? n.y : 0.0,
                     q.z > 0.0 ? n.z : 0.0, q.w > 0.0 ? n.w : 0.0);
    return dot(kept, q) / total;
}

// An update from four details d, each with its weight q toward the sample: half their
// weighted mean; 0 when nothing has weight.
float update(vec4 d, vec4 q) {
    float total = 2.0 * dot(q, vec4(1.0));
    return total > 0.0 ? dot(d, q) / total : 0.0;
}

// Update of red element (s, y) from its black neighbours top (s, y - 1),
// left (s + (y & 1) - 1, y), right (s + (y & 1), y) and bottom (s, y + 1), each with
// its weight toward this sample.
float redUpdate(sampler2DRect weights, sampler2DRect details, float s, float y) {
    float p = parity(y);
    vec4 q = vec4(element4(weights, s, y - 1.0).a, element4(weights, s + p - 1.0, y).b,
                  element4(weights, s + p, y).g, element4(weights, s, y + 1.0).r);
    vec4 d = vec4(element(details, s, y - 1.0), element(details, s + p - 1.0, y),
                  element(details, s + p, y), element(details, s, y + 1.0));
    return update(d, q);
}

// Update of blue element (s, k) from its yellow neighbours top-left (s - 1, k - 1),
// top-right (s, k - 1), bottom-left (s - 1, k) and bottom-right (s, k).
float blueUpdate(sampler2DRect weights, sampler2DRect details, float s, float k) {
    vec4 q = vec4(element4(weights, s - 1.0, k - 1.0).a, element4(weights, s, k - 1.0).b,
                  element4(weights, s - 1.0, k).g, element4(weights, s, k).r);
    vec4 d = vec4(element(details, s - 1.0, k - 1.0), element(details, s, k - 1.0),
                  element(details, s - 1.0, k), element(details, s, k));
    return update(d, q);
}

// The red neighbours of black element (s, y), read from the red compact array.
vec4 compactRedNeighbours(sampler2DRect red, float s, float y) {
    float p = parity(y);
    return vec4(element(red, s, y - 1.0), element(red, s - p, y),
                element(red, s - p + 1.0, y), element(red, s, y + 1.0));
}

// The blue neighbours of yellow element (s, k), read from the blue compact array.
vec4 compactBlueNeighbours(sampler2DRect blue, float s, float k) {
    return vec4(element(blue, s, k), element(blue, s + 1.0, k),
                element(blue, s, k + 1.0), element(blue, s + 1.0, k + 1.0));
}
)glsl";

// --- forward steps

// Black element (s, y): detail of grid pixel (2s + 1 - (y & 1), y).
static const char* const predictBlackSource = R"glsl(
uniform sampler2DRect weightsRed;
uniform sampler2DRect inputImage;
void main() {
    vec2 e = outputElement();
    float x = blackColumn(e.x, e.y);
    float p = prediction(crossNeighbours(inputImage, x, e.y), element4(weightsRed, e.x, e.y));
    gl_FragData[0] = vec4(storable(element(inputImage, x, e.y) - p));
}
)glsl";

// Red element (s, y): grid pixel (2s + (y & 1), y) plus its update.
static const char* const updateRedSource = R"glsl(
uniform sampler2DRect weightsRed;
uniform sampler2DRect diffBlack;
uniform sampler2DRect inputImage;
void main() {
    vec2 e = outputElement();
    float v = element(inputImage, redColumn(e.x, e.y), e.y);
    gl_FragData[0] = vec4(storable(v + redUpdate(weightsRed, diffBlack, e.x, e.y)));
}
)glsl";

// Yellow element (s, k): detail of red (s, 2k + 1).
static const char* const predictYellowSource = R"glsl(
uniform sampler2DRect weightsBlue;
uniform sampler2DRect inputRed;
void main() {
    vec2 e = outputElement();
    float p = prediction(diagonalNeighbours(inputRed, e.x, e.y), element4(weightsBlue, e.x, e.y));
    gl_FragData[0] = vec4(storable(element(inputRed, e.x, 2.0 * e.y + 1.0) - p));
}
)glsl";

// Blue element (s, k): red (s, 2k) plus its update; the next level's grid pixel.
static const char* const updateBlueSource = R"glsl(
uniform sampler2DRect weightsBlue;
uniform sampler2DRect diffYellow;
uniform sampler2DRect inputRed;
void main() {
    vec2 e = outputElement();
    float v = element(inputRed, e.x, 2.0 * e.y);
    gl_FragData[0] = vec4(storable(v + blueUpdate(weightsBlue, diffYellow, e.x, e.y)));
}
)glsl";

// --- a weight pass and the prediction that reads its weights, in one pass: the shape
// (blackWeightShape, yellowWeightShape) and the edge function come first. Draw-buffer
// 0 gets the weights, 1 the details; the prediction uses the weights as draw-buffer 0
// stores them (storedInOutput0), which is what the prediction pass reads of them, so
// the details are those of the two passes.

static const char* const weighAndStoreGlsl = R"glsl(
// Weights as draw-buffer 0 stores them.
vec4 storedWeights(vec4 w) {
    return vec4(storedInOutput0(w.x), storedInOutput0(w.y), storedInOutput0(w.z), storedInOutput0(w.w));
}

// The weights of element e, centre c, into draw-buffer 0; returned as it stores them.
vec4 weighAndStore(vec2 e, vec2 c) {
    vec4 w = edgeWeights(insideOf(e, c), c, centreValue(c), neighboursOf(e, c));
    gl_FragData[0] = w;
    return storedWeights(w);
}
)glsl";

static const char* const weighAndPredictBlackMain = R"glsl(
void main() {
    vec2 e = outputElement();
    vec2 c = centreOf(e);
    float p = prediction(crossNeighbours(inputImage, c.x, e.y), weighAndStore(e, c));
    gl_FragData[1] = vec4(storable(element(inputImage, c.x, e.y) - p));
}
)glsl";

static const char* const weighAndPredictYellowMain = R"glsl(
void main() {
    vec2 e = outputElement();
    float p = prediction(diagonalNeighbours(inputRed, e.x, e.y), weighAndStore(e, centreOf(e)));
    gl_FragData[1] = vec4(storable(element(inputRed, e.x, 2.0 * e.y + 1.0) - p));
}
)glsl";

// --- a whole lifting stage in one pass, for the small arrays of the coarse levels, where
// a pass's fixed cost outweighs computing the same values several times: after the
// pieces of the weigh-and-predict passes (shape, power edges, weighAndStoreGlsl),
// draw-buffer 0 gets the weights, 1 the details and 2 the updated samples. The update
// reads its four neighbours' weights and details as draw-buffers 0 and 1 store them
// (storedWeights, storedInOutput1), computed here again at the neighbour a read of
// the stored arrays reaches (the textures clamp to the nearest edge element): so each
// value is that of the two passes of the stage.

static const char* const stageInOnePassBlackMain = R"glsl(
// The black array's last element: it is ceil(grid width / 2) x grid height.
vec2 lastBlack() { return vec2(floor((inputSize.x + 1.0) * 0.5), inputSize.y) - 1.0; }

// Black element e's weights as computed and as stored, and its detail as computed.
void black(vec2 e, out vec4 w, out vec4 q, out float d) {
    vec2 c = centreOf(e);
    w = edgeWeights(insideOf(e, c), c, centreValue(c), neighboursOf(e, c));
    q = storedWeights(w);
    d = storable(element(inputImage, c.x, e.y) - prediction(crossNeighbours(inputImage, c.x, e.y), q));
}

// Black element n (clamped into the array)'s weights and detail as stored.
void storedBlack(vec2 n, out vec4 q, out float d) {
    vec4 w;
    black(clamp(n, vec2(0.0), lastBlack()), w, q, d);
    d = storedInOutput1(d);
}

void main() {
    vec2 e = outputElement();
    vec4 w, q;
    float d;
    black(e, w, q, d);
    gl_FragData[0] = w;
    gl_FragData[1] = vec4(d);
    // Red element e: as redUpdate, from the neighbours top, left, right and bottom.
    float p = parity(e.y);
    vec4 top, left, right, bottom;
    vec4 nd;
    storedBlack(vec2(e.x, e.y - 1.0), top, nd.x);
    storedBlack(vec2(e.x + p - 1.0, e.y), left, nd.y);
    storedBlack(vec2(e.x + p, e.y), right, nd.z);
    storedBlack(vec2(e.x, e.y + 1.0), bottom, nd.w);
    float v = element(inputImage, redColumn(e.x, e.y), e.y);
    gl_FragData[2] = vec4(storable(v + update(nd, vec4(top.a, left.b, right.g, bottom.r))));
}
)glsl";

static const char* const stageInOnePassYellowMain = R"glsl(
// The yellow array's last element: it is red width x ceil(red height / 2).
vec2 lastYellow() { return vec2(inputSize.x, floor((inputSize.y + 1.0) * 0.5)) - 1.0; }

// Yellow element e's weights as computed and as stored, and its detail as computed.
void yellow(vec2 e, out vec4 w, out vec4 q, out float d) {
    vec2 c = centreOf(e);
    w = edgeWeights(insideOf(e, c), c, centreValue(c), neighboursOf(e, c));
    q = storedWeights(w);
    d = storable(element(inputRed, e.x, 2.0 * e.y + 1.0) - prediction(diagonalNeighbours(inputRed, e.x, e.y), q));
}

// Yellow element n (clamped into the array)'s weights and detail as stored.
void storedYellow(vec2 n, out vec4 q, out float d) {
    vec4 w;
    yellow(clamp(n, vec2(0.0), lastYellow()), w, q, d);
    d = storedInOutput1(d);
}

void main() {
    vec2 e = outputElement();
    vec4 w, q;
    float d;
    yellow(e, w, q, d);
    gl_FragData[0] = w;
    gl_FragData[1] = vec4(d);
    // Blue element e: as blueUpdate, from top-left, top-right, bottom-left and this
    // element's own yellow one.
    vec4 topLeft, topRight, bottomLeft;
    vec4 nd;
    storedYellow(vec2(e.x - 1.0, e.y - 1.0), topLeft, nd.x);
    storedYellow(vec2(e.x, e.y - 1.0), topRight, nd.y);
    storedYellow(vec2(e.x - 1.0, e.y), bottomLeft, nd.z);
    nd.w = storedInOutput1(d);
    float v = element(inputRed, e.x, 2.0 * e.y);
    gl_FragData[2] = vec4(storable(v + update(nd, vec4(topLeft.a, topRight.b, bottomLeft.g, q.r))));
}
)glsl";

// --- inverse steps

// Blue element (s, k): the blue sample before its update.
static const char* const undoUpdateBlueSource = R"glsl(
uniform sampler2DRect weightsBlue;
uniform sampler2DRect diffYellow;
uniform sampler2DRect inputBlue;
void main() {
    vec2 e = outputElement();
    float v = element(inputBlue, e.x, e.y);
    gl_FragData[0] = vec4(storable(v - blueUpdate(weightsBlue, diffYellow, e.x, e.y)));
}
)glsl";

// Red compact element (s, t): even rows are blue, odd rows yellow = detail + prediction.
// Neighbour rows and columns alternate, so every fragment takes the same samples: a
// blue row's own value is the first of the four neighbours read for a yellow one.
static const char* const undoPredictYellowSource = R"glsl(
uniform sampler2DRect weightsBlue;
uniform sampler2DRect inputBlue;
uniform sampler2DRect diffYellow;
void main() {
    vec2 e = outputElement();
    float k = floor(e.y * 0.5);
    vec4 n = compactBlueNeighbours(inputBlue, e.x, k);
    float v;
    if (parity(e.y) == 0.0) {
        v = n.x;
    } else {
        float p = prediction(n, element4(weightsBlue, e.x, k));
        v = element(diffYellow, e.x, k) + p;
    }
    gl_FragData[0] = vec4(storable(v));
}
)glsl";

// As undoPredictYellow with zero details: yellow rows get the prediction alone.
static const char* const interpolateYellowSource = R"glsl(
uniform sampler2DRect weightsBlue;
uniform sampler2DRect inputBlue;
void main() {
    vec2 e = outputElement();
    float k = floor(e.y * 0.5);
    vec4 n = compactBlueNeighbours(inputBlue, e.x, k);
    float v;
    if (parity(e.y) == 0.0)
        v = n.x;
    else
        v = prediction(n, element4(weightsBlue, e.x, k));
    gl_FragData[0] = vec4(storable(v));
}
)glsl";

// Red element (s, y): the red sample before its update.
static const char* const undoUpdateRedSource = R"glsl(
uniform sampler2DRect weightsRed;
uniform sampler2DRect diffBlack;
uniform sampler2DRect inputRed;
void main() {
    vec2 e = outputElement();
    float v = element(inputRed, e.x, e.y);
    gl_FragData[0] = vec4(storable(v - redUpdate(weightsRed, diffBlack, e.x, e.y)));
}
)glsl";

// Grid pixel (x, y): red pixels come from the red array, black ones are
// detail + prediction from their red neighbours. Every fragment takes the same
// samples: red element (s, y) is the left neighbour read for a black pixel on an even
// row and the right one on an odd row.
static const char* const undoPredictBlackSource = R"glsl(
uniform sampler2DRect weightsRed;
uniform sampler2DRect inputRed;
uniform sampler2DRect diffBlack;
void main() {
    vec2 e = outputElement();
    float s = floor(e.x * 0.5);
    vec4 n = compactRedNeighbours(inputRed, s, e.y);
    float v;
    if (parity(e.x + e.y) == 0.0) {
        v = parity(e.y) == 0.0 ? n.y : n.z;
    } else {
        float p = prediction(n, element4(weightsRed, s, e.y));
        v = element(diffBlack, s, e.y) + p;
    }
    gl_FragData[0] = vec4(storable(v));
}
)glsl";

// As undoPredictBlack with zero details: black pixels get the prediction alone.
static const char* const interpolateBlackSource = R"glsl(
uniform sampler2DRect weightsRed;
uniform sampler2DRect inputRed;
void main() {
    vec2 e = outputElement();
    float s = floor(e.x * 0.5);
    vec4 n = compactRedNeighbours(inputRed, s, e.y);
    float v;
    if (parity(e.x + e.y) == 0.0)
        v = parity(e.y) == 0.0 ? n.y : n.z;
    else
        v = prediction(n, element4(weightsRed, s, e.y));
    gl_FragData[0] = vec4(storable(v));
}
)glsl";
