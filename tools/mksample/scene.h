// A synthetic interior with a real dynamic range: a window onto a bright sky with
// clouds and the sun, hills outside, a plaster wall lit from the window, a
// bookcase in deep shadow with fine detail, a plank floor and a sharp-edged patch
// of sunlight on it. Deterministic: the same size always gives the same pixels.
#pragma once

#include <vector>

namespace mksample {

// Linear RGB radiance, width x height x 3 floats, rows top to bottom.
std::vector<float> renderScene(int width, int height);

}  // namespace mksample
