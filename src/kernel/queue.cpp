// Recording of queue items, and their execution on the GPU: generated and compiled at
// the first execute, then one quad per execute into all outputs.
#include "kernel/queue.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/store_rounding.h"
#include "kernel/write_mask.h"
#include "messages/message_sink.h"
#include "shadergen/shader_generator.h"

// --- Queue -------------------------------------------------------------------------

Queue::Queue() : items(new (std::nothrow) QueueItem[MaxItems]) {
    // The nothrow new returns null when memory runs out. The queue object then still exists, but
    // it is marked failed, so record() stores nothing and execute() never draws.
    if (!items) failed = true;
}

Queue::~Queue() { delete[] items; }

// Replaces all four outputs, null meaning unused, and then resets region. A partial region must
// therefore be set after this call, or handed to executeOver(), because one set earlier is
// overwritten.
void Queue::setOutputs(Array* out0, Array* out1, Array* out2, Array* out3) {
    outputs[0] = out0;
    outputs[1] = out1;
    outputs[2] = out2;
    outputs[3] = out3;
    setFullRegion();
}

// The first output that is present decides the region. With output 0 null and output 1 of 256 x
// 128, region becomes the whole 256 x 128. With no output at all, region keeps its former value.
void Queue::setFullRegion() {
    for (Array* output : outputs) {
        if (output) {
            region = Rect::whole(output->width, output->height);
            return;
        }
    }
}

void Queue::record(const QueueItem& item) {
    // Items 0 to 63 fit. A 65th call leaves itemCount at 64 and sets failed, which nothing here
    // clears again, so the whole queue stops drawing rather than running a shortened sequence.
    if (!items || itemCount >= MaxItems) {
        failed = true;
        return;
    }
    items[itemCount++] = item;
}

namespace {

// Builds the one record shape shared by the recording methods below; operands an operation does
// not use stay null or zero. Arrays and param are kept as bare pointers, so the floats behind
// param are not copied and must stay valid as long as the queue may read them. value, in contrast,
// is stored in the item itself.
QueueItem makeItem(int op, Array* dest, Array* src, Array* src2 = nullptr, const float* param = nullptr,
                   int paramCount = 0, float value = 0.0f) {
    QueueItem item;
    item.op = op;
    item.dest = dest;
    item.src = src;
    item.src2 = src2;
    item.param = param;
    item.paramCount = paramCount;
    item.value = value;
    return item;
}

}  // namespace

