/* A C host that never calls InitLibrary(): its first input initialises the device on
 * the calling thread, and everything works as after InitLibrary(). Exit code 0 on success. */
#include <stdio.h>
#include <stdlib.h>

#include "lumabrush.h"

int main(void) {
    enum { W = 24, H = 16 };
    static float pixels[W * H * 3];
    static float out[W * H * 4];
    int failures = 0;
    for (int i = 0; i < W * H; ++i) {
        pixels[i * 3 + 0] = 0.1f + (float)(i % W);
        pixels[i * 3 + 1] = 0.2f + (float)(i / W);
        pixels[i * 3 + 2] = 0.3f;
    }
    if (SetInputHDRImage(FORMAT_HDR_RGB_F32, W, H, pixels) != 1) {
        fprintf(stderr, "first_input_host: the first input was not taken\n");
        ++failures;
    }
    Process(0.0f);
    for (int i = 0; i < W * H * 4; ++i) out[i] = -1.0f;
    GetOutput(FORMAT_GRAY_F32, out);
    int lit = 0;
    for (int i = 0; i < W * H; ++i) lit += out[i * 4] > 0.0f && out[i * 4] <= 1.0f && out[i * 4 + 3] == 1.0f;
    if (lit != W * H) {
        fprintf(stderr, "first_input_host: %d of %d pixels rendered\n", lit, W * H);
        ++failures;
    }
    if (InitLibrary() != 1) {
        fprintf(stderr, "first_input_host: InitLibrary() after the first input returned 0\n");
        ++failures;
    }
    if (failures == 0) printf("first_input_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
