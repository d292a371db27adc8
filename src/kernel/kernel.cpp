// The kernel's registries, the process's kernel and the symbol arrays.
#include "kernel/kernel.h"

#include <cstdio>
#include <new>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "kernel/write_mask.h"
#include "messages/message_sink.h"

Array* tempArrays[8] = {};
Array* outArrays[4] = {};

namespace {

// Set once the symbol arrays exist; cleared again only if their kernel is destroyed.
bool symbolArraysMade = false;
// The kernel that made the symbol arrays.
GpuKernel* symbolArrayOwner = nullptr;

void reportEmptyRoot(const char* line) {
    MessageSink::write(MessageSink::Diagnostic, line);
}

// Unlinks obj from the intrusive list whose head is root.
template <typename T>
void unlink(T*& root, T* obj) {
    if (obj->prev)
        obj->prev->next = obj->next;
    else
        root = obj->next;
    if (obj->next) obj->next->prev = obj->prev;
    obj->next = nullptr;
    obj->prev = nullptr;
}

}  // namespace

// --- Kernel ------------------------------------------------------------------------

Kernel::~Kernel() { destroyRegistries(); }

void Kernel::removeArray(Array* array) {
    if (!arrayRoot) reportEmptyRoot("Kernel::removeArray(): root is empty!\n");
    if (!array) return;
    unlink(arrayRoot, array);
    delete array;
}

void Kernel::removeQueue(Queue* queue) {
    if (!queueRoot) reportEmptyRoot("Kernel::removeQueue(): root is empty!\n");
    if (!queue) return;
    unlink(queueRoot, queue);
    delete queue;
}

void Kernel::removeWriteMask(WriteMask* mask) {
    if (!writeMaskRoot) reportEmptyRoot("Kernel::removeWriteMask(): root is empty!\n");
    if (!mask) return;
    unlink(writeMaskRoot, mask);
    delete mask;
}

void Kernel::destroyRegistries() {
    while (arrayRoot) removeArray(arrayRoot);
    while (queueRoot) removeQueue(queueRoot);
    while (writeMaskRoot) removeWriteMask(writeMaskRoot);
}

// --- GpuKernel ---------------------------------------------------------------------

GpuKernel::GpuKernel() {
    if (symbolArraysMade) return;
    GpuOps::init(0);
    symbolArraysMade = true;
    symbolArrayOwner = this;
    for (int i = 0; i < 8; ++i) {
        auto* symbol = static_cast<GpuArray*>(createArray(0, 0));
        if (symbol) symbol->symbolId = i + 1;
        tempArrays[i] = symbol;
    }
    for (int i = 0; i < 4; ++i) {
        GpuArray* symbol = makeArray(0, 0, Float32x1);
        if (symbol) symbol->symbolId = -(i + 1);
        outArrays[i] = symbol;
    }
}

GpuKernel::~GpuKernel() {
    for (ConstantTexture& c : constants)
        if (c.texture) GpuOps::deleteTexture(c.texture);
    while (shaderRoot) removeShader(shaderRoot);
    destroyRegistries();
    // The symbol arrays went with the registry: forget them, so that a kernel built
    // later makes its own instead of handing out freed arrays.
    if (symbolArrayOwner == this) {
        for (Array*& symbol : tempArrays) symbol = nullptr;
        for (Array*& symbol : outArrays) symbol = nullptr;
        symbolArrayOwner = nullptr;
        symbolArraysMade = false;
    }
}

int GpuKernel::status() { return 0; }

GpuKernel* getKernel() {
    static GpuKernel* kernel = nullptr;
    if (!kernel) kernel = new (std::nothrow) GpuKernel();
    return kernel;
}