void Queue::copy(Array* dest, Array* src) { record(makeItem(OpCopy, dest, src)); }
// There is no source array here: src and src2 are null, and the one float is reached through
// param.
void Queue::setParam(Array* dest, const float* param) { record(makeItem(OpSetParam, dest, nullptr, nullptr, param, 1)); }
void Queue::setConst(Array* dest, float value) { record(makeItem(OpSetConst, dest, nullptr, nullptr, nullptr, 0, value)); }
void Queue::reciprocal(Array* dest, Array* src) { record(makeItem(OpReciprocal, dest, src)); }
void Queue::abs(Array* dest, Array* src) { record(makeItem(OpAbs, dest, src)); }
void Queue::exp2(Array* dest, Array* src) { record(makeItem(OpExp2, dest, src)); }
void Queue::powParam(Array* dest, Array* src, const float* p) { record(makeItem(OpPowParam, dest, src, nullptr, p, 1)); }
// The Const forms carry their number in value, with param null and paramCount 0. The Param forms
// do the reverse, giving a pointer and leaving value at 0.
void Queue::powConst(Array* dest, Array* src, float value) {
    record(makeItem(OpPowConst, dest, src, nullptr, nullptr, 0, value));
}
void Queue::log2(Array* dest, Array* src) { record(makeItem(OpLog2, dest, src)); }
void Queue::log(Array* dest, Array* src) { record(makeItem(OpLog, dest, src)); }
void Queue::logBase(Array* dest, Array* src, float base) {
    record(makeItem(OpLogBase, dest, src, nullptr, nullptr, 0, base));
}
void Queue::add(Array* dest, Array* src, Array* src2) { record(makeItem(OpAdd, dest, src, src2)); }
void Queue::addParam(Array* dest, Array* src, const float* p) { record(makeItem(OpAddParam, dest, src, nullptr, p, 1)); }
void Queue::addConst(Array* dest, Array* src, float value) {
    record(makeItem(OpAddConst, dest, src, nullptr, nullptr, 0, value));
}
void Queue::sub(Array* dest, Array* src, Array* src2) { record(makeItem(OpSub, dest, src, src2)); }
void Queue::subParam(Array* dest, Array* src, const float* p) { record(makeItem(OpSubParam, dest, src, nullptr, p, 1)); }
void Queue::subConst(Array* dest, Array* src, float value) {
    record(makeItem(OpSubConst, dest, src, nullptr, nullptr, 0, value));
}
void Queue::mul(Array* dest, Array* src, Array* src2) { record(makeItem(OpMul, dest, src, src2)); }
void Queue::mulParam(Array* dest, Array* src, const float* p) { record(makeItem(OpMulParam, dest, src, nullptr, p, 1)); }
void Queue::mulConst(Array* dest, Array* src, float value) {
    record(makeItem(OpMulConst, dest, src, nullptr, nullptr, 0, value));
}
void Queue::div(Array* dest, Array* src, Array* src2) { record(makeItem(OpDiv, dest, src, src2)); }
void Queue::divOnePlus(Array* dest, Array* src, Array* src2) { record(makeItem(OpDivOnePlus, dest, src, src2)); }
void Queue::diffX(Array* dest, Array* src) { record(makeItem(OpDiffX, dest, src)); }
void Queue::diffY(Array* dest, Array* src) { record(makeItem(OpDiffY, dest, src)); }
// The taps travel through param like any other parameter, with paramCount holding their number, so
// taps must point to at least count floats that outlive the call.
void Queue::convolveX(Array* dest, Array* src, const float* taps, int count) {
    record(makeItem(OpConvolveX, dest, src, nullptr, taps, count));
}
void Queue::convolveY(Array* dest, Array* src, const float* taps, int count) {
    record(makeItem(OpConvolveY, dest, src, nullptr, taps, count));
}
// The four discard operations have a null dest because they write no array; they compare src with
// the float at p.
void Queue::discardLE(Array* src, const float* p) { record(makeItem(OpDiscardLE, nullptr, src, nullptr, p, 1)); }
void Queue::discardLT(Array* src, const float* p) { record(makeItem(OpDiscardLT, nullptr, src, nullptr, p, 1)); }
void Queue::discardGT(Array* src, const float* p) { record(makeItem(OpDiscardGT, nullptr, src, nullptr, p, 1)); }
void Queue::discardGE(Array* src, const float* p) { record(makeItem(OpDiscardGE, nullptr, src, nullptr, p, 1)); }
void Queue::paramPow(Array* dest, Array* src, const float* p) { record(makeItem(OpParamPow, dest, src, nullptr, p, 1)); }
// Recorded under OpConstPow, with the base in value and the exponent read from src: base 2 over a
// texel of 3 stands for 8. powConst() has the roles the other way round, with src as the base.
void Queue::expBase(Array* dest, Array* src, float base) {
    record(makeItem(OpConstPow, dest, src, nullptr, nullptr, 0, base));
}
void Queue::convolveXY(Array* dest, Array* src, const float* taps, int count) {
    record(makeItem(OpConvolveXY, dest, src, nullptr, taps, count));
}
void Queue::exp(Array* dest, Array* src) { record(makeItem(OpExp, dest, src)); }
void Queue::min(Array* dest, Array* src, Array* src2) { record(makeItem(OpMin, dest, src, src2)); }
// Unlike most Param operations, min and max accept more than one float: count becomes paramCount,
// and p must point to that many.
void Queue::minParam(Array* dest, Array* src, const float* p, int count) {
    record(makeItem(OpMinParam, dest, src, nullptr, p, count));
}
void Queue::minConst(Array* dest, Array* src, float value) {
    record(makeItem(OpMinConst, dest, src, nullptr, nullptr, 0, value));
}
void Queue::max(Array* dest, Array* src, Array* src2) { record(makeItem(OpMax, dest, src, src2)); }
void Queue::maxParam(Array* dest, Array* src, const float* p, int count) {
    record(makeItem(OpMaxParam, dest, src, nullptr, p, count));
}
void Queue::maxConst(Array* dest, Array* src, float value) {
    record(makeItem(OpMaxConst, dest, src, nullptr, nullptr, 0, value));
}
void Queue::sign(Array* dest, Array* src) { record(makeItem(OpSign, dest, src)); }
void Queue::downsample(Array* dest, Array* src) { record(makeItem(OpDownsampleBox, dest, src)); }
void Queue::downsamplePoint(Array* dest, Array* src) { record(makeItem(OpDownsamplePoint, dest, src)); }
void Queue::upsample(Array* dest, Array* src) { record(makeItem(OpUpsample, dest, src)); }

// --- GpuQueue ----------------------------------------------------------------------

namespace {

// Handed to the ShaderGenerator as its way to get an id for an array. A null array gives 0. The
// static_cast is unchecked, so arrays recorded in a GpuQueue have to be GpuArray objects.
int symbolIdOf(const Array* array) { return array ? static_cast<const GpuArray*>(array)->getSymbolId() : 0; }

}  // namespace

GpuQueue::GpuQueue(GpuKernel* owner) : kernel(owner) {}

// The compiled variants go while the generator whose text they were compiled from still exists. A
// queue that was never executed has a null generator, which delete accepts. The items are freed
// afterwards by ~Queue(), which runs after this body.
GpuQueue::~GpuQueue() {
    variants.clear();
    delete generator;
}

