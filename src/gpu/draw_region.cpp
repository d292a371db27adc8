// The one drawing primitive: a rectangle drawn with the current program into one to
// four output textures, optionally through a depth-buffer write mask.
#include <GL/glew.h>

#include <algorithm>

#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"

namespace GpuOps {
namespace {

using detail::device;

const GLenum colourAttachments[4] = {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT,
                                     GL_COLOR_ATTACHMENT2_EXT, GL_COLOR_ATTACHMENT3_EXT};


// The part of the region inside [0, width) x [0, height), as a texel count.
uint64_t clippedArea(const Rect& r, int width, int height) {
    const Rect inside = r.clipped(Rect::whole(width, height));
    if (inside.empty()) return 0;
    return static_cast<uint64_t>(inside.width()) * static_cast<uint64_t>(inside.height());
}

}  // namespace

namespace detail {

void bindTargets(const GpuTexture* const* textures, int n, unsigned int depth) {
    for (int i = 0; i < 4; ++i) {
        unsigned int name = i < n ? textures[i]->name : 0;
        if (device.attachedColour[i] == name) continue;
        if (i < n) {
            makeStorage(textures[i]);  // may give the record another GL name (textures.cpp)
            name = textures[i]->name;
        }
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, colourAttachments[i], GL_TEXTURE_RECTANGLE_ARB, name, 0);
        device.attachedColour[i] = name;
        ++device.counters.attachmentChanges;
    }
    if (device.attachedDepth != depth) {
        glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
        device.attachedDepth = depth;
        ++device.counters.attachmentChanges;
    }
    if (device.drawBufferCount != n) {
        glDrawBuffers(n, colourAttachments);
        device.drawBufferCount = n;
    }
}

void forgetAttachment(unsigned int texture) {
    for (int i = 0; i < 4; ++i) {
        if (texture == 0 || device.attachedColour[i] != texture) continue;
        if (device.initialised)
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, colourAttachments[i], GL_TEXTURE_RECTANGLE_ARB, 0, 0);
        device.attachedColour[i] = 0;
    }
}

void forgetDepthAttachment(unsigned int renderbuffer) {
    if (renderbuffer == 0 || device.attachedDepth != renderbuffer) return;
    if (device.initialised)
        glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);
    device.attachedDepth = 0;
}

void viewWholeTarget(const GpuTexture* target) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, target->width, 0.0, target->height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, target->width, target->height);
}

}  // namespace detail

void drawRegion(const OutputList& outputs, MaskStorage* mask, bool mark, const Rect& region) {
    glPolygonMode(GL_FRONT, GL_FILL);

    const int n = outputs.slots[3] ? 4 : outputs.slots[2] ? 3 : outputs.slots[1] ? 2 : 1;
    const GpuTexture* target = outputs.slots[0];

    detail::bindTargets(outputs.slots, n, mask ? mask->renderbuffer : 0);
    detail::viewWholeTarget(target);

    if (mask) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        if (mask->clearPending) {
            mask->clearPending = 0;
            glDepthMask(GL_TRUE);
            glClearDepth(1.0);
            glClear(GL_DEPTH_BUFFER_BIT);
        }
        glDepthMask(mark ? GL_TRUE : GL_FALSE);
    }

    // Texture coordinate set 0 is the vertex position, so each fragment gets its own
    // pixel centre; depth 0 lands at 0.5 between near and far.
    const float x0 = static_cast<float>(region.x0), y0 = static_cast<float>(region.y0);
    const float x1 = static_cast<float>(region.x1), y1 = static_cast<float>(region.y1);
    glBegin(GL_QUADS);
    glTexCoord2f(x0, y0);
    glVertex2f(x0, y0);
    glTexCoord2f(x1, y0);
    glVertex2f(x1, y0);
    glTexCoord2f(x1, y1);
    glVertex2f(x1, y1);
    glTexCoord2f(x0, y1);
    glVertex2f(x0, y1);
    glEnd();

    // The outputs (and the mask) stay attached for the next draw; bindTargets replaces
    // whatever that one does not write.
    if (mask) glDisable(GL_DEPTH_TEST);

    if (GpuProgram* program = device.current) {
        const int used = std::min(program->nextUnit, device.maxTextureUnits);
        for (int unit = 0; unit < used; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        }
    }

    const uint64_t area = clippedArea(region, target->width, target->height);
    ++device.counters.draws;
    device.counters.texelsWritten += area;
    device.counters.texelsStored += area * static_cast<uint64_t>(n);
    if (device.current)
        device.counters.texelsRead += area * static_cast<uint64_t>(device.current->samplesPerFragment);
}

}  // namespace GpuOps
