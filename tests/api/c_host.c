/* A plain C host: includes only the public header, links the shared library,
 * initialises the device and checks the parameter tables. Exit code 0 on success. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "lumabrush.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "c_host: FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    check(InitLibrary() == 1, "InitLibrary returns 1");
    check(fabsf(GetFloatParam(FLOAT_SATURATION) - 0.7f) < 1e-6f, "saturation default 0.7");
    check(fabsf(GetFloatParam(FLOAT_DISPLAY_LOG_MAX) - 2.30103f) < 1e-5f, "display log max default");
    check(GetFloatParam(FLOAT_SPARE_A) == 0.8f, "spare A default");
    check(GetFloatParam(FLOAT_BRUSH_STRENGTH) == 1.0f, "brush strength default");
    SetFloatParam(FLOAT_MEAN_LUMINANCE, 3.0f);
    check(GetFloatParam(FLOAT_MEAN_LUMINANCE) == 0.0f, "mean luminance is read-only");
    SetIntParam(INT_COMPRESSION_MODE, 5);
    check(GetIntParam(INT_COMPRESSION_MODE) == 1, "flag stored as value > 0");
    SetIntParam(INT_COMPRESSION_MODE, -1);
    check(GetIntParam(INT_COMPRESSION_MODE) == 0, "negative clears the flag");
    check(GetIntParam(INT_GPU_PROCESSING) == 1, "gpu processing reads 1");
    check(GetIntParam(0x7777) == 0 && GetFloatParam(0x7777) == 0.0f, "unknown codes read 0");
    check(GetDebugVarName(FLOAT_DEBUG_LAST) != NULL && strcmp(GetDebugVarName(FLOAT_DEBUG_LAST), "2nd Gen Wavelets") == 0,
          "debug name of the last entry");
    check(GetDebugVarName(FLOAT_DEBUG_FIRST) == NULL, "other debug names are null");
    /* Saved edit states from C: nothing to save before an input, nothing to restore, nothing held. */
    check(SaveEditState(0) == -1, "no edit state to save without an input");
    check(RestoreEditState(0) == 0, "an empty slot does not restore");
    check(ReleaseEditState(-1) == 0, "no slot holds anything");
    if (failures == 0) printf("c_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
