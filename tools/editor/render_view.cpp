/*
 * Shows finished renderings in an OpenGL window and keeps the mapping between window pixels and
 * image pixels. ViewTransform holds that mapping as one scale and the window position of the
 * image's top-left corner; drawing, zooming and pointer conversion all go through it.
 * RenderView::update uploads a frame, its optional mask and the unedited image as textures, and
 * draw then composes them in a fragment shader, or shows the rendering alone when no shader can be
 * built. Until update has uploaded a frame, draw does nothing. The calls that touch OpenGL need
 * the window's context current on the calling thread.
 */
#include "render_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#ifndef GL_BGRA
// OpenGL headers that stop at version 1.1 do not define this name.
#define GL_BGRA 0x80E1
#endif

namespace editor {

namespace {

// The scale divides in the coordinate conversions, so this lower bound also keeps it away from
// zero. At 1/64 one window pixel steps over 64 image pixels.
constexpr float kMinScale = 1.0f / 64.0f;
constexpr float kMaxScale = 64.0f;

// Window pixels, top-left origin, clipped to the view's viewport.
void beginWindowPixels(const ViewTransform& view, int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom is given as height and top as 0, which turns y downwards to match window coordinates.
    glOrtho(0.0, width, height, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    const SDL_FRect vp = view.viewport();
    glEnable(GL_SCISSOR_TEST);
    // The scissor box counts from the bottom of the window, so y is flipped: with height 800 and a
    // viewport at y 40 that is 700 high, the box starts at 800 - 740 = 60.
    glScissor(static_cast<GLint>(vp.x), static_cast<GLint>(height - (vp.y + vp.h)), static_cast<GLsizei>(vp.w),
              static_cast<GLsizei>(vp.h));
}

// Pairs with beginWindowPixels: each matrix mode has its own stack, so both must be popped. The
// glViewport setting is not restored.
void endWindowPixels() {
    glDisable(GL_SCISSOR_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
}

// The OpenGL 2.0 shader calls, looked up at run time.
struct ShaderCalls {
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLGETSHADERIVPROC getShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC getProgramInfoLog = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
    PFNGLUSEPROGRAMPROC useProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC getUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC uniform1i = nullptr;
    PFNGLUNIFORM1FPROC uniform1f = nullptr;
    PFNGLUNIFORM2FPROC uniform2f = nullptr;
    PFNGLACTIVETEXTUREPROC activeTexture = nullptr;

    // Needs a current OpenGL context. One missing function fails the whole set, which sends draw
    // down its path without shaders.
    bool load() {
        auto get = [](const char* name) { return SDL_GL_GetProcAddress(name); };
        createShader = reinterpret_cast<PFNGLCREATESHADERPROC>(get("glCreateShader"));
        shaderSource = reinterpret_cast<PFNGLSHADERSOURCEPROC>(get("glShaderSource"));
        compileShader = reinterpret_cast<PFNGLCOMPILESHADERPROC>(get("glCompileShader"));
        getShaderiv = reinterpret_cast<PFNGLGETSHADERIVPROC>(get("glGetShaderiv"));
        getShaderInfoLog = reinterpret_cast<PFNGLGETSHADERINFOLOGPROC>(get("glGetShaderInfoLog"));
        createProgram = reinterpret_cast<PFNGLCREATEPROGRAMPROC>(get("glCreateProgram"));
        attachShader = reinterpret_cast<PFNGLATTACHSHADERPROC>(get("glAttachShader"));
        linkProgram = reinterpret_cast<PFNGLLINKPROGRAMPROC>(get("glLinkProgram"));
        getProgramiv = reinterpret_cast<PFNGLGETPROGRAMIVPROC>(get("glGetProgramiv"));
        getProgramInfoLog = reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(get("glGetProgramInfoLog"));
        deleteShader = reinterpret_cast<PFNGLDELETESHADERPROC>(get("glDeleteShader"));
        deleteProgram = reinterpret_cast<PFNGLDELETEPROGRAMPROC>(get("glDeleteProgram"));
        useProgram = reinterpret_cast<PFNGLUSEPROGRAMPROC>(get("glUseProgram"));
        getUniformLocation = reinterpret_cast<PFNGLGETUNIFORMLOCATIONPROC>(get("glGetUniformLocation"));
        uniform1i = reinterpret_cast<PFNGLUNIFORM1IPROC>(get("glUniform1i"));
        uniform1f = reinterpret_cast<PFNGLUNIFORM1FPROC>(get("glUniform1f"));
        uniform2f = reinterpret_cast<PFNGLUNIFORM2FPROC>(get("glUniform2f"));
        activeTexture = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(get("glActiveTexture"));
        return createShader && shaderSource && compileShader && getShaderiv && getShaderInfoLog && createProgram &&
               attachShader && linkProgram && getProgramiv && getProgramInfoLog && deleteShader && deleteProgram &&
               useProgram && getUniformLocation && uniform1i && uniform1f && uniform2f && activeTexture;
    }
};

// Filled by buildProgram. A nonzero program_ implies that load succeeded, so code that holds a
// program may call through these pointers.
ShaderCalls gl2;

// Every window pixel of the view shows one image pixel, picked the way nearest
// sampling picks it, so the picture is the rendering unchanged. Over it: the mask as
// a tint, and its outline wherever the mask crosses 0.1 between a window pixel and
// its right-hand or lower neighbour. Taken between window pixels rather than image
// pixels, the outline is one window pixel wide at every zoom and never falls between
// the image pixels that a zoom below 1 leaves out. Left of splitX the unedited
// rendering shows, without overlays, and a white line marks the split.
const char* const kVertexShader = R"(#version 120
void main() { gl_Position = ftransform(); }
)";

// gl_FragCoord gives pixel centres counted from the bottom, hence the flip by windowHeight. With
// origin 10 and scale 2, window pixel 13 has its centre at 13.5 and shows image pixel floor(3.5 /
// 2) = 1. uvOf adds 0.5 to sample at the texel's centre, and clamps, so a neighbour beyond the
// image reads the edge pixel and the image border itself gets no outline. The outline turns black
// or white by the luminance of the already tinted colour.
const char* const kFragmentShader = R"(#version 120
uniform sampler2D edited;
uniform sampler2D unedited;
uniform sampler2D mask;
uniform vec2 imageSize;
uniform vec2 origin;          // window pixels, top-left origin
uniform float scale;
uniform float windowHeight;
uniform float splitX;
uniform float tint;           // opacity of the tint where the mask is 1; 0: none
uniform float outline;        // 1: draw the outline
uniform float hasMask;

vec2 pixelAt(vec2 w) { return floor((w - origin) / scale); }
vec2 uvOf(vec2 p) { return (clamp(p, vec2(0.0), imageSize - 1.0) + 0.5) / imageSize; }
bool painted(vec2 w) { return texture2D(mask, uvOf(pixelAt(w))).r > 0.1; }

void main() {
    vec2 w = vec2(gl_FragCoord.x, windowHeight - gl_FragCoord.y);  // this window pixel's centre
    vec2 p = pixelAt(w);
    if (p.x < 0.0 || p.y < 0.0 || p.x >= imageSize.x || p.y >= imageSize.y) discard;
    if (w.x < splitX) {
        gl_FragColor = vec4(texture2D(unedited, uvOf(p)).rgb, 1.0);
        return;
    }
    vec3 c = texture2D(edited, uvOf(p)).rgb;
    if (hasMask > 0.5) {
        float m = texture2D(mask, uvOf(p)).r;
        c = mix(c, vec3(1.0, 0.18, 0.12), tint * m);
        if (outline > 0.5) {
            bool here = m > 0.1;
            if (here != painted(w + vec2(1.0, 0.0)) || here != painted(w + vec2(0.0, 1.0))) {
                float y = dot(c, vec3(0.2126, 0.7152, 0.0722));
                c = y > 0.45 ? vec3(0.0) : vec3(1.0);
            }
        }
    }
    if (abs(w.x - 0.5 - floor(splitX)) < 0.5) c = vec3(1.0);  // the split line, one window pixel wide
    gl_FragColor = vec4(c, 1.0);
}
)";

// Returns 0 on failure, with the driver's log in error; a log longer than the buffer is cut off.
GLuint compile(GLenum kind, const char* source, std::string& error) {
    const GLuint shader = gl2.createShader(kind);
    gl2.shaderSource(shader, 1, &source, nullptr);
    gl2.compileShader(shader);
    GLint ok = 0;
    gl2.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        gl2.getShaderInfoLog(shader, sizeof log, nullptr, log);
        error = std::string("overlay shader: ") + log;
        gl2.deleteShader(shader);
        return 0;
    }
    return shader;
}

// w and h hold the size of the storage the texture has now. An equal size overwrites that storage,
// another size allocates it anew, so whoever deletes a texture must also zero its w and h. The
// format describes only the incoming bytes and may change between uploads of the same size, as
// when blue-first frames follow red-first ones.
void setTexture(GLuint& texture, int& w, int& h, int width, int height, GLenum internal, GLenum format,
                const void* data) {
    if (!texture) glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Mask rows are width bytes long without padding. Under OpenGL's default alignment of 4, a
    // mask 5 pixels wide would be read as 8 bytes per row and come out skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (width != w || height != h)
        glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, data);
    else
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    w = width;
    h = height;
}

