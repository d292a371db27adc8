// Queue items to GLSL: one statement line per item, preceded by the sampling line of
// every ordinary array the item is the first to read.
#include "messages/message_sink.h"
#include "shadergen/shader_generator.h"

#include <cmath>
#include <cstdio>


namespace {

// The body of main() is built here by every generator in turn; it holds nothing
// between generations.
char mainBodyStorage[ShaderGenerator::MainBodyCapacity];
// Shared by all generators in the process, so one generate() must finish before another starts.
// sourceName() appends sampling lines here directly, while translate() only fills a separate line
// buffer.
TextBuffer mainBody(mainBodyStorage, ShaderGenerator::MainBodyCapacity);

// Codes whose statement is one template over plain names. Operands in the order their
// names are produced: d destination, s first source, t second source, p parameter
// (one float), n parameter (its recorded count), v constant, f the log factor of
// OpLogBase. `baseFirst` prints the third operand before the second (codes 30, 31).
struct ShortForm {
    const char* format;
    // translate() resolves the names in this order, and each lookup can register a symbol, declare
    // a uniform or emit a sampling line. The destination comes first, so a source that is the same
    // symbol already counts as written.
    const char* operands;
    bool baseFirst;
};

// Indexed directly by op code, so the row order must follow OpCode. The null rows (22 to 25 and
// 32) are the codes translate() handles before it reaches the table; a null operand string must
// never get there.
const ShortForm shortForms[OpLast + 1] = {
    {"%s = %s", "ds", false},                // 0 OpCopy
    {"%s = %s", "dp", false},                // 1 OpSetParam
    {"%s = %s", "dv", false},                // 2 OpSetConst
    {"%s = 1.0 / %s", "ds", false},          // 3 OpReciprocal
    {"%s = abs(%s)", "ds", false},           // 4 OpAbs
    {"%s = exp2(%s)", "ds", false},          // 5 OpExp2
    {"%s = pow(%s, %s)", "dsp", false},      // 6 OpPowParam
    {"%s = pow(%s, %s)", "dsv", false},      // 7 OpPowConst
    {"%s = log2(%s)", "ds", false},          // 8 OpLog2
    {"%s = log(%s)", "ds", false},           // 9 OpLog
    {"%s = log2(%s) * %s", "dsf", false},    // 10 OpLogBase
    {"%s = %s + %s", "dst", false},          // 11 OpAdd
    {"%s = %s + %s", "dsp", false},          // 12 OpAddParam
    {"%s = %s + %s", "dsv", false},          // 13 OpAddConst
    {"%s = %s - %s", "dst", false},          // 14 OpSub
    {"%s = %s - %s", "dsp", false},          // 15 OpSubParam
    {"%s = %s - %s", "dsv", false},          // 16 OpSubConst
    {"%s = %s * %s", "dst", false},          // 17 OpMul
    {"%s = %s * %s", "dsp", false},          // 18 OpMulParam
    {"%s = %s * %s", "dsv", false},          // 19 OpMulConst
    {"%s = %s / %s", "dst", false},          // 20 OpDiv
    {"%s = %s / (1.0 + %s)", "dst", false},  // 21 OpDivOnePlus
    {nullptr, nullptr, false},               // 22 OpDiffX
    {nullptr, nullptr, false},               // 23 OpDiffY
    {nullptr, nullptr, false},               // 24 OpConvolveX
    {nullptr, nullptr, false},               // 25 OpConvolveY
    {"if (%s <= %s) discard", "sp", false},  // 26 OpDiscardLE
    {"if (%s < %s) discard", "sp", false},   // 27 OpDiscardLT
    {"if (%s > %s) discard", "sp", false},   // 28 OpDiscardGT
    {"if (%s >= %s) discard", "sp", false},  // 29 OpDiscardGE
    {"%s = pow(%s, %s)", "dsp", true},       // 30 OpParamPow
    {"%s = pow(%s, %s)", "dsv", true},       // 31 OpConstPow
    {nullptr, nullptr, false},               // 32 OpConvolveXY
    {"%s = exp(%s)", "ds", false},           // 33 OpExp
    {"%s = min(%s, %s)", "dst", false},      // 34 OpMin
    {"%s = min(%s, %s)", "dsn", false},      // 35 OpMinParam
    {"%s = min(%s, %s)", "dsv", false},      // 36 OpMinConst
    {"%s = max(%s, %s)", "dst", false},      // 37 OpMax
    {"%s = max(%s, %s)", "dsn", false},      // 38 OpMaxParam
    {"%s = max(%s, %s)", "dsv", false},      // 39 OpMaxConst
    {"%s = sign(%s)", "ds", false},          // 40 OpSign
    {"%s = %s", "ds", false},                // 41 OpDownsampleBox
    {"%s = %s", "ds", false},                // 42 OpDownsamplePoint
    {"%s = %s", "ds", false},                // 43 OpUpsample
};

// The first name may carry the "float " declaration, the second must be the bare variable.
// Coordinates are pixel centres: at width 4 the column at 2.5 passes the test against 3.0 and the
// last one at 3.5 does not, so its difference stays 0. The closing semicolon comes from
// generate().
const char* const diffXTemplate =
    "%s = 0.0;\n if (gl_TexCoord[0].s < (destTexSize[0] - 1.0)) %s = texture2DRect(%s, "
    "vec2(gl_TexCoord[0].s + 1.0, gl_TexCoord[0].t)).r - %s";
const char* const diffYTemplate =
    "%s = 0.0;\n if (gl_TexCoord[0].t < (destTexSize[1] - 1.0)) %s = texture2DRect(%s, "
    "vec2(gl_TexCoord[0].s, gl_TexCoord[0].t + 1.0)).r - %s";

// Taps that fall outside the destination size are skipped and the sum is divided by the weights
// actually used, so borders are renormalised instead of darkened and the taps need not add up to
// 1.
const char* const convolveXTemplate =
    "%ssum = 0.0;\n %swsum = 0.0;\n for (int i = %i; i <= %i; i++) {\n"
    "  vec2 tc = gl_TexCoord[0].st + vec2(i, 0);\n"
    "  if (tc.s > 0.0 && tc.s < destTexSize[0]) {\n"
    "   float weight = %s[i + %i];\n"
    "   sum += texture2DRect(%s, tc).r * weight;\n"
    "   wsum += weight;\n  }\n }\n %s = sum / wsum";
const char* const convolveYTemplate =
    "%ssum = 0.0;\n %swsum = 0.0;\n for (int i = %i; i <= %i; i++) {\n"
    "  vec2 tc = gl_TexCoord[0].st + vec2(0, i);\n"
    "  if (tc.t > 0.0 && tc.t < destTexSize[1]) {\n"
    "   float weight = %s[i + %i];\n"
    "   sum += texture2DRect(%s, tc).r * weight;\n"
    "   wsum += weight;\n  }\n }\n %s = sum / wsum";
// i steps through rows and j through columns. Both index the same tap array, so the kernel is the
// product of one row of weights with itself, at n * n fetches per pixel for n taps.
const char* const convolveXYTemplate =
    "%ssum = 0.0;\n %swsum = 0.0;\n for (int i = %i; i <= %i; i++) {\n"
    "  for (int j = %i; j <= %i; j++) {\n"
    "   vec2 tc = gl_TexCoord[0].st + vec2(j, i);\n"
    "   if (tc.s > 0.0 && tc.s < destTexSize[0] && tc.t > 0.0 && tc.t < destTexSize[1]) {\n"
    "    float weight = %s[i + %i] * %s[j + %i];\n"
    "    sum += texture2DRect(%s, tc).r * weight;\n"
    "    wsum += weight;\n   }\n  }\n }\n %s = sum / wsum";

// The 2 x 2 box mean of OpDownsampleBox; the tab run is part of the program text.
const char* const boxCoordinateLine = "\t%sbftc = gl_TexCoord[0].st * 2.0 - 0.5;\n";
// With bftc = st * 2 - 0.5, the output centre 0.5 maps to 0.5 and its neighbour to 1.5, which are
// source texels 0 and 1; the output centre 1.5 maps to 2.5 and 3.5, texels 2 and 3.
const char* const boxSampleLine =
    "\tfloat tx%i = (texture2DRect(%s, bftc).r + texture2DRect(%s, vec2(bftc.s + 1.0, bftc.t)).r"
    "\t\t\t\t\t\t\t   + texture2DRect(%s, vec2(bftc.s, bftc.t + 1.0)).r + texture2DRect(%s, "
    "vec2(bftc.s + 1.0, bftc.t + 1.0)).r) * 0.25;\n";

// snprintf returns the length the full text needs, without the terminator. A result equal to size
// therefore already means truncation, and a negative one an encoding error.
bool fits(int written, size_t size) { return written >= 0 && static_cast<size_t>(written) < size; }

int noSymbols(const Array*) { return 0; }

}  // namespace

