// The kernel's registries: the symbol arrays, getKernel, removal and the empty-root
// lines, and the order in which a kernel destroys what it owns.
#include <string>
#include <vector>

#include "kernel/queue.h"
#include "kernel/shader.h"
#include "kernel/write_mask.h"
#include "common/fresh_process.h"
#include "kernel_fixture.h"

namespace {

// Follows next from arrayRoot to the end, checking at each step that prev points to the array just
// left, then compares only the tail of the list. Arrays made later sit in front, so the symbols
// are found by counting back from the end. The expected ids mean that temporaries 1 to 8 were
// registered first and outputs -1 to -4 after them.
TEST_F(KernelTest, SymbolArraysAreTheTwelveOldestArraysNewestFirst) {
    const std::vector<int> expected = {-4, -3, -2, -1, 8, 7, 6, 5, 4, 3, 2, 1};
    std::vector<Array*> all;
    Array* newer = nullptr;
    for (Array* a = kernel->arrayRoot; a; a = a->next) {
        EXPECT_EQ(a->prev, newer);
        newer = a;
        all.push_back(a);
    }
    // Must stop the test here when the list is too short: the sizes are unsigned, so the
    // subtraction that starts the next loop would wrap to a huge index.
    ASSERT_GE(all.size(), expected.size());
    std::vector<int> ids;
    // With 14 arrays in the list this visits indexes 2 to 13.
    for (size_t i = all.size() - expected.size(); i < all.size(); ++i) {
        auto* g = static_cast<GpuArray*>(all[i]);
        ids.push_back(g->getSymbolId());
        EXPECT_EQ(g->width, 0);
        EXPECT_EQ(g->height, 0);
        EXPECT_EQ(g->texture, nullptr);
        EXPECT_EQ(g->hostData(), nullptr) << "a zero-size array never gets a host copy";
    }
    EXPECT_EQ(ids, expected);
    // The ids are one-based while the global arrays are zero-based, so tempArrays[0] has id 1 and
    // outArrays[0] has id -1. The sign tells the two kinds apart.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<GpuArray*>(tempArrays[i])->symbolId, i + 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<GpuArray*>(outArrays[i])->symbolId, -(i + 1));
    EXPECT_EQ(kernel->shaderRoot, nullptr);
    EXPECT_EQ(kernel->queueRoot, nullptr);
    EXPECT_EQ(kernel->writeMaskRoot, nullptr);
    EXPECT_EQ(kernel->status(), 0);
}

// An unchanged list head shows that no array was registered in front. The texture count alone
// would miss a second set of symbol arrays, since those have no texture.
TEST_F(KernelTest, SecondGetKernelReturnsTheSameKernelAndMakesNothing) {
    Array* head = kernel->arrayRoot;
    const int textures = GpuOps::liveObjects().textures;
    EXPECT_EQ(getKernel(), kernel);
    EXPECT_EQ(kernel->arrayRoot, head);
    EXPECT_EQ(GpuOps::liveObjects().textures, textures);
}

// The fixture's kernel already holds the symbol arrays, so a further kernel starts with empty
// lists and leaves the globals as they were. One entry from each global array is compared, after
// construction and partly again after the delete.
TEST_F(KernelTest, KernelBuiltDirectlyMakesNoSymbolArrays) {
    Array* firstTemp = tempArrays[0];
    Array* firstOut = outArrays[3];
    auto* second = new GpuKernel();
    EXPECT_EQ(second->arrayRoot, nullptr);
    EXPECT_EQ(second->shaderRoot, nullptr);
    EXPECT_EQ(tempArrays[0], firstTemp);
    EXPECT_EQ(outArrays[3], firstOut);
    Array* own = second->createArray(3, 3);
    EXPECT_EQ(second->arrayRoot, own);
    EXPECT_EQ(static_cast<GpuArray*>(own)->kernel, second);
    // Deleting a kernel that did not make the symbol arrays must not clear the globals, because
    // the fixture's kernel still uses them.
    delete second;
    EXPECT_EQ(tempArrays[0], firstTemp) << "the first kernel's symbol arrays stay";
}

// Goes through one full cycle: a first kernel fills the globals, its delete sets them all to null,
// and the next kernel fills them again with arrays that point to itself. Without the reset, the
// globals would dangle after the delete.
TEST(KernelLifetime, DestroyingTheSymbolOwnerForgetsTheSymbolArrays) {
    // The first kernel of a process makes the symbol arrays.
    expectInFreshProcess([] {
        // Precondition of the whole test: if some kernel already existed here, first would not be
        // the one that owns the symbol arrays.
        ASSERT_EQ(tempArrays[0], nullptr);
        auto* first = new GpuKernel();
        ASSERT_NE(tempArrays[0], nullptr);
        delete first;
        for (Array* symbol : tempArrays) EXPECT_EQ(symbol, nullptr);
        for (Array* symbol : outArrays) EXPECT_EQ(symbol, nullptr);
        auto* next = new GpuKernel();
        ASSERT_NE(tempArrays[7], nullptr);
        EXPECT_EQ(static_cast<GpuArray*>(tempArrays[7])->kernel, next);
        delete next;
    });
}

// Starting from newest, middle, oldest, before, this removes an entry from the inside, then the
// head, then the head again, until the list is as it was at the start.
TEST_F(KernelTest, RemovingArraysRelinksTheirNeighbours) {
    Array* before = kernel->arrayRoot;
    Array* oldest = kernel->createArray(2, 2);
    Array* middle = kernel->createArray(2, 2);
    Array* newest = kernel->createArray(2, 2);
    kernel->removeArray(middle);
    EXPECT_EQ(newest->next, oldest);
    EXPECT_EQ(oldest->prev, newest);
    kernel->removeArray(newest);
    EXPECT_EQ(kernel->arrayRoot, oldest);
    EXPECT_EQ(oldest->prev, nullptr);
    kernel->removeArray(oldest);
    EXPECT_EQ(kernel->arrayRoot, before);
    // before can be dereferenced because the fixture's kernel holds at least the symbol arrays, so
    // its list was not empty at the start.
    EXPECT_EQ(before->prev, nullptr);
}

// Objects that are not in any registry, so that removing them from an empty one
// is harmless.
struct LooseArray : GpuArray {};
// The empty execute is there so that the class can be instantiated; the test never runs this
// queue.
struct LooseQueue : Queue {
    void execute() override {}
};
struct LooseMask : WriteMask {
    void clear() override {}
};

// Each case pairs the exact line expected on stderr with a removal. The lambdas capture nothing,
// which lets them convert to plain function pointers, and they receive the kernel as an argument.
TEST(KernelEmptyRoot, EveryRemoveReportsAnEmptyRegistryAndStillDestroys) {
    ASSERT_NE(getKernel(), nullptr);
    auto* empty = new GpuKernel();  // after getKernel's: no symbol arrays
    struct Case {
        const char* line;
        void (*remove)(GpuKernel*);
    };
    const Case cases[] = {
        {"Kernel::removeArray(): root is empty!\n",
         [](GpuKernel* k) { k->removeArray(new LooseArray()); }},
        {"Kernel::removeQueue(): root is empty!\n",
         [](GpuKernel* k) { k->removeQueue(new LooseQueue()); }},
        {"Kernel::removeWriteMask(): root is empty!\n",
         [](GpuKernel* k) { k->removeWriteMask(new LooseMask()); }},
        {"GpuKernel::removeShader(): root is empty!\n",
         [](GpuKernel* k) {
             // createShader registers the shader, so the root is cleared by hand afterwards. It
             // was the only entry, so the list is then truly empty.
             Shader* s = k->createShader("void main() {}");
             k->shaderRoot = nullptr;  // as if it had never been registered
             k->removeShader(s);
         }},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        c.remove(empty);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    EXPECT_EQ(empty->arrayRoot, nullptr);
    EXPECT_EQ(empty->queueRoot, nullptr);
    EXPECT_EQ(empty->writeMaskRoot, nullptr);
    EXPECT_EQ(empty->shaderRoot, nullptr);

    // A non-empty registry says nothing.
    testing::internal::CaptureStderr();
    // Here the array is registered by createArray first, so the root is set when removeArray looks
    // at it.
    empty->removeArray(empty->createArray(1, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    delete empty;
}

// Destruction order: each logging object records its tag, and a remark when its kernel
// still held something that should have gone before it, or had lost something that
// should go after it.
std::vector<std::string> events;

// Reads the kernel's roots while it is being destroyed, so kernel must be set beforehand. A bare
// tag means the shaders were already gone and the queues still there.
struct LoggedArray : GpuArray {
    std::string tag;
    ~LoggedArray() override {
        events.push_back(tag + (kernel->shaderRoot ? " shaders-left" : "") +
                         (kernel->queueRoot ? "" : " no-queues"));
    }
};
// Holds its own pointer to the kernel, which the test must fill in. A bare tag means the arrays
// were gone and the masks still present.
struct LoggedQueue : Queue {
    GpuKernel* owner;
    std::string tag;
    void execute() override {}
    ~LoggedQueue() override {
        events.push_back(tag + (owner->arrayRoot ? " arrays-left" : "") +
                         (owner->writeMaskRoot ? "" : " no-masks"));
    }
};
struct LoggedMask : WriteMask {
    GpuKernel* owner;
    std::string tag;
    void clear() override {}
    ~LoggedMask() override {
        events.push_back(tag + (owner->queueRoot ? " queues-left" : ""));
    }
};

// Registers an object made with plain new. It does not touch object->prev, so it relies on that
// being null already.
template <typename T>
void pushFront(T*& root, T* object) {
    object->next = root;
    if (root) root->prev = object;
    root = object;
}

// Fills one kernel with two objects of each logged kind plus two shaders, deletes it, and compares
// the recorded tags. A wrong order shows up either in the sequence or as a remark such as "array1
// shaders-left".
TEST(KernelDestruction, ShadersThenArraysQueuesAndMasksEachNewestFirst) {
    ASSERT_NE(getKernel(), nullptr);
    auto* k = new GpuKernel();
    for (const char* tag : {"mask1", "mask2"}) {
        auto* m = new LoggedMask();
        m->owner = k;
        m->tag = tag;
        // The cast is needed because both parameters of pushFront must deduce the same T, and the
        // root is a pointer to the base type.
        pushFront(k->writeMaskRoot, static_cast<WriteMask*>(m));
    }
    for (const char* tag : {"queue1", "queue2"}) {
        auto* q = new LoggedQueue();
        q->owner = k;
        q->tag = tag;
        pushFront(k->queueRoot, static_cast<Queue*>(q));
    }
    for (const char* tag : {"array1", "array2"}) {
        auto* a = new LoggedArray();
        a->kernel = k;
        a->tag = tag;
        pushFront(k->arrayRoot, static_cast<Array*>(a));
    }
    Shader* s1 = k->createShader("void main() { gl_FragColor = vec4(1.0); }");
    k->createShader("void main() { gl_FragColor = vec4(2.0); }");
    // Counted after both shaders are created and before the run, so the increase of one below
    // belongs to s1.
    const int programs = GpuOps::liveObjects().programs;
    Array* probe = k->createArray(4, 4);
    s1->setOutput(0, probe);
    s1->setFullRegion();
    s1->run();  // gives s1 a compiled program to delete
    ASSERT_NE(s1->program, nullptr);
    ASSERT_EQ(GpuOps::liveObjects().programs, programs + 1);
    // The probe served only as a target for the run; it goes now so that the logged arrays are the
    // only ones left.
    k->removeArray(probe);

    // The vector is shared by the whole process, so entries from an earlier repetition of this
    // test would otherwise count as well.
    events.clear();
    testing::internal::CaptureStderr();
    delete k;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no registry was empty";
    const std::vector<std::string> order = {"array2", "array1", "queue2", "queue1", "mask2",
                                            "mask1"};
    ASSERT_EQ(events.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(events[i], order[i]) << "event " << i;
    EXPECT_EQ(GpuOps::liveObjects().programs, programs) << "the shader's program is deleted";
}

}  // namespace