// Texture coordinate (0, 0) goes to the top-left corner, so the first row of the data is the top
// row on screen. The shader ignores these coordinates and works from the fragment's position.
void drawQuad(float x0, float y0, float x1, float y1) {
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
}

}  // namespace

// Can be called for every drawn frame: only a real change refits the picture, so zoom and pan
// survive otherwise. The size is raised to 1 before the comparison, so a collapsed view does not
// count as changed each time.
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

// An image of the same size keeps the current zoom and pan.
void ViewTransform::setImageSize(int width, int height) {
    if (width == iw_ && height == ih_) return;
    iw_ = width;
    ih_ = height;
    fit();
}

// Takes the smaller of the two ratios so the whole image shows, then centres it. A 4000 x 1200
// image in a 1000 x 600 viewport gets min(0.25, 0.5) = 0.25 and covers 1000 x 300, with 150 pixels
// free above and below. Small images are enlarged. Without an image the view stays as it is.
void ViewTransform::fit() {
    if (iw_ <= 0 || ih_ <= 0) return;
    scale_ = std::clamp(std::min(vw_ / iw_, vh_ / ih_), kMinScale, kMaxScale);
    // Whole window pixels, so that the same view always samples the same texels.
    ox_ = std::floor(vx_ + (vw_ - iw_ * scale_) * 0.5f);
    oy_ = std::floor(vy_ + (vh_ - ih_ * scale_) * 0.5f);
}

