#include "render_view.h"

#include <algorithm>
#include <cmath>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace editor {

namespace {

constexpr float kMinScale = 1.0f / 64.0f;
constexpr float kMaxScale = 64.0f;

// Window pixels, top-left origin, clipped to the view's viewport.
void beginWindowPixels(const ViewTransform& view, int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width, height, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    const SDL_FRect vp = view.viewport();
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(vp.x), static_cast<GLint>(height - (vp.y + vp.h)), static_cast<GLsizei>(vp.w),
              static_cast<GLsizei>(vp.h));
}

void endWindowPixels() {
    glDisable(GL_SCISSOR_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
}

}  // namespace

void ViewTransform::setViewport(float x, float y, float w, float h) {
    w = std::max(w, 1.0f);
    h = std::max(h, 1.0f);
    const bool changed = x != vx_ || y != vy_ || w != vw_ || h != vh_;
    vx_ = x;
    vy_ = y;
    vw_ = w;
    vh_ = h;
    if (changed) fit();
}

void ViewTransform::setImageSize(int width, int height) {
    if (width == iw_ && height == ih_) return;
    iw_ = width;
    ih_ = height;
    fit();
}

void ViewTransform::fit() {
    if (iw_ <= 0 || ih_ <= 0) return;
    scale_ = std::clamp(std::min(vw_ / iw_, vh_ / ih_), kMinScale, kMaxScale);
    // Whole window pixels, so that the same view always samples the same texels.
    ox_ = std::floor(vx_ + (vw_ - iw_ * scale_) * 0.5f);
    oy_ = std::floor(vy_ + (vh_ - ih_ * scale_) * 0.5f);
}

void ViewTransform::zoomAt(float factor, float wx, float wy) {
    const float next = std::clamp(scale_ * factor, kMinScale, kMaxScale);
    const float ix = (wx - ox_) / scale_, iy = (wy - oy_) / scale_;
    scale_ = next;
    ox_ = wx - ix * scale_;
    oy_ = wy - iy * scale_;
}

void ViewTransform::panBy(float dx, float dy) {
    ox_ += dx;
    oy_ += dy;
}

void ViewTransform::toImage(float wx, float wy, float& ix, float& iy) const {
    ix = (wx + 0.5f - ox_) / scale_;
    iy = (wy + 0.5f - oy_) / scale_;
}

void ViewTransform::toWindow(float ix, float iy, float& wx, float& wy) const {
    wx = ox_ + ix * scale_;
    wy = oy_ + iy * scale_;
}

bool ViewTransform::inViewport(float wx, float wy) const {
    return wx >= vx_ && wy >= vy_ && wx < vx_ + vw_ && wy < vy_ + vh_;
}

RenderView::~RenderView() {
    if (texture_) glDeleteTextures(1, &texture_);
}

bool RenderView::update(const std::shared_ptr<const Frame>& frame) {
    if (!frame || frame->serial == serial_) return false;
    if (!texture_) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Nearest sampling: every window pixel shows one rendered pixel unchanged.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const GLenum format = frame->bgr ? GL_BGRA : GL_RGBA;
    if (frame->width != width_ || frame->height != height_)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame->width, frame->height, 0, format, GL_UNSIGNED_BYTE,
                     frame->pixels.data());
    else
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame->width, frame->height, format, GL_UNSIGNED_BYTE,
                        frame->pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    width_ = frame->width;
    height_ = frame->height;
    bgr_ = frame->bgr;
    serial_ = frame->serial;
    return true;
}

void RenderView::draw(const ViewTransform& view, int width, int height) const {
    if (!texture_) return;
    beginWindowPixels(view, width, height);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const float x0 = view.originX(), y0 = view.originY();
    const float x1 = x0 + width_ * view.scale(), y1 = y0 + height_ * view.scale();
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y0);
    glTexCoord2f(1, 0);
    glVertex2f(x1, y0);
    glTexCoord2f(1, 1);
    glVertex2f(x1, y1);
    glTexCoord2f(0, 1);
    glVertex2f(x0, y1);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    endWindowPixels();
}

void RenderView::drawBrushCursor(const ViewTransform& view, int width, int height, float wx, float wy,
                                 float radius) {
    const float r = std::max(radius * view.scale(), 1.5f);
    const int segments = std::clamp(static_cast<int>(r), 16, 128);
    beginWindowPixels(view, width, height);
    glDisable(GL_TEXTURE_2D);
    const float cx = wx + 0.5f, cy = wy + 0.5f;
    for (int ring = 0; ring < 2; ++ring) {
        const float rr = ring == 0 ? r + 1.0f : r;
        const float c = ring == 0 ? 0.0f : 1.0f;
        glColor3f(c, c, c);
        glBegin(GL_LINE_LOOP);
        for (int i = 0; i < segments; ++i) {
            const float a = 6.2831853f * i / segments;
            glVertex2f(cx + rr * std::cos(a), cy + rr * std::sin(a));
        }
        glEnd();
    }
    glColor3f(1, 1, 1);
    endWindowPixels();
}

}  // namespace editor
