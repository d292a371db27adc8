// Arrays sharing storage: alias (chains collapse, owned storage freed once), removal of
// alias and target in either order, swap, the kernel boundary, and one rule for an
// alias whose target has been swapped.
#include <vector>

#include "kernel/queue.h"
#include "kernel/shader.h"
#include "kernel_fixture.h"

namespace {

using GpuOps::liveObjects;

TEST_F(KernelTest, AliasOfAnAliasShowsTheOwnerWithItsFlags) {
    GpuArray* t = ramp(5, 4);
    t->commitHostData();
    t->fill(1.0f);  // uploads, then GpuNewer
    t->commitHostData();
    GpuArray* q = make1(0, 0);
    GpuArray* p = make1(2, 2, true);
    q->alias(t);
    p->alias(q);
    EXPECT_EQ(p->aliasTarget, t);
    EXPECT_EQ(p->resolved(), t);
    EXPECT_EQ(q->resolved(), t);
    EXPECT_EQ(p->flags, GpuArray::HostNewer | GpuArray::GpuNewer | GpuArray::IsAlias);
    EXPECT_EQ(p->texture, t->texture);
    EXPECT_EQ(p->hostCopy, nullptr);
    EXPECT_EQ(p->width, 5);
    EXPECT_EQ(p->height, 4);
    EXPECT_EQ(p->format(), Float32x1) << "the target's format, not the half one P had";
    EXPECT_EQ(p->symbolId, 0);

    // The flags of alias and target move together through the alias.
    p->markClean();
    EXPECT_EQ(t->flags, 0);
    EXPECT_EQ(p->flags, GpuArray::IsAlias);
    p->fill(4.0f);
    EXPECT_EQ(t->flags, GpuArray::GpuNewer);
    EXPECT_EQ(readFloats(p), std::vector<float>(20, 4.0f));
    EXPECT_EQ(t->flags, 0) << "the download through the alias cleared the target's flag";
    EXPECT_EQ(p->hostData(), t->hostCopy) << "an alias works on its target's host copy";
}

TEST_F(KernelTest, AliasingFreesOwnedStorageOnce) {
    GpuArray* a = ramp(4, 4);
    GpuArray* t1 = make1(2, 2);
    GpuArray* t2 = make1(3, 3);
    const int textures = liveObjects().textures;
    a->alias(t1);
    EXPECT_EQ(liveObjects().textures, textures - 1) << "the owned texture is deleted";
    a->alias(t2);
    EXPECT_EQ(liveObjects().textures, textures - 1) << "an alias has nothing more to free";
    EXPECT_EQ(a->texture, t2->texture);
    EXPECT_EQ(a->width, 3);
    kernel->removeArray(a);
    EXPECT_EQ(liveObjects().textures, textures - 1);
    EXPECT_NE(t2->hostData(), nullptr);
}

TEST_F(KernelTest, AliasRefusesItselfAnotherKernelAndNull) {
    GpuArray* a = ramp(3, 3);
    GpuArray* b = make1(0, 0);
    b->alias(a);
    GpuKernel other;
    auto* foreign = static_cast<GpuArray*>(other.createArray(2, 2));
    const int textures = liveObjects().textures;
    a->alias(a);
    a->alias(b);  // b shows a: a would end up aliasing itself
    a->alias(foreign);
    a->alias(nullptr);
    EXPECT_EQ(a->flags & GpuArray::IsAlias, 0);
    EXPECT_EQ(liveObjects().textures, textures);
    EXPECT_EQ(readFloats(a), rampValues(9));
}

struct RemovalOrder {
    const char* name;
    bool aliasFirst;
};
void PrintTo(const RemovalOrder& c, std::ostream* os) { *os << c.name; }

class AliasRemoval : public KernelTest, public ::testing::WithParamInterface<RemovalOrder> {};

// Run under ASan: a double free or a use of freed storage fails the test.
TEST_P(AliasRemoval, FreesTheStorageExactlyOnce) {
    const int textures = liveObjects().textures;
    GpuArray* target = ramp(4, 4);
    ASSERT_NE(target->hostData(), nullptr);
    GpuArray* alias = make1(0, 0);
    alias->alias(target);
    EXPECT_EQ(liveObjects().textures, textures + 1);
    if (GetParam().aliasFirst) {
        kernel->removeArray(alias);
        EXPECT_EQ(liveObjects().textures, textures + 1) << "the target is intact";
        EXPECT_EQ(readFloats(target), rampValues(16));
        kernel->removeArray(target);
    } else {
        kernel->removeArray(target);
        EXPECT_EQ(liveObjects().textures, textures);
        kernel->removeArray(alias);
    }
    EXPECT_EQ(liveObjects().textures, textures);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, AliasRemoval,
                         ::testing::Values(RemovalOrder{"AliasFirst", true},
                                           RemovalOrder{"TargetFirst", false}));

TEST_F(KernelTest, SwapExchangesStorageAndKeepsRegistryLinks) {
    GpuArray* a = ramp(4, 4, 1.0f);
    GpuArray* b = ramp(2, 3, 100.0f, true);
    b->fill(100.0f);
    Array* aNext = a->next;
    Array* aPrev = a->prev;
    GpuOps::GpuTexture* aTexture = a->texture;
    a->swap(b);
    EXPECT_EQ(a->width, 2);
    EXPECT_EQ(a->height, 3);
    EXPECT_EQ(a->format(), Float16x1);
    EXPECT_EQ(a->flags, GpuArray::GpuNewer);
    EXPECT_EQ(b->flags, 0);
    EXPECT_EQ(b->texture, aTexture);
    EXPECT_EQ(a->next, aNext);
    EXPECT_EQ(a->prev, aPrev);
    EXPECT_EQ(readFloats(a), std::vector<float>(6, 100.0f));
    EXPECT_EQ(readFloats(b), rampValues(16));
}

TEST_F(KernelTest, SwapOfTwoAliasesIsPingPong) {
    GpuArray* x = ramp(3, 1, 1.0f);
    GpuArray* y = ramp(3, 1, 10.0f);
    GpuArray* front = make1(0, 0);
    GpuArray* back = make1(0, 0);
    front->alias(x);
    back->alias(y);
    front->swap(back);
    EXPECT_EQ(front->resolved(), y);
    EXPECT_EQ(back->resolved(), x);
    EXPECT_EQ(readFloats(front), rampValues(3, 10.0f));
    EXPECT_EQ(readFloats(back), rampValues(3, 1.0f));
}

TEST_F(KernelTest, SwapOfAnAliasWithItsTargetKeepsOneOwner) {
    const int textures = liveObjects().textures;
    GpuArray* t = ramp(3, 2);
    GpuArray* p = make1(0, 0);
    p->alias(t);
    p->swap(t);
    EXPECT_EQ(p->flags & GpuArray::IsAlias, 0);
    EXPECT_EQ(t->aliasTarget, p) << "the former target now shows the new owner";
    EXPECT_EQ(t->resolved(), p);
    EXPECT_EQ(readFloats(t), rampValues(6));
    kernel->removeArray(p);
    kernel->removeArray(t);
    EXPECT_EQ(liveObjects().textures, textures);
}

TEST_F(KernelTest, SwapAndCopyAcrossKernelsDoNothing) {
    GpuArray* a = ramp(3, 3);
    GpuKernel other;
    auto* foreign = static_cast<GpuArray*>(other.createArray(3, 3));
    foreign->fill(9.0f);
    GpuOps::resetCounters();
    a->swap(foreign);
    a->copyTo(foreign);
    foreign->copyTo(a);
    EXPECT_EQ(GpuOps::counters().draws, 0u);
    EXPECT_EQ(a->kernel, kernel);
    EXPECT_EQ(readFloats(a), rampValues(9));
    EXPECT_EQ(readFloats(foreign), std::vector<float>(9, 9.0f));
}

// An alias whose target has since been swapped with an array of another size no
// longer matches it: host access through it is refused instead of overrunning.
TEST_F(KernelTest, StaleAliasRefusesHostAccess) {
    GpuArray* t = ramp(8, 8);
    GpuArray* small = ramp(2, 2);
    GpuArray* p = make1(0, 0);
    p->alias(t);
    t->swap(small);
    p->commitHostData();
    EXPECT_EQ(p->hostData(), nullptr);
    std::vector<float> buffer(64, -1.0f);
    p->readInto(buffer.data());
    p->upload();
    p->fill(5.0f);
    EXPECT_EQ(buffer, std::vector<float>(64, -1.0f));
    EXPECT_EQ(readFloats(t), rampValues(4));
    EXPECT_EQ(readFloats(small), rampValues(64));
}

}  // namespace

