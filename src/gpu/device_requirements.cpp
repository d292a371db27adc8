// What the device layer needs of a context beyond the seven extensions: the entry
// points it calls through GLEW, a shading-language version for its programs, four
// draw buffers, and storage it can draw into for every texture format and for the
// write masks' depth. A context that reports the extensions can still lack any of
// these (a context below OpenGL 2.0 has no glCreateShader; one without
// ARB_texture_rg has no single-channel float storage), so init() checks them all and
// refuses such a context with one line naming what is missing.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"
#include "messages/message_sink.h"

namespace GpuOps {
namespace detail {
namespace {

struct EntryPoint {
    const char* name;
    bool (*present)();
};

// Every GLEW-loaded function the device layer calls (glClearTexSubImage, which it
// tests for before each use, aside). The OpenGL 1.1 functions come from the GL
// library itself and are always there.
#define LB_ENTRY(fn) {#fn, [] { return fn != nullptr; }}
const EntryPoint entryPoints[] = {
    LB_ENTRY(glActiveTexture),
    LB_ENTRY(glAttachShader),
    LB_ENTRY(glBindFramebufferEXT),
    LB_ENTRY(glBindRenderbufferEXT),
    LB_ENTRY(glCheckFramebufferStatusEXT),
    LB_ENTRY(glCompileShader),
    LB_ENTRY(glCreateProgram),
    LB_ENTRY(glCreateShader),
    LB_ENTRY(glDeleteProgram),
    LB_ENTRY(glDeleteRenderbuffersEXT),
    LB_ENTRY(glDeleteShader),
    LB_ENTRY(glDetachShader),
    LB_ENTRY(glDrawBuffers),
    LB_ENTRY(glFramebufferRenderbufferEXT),
    LB_ENTRY(glFramebufferTexture2DEXT),
    LB_ENTRY(glGenFramebuffersEXT),
    LB_ENTRY(glGenRenderbuffersEXT),
    LB_ENTRY(glGetProgramInfoLog),
    LB_ENTRY(glGetProgramiv),
    LB_ENTRY(glGetShaderInfoLog),
    LB_ENTRY(glGetShaderiv),
    LB_ENTRY(glGetUniformLocation),
    LB_ENTRY(glLinkProgram),
    LB_ENTRY(glMultiTexCoord4f),
    LB_ENTRY(glRenderbufferStorageEXT),
    LB_ENTRY(glShaderSource),
    LB_ENTRY(glUniform1fv),
    LB_ENTRY(glUniform1i),
    LB_ENTRY(glUniform2f),
    LB_ENTRY(glUniform2fv),
    LB_ENTRY(glUniform3fv),
    LB_ENTRY(glUniform4fv),
    LB_ENTRY(glUseProgram),
};
#undef LB_ENTRY
constexpr int entryPointCount = sizeof entryPoints / sizeof entryPoints[0];

// "4.50 (Compatibility Profile) Mesa ..." gives 450; 0 when there is no version.
int glslVersionOf(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    const long major = std::strtol(text, &end, 10);
    if (end == text || *end != '.') return 0;
    const char* minorText = end + 1;
    const long minor = std::strtol(minorText, &end, 10);
    if (end == minorText || major < 0 || major > 99 || minor < 0 || minor > 99) return 0;
    return static_cast<int>(major * 100 + minor);
}

void clearErrors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void append(std::string& list, const char* item) {
    if (!list.empty()) list += ", ";
    list += item;
}

}  // namespace

const char* entryPointName(int index) {
    return index >= 0 && index < entryPointCount ? entryPoints[index].name : nullptr;
}

bool checkRequirements(FILE* stream) {
    std::string missingEntries;
    for (const EntryPoint& e : entryPoints)
        if (!e.present()) append(missingEntries, e.name);

    std::string missing;
    if (!missingEntries.empty()) missing = "entry points " + missingEntries;

    const char* versionText = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    const int version = glslVersionOf(versionText);
    if (version < requiredGlslVersion) {
        char text[96];
        std::snprintf(text, sizeof text, "GLSL %d.%02d (the context offers %s)", requiredGlslVersion / 100,
                      requiredGlslVersion % 100, versionText && *versionText ? versionText : "none");
        append(missing, text);
    }

    // The storage checks draw through a framebuffer object: they need the entry
    // points above, and they say nothing more once those are missing.
    if (missingEntries.empty()) {
        GLint drawBuffers = 0, attachments = 0;
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
        glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &attachments);
        if (drawBuffers < 4 || attachments < 4) append(missing, "4 draw buffers");

        clearErrors();
        std::string missingStorage;
        for (int format = 0; format < storageFormatCount; ++format)
            if (!storageUsable(format)) append(missingStorage, storageName(format));
        if (!depthMaskUsable()) append(missingStorage, "DEPTH_COMPONENT renderbuffer");
        clearErrors();
        if (!missingStorage.empty()) append(missing, ("storage to draw into: " + missingStorage).c_str());
    }

    if (missing.empty()) return true;
    MessageSink::writeTo(stream, "GpuOps::init(): the device lacks what the library needs: %s\n", missing.c_str());
    return false;
}

}  // namespace detail
}  // namespace GpuOps