// Keeps the image point under (wx, wy) in place. That point has to be worked out with the old
// scale, before scale_ changes: from origin 0 and scale 1, factor 2 at wx 100 gives ix 100 and a
// new origin of 100 - 200 = -100, so ix still lands on 100. The origin may become fractional here,
// unlike in fit and zoomTo.
void ViewTransform::zoomAt(float factor, float wx, float wy) {
    const float next = std::clamp(scale_ * factor, kMinScale, kMaxScale);
    const float ix = (wx - ox_) / scale_, iy = (wy - oy_) / scale_;
    scale_ = next;
    ox_ = wx - ix * scale_;
    oy_ = wy - iy * scale_;
}

// Sets an absolute scale around the viewport's centre; rounding the origin down can shift the
// picture by less than one window pixel.
void ViewTransform::zoomTo(float scale) {
    const float next = std::clamp(scale, kMinScale, kMaxScale);
    const float cx = vx_ + vw_ * 0.5f, cy = vy_ + vh_ * 0.5f;
    const float ix = (cx - ox_) / scale_, iy = (cy - oy_) / scale_;
    scale_ = next;
    ox_ = std::floor(cx - ix * scale_);
    oy_ = std::floor(cy - iy * scale_);
}

void ViewTransform::panBy(float dx, float dy) {
    ox_ += dx;
    oy_ += dy;
}

// Adds half a pixel to measure from the window pixel's centre, as the shader does, so the floor of
// the result is the image pixel shown there. With origin 10 and scale 2, wx 13 gives 1.75, in
// pixel 1. Results are not clamped: positions off the image come out negative or at least the
// image size.
void ViewTransform::toImage(float wx, float wy, float& ix, float& iy) const {
    ix = (wx + 0.5f - ox_) / scale_;
    iy = (wy + 0.5f - oy_) / scale_;
}