// Inside the initialiser the name symbolIdOf means the parameter; the member always ends up
// callable. The table sizes are fixed limits: going past one makes generate() fail at its end.
ShaderGenerator::ShaderGenerator(SymbolIdFunction symbolIdOf)
    : symbolIdOf(symbolIdOf ? symbolIdOf : noSymbols),
      header(HeaderCapacity),
      writtenSymbols(MaxWrittenSymbols),
      samplers(MaxSamplers),
      params(MaxParams),
      seenOps(MaxSeenOps) {}

// The index is the number in the uniform's name, so entry 2 is the array to bind to array2. The
// table is empty again after a failed generate().
Array* ShaderGenerator::samplerArray(int index) const {
    return static_cast<Array*>(const_cast<void*>(samplers.pointerAt(index)));
}

// The program text holds only the uniform's name, not the value behind this address; constants, by
// contrast, are printed into the text.
const float* ShaderGenerator::paramPointer(int index) const {
    return static_cast<const float*>(params.pointerAt(index));
}

// Must spell the name exactly as samplerName() declares it in the header, or a lookup of the
// uniform finds nothing.
void ShaderGenerator::samplerUniformName(int index, char* buffer, size_t size) {
    std::snprintf(buffer, size, "array%i", index);
}

void ShaderGenerator::paramUniformName(int index, char* buffer, size_t size) {
    std::snprintf(buffer, size, "param%i", index);
}