void GpuQueue::execute() {
    // The flag is set before generation is tried, so a failure is final too: later calls skip this
    // block, stop at the failed test below, and the message is written just once.
    if (!programFixed) {
        // Once in the queue's life: what is recorded now is what the program computes.
        programFixed = true;
        generator = new (std::nothrow) ShaderGenerator(symbolIdOf);
        // The order of the tests matters: a queue that has already failed, for example by
        // overflowing, is not generated, and a null generator is not dereferenced.
        if (failed || !generator || !generator->generate(outputs, items, itemCount)) {
            failed = true;
            MessageSink::write(MessageSink::Diagnostic, "GpuQueue::execute(): queue program could not be generated!\n");
            return;
        }
    }
    if (failed) return;

    GpuOps::OutputList targets = {{nullptr, nullptr, nullptr, nullptr}};
    // Each texture keeps the index of its output, so gaps stay null. If slot 0 ends up null, this
    // execution is skipped without setting failed, and a later one can draw once output 0 has
    // storage.
    for (int k = 0; k < 4; ++k)
        if (outputs[k]) targets.slots[k] = static_cast<GpuArray*>(outputs[k])->outputTexture();
    // An output 0 without storage (a placeholder not aliased yet, an alias whose target
    // has been swapped since) cannot be drawn into.
    if (!targets.slots[0]) return;
    // The program as compiled for the formats of these outputs.
    // A generated text that does not compile would not compile for other formats
    // either: the queue then never draws (and is not compiled again).
    program = variants.get(generator->text(), storeRoundingKey(targets));
    // Sets failed for good, whereas Shader::run() tries again at its next run.
    if (!program) {
        failed = true;
        return;
    }

    const int samplers = generator->samplerCount();
    // Advanced only past the early returns above, so an execution that draws nothing does not
    // count as a pass.
    if (kernel) ++kernel->passSerial;
    for (int i = 0; i < samplers; ++i) static_cast<GpuArray*>(generator->samplerArray(i))->prepareSampled();
    // Host changes of an output go up before the draw; uploaded later, they would
    // replace what this execution writes (a region or a write mask leaves the rest).
    // A held-back fill is written around region when every texel in it is drawn.
    const bool writesWholeRegion = !writeMask && !std::strstr(generator->text(), "discard");
    for (Array* output : outputs)
        if (output) static_cast<GpuArray*>(output)->prepareOutput(region, writesWholeRegion);

    GpuOps::useProgram(program);
    GpuOps::resetTextureUnits();
    // One buffer serves all generated names; each name is written just before the call that uses
    // it and overwritten in the next round.
    char name[32];
    for (int i = 0; i < samplers; ++i) {
        ShaderGenerator::samplerUniformName(i, name, sizeof name);
        GpuOps::bindTexture(name, static_cast<GpuArray*>(generator->samplerArray(i))->sampledTexture());
    }
    // Parameters are sent at every execution through the generator's pointers, so a changed float
    // behind such a pointer reaches the next draw without a new program.
    for (int i = 0; i < generator->paramCount(); ++i) {
        ShaderGenerator::paramUniformName(i, name, sizeof name);
        GpuOps::setUniform1fv(name, generator->paramPointer(i), generator->paramElements(i));
    }
    // This is the size of the region, not of the output texture: drawing a 100 x 50 region of a
    // larger output gives (100, 50).
    const float destTexSize[2] = {static_cast<float>(region.width()), static_cast<float>(region.height())};
    GpuOps::setUniform1fv("destTexSize", destTexSize, 2);

    GpuOps::MaskStorage* mask = writeMask ? static_cast<GpuWriteMask*>(writeMask)->storage : nullptr;
    // markMask counts only together with a write mask; without one, false is passed.
    GpuOps::drawRegion(targets, mask, writeMask ? markMask : false, region);

    // Only outputs that had a texture when targets was filled are marked, and only after the draw,
    // since before it the device copy did not yet hold the new values.
    for (int k = 0; k < 4; ++k)
        if (outputs[k] && targets.slots[k]) static_cast<GpuArray*>(outputs[k])->setFlagsOnBoth(GpuArray::GpuNewer);
}

// --- GpuKernel ---------------------------------------------------------------------

Queue* GpuKernel::createQueue(Array* out0, Array* out1, Array* out2, Array* out3) {
    // Only the queue object's own allocation is tested here. If its item storage could not be
    // allocated, the caller still gets a queue, with failed set.
    GpuQueue* queue = new (std::nothrow) GpuQueue(this);
    if (!queue) return nullptr;
    queue->setOutputs(out0, out1, out2, out3);
    // Inserts at the head of a doubly linked list, so queueRoot is the newest queue and the one
    // whose prev is null.
    queue->next = queueRoot;
    if (queueRoot) queueRoot->prev = queue;
    queue->prev = nullptr;
    queueRoot = queue;
    return queue;
}
