// The one rectangle type of every layer: a region of an image or a texture, as the
// half-open pixel range [x0, x1) x [y0, y1). A rectangle with x1 <= x0 or y1 <= y0
// is empty, wherever its corners lie; the empty one of choice is Rect() (all 0).
//
// No brace initialisation on purpose: {a, b, c, d} could mean corners or a corner and
// a size; the two named makers say which.
#pragma once

#include <algorithm>

namespace GpuOps {

class Rect {
public:
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    constexpr Rect() = default;
    static constexpr Rect corners(int x0, int y0, int x1, int y1) { return Rect(x0, y0, x1, y1); }
    // width x height pixels from (x, y).
    static constexpr Rect sized(int x, int y, int width, int height) {
        return Rect(x, y, x + width, y + height);
    }
    // The whole of a width x height image: from (0, 0).
    static constexpr Rect whole(int width, int height) { return Rect(0, 0, width, height); }

    constexpr int width() const { return x1 - x0; }
    constexpr int height() const { return y1 - y0; }
    constexpr bool empty() const { return x1 <= x0 || y1 <= y0; }
    // Whether pixel (x, y) lies inside.
    constexpr bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }

    // The smallest rectangle holding both; an empty one adds nothing.
    Rect united(const Rect& other) const {
        if (other.empty()) return *this;
        if (empty()) return other;
        return Rect(std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1));
    }
    // The part inside bounds (empty when they do not meet).
    Rect clipped(const Rect& bounds) const {
        return Rect(std::max(x0, bounds.x0), std::max(y0, bounds.y0), std::min(x1, bounds.x1),
                    std::min(y1, bounds.y1));
    }

    // Equal corners (two empty rectangles with other corners differ).
    constexpr bool operator==(const Rect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    constexpr bool operator!=(const Rect& o) const { return !(*this == o); }

private:
    constexpr Rect(int ax0, int ay0, int ax1, int ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
};

}  // namespace GpuOps
