#include "gpu/texture_format.h"

#include <GL/glew.h>

namespace GpuOps {
namespace {

// The luminance float storages are not colour-renderable, so single-channel arrays use
// red storages and red transfers; programs read their first channel only. Half-float
// storages take and give float host data, rounded as they are stored.
const TextureFormatFacts facts[TextureFormatCount] = {
    {GL_R32F, GL_RED, GL_FLOAT, 1, true, false, 4, 4, "R32F"},                  // FormatFloat32x1
    {GL_RG32F, GL_RG, GL_FLOAT, 2, true, false, 8, 8, "RG32F"},                 // FormatFloat32x2
    {GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT, 4, true, false, 16, 16, "RGBA32F"},     // FormatFloat32x4
    {GL_R16F, GL_RED, GL_FLOAT, 1, true, true, 4, 2, "R16F"},                   // FormatFloat16x1
    {GL_RG16F, GL_RG, GL_FLOAT, 2, true, true, 8, 4, "RG16F"},                  // FormatFloat16x2
    {GL_RGBA16F_ARB, GL_RGBA, GL_FLOAT, 4, true, true, 16, 8, "RGBA16F"},       // FormatFloat16x4
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, 4, 4, "RGBA8"},      // FormatRgba8
};

}  // namespace

bool isTextureFormat(int format) { return format >= 0 && format < TextureFormatCount; }

const TextureFormatFacts& textureFormat(int format) { return facts[isTextureFormat(format) ? format : 0]; }

}  // namespace GpuOps
