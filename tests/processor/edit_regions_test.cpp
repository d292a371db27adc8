// The edit record as a saved edit state uses it: a record assigned into the Processor's
// takes the regions it holds and keeps following the Processor's own arrays, wherever
// the record came from.
#include "paint_fixture.h"

namespace {

TEST_F(EditTest, ARecordPutBackFollowsTheProcessorsOwnArrays) {
    load(48, 40);
    paint(12.0f, 12.0f, 4.0f);
    p.process();
    EditRegions saved = p.editRegions;
    p.brushClearMask(MASK_DISCARD);
    p.process();
    ASSERT_TRUE(p.editRegions.mask().empty());
    p.editRegions = saved;
    EXPECT_EQ(p.editRegions.mask(), saved.mask());
    EXPECT_FALSE(p.editRegions.mask().empty());

    // The record of another Processor, whose arrays do not exist.
    const Processor other;
    p.editRegions = other.editRegions;
    EXPECT_TRUE(p.editRegions.mask().empty());
    p.editRegions.trust();
    EXPECT_TRUE(p.editRegions.trusted());
    p.brushMask->fill(0.25f);
    EXPECT_FALSE(p.editRegions.trusted()) << "a write into this Processor's mask still shows";
}

}  // namespace
