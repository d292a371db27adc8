// Reconstruction of one component of a stored decomposition at full resolution.
//
// Band b >= 1 rebuilds level i = levels - b from its details alone (the coarser
// approximation set to 0), then interpolates up through the finer levels with zero
// details; band 0 starts from the residual. Every coarser grid image lives in the
// top-left corner of the caller's output, so no array is created.
#include "kernel/array.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_passes.h"
#include "multiscale/wavelet_transform.h"

void WaveletTransform::reconstructBand(Array* output, int band) {
    WaveletPasses& p = waveletPasses(kernel);
    if (band < 0) band = 0;
    const int i = band >= levels ? 0 : levels - band;

    int j;
    if (band == 0) {
        p.inputPlaceholder->alias(residual);
        j = levels - 1;
    } else {
        Array* blue = blueApprox->arrays[i];
        Array* black = blackDetails->arrays[i];
        Array* red = redApprox->arrays[i];
        const int wi = i == 0 ? output->width : yellowDetails->arrays[i - 1]->width;
        const int hi = i == 0 ? output->height : yellowDetails->arrays[i - 1]->height;

        output->fillRect(0.0f, 0, 0, blue->width, blue->height);

        p.inputPlaceholder->alias(output);
        p.weightsPlaceholder->alias(yellowWeights->arrays[i]);
        p.detailsPlaceholder->alias(yellowDetails->arrays[i]);
        p.outputPlaceholder->alias(blue);
        runFull(p.undoUpdateBlueShader);

        p.inputPlaceholder->alias(blue);
        p.outputPlaceholder->alias(output);
        runRect(p.undoPredictYellowShader, black->width, black->height);

        p.inputPlaceholder->alias(output);
        p.weightsPlaceholder->alias(blackWeights->arrays[i]);
        p.detailsPlaceholder->alias(black);
        p.outputPlaceholder->alias(red);
        runFull(p.undoUpdateRedShader);

        p.inputPlaceholder->alias(red);
        p.outputPlaceholder->alias(output);
        runRect(p.undoPredictBlackShader, wi, hi);

        p.inputPlaceholder->alias(output);
        j = i - 1;
    }

    for (; j >= 0; --j) {
        Array* red = redApprox->arrays[j];
        const int wj = j == 0 ? output->width : yellowDetails->arrays[j - 1]->width;
        const int hj = j == 0 ? output->height : yellowDetails->arrays[j - 1]->height;

        p.weightsPlaceholder->alias(yellowWeights->arrays[j]);
        p.outputPlaceholder->alias(red);
        runFull(p.interpolateYellowShader);

        p.inputPlaceholder->alias(red);
        p.weightsPlaceholder->alias(blackWeights->arrays[j]);
        p.outputPlaceholder->alias(output);
        runRect(p.interpolateBlackShader, wj, hj);

        p.inputPlaceholder->alias(output);
    }
}
