/* Initialises the library and prints a few of its parameters. Exits 0 when the
 * library answers with its documented defaults, 1 otherwise. */
#include <math.h>
#include <stdio.h>

#include <lumabrush.h>

int main(void) {
    const int ready = InitLibrary();
    const float saturation = GetFloatParam(FLOAT_SATURATION);
    const float logMax = GetFloatParam(FLOAT_DISPLAY_LOG_MAX);
    const int gpu = GetIntParam(INT_GPU_PROCESSING);
    const int width = GetIntParam(INT_IMAGE_WIDTH);
    const char* name = GetDebugVarName(FLOAT_DEBUG_LAST);

    printf("InitLibrary: %d\n", ready);
    printf("saturation: %g\n", saturation);
    printf("display_log_max: %g\n", logMax);
    printf("gpu_processing: %d\n", gpu);
    printf("image_width: %d\n", width);
    printf("debug name: %s\n", name ? name : "(null)");

    const int defaults = fabsf(saturation - 0.7f) < 1e-6f && fabsf(logMax - 2.30103f) < 1e-5f && gpu == 1 &&
                         width == 0 && name != NULL;
    return defaults ? 0 : 1;
}
