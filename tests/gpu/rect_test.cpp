// The rectangle's operations over a table of pairs: union and clip, with empty
// rectangles whose corners lie anywhere.
#include <gtest/gtest.h>

#include "gpu/rect.h"

namespace {

using GpuOps::Rect;

struct RectCase {
    const char* what;
    Rect a, b;
    Rect united;  // a.united(b), and b.united(a)
    Rect clipped;  // a.clipped(b)
    // When true, the clipped field is not compared: an empty result may have any corners, so only
    // its emptiness counts.
    bool clippedEmpty;
};

// Stands for "some empty rectangle" in the table; a result is never compared with its corners.
const Rect e = Rect();

const RectCase cases[] = {
    {"overlapping", Rect::corners(0, 0, 4, 4), Rect::corners(2, 1, 6, 3), Rect::corners(0, 0, 6, 4),
     Rect::corners(2, 1, 4, 3), false},
    {"one inside the other", Rect::corners(-5, -5, 10, 10), Rect::sized(1, 2, 3, 4), Rect::corners(-5, -5, 10, 10),
     Rect::corners(1, 2, 4, 6), false},
    {"apart", Rect::corners(0, 0, 2, 2), Rect::corners(5, 6, 7, 8), Rect::corners(0, 0, 7, 8), e, true},
    {"touching edges", Rect::corners(0, 0, 2, 2), Rect::corners(2, 0, 4, 2), Rect::corners(0, 0, 4, 2), e, true},
    {"empty and far away", Rect::corners(100, 100, 100, 200), Rect::corners(1, 1, 3, 3), Rect::corners(1, 1, 3, 3), e,
     true},
    {"inverted corners are empty", Rect::corners(9, 9, 1, 1), Rect::corners(0, 0, 2, 2), Rect::corners(0, 0, 2, 2),
     e, true},
    {"both empty", e, Rect::corners(3, 3, 3, 9), e, e, true},
};

// Both operations are tried in both orders where the result has an area. An empty operand must not
// stretch a union: corners (100, 100, 100, 200) joined with (1, 1, 3, 3) give just (1, 1, 3, 3).
TEST(Rect, UnionAndClipOverATable) {
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Rect u = c.a.united(c.b);
        if (c.united.empty()) {
            EXPECT_TRUE(u.empty());
            EXPECT_TRUE(c.b.united(c.a).empty());
        } else {
            EXPECT_EQ(u, c.united);
            EXPECT_EQ(c.b.united(c.a), c.united);
        }
        const Rect k = c.a.clipped(c.b);
        EXPECT_EQ(k.empty(), c.clippedEmpty);
        if (!c.clippedEmpty) {
            EXPECT_EQ(k, c.clipped);
            EXPECT_EQ(c.b.clipped(c.a), c.clipped);
        }
    }
}

TEST(Rect, MakersAndSizes) {
    const Rect r = Rect::sized(3, -2, 5, 7);
    // The far corner is the origin plus the size: 3 + 5 = 8 and -2 + 7 = 5.
    EXPECT_EQ(r, Rect::corners(3, -2, 8, 5));
    EXPECT_EQ(r.width(), 5);
    EXPECT_EQ(r.height(), 7);
    EXPECT_EQ(Rect::whole(6, 4), Rect::corners(0, 0, 6, 4));
    EXPECT_TRUE(Rect::sized(1, 1, 0, 5).empty());
    // A negative size is accepted and gives an empty rectangle, just as a zero size does.
    EXPECT_TRUE(Rect::sized(1, 1, 5, -1).empty());
    EXPECT_FALSE(Rect::sized(1, 1, 1, 1).empty());
    EXPECT_TRUE(r.contains(3, -2));
    // The last point inside, one short of the far corner (8, 5) on both axes.
    EXPECT_TRUE(r.contains(7, 4));
    EXPECT_FALSE(r.contains(8, 0)) << "the far edges lie outside";
    EXPECT_FALSE(r.contains(3, 5));
}

}  // namespace
