// Shader: bindings by name into fixed tables, compile on the first run, one draw a run.
#include "kernel/shader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/store_rounding.h"
#include "messages/message_sink.h"

namespace {

void report(const char* line) {
    MessageSink::write(MessageSink::Diagnostic, line);
}

// The texture a pass draws into for an array (GpuArray::outputTexture), or null.
GpuOps::GpuTexture* outputTextureOf(Array* array) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    return gpuArray ? gpuArray->outputTexture() : nullptr;
}

// The texture a pass samples for an array (GpuArray::sampledTexture), or null.
GpuOps::GpuTexture* sampledTextureOf(Array* array) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    return gpuArray ? gpuArray->sampledTexture() : nullptr;
}

// Resolves one binding. A directly bound array wins over the slot, and the slot is read at each
// call, so its owner can swap arrays between runs without rebinding.
Array* arrayOf(Array* direct, Array** slot) {
    if (direct) return direct;
    return slot ? *slot : nullptr;
}

// Index of the binding called name among the first count, or -1.
int findBinding(const char* const* names, const uint32_t* hashes, int count, const char* name,
                uint32_t hash) {
    // The hash spares most string comparisons; strcmp still decides, so two names with colliding
    // hashes stay apart.
    for (int i = 0; i < count; ++i)
        if (hashes[i] == hash && std::strcmp(names[i], name) == 0) return i;
    return -1;
}

}  // namespace

// Polynomial hash that wraps modulo 2^32. Bytes are read as unsigned so that the result does not
// depend on the sign of char. "ab" gives 97 * 65599 + 98 = 6363201; an empty name gives 0.
uint32_t nameHash(const char* name) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        h = h * 65599u + *p;
    return h;
}

// --- creation and removal ------------------------------------------------------------

Shader* GpuKernel::createShader(const char* source) {
    // Nothing is compiled here; run() or warmUp() does that. Only the source pointer is kept, so
    // the text must outlive the shader.
    auto* shader = new (std::nothrow) Shader();
    if (!shader) return nullptr;
    shader->kernel = this;
    shader->source = source;
    shader->next = shaderRoot;
    if (shaderRoot) shaderRoot->prev = shader;
    shader->prev = nullptr;
    shaderRoot = shader;
    return shader;
}

void GpuKernel::removeShader(Shader* shader) {
    if (!shaderRoot) report("GpuKernel::removeShader(): root is empty!\n");
    if (!shader) return;
    // A shader without prev is taken for the head, so it must be linked into this kernel's own
    // list.
    if (shader->prev)
        shader->prev->next = shader->next;
    else
        shaderRoot = shader->next;
    if (shader->next) shader->next->prev = shader->prev;
    // Forgotten here, not looked for in the list later: a shader made after this one
    // is deleted may be given its address.
    if (shader == convertingCopy) convertingCopy = nullptr;
    delete shader;
}

Shader::~Shader() = default;

Shader* GpuKernel::convertingCopyShader() {
    static const char* const source = R"glsl(
uniform sampler2DRect array0;
void main() { gl_FragData[0] = texture2DRect(array0, gl_TexCoord[0].xy); }
)glsl";
    if (!convertingCopy) convertingCopy = createShader(source);
    return convertingCopy;
}

// --- bindings ------------------------------------------------------------------------

void Shader::bindSampler(const char* operation, const char* name, Array* array, Array** slot,
                         bool bySlot) {
    // Rebinding a known name reuses its entry, so only new names count towards MaxSamplers; beyond
    // that the binding is dropped with a message. The name pointer is stored, not a copy, so the
    // string must stay valid for later binds and runs.
    if (!name) return;
    const uint32_t hash = nameHash(name);
    int index = findBinding(samplerNames, samplerHashes, samplerCount, name, hash);
    if (index < 0) {
        if (samplerCount >= MaxSamplers) {
            MessageSink::writef(MessageSink::Diagnostic, "Shader::%s(): too many sampler bindings!\n", operation);
            return;
        }
        index = samplerCount++;
        samplerNames[index] = name;
        samplerHashes[index] = hash;
        samplerArrays[index] = nullptr;
        samplerSlots[index] = nullptr;
    }
    if (bySlot)
        samplerSlots[index] = slot;
    else
        samplerArrays[index] = array;
}

void Shader::bindArray(const char* name, Array* array) {
    bindSampler("bindArray", name, array, nullptr, false);
}

void Shader::bindArraySlot(const char* name, Array** slot) {
    bindSampler("bindArraySlot", name, nullptr, slot, true);
}

// Keeps the values pointer, not the numbers: run() reads through it each time, so a caller may
// change the values in place but must keep them alive. With a null pointer run() skips the
// uniform.
void Shader::bindUniform(const char* name, const float* values, int type, int count) {
    if (!name) return;
    const uint32_t hash = nameHash(name);
    int index = findBinding(uniformNames, uniformHashes, uniformCount, name, hash);
    if (index < 0) {
        if (uniformCount >= MaxUniforms) {
            report("Shader::bindUniform(): too many uniform bindings!\n");
            return;
        }
        index = uniformCount++;
        uniformNames[index] = name;
        uniformHashes[index] = hash;
        uniformTypes[index] = type;
    }
    uniformValues[index] = values;
    uniformCounts[index] = count;
}

// An index outside 0..MaxOutputs - 1 is reported and changes nothing. A null array clears the
// direct binding, so that a slot set for the same index takes effect.
void Shader::setOutput(int index, Array* array) {
    if (index < 0 || index >= MaxOutputs) {
        report("Shader::setOutput(): output index out of range!\n");
        return;
    }
    outputs[index] = array;
}