// Negative ids are outputs and positive ones temporaries: -1 gives outvalue0, -2 gives outvalue1,
// 1 gives temp0. name must have room for NameSize characters.
void ShaderGenerator::symbolName(const Array* symbol, char* name) const {
    const int id = symbolIdOf(symbol);
    if (id < 0)
        std::snprintf(name, NameSize, "%s%i", "outvalue", -1 - id);
    else
        std::snprintf(name, NameSize, "temp%i", id - 1);
}

// The first write of a symbol yields its declaration, "float temp0", and later ones just "temp0".
// The call itself marks the symbol as written, which is also what makes sourceName() treat it as a
// variable from then on.
void ShaderGenerator::destName(const Array* symbol, char* name) {
    const bool absent = writtenSymbols.find(symbol) < 0;
    if (absent) writtenSymbols.append(symbol, 0);
    char plain[NameSize];
    symbolName(symbol, plain);
    std::snprintf(name, NameSize, absent ? "float %s" : "%s", plain);
}

// Gives each array one uniform, declared in the header when it is first met. The value stored with
// it starts at 0, meaning no sampling line has been emitted yet. When the table is full the result
// is negative and the name a mere placeholder, since generate() then rejects the program.
int ShaderGenerator::samplerName(const Array* array, char* name) {
    int index = samplers.find(array);
    if (index < 0) {
        index = samplers.append(array, 0);
        std::snprintf(name, NameSize, "array%i", index < 0 ? samplers.count : index);
        if (index >= 0) header.appendf("uniform sampler2DRect %s;\n", name);
        return index;
    }
    std::snprintf(name, NameSize, "array%i", index);
    return index;
}

// Parameters are told apart by address, so two items with the same pointer share one uniform. The
// count given at the first use decides whether it is declared as a scalar or an array.
void ShaderGenerator::paramName(const float* pointer, int count, char* name) {
    int index = params.find(pointer);
    if (index >= 0) {
        std::snprintf(name, NameSize, "param%i", index);
        return;
    }
    index = params.append(pointer, count);
    std::snprintf(name, NameSize, "param%i", index < 0 ? params.count : index);
    if (index < 0) return;
    if (count < 2)
        header.appendf("uniform float %s;\n", name);
    else
        header.appendf("uniform float %s[%i];\n", name, count);
}