namespace {

// A draw into the target after the alias was made: reading through the alias gives
// the drawn values, not the target's older host copy.
TEST_F(KernelTest, ReadIntoThroughAnAliasSeesLaterDrawsIntoTheTarget) {
    GpuArray* t = ramp(4, 3);
    ASSERT_EQ(readFloats(t), rampValues(12));  // host copy now current
    GpuArray* p = make1(0, 0);
    p->alias(t);
    t->fill(2.5f);
    std::vector<float> buffer(12, -1.0f);
    p->readInto(buffer.data());
    EXPECT_EQ(buffer, std::vector<float>(12, 2.5f));
}

}  // namespace

namespace {

// One rule for what an alias shows, whoever reads or writes through it: its target's
// storage while it is in step with the target; nothing at all once the target has
// been swapped (or re-aliased), until the alias is aliased again. A Shader run, a
// queue execution and a reduction read the same through it, and neither a Shader nor
// a queue draws into it.
class AliasRule : public KernelTest {
protected:
    static constexpr int W = 4, H = 3, N = W * H;

    // Each use copies (or sums) the single-channel array source.
    float sumThroughShader(Array* source) {
        GpuArray* out = filled(-1.0f);
        Shader* shader = kernel->createShader(R"glsl(
uniform sampler2DRect source;
void main() { gl_FragData[0].r = texture2DRect(source, gl_TexCoord[0].st).r; }
)glsl");
        shader->bindArray("source", source);
        shader->setOutput(0, out);
        shader->setFullRegion();
        shader->run();
        kernel->removeShader(shader);
        return hostSum(out);
    }
    float sumThroughQueue(Array* source) {
        GpuArray* out = filled(-1.0f);
        Queue* queue = kernel->createQueue(out, nullptr, nullptr, nullptr);
        queue->copy(outArrays[0], source);
        queue->execute();
        kernel->removeQueue(queue);
        return hostSum(out);
    }
    float sumThroughReduction(Array* source) { return kernel->reduce(ReduceSum, source, nullptr); }

