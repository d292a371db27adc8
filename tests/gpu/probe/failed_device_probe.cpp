// Runs init() where it is expected to fail (the test starts it with a setting that
// breaks or cripples the device), then every other device call, and prints
// one "FAIL:" line on stdout for each call that did not do nothing. Exit code 0 when
// all behaved, 1 otherwise.
#include <cstdio>
#include <cstring>

#include "gpu/gpu_ops.h"

namespace {
int failures = 0;
void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++failures;
    }
}
}  // namespace

int main() {
    using namespace GpuOps;
    if (init(0)) {
        std::printf("FAIL: init() returns false (the environment setting did not take effect)\n");
        return 1;
    }
    expect(!isInitialised(), "not initialised");
    expect(!init(0), "a second init() returns the first result");
    expect(maxTextureSize() == 0, "maxTextureSize() is 0");
    expect(std::strcmp(rendererName(), "") == 0, "rendererName() is empty");
    finish();
    expect(createTexture(4, 4, FormatFloat32x1) == nullptr, "createTexture() gives null");
    expect(createMaskStorage(4, 4) == nullptr, "createMaskStorage() gives null");
    expect(createProgram("void main() { gl_FragColor = vec4(1.0); }") == nullptr,
           "createProgram() gives null");
    GpuTexture fake = {1, FormatFloat32x1, 4, 4};
    MaskStorage fakeMask = {1, 0};
    float data[16] = {};
    uploadTexture(&fake, 4, 4, data);
    downloadTexture(&fake, 4, 4, data);
    clearMaskStorage(&fakeMask);
    expect(fakeMask.clearPending == 0, "clearMaskStorage() does nothing");
    useFillProgram();
    useCopyProgram();
    resetTextureUnits();
    bindTexture("array0", &fake);
    setUniform1fv("value", data, 1);
    expect(currentProgram() == nullptr, "no current program");
    expect(reduceToBlock(Sum, &fake, nullptr) == 0, "reduceToBlock() does nothing");
    expect(sum(&fake) == 0.0f, "sum() gives 0");
    expect(liveObjects().textures == 0 && liveObjects().programs == 0, "no live objects");
    const Counters c = counters();
    expect(c.draws == 0 && c.uploads == 0 && c.downloads == 0, "nothing counted");
    deleteTexture(&fake);
    deleteMaskStorage(&fakeMask);
    std::printf("done\n");
    return failures == 0 ? 0 : 1;
}