// A symbol already written in this program is read as a variable; anything else is an input
// texture, read through a local tx variable.
void ShaderGenerator::sourceName(int op, const Array* array, char* name) {
    if (writtenSymbols.find(array) >= 0) {
        symbolName(array, name);
        return;
    }
    char sampler[NameSize];
    const int index = samplerName(array, sampler);
    std::snprintf(name, NameSize, "tx%i", index);
    // One sampling line serves every later read of the array. The op that reads it first therefore
    // decides the coordinates the line uses.
    if (index < 0 || samplers.values[index] == 1) return;

    samplers.values[index] = 1;
    switch (op) {
    case OpDownsampleBox:
        // All box-sampled arrays share the one variable bftc: the first line declares it, later
        // ones only assign it, as a second declaration in the same scope would not compile.
        mainBody.appendf(boxCoordinateLine, bftcDeclared ? "" : "vec2 ");
        mainBody.appendf(boxSampleLine, index, sampler, sampler, sampler, sampler);
        bftcDeclared = true;
        break;
    // Takes one texel of each 2 x 2 block: output centres 0.5 and 1.5 read at 0.5 and 2.5, which
    // are source texels 0 and 2.
    case OpDownsamplePoint:
        mainBody.appendf("\tfloat tx%i = texture2DRect(%s, gl_TexCoord[0].st * 2.0 - 0.5).r;\n", index,
                         sampler);
        break;
    // Output centres 0.5 and 1.5 read at 0.25 and 0.75, both inside source texel 0, so each source
    // texel covers two output pixels per axis.
    case OpUpsample:
        mainBody.appendf("\tfloat tx%i = texture2DRect(%s, gl_TexCoord[0].st * 0.5).r;\n", index, sampler);
        break;
    default:
        mainBody.appendf("\tfloat tx%i = texture2DRect(%s, gl_TexCoord[0].st).r;\n", index, sampler);
        break;
    }
}

// Writes the item's statement to line, without the semicolon, and returns false if an operand is
// missing or the text does not fit. Uniform declarations and sampling lines go out as side effects
// on the way, so a failed call leaves the buffers partly filled. op must lie within 0 to OpLast,
// because it indexes the table.
bool ShaderGenerator::translate(const QueueItem& item, bool firstOfCode, char* line, size_t lineSize) {
    const int op = item.op;

    if (op == OpDiffX || op == OpDiffY) {
        if (!item.dest || !item.src) return false;
        char dest[NameSize], plain[NameSize], centre[NameSize], sampler[NameSize];
        destName(item.dest, dest);
        // The second call returns the bare name, since the first has just registered the symbol.
        destName(item.dest, plain);
        sourceName(op, item.src, centre);
        // The neighbour needs its own fetch, so the template wants the sampler's name besides the
        // value at the centre.
        samplerName(item.src, sampler);
        return fits(std::snprintf(line, lineSize, op == OpDiffX ? diffXTemplate : diffYTemplate, dest, plain,
                                  sampler, centre),
                    lineSize);
    }

    if (op == OpConvolveX || op == OpConvolveY || op == OpConvolveXY) {
        if (!item.dest || !item.src || !item.param) return false;
        char dest[NameSize], sampler[NameSize], taps[NameSize];
        destName(item.dest, dest);
        // Only the uniform is needed, as the loop does its own fetches. The array stays unmarked,
        // so a later plain read still emits its sampling line.
        samplerName(item.src, sampler);
        paramName(item.param, item.paramCount, taps);
        const int n = item.paramCount;
        // Five taps give h = 2 and hi = 2, a loop from -2 to 2; four give h = 2 and hi = 1, from
        // -2 to 1. Either way i + h runs from 0 to n - 1, inside the tap array.
        const int h = n >> 1;
        const int hi = h - ((n - 1) & 1);
        const char* p = firstOfCode ? "float " : "";
        int written;
        if (op == OpConvolveXY)
            written = std::snprintf(line, lineSize, convolveXYTemplate, p, p, -h, hi, -h, hi, taps, h, taps, h,
                                    sampler, dest);
        else
            written = std::snprintf(line, lineSize, op == OpConvolveX ? convolveXTemplate : convolveYTemplate, p,
                                    p, -h, hi, taps, h, sampler, dest);
        return fits(written, lineSize);
    }

    const ShortForm& form = shortForms[op];
    // Three names are always passed to the format; those a shorter form does not use are ignored
    // by snprintf.
    char names[3][NameSize] = {};
    int count = 0;
    for (const char* operand = form.operands; *operand; ++operand, ++count) {
        char* name = names[count];
        switch (*operand) {
        case 'd':
            if (!item.dest) return false;
            destName(item.dest, name);
            break;
        case 's':
            if (!item.src) return false;
            sourceName(op, item.src, name);
            break;
        case 't':
            if (!item.src2) return false;
            sourceName(op, item.src2, name);
            break;
        case 'p':
        case 'n':
            if (!item.param) return false;
            // Code p declares a scalar whatever count was recorded, while n passes the recorded
            // count on.
            paramName(item.param, *operand == 'p' ? 1 : item.paramCount, name);
            break;
        case 'v':
            // The %e form always has a decimal point and an exponent, so 2 becomes 2.000000e+00, a
            // float literal in GLSL and not an int.
            std::snprintf(name, NameSize, "%e", static_cast<double>(item.value));
            break;
        case 'f':
            // log2(x) times log(2) / log(base) is the logarithm to that base. For base 10 the
            // factor is 3.010300e-01, so x = 1000 gives about 9.966 * 0.30103 = 3.
            std::snprintf(name, NameSize, "%e", std::log(2.0) / std::log(static_cast<double>(item.value)));
            break;
        }
    }
    const char* a = names[0];
    // For OpConstPow with value 2 and source tx0 the names are dest, tx0, 2.000000e+00, and the
    // swap prints pow(2.000000e+00, tx0).
    const char* b = form.baseFirst ? names[2] : names[1];
    const char* c = form.baseFirst ? names[1] : names[2];
    return fits(std::snprintf(line, lineSize, form.format, a, b, c), lineSize);
}