// Takes no half pixel off, so feeding it a toImage result gives the centre of the window pixel:
// 1.75 returns as 13.5 in the example above.
void ViewTransform::toWindow(float ix, float iy, float& wx, float& wy) const {
    wx = ox_ + ix * scale_;
    wy = oy_ + iy * scale_;
}

// The right and bottom edges are outside, so views that share an edge do not both claim a pixel.
bool ViewTransform::inViewport(float wx, float wy) const {
    return wx >= vx_ && wy >= vy_ && wx < vx_ + vw_ && wy < vy_ + vh_;
}

// The OpenGL context must still exist and be current here.
RenderView::~RenderView() {
    if (texture_) glDeleteTextures(1, &texture_);
    if (beforeTexture_) glDeleteTextures(1, &beforeTexture_);
    if (maskTexture_) glDeleteTextures(1, &maskTexture_);
    if (program_) gl2.deleteProgram(program_);
}

bool RenderView::buildProgram() {
    // Set before anything can fail, so draw makes one attempt and prints one message instead of
    // repeating both for every frame.
    programTried_ = true;
    if (!gl2.load()) {
        error_ = "overlay shader: the window's OpenGL has no shaders";
        return false;
    }
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader, error_);
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, kFragmentShader, error_) : 0;
    if (!vs || !fs) return false;
    program_ = gl2.createProgram();
    gl2.attachShader(program_, vs);
    gl2.attachShader(program_, fs);
    gl2.linkProgram(program_);
    // An attached shader is only marked for deletion and goes away together with the program.
    gl2.deleteShader(vs);
    gl2.deleteShader(fs);
    GLint ok = 0;
    gl2.getProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        gl2.getProgramInfoLog(program_, sizeof log, nullptr, log);
        error_ = std::string("overlay shader: ") + log;
        gl2.deleteProgram(program_);
        program_ = 0;
        return false;
    }
    return true;
}

// Compares serials, so handing in the same frames again costs no upload. Returns true only when a
// new edited frame was taken; a new unedited image alone gives false. A null before leaves the
// earlier unedited texture in place.
bool RenderView::update(const std::shared_ptr<const Frame>& frame, const std::shared_ptr<const Frame>& before) {
    if (before && before->serial != beforeSerial_) {
        setTexture(beforeTexture_, beforeWidth_, beforeHeight_, before->width, before->height, GL_RGBA8,
                   before->bgr ? GL_BGRA : GL_RGBA, before->pixels.data());
        beforeSerial_ = before->serial;
    }
    if (!frame || frame->serial == serial_) return false;
    setTexture(texture_, width_, height_, frame->width, frame->height, GL_RGBA8, frame->bgr ? GL_BGRA : GL_RGBA,
               frame->pixels.data());
    if (!frame->mask.empty()) {
        setTexture(maskTexture_, maskWidth_, maskHeight_, frame->width, frame->height, GL_LUMINANCE8, GL_LUMINANCE,
                   frame->mask.data());
    } else {
        // The size is cleared along with the texture, so the next mask takes the allocating path
        // in setTexture; a partial update would fail on a new texture that has no storage.
        maskWidth_ = maskHeight_ = 0;
        if (maskTexture_) glDeleteTextures(1, &maskTexture_);
        maskTexture_ = 0;
    }
    serial_ = frame->serial;
    return true;
}

