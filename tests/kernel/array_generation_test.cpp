// contentGeneration: changes with every write to an array's storage (draw, fill, copy,
// committed host change) and with nothing else; aliases report their storage's, and
// swap carries it with the storage.
#include <vector>

#include "kernel/shader.h"
#include "kernel_fixture.h"

namespace {

TEST_F(KernelTest, GenerationChangesWithWritesOnly) {
    GpuArray* a = ramp(6, 4);
    GpuArray* b = make1(6, 4);
    unsigned long long g = a->contentGeneration();

    // Reads and transfers of what is already there change nothing.
    a->upload();
    EXPECT_EQ(readFloats(a).size(), 24u);
    a->download();
    std::vector<float> buffer(24);
    a->readInto(buffer.data());
    EXPECT_EQ(a->contentGeneration(), g);
    a->copyTo(b);
    EXPECT_EQ(a->contentGeneration(), g) << "the source of a copy is unchanged";

    // Every write gives a new number.
    const unsigned long long copied = b->contentGeneration();
    EXPECT_NE(copied, 0u);
    a->fill(2.0f);
    EXPECT_NE(a->contentGeneration(), g);
    g = a->contentGeneration();
    a->fillRect(3.0f, 1, 1, 2, 2);
    EXPECT_NE(a->contentGeneration(), g);
    g = a->contentGeneration();
    a->hostData();
    a->commitHostData();
    EXPECT_NE(a->contentGeneration(), g);
    g = a->contentGeneration();

    Shader* shader = kernel->createShader(
        "uniform sampler2DRect src;\nvoid main() { gl_FragData[0] = texture2DRect(src, gl_TexCoord[0].st); }\n");
    shader->bindArray("src", b);
    shader->setOutput(0, a);
    shader->setFullRegion();
    shader->run();
    EXPECT_NE(a->contentGeneration(), g) << "a draw into it";
    EXPECT_EQ(b->contentGeneration(), copied) << "sampled only";
    kernel->removeShader(shader);
}

TEST_F(KernelTest, GenerationFollowsTheStorage) {
    GpuArray* a = ramp(3, 3);
    GpuArray* b = ramp(3, 3, 10.0f);
    a->fill(1.0f);
    b->fill(2.0f);
    const unsigned long long ga = a->contentGeneration(), gb = b->contentGeneration();
    ASSERT_NE(ga, gb);

    GpuArray* view = make1(0, 0);
    view->alias(a);
    EXPECT_EQ(view->contentGeneration(), ga);
    view->fill(5.0f);  // a write through the alias is a write of its target
    EXPECT_NE(a->contentGeneration(), ga);
    EXPECT_EQ(view->contentGeneration(), a->contentGeneration());

    const unsigned long long ga2 = a->contentGeneration();
    a->swap(b);
    EXPECT_EQ(a->contentGeneration(), gb);
    EXPECT_EQ(b->contentGeneration(), ga2);
}

}  // namespace