void Shader::setOutputSlot(int index, Array** slot) {
    if (index < 0 || index >= MaxOutputs) {
        report("Shader::setOutputSlot(): output index out of range!\n");
        return;
    }
    outputSlots[index] = slot;
}

void Shader::setRegion(const Rect& r) { region = r; }

// Uses the size of the first output that resolves to an array at this moment; a slot later pointed
// at an array of another size needs a new call. Without any output the region stays as it was.
void Shader::setFullRegion() {
    for (int k = 0; k < MaxOutputs; ++k) {
        Array* output = arrayOf(outputs[k], outputSlots[k]);
        if (output) {
            region = Rect::whole(output->width, output->height);
            return;
        }
    }
}

// --- running -------------------------------------------------------------------------

void Shader::warmUp() {
    // Draws one pixel into throwaway 1 x 1 textures, so that the program is compiled before run()
    // needs it and the bound arrays keep their contents. Uniforms are not set because the result
    // is discarded.
    const GpuOps::Counters before = GpuOps::counters();
    GpuOps::GpuTexture* made[MaxOutputs + MaxSamplers] = {};
    int count = 0;
    auto texelOf = [&](Array* array) -> GpuOps::GpuTexture* {
        auto* gpuArray = dynamic_cast<GpuArray*>(array);
        if (!gpuArray) return nullptr;
        GpuOps::GpuTexture* t = GpuOps::createTexture(1, 1, gpuArray->format());
        if (t) made[count++] = t;
        return t;
    };
    GpuOps::OutputList list = {{nullptr, nullptr, nullptr, nullptr}};
    for (int k = 0; k < MaxOutputs; ++k) list.slots[k] = texelOf(arrayOf(outputs[k], outputSlots[k]));
    if (list.slots[0]) {
        if (GpuOps::GpuProgram* compiled = variants.get(source, storeRoundingKey(list))) {
            program = compiled;
            GpuOps::GpuTexture* sampled[MaxSamplers] = {};
            for (int i = 0; i < samplerCount; ++i) sampled[i] = texelOf(arrayOf(samplerArrays[i], samplerSlots[i]));
            GpuOps::useProgram(compiled);
            GpuOps::resetTextureUnits();
            for (int i = 0; i < samplerCount; ++i)
                if (sampled[i]) GpuOps::bindTexture(samplerNames[i], sampled[i]);
            GpuOps::drawRegion(list, nullptr, false, Rect::whole(1, 1));
        }
    }
    for (int i = 0; i < count; ++i) GpuOps::deleteTexture(made[i]);
    // Comes after the deletions, so that anything they count is rolled back too.
    GpuOps::restoreCounters(before);
}

void Shader::run() {
    Array* drawn[MaxOutputs] = {};
    GpuOps::OutputList list = {{nullptr, nullptr, nullptr, nullptr}};
    for (int k = 0; k < MaxOutputs; ++k) {
        drawn[k] = arrayOf(outputs[k], outputSlots[k]);
        list.slots[k] = outputTextureOf(drawn[k]);
    }
    // Every draw needs output 0; without its texture there is nothing to draw into.
    if (!list.slots[0]) return;
    // The program as compiled for the formats of these outputs.
    program = variants.get(source, storeRoundingKey(list));
    if (!program) return;

    // Moves on before prepareSampled(): constantTexture() never replaces entries handed out under
    // the current serial, so without this step those of the previous pass would stay pinned.
    if (kernel) ++kernel->passSerial;
    for (int i = 0; i < samplerCount; ++i)
        if (Array* array = arrayOf(samplerArrays[i], samplerSlots[i])) static_cast<GpuArray*>(array)->prepareSampled(readsOwnPixelOnly ? &region : nullptr, readsDrawnTexelsOnly);
    // Host changes of an output go up before the draw, or a later upload would bring
    // them back over what the draw writes; a held-back fill is written around region.
    const bool writesWholeRegion = !std::strstr(source, "discard");
    // A discarded pixel keeps its old value, so a program that may discard cannot promise to
    // overwrite the region. The test is a plain text search: the word anywhere in the source, even
    // in a GLSL comment, makes writesWholeRegion false.
    for (Array* output : drawn)
        if (output) static_cast<GpuArray*>(output)->prepareOutput(region, writesWholeRegion);

    // Bound only after the preparing steps, since making a constant texture may itself draw.
    GpuOps::useProgram(program);
    GpuOps::resetTextureUnits();
    for (int i = 0; i < samplerCount; ++i)
        GpuOps::bindTexture(samplerNames[i], sampledTextureOf(arrayOf(samplerArrays[i], samplerSlots[i])));
    for (int i = 0; i < uniformCount; ++i) {
        const char* name = uniformNames[i];
        const float* values = uniformValues[i];
        if (!values) continue;
        // Type t stands for vectors of t + 1 floats and the count is in vectors: type 2 with count
        // 3 reads 9 floats. Any other type uploads nothing.
        switch (uniformTypes[i]) {
        case 0: GpuOps::setUniform1fv(name, values, uniformCounts[i]); break;
        case 1: GpuOps::setUniform2fv(name, values, uniformCounts[i]); break;
        case 2: GpuOps::setUniform3fv(name, values, uniformCounts[i]); break;
        case 3: GpuOps::setUniform4fv(name, values, uniformCounts[i]); break;
        default: break;
        }
    }

    GpuOps::drawRegion(list, nullptr, false, region);

    // Only outputs that had a texture in the list were drawn into, so only they are marked as
    // newer on the device than in their host copy.
    for (int k = 0; k < MaxOutputs; ++k)
        if (auto* output = dynamic_cast<GpuArray*>(drawn[k]); output && list.slots[k])
            output->setFlagsOnBoth(GpuArray::GpuNewer);
}
