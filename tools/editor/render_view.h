// The image view: where the rendering sits in the window (fitted, zoomed, panned),
// the texture that holds it, and the brush cursor drawn over it. The texture lives
// in the window's own OpenGL context, on the window thread; the library's context
// belongs to the processing thread.
#pragma once

#include <cstdint>

#include <SDL.h>
#include <SDL_opengl.h>

#include "processing_thread.h"

namespace editor {

// Image pixels to window pixels: window = origin + image x scale. Image coordinates
// are the library's: pixel (i, j) has its centre at (i + 0.5, j + 0.5).
class ViewTransform {
public:
    void setViewport(float x, float y, float w, float h);
    // A new image size refits; the same size keeps zoom and pan.
    void setImageSize(int width, int height);
    void fit();
    // Zooms by factor keeping the image point under window point (wx, wy) in place.
    void zoomAt(float factor, float wx, float wy);
    void panBy(float dx, float dy);

    // The image point under the window pixel (wx, wy), taken at that pixel's centre.
    void toImage(float wx, float wy, float& ix, float& iy) const;
    void toWindow(float ix, float iy, float& wx, float& wy) const;
    bool inViewport(float wx, float wy) const;

    float scale() const { return scale_; }
    float originX() const { return ox_; }
    float originY() const { return oy_; }
    int imageWidth() const { return iw_; }
    int imageHeight() const { return ih_; }
    SDL_FRect viewport() const { return {vx_, vy_, vw_, vh_}; }

private:
    float vx_ = 0, vy_ = 0, vw_ = 1, vh_ = 1;
    int iw_ = 0, ih_ = 0;
    float scale_ = 1.0f;
    float ox_ = 0.0f, oy_ = 0.0f;
};

class RenderView {
public:
    ~RenderView();
    // Puts a newer rendering into the texture; returns true when it did. The window's
    // context must be current.
    bool update(const std::shared_ptr<const Frame>& frame);
    // Draws into a window of width x height pixels (top-left origin).
    void draw(const ViewTransform& view, int width, int height) const;
    // A circle of radius image pixels around window point (wx, wy), black and white.
    static void drawBrushCursor(const ViewTransform& view, int width, int height, float wx, float wy,
                                float radius);
    uint64_t serial() const { return serial_; }

private:
    GLuint texture_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool bgr_ = false;
    uint64_t serial_ = 0;
};

}  // namespace editor
