/*
 * Builds the starting parameters, with a display range of log10(1) = 0 to log10(200), about 2.301;
 * unassigned fields keep their initialisers.
 */
#include "processor/parameters.h"

#include <cmath>

#include "multiscale/wavelet_transform.h"

Parameters Parameters::defaults() {
    Parameters p;
    p.spareA = DefaultEdgeExponent;
    p.saturation = 0.7f;
    p.meanLuminance = 0.0f;
    p.displayLogMin = static_cast<float>(std::log10(1.0));
    p.displayLogMax = static_cast<float>(std::log10(200.0));
    p.brush.brushStrength = 1.0f;
    return p;
}