    // Each use writes 5 into destination.
    void fillThroughShader(Array* destination) {
        Shader* shader = kernel->createShader("void main() { gl_FragData[0].r = 5.0; }");
        shader->setOutput(0, destination);
        shader->setFullRegion();
        shader->run();
        kernel->removeShader(shader);
    }
    void fillThroughQueue(Array* destination) {
        Queue* queue = kernel->createQueue(destination, nullptr, nullptr, nullptr);
        queue->setConst(outArrays[0], 5.0f);
        queue->setFullRegion();
        queue->execute();
        kernel->removeQueue(queue);
    }

    GpuArray* filled(float value) {
        GpuArray* a = make1(W, H);
        a->fill(value);
        return a;
    }
    float hostSum(GpuArray* a) {
        float s = 0.0f;
        for (float v : readFloats(a)) s += v;
        return s;
    }
};

TEST_F(AliasRule, ShaderQueueAndReductionReadTheSameThroughAnAlias) {
    GpuArray* target = ramp(W, H);              // 1 .. 12, sum 78
    GpuArray* partner = ramp(W, H, 100.0f);     // 100 .. 111
    GpuArray* alias = make1(0, 0);
    alias->alias(target);
    const float inStep = 78.0f;
    EXPECT_EQ(sumThroughShader(alias), inStep);
    EXPECT_EQ(sumThroughQueue(alias), inStep);
    EXPECT_EQ(sumThroughReduction(alias), inStep);

    // The texture the alias was given now belongs to partner, and target holds
    // partner's: the alias shows neither, and every use reads nothing through it.
    target->swap(partner);
    EXPECT_EQ(alias->shownTexture(), nullptr);
    EXPECT_EQ(sumThroughShader(alias), 0.0f);
    EXPECT_EQ(sumThroughQueue(alias), 0.0f);
    EXPECT_EQ(sumThroughReduction(alias), 0.0f);

    // Aliased again, it shows the target's storage of the moment.
    alias->alias(target);
    const float partnerSum = 12 * 100.0f + 66.0f;
    EXPECT_EQ(sumThroughShader(alias), partnerSum);
    EXPECT_EQ(sumThroughQueue(alias), partnerSum);
    EXPECT_EQ(sumThroughReduction(alias), partnerSum);
}

TEST_F(AliasRule, NeitherAShaderNorAQueueDrawsThroughAnOutOfStepAlias) {
    for (bool useQueue : {false, true}) {
        SCOPED_TRACE(useQueue ? "queue" : "shader");
        GpuArray* target = ramp(W, H);
        GpuArray* partner = ramp(W, H, 100.0f);
        GpuArray* alias = make1(0, 0);
        alias->alias(target);
        target->swap(partner);
        alias->markClean();
        const int flagsBefore = alias->flags;
        GpuOps::resetCounters();
        if (useQueue)
            fillThroughQueue(alias);
        else
            fillThroughShader(alias);
        EXPECT_EQ(GpuOps::counters().draws, 0u);
        EXPECT_EQ(alias->flags, flagsBefore) << "nothing was drawn, nothing is newer";
        EXPECT_EQ(readFloats(target), rampValues(N, 100.0f));
        EXPECT_EQ(readFloats(partner), rampValues(N));

        alias->alias(target);
        if (useQueue)
            fillThroughQueue(alias);
        else
            fillThroughShader(alias);
        EXPECT_EQ(readFloats(target), std::vector<float>(N, 5.0f)) << "in step again, it draws into the target";
        EXPECT_EQ(readFloats(partner), rampValues(N));
    }
}

}  // namespace