// Slot 0 corresponds to id -1 and slot 3 to id -4, the same mapping symbolName() uses for the
// outvalue names.
bool ShaderGenerator::outputWritten(int slot) const {
    for (int i = 0; i < writtenSymbols.count; ++i)
        if (symbolIdOf(static_cast<const Array*>(writtenSymbols.pointerAt(i))) == -(slot + 1)) return true;
    return false;
}

// Translates the items in order, building uniforms in header and statements in mainBody, then
// joins the two. On success header holds the whole program and the sampler and parameter tables
// describe its uniforms; on failure all three are left empty.
bool ShaderGenerator::generate(Array* const outputs[4], const QueueItem* items, int itemCount) {
    bftcDeclared = false;
    writtenSymbols.clear();
    samplers.clear();
    params.clear();
    seenOps.clear();
    header.clear();
    header.append("uniform float destTexSize[2];\n");
    mainBody.clear();
    mainBody.append("void main(void) {\n");

    // A null list is accepted with a count of 0 and gives a main() with no statements.
    bool ok = itemCount >= 0 && (items || itemCount == 0);
    char line[2048];
    for (int k = 0; ok && k < itemCount; ++k) {
        const QueueItem& item = items[k];
        const uintptr_t code = static_cast<uintptr_t>(static_cast<uint32_t>(item.op));
        const int m = seenOps.find(code);
        line[0] = '\0';
        // The unsigned comparison also catches negative codes. An unknown code is reported and
        // skipped: line stays empty and generation goes on.
        if (static_cast<uint32_t>(item.op) > OpLast)
            MessageSink::write(MessageSink::Diagnostic, "no op translation found!\n");
        else if (!translate(item, m == -1, line, sizeof line))
            ok = false;
        if (m == -1) seenOps.append(code, 0);
        // Sampling lines for this item are already in mainBody by now, so the variables they
        // declare precede the statement that uses them.
        if (line[0]) {
            mainBody.append(" ");
            mainBody.append(line);
            mainBody.append(";\n");
        }
    }
    // Only requested outputs whose variable was written get an assignment; for the others outvalue
    // was never declared and naming it would not compile.
    for (int k = 0; ok && k < 4; ++k)
        if (outputs && outputs[k] && outputWritten(k))
            mainBody.appendf(" gl_FragData[%i].r = %s%i;\n", k, "outvalue", k);
    mainBody.append("}\n");

    header.append("\n");
    // The body can only follow now, because uniforms were still being added to header during
    // translation.
    header.appendBuffer(mainBody);

    // Overflow is checked once, after the join, because appending the body can itself overflow
    // header. Until then the appends run on unchecked.
    ok = ok && !header.overflowed && !mainBody.overflowed && !writtenSymbols.overflowed && !samplers.overflowed &&
         !params.overflowed && !seenOps.overflowed;
    mainBody.clear();
    if (!ok) {
        // Clears the text together with its tables, so that a caller never sees uniforms of a
        // program that was not completed.
        header.clear();
        samplers.clear();
        params.clear();
    }
    return ok;
}
