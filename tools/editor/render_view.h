// The image view: where the rendering sits in the window (fitted, zoomed, panned),
// the textures that hold the renderings and the mask, and the overlays the editor
// draws itself (mask outline and tint, the unedited image for before/after, the brush
// cursor). The textures live in the window's own OpenGL context, on the window
// thread; the library's context belongs to the processing thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <SDL.h>
#include <SDL_opengl.h>

#include "processing_thread.h"

namespace editor {

// Image pixels to window pixels: window = origin + image x scale. Image coordinates
// are the library's: pixel (i, j) has its centre at (i + 0.5, j + 0.5). Window
// pixel (x, y) shows image pixel floor((x + 0.5 - origin) / scale).
class ViewTransform {
public:
    void setViewport(float x, float y, float w, float h);
    // A new image size refits; the same size keeps zoom and pan.
    void setImageSize(int width, int height);
    void fit();
    // Zooms by factor keeping the image point under window point (wx, wy) in place.
    void zoomAt(float factor, float wx, float wy);
    // Sets the scale, keeping the image point at the viewport's centre in place, the
    // origin on whole window pixels.
    void zoomTo(float scale);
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

// What to draw over and instead of the edited rendering.
struct Overlays {
    bool outline = false;
    bool tint = false;
    float splitX = -1e9f;  // window x left of which the unedited rendering shows
};

class RenderView {
public:
    ~RenderView();
    // Puts newer renderings into the textures; returns true when the edited one
    // changed. The window's context must be current.
    bool update(const std::shared_ptr<const Frame>& frame, const std::shared_ptr<const Frame>& before);
    // Draws into a window of width x height pixels (top-left origin).
    void draw(const ViewTransform& view, int width, int height, const Overlays& overlays);
    // Circles of radius image pixels and of the radius within which the brush paints
    // fully, around window point (wx, wy), each black and white.
    static void drawBrushCursor(const ViewTransform& view, int width, int height, float wx, float wy, float radius,
                                float softness);
    uint64_t serial() const { return serial_; }
    bool hasMask() const { return maskWidth_ > 0; }
    bool hasBefore() const { return beforeSerial_ != 0; }
    // Set when the overlay shader could not be built (the picture is then drawn plainly).
    const std::string& error() const { return error_; }

private:
    bool buildProgram();

    GLuint texture_ = 0;
    GLuint beforeTexture_ = 0;
    GLuint maskTexture_ = 0;
    int width_ = 0;
    int height_ = 0;
    int beforeWidth_ = 0;
    int beforeHeight_ = 0;
    int maskWidth_ = 0;
    int maskHeight_ = 0;
    uint64_t serial_ = 0;
    uint64_t beforeSerial_ = 0;
    GLuint program_ = 0;
    bool programTried_ = false;
    std::string error_;
};

}  // namespace editor