void RenderView::draw(const ViewTransform& view, int width, int height, const Overlays& overlays) {
    if (!texture_) return;
    if (!programTried_ && !buildProgram()) std::fprintf(stderr, "lumabrush-editor: %s\n", error_.c_str());
    beginWindowPixels(view, width, height);
    // The picture has to replace what is behind it, whatever blend state earlier drawing left.
    glDisable(GL_BLEND);
    const SDL_FRect vp = view.viewport();
    if (program_) {
        // The unedited image and the mask are used only when their size matches the rendering,
        // because the shader samples all three with one imageSize.
        const bool before = beforeTexture_ && beforeWidth_ == width_ && beforeHeight_ == height_;
        const bool mask = maskTexture_ && maskWidth_ == width_ && maskHeight_ == height_;
        gl2.useProgram(program_);
        auto loc = [this](const char* name) { return gl2.getUniformLocation(program_, name); };
        gl2.activeTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        gl2.activeTexture(GL_TEXTURE1);
        // The rendering fills in for an absent texture so that each sampler has a valid one bound;
        // splitX and hasMask below keep it from showing as the unedited image or as a mask.
        glBindTexture(GL_TEXTURE_2D, before ? beforeTexture_ : texture_);
        gl2.activeTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, mask ? maskTexture_ : texture_);
        gl2.activeTexture(GL_TEXTURE0);
        // Sampler uniforms take the texture unit's number, not the texture's name.
        gl2.uniform1i(loc("edited"), 0);
        gl2.uniform1i(loc("unedited"), 1);
        gl2.uniform1i(loc("mask"), 2);
        gl2.uniform2f(loc("imageSize"), static_cast<float>(width_), static_cast<float>(height_));
        gl2.uniform2f(loc("origin"), view.originX(), view.originY());
        gl2.uniform1f(loc("scale"), view.scale());
        gl2.uniform1f(loc("windowHeight"), static_cast<float>(height));
        // Far left of every window pixel, so neither the unedited side nor the split line appears.
        gl2.uniform1f(loc("splitX"), before ? overlays.splitX : -1e9f);
        gl2.uniform1f(loc("tint"), overlays.tint ? 0.45f : 0.0f);
        gl2.uniform1f(loc("outline"), overlays.outline ? 1.0f : 0.0f);
        gl2.uniform1f(loc("hasMask"), mask && (overlays.tint || overlays.outline) ? 1.0f : 0.0f);
        // Covers the whole viewport; the shader discards the pixels that lie outside the image.
        drawQuad(vp.x, vp.y, vp.x + vp.w, vp.y + vp.h);
        gl2.useProgram(0);
        // Counts down so that unit 0 is the active one afterwards, which setTexture and the
        // fixed-function drawing rely on.
        for (int unit = 2; unit >= 0; --unit) {
            gl2.activeTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    } else {
        // Without shaders: the rendering alone, through nearest sampling.
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // Replace mode shows the texture's own colours, independent of the current glColor.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        const float x0 = view.originX(), y0 = view.originY();
        drawQuad(x0, y0, x0 + width_ * view.scale(), y0 + height_ * view.scale());
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    endWindowPixels();
}

// wx and wy are a window pixel, while radius is in image pixels and grows with the zoom. softness
// sets how far inside the outer circle the dashed one lies.
void RenderView::drawBrushCursor(const ViewTransform& view, int width, int height, float wx, float wy, float radius,
                                 float softness) {
    beginWindowPixels(view, width, height);
    glDisable(GL_TEXTURE_2D);
    const float cx = wx + 0.5f, cy = wy + 0.5f;
    auto circle = [&](float r, bool dashed) {
        // Keeps the circle visible when a small brush is zoomed far out.
        r = std::max(r, 1.5f);
        // Clearing the lowest bit makes the count even, because GL_LINES uses up vertices in
        // pairs: r 37.6 gives 37, then 36. Drawn in pairs, every second side of the polygon stays
        // open, which makes the dashes.
        const int segments = std::clamp(static_cast<int>(r), 16, 128) & ~1;
        // A black ring outside a white one, so that the circle shows on any picture.
        for (int ring = 0; ring < 2; ++ring) {
            const float rr = ring == 0 ? r + 1.0f : r;
            const float c = ring == 0 ? 0.0f : 1.0f;
            glColor3f(c, c, c);
            glBegin(dashed ? GL_LINES : GL_LINE_LOOP);
            for (int i = 0; i < segments; ++i) {
                const float a = 6.2831853f * i / segments;
                glVertex2f(cx + rr * std::cos(a), cy + rr * std::sin(a));
            }
            glEnd();
        }
    };
    const float r = radius * view.scale();
    circle(r, false);
    // Inside this circle the brush paints at full opacity; it fades out towards the outer one.
    const float inner = r * std::sqrt(std::max(0.0f, 1.0f - softness));
    // The dashed circle is left out where it would blur into the outer one. For r 40 and softness
    // 0.75, inner is 40 x 0.5 = 20 and is drawn; for r 20 and softness 0.1 it is about 19, a gap
    // of only 1, and is not.
    if (softness > 0.0f && r - inner >= 2.0f) circle(inner, true);
    // The current colour outlives this call, so it goes back to white for later drawing that is
    // tinted by it.
    glColor3f(1, 1, 1);
    endWindowPixels();
}

}  // namespace editor
