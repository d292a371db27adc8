// The headless OpenGL context (EGL, no window, no surface), the extension check and
// the one framebuffer object that every draw and read-back goes through.
#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"
#include "messages/message_sink.h"

namespace GpuOps {
namespace detail {

DeviceState device;

const char* const extensionNames[extensionCount] = {
    "EXT_framebuffer_object", "ARB_texture_rectangle", "ARB_texture_float",
    "ARB_fragment_shader",    "ARB_vertex_shader",     "ARB_shader_objects",
    "ARB_draw_buffers",
};

bool reportMissingExtensions(const bool present[extensionCount], FILE* stream) {
    bool all = true;
    for (int i = 0; i < extensionCount; ++i) all = all && present[i];
    if (all) return false;
    MessageSink::writeTo(stream, "GpuOps::init(): missing extensions:\n");
    for (int i = 0; i < extensionCount; ++i)
        MessageSink::writeTo(stream, "%s: %i\n", extensionNames[i], present[i] ? 1 : 0);
    return true;
}

}  // namespace detail

namespace {

using detail::device;

// The context init() made, and whether this process is a fork() child of the one that
// made it.
EGLContext madeContext = EGL_NO_CONTEXT;
EGLDisplay madeDisplay = EGL_NO_DISPLAY;
bool forkedAfterInit = false;

int usableCpus();

// Runs in the child of a fork(): the context's memory was copied, the driver's worker
// threads were not, so any GPU call could wait for them for ever. Nothing GL is called.
void afterForkInChild() {
    forkedAfterInit = true;
    device.initialised = false;
}

const char* const forkedMessage =
    "this process was forked after the OpenGL context was made, and the context does not survive "
    "fork(): start worker processes with spawn or forkserver, or fork before InitLibrary()";

void fail(const char* message) {
    MessageSink::writef(MessageSink::Diagnostic, "GpuOps::init(): %s\n", message);
}

bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[length] == '\0' || p[length] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// A hardware EGL device, when the platform offers device enumeration and one that is
// not a software renderer; EGL_NO_DISPLAY otherwise.
EGLDisplay hardwareDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay,
                           const char* clientExtensions) {
    if (!hasExtension(clientExtensions, "EGL_EXT_device_enumeration") ||
        !hasExtension(clientExtensions, "EGL_EXT_platform_device"))
        return EGL_NO_DISPLAY;
    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryDeviceString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
        eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!queryDevices || !queryDeviceString) return EGL_NO_DISPLAY;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!queryDevices(16, devices, &count)) return EGL_NO_DISPLAY;
    for (EGLint i = 0; i < count; ++i) {
        const char* extensions = queryDeviceString(devices[i], EGL_EXTENSIONS);
        if (hasExtension(extensions, "EGL_MESA_device_software")) continue;
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        if (display != EGL_NO_DISPLAY) return display;
    }
    return EGL_NO_DISPLAY;
}

// Initialises the display and makes a compatibility-profile context current on it
// without a surface. Returns a diagnostic for the first step that fails, or null.
const char* makeContextCurrent(EGLDisplay display) {
    if (!eglInitialize(display, nullptr, nullptr)) return "eglInitialize() failed!";
    if (!eglBindAPI(EGL_OPENGL_API)) return "eglBindAPI(EGL_OPENGL_API) failed!";
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return "eglCreateContext() failed!";
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        eglDestroyContext(display, context);
        return "eglMakeCurrent() failed!";
    }
    madeContext = context;
    madeDisplay = display;
    return nullptr;
}

// Creates the context and makes it current on this thread: a hardware device when
// there is one, otherwise Mesa's surfaceless platform.
bool createContext() {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!clientExtensions || !getPlatformDisplay) {
        fail("no EGL implementation found (no client extensions or eglGetPlatformDisplayEXT)!");
        return false;
    }
    EGLDisplay display = hardwareDisplay(getPlatformDisplay, clientExtensions);
    if (display != EGL_NO_DISPLAY) {
        if (makeContextCurrent(display) == nullptr) return true;
        eglTerminate(display);  // fall back to the software renderer
    }

    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        fail("no EGL display found (neither a GPU device nor the surfaceless platform)!");
        return false;
    }
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                 reinterpret_cast<void*>(EGL_DEFAULT_DISPLAY), nullptr);
    if (display == EGL_NO_DISPLAY) {
        fail("no EGL display found (surfaceless platform)!");
        return false;
    }
    if (const char* error = makeContextCurrent(display)) {
        fail(error);
        return false;
    }
    return true;
}

// How many storage workers to start: LUMABRUSH_STORAGE_WORKERS (0 for none, at most
// 8), else one a usable CPU beside this thread's, at most three (the driver's page
// faults stop scaling about there, and each context costs its own rasteriser threads).
int storageWorkerCount() {
    if (const char* v = std::getenv("LUMABRUSH_STORAGE_WORKERS"); v && *v) return std::min(std::max(std::atoi(v), 0), 8);
    return std::min(usableCpus() - 1, 3);
}

}  // namespace

bool init(int attempt) {
    if (forkedAfterInit) {
        fail(forkedMessage);
        return false;
    }
    if (device.attemptMarker >= 0) return device.initialised;
    // Marked whatever the outcome, and never negative, so that no later call repeats the work.
    device.attemptMarker = attempt < 0 ? 0 : attempt;
    pthread_atfork(nullptr, nullptr, afterForkInChild);

    if (!createContext()) return false;

    const GLenum glewResult = glewInit();
    // Built for GLX, GLEW reports a missing GLX display after loading every entry
    // point; under EGL that is not a failure.
    if (glewResult != GLEW_OK && glewResult != GLEW_ERROR_NO_GLX_DISPLAY) {
        MessageSink::writef(MessageSink::Diagnostic, "GpuOps::init(): glewInit() failed! (%s)\n",
                            reinterpret_cast<const char*>(glewGetErrorString(glewResult)));
        return false;
    }

    const bool present[detail::extensionCount] = {
        GLEW_EXT_framebuffer_object != 0, GLEW_ARB_texture_rectangle != 0,
        GLEW_ARB_texture_float != 0,      GLEW_ARB_fragment_shader != 0,
        GLEW_ARB_vertex_shader != 0,      GLEW_ARB_shader_objects != 0,
        GLEW_ARB_draw_buffers != 0,
    };
    if (detail::reportMissingExtensions(present, stderr)) return false;
    // The framebuffer object is made only with the entry points it needs; the storage
    // checks then draw through it.
    if (!glGenFramebuffersEXT || !glBindFramebufferEXT) {
        detail::checkRequirements(stderr);
        return false;
    }
    glGenFramebuffersEXT(1, &device.framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, device.framebuffer);
    if (!detail::checkRequirements(stderr)) return false;

    device.initialised = true;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &device.maxTextureUnits);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &device.maxFragmentTextureUnits);

    if (!detail::buildBuiltinPrograms()) {
        device.initialised = false;
        return false;
    }
    detail::startWorkers(madeDisplay, madeContext, storageWorkerCount());
    return true;
}

bool isInitialised() { return device.initialised; }

const char* callerCannotUseDevice() {
    if (forkedAfterInit) return forkedMessage;
    if (!device.initialised) return nullptr;
    if (eglGetCurrentContext() != madeContext)
        return "called on a thread that does not hold the OpenGL context (the thread that called "
               "InitLibrary() holds it)";
    return nullptr;
}

int maxTextureSize() {
    if (!device.initialised) return 0;
    GLint size = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE_ARB, &size);
    return size;
}

int maxFragmentTextureUnits() { return device.initialised ? device.maxFragmentTextureUnits : 0; }

const char* rendererName() {
    if (!device.initialised) return "";
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : "";
}

namespace {

// The CPUs this process may run on (its affinity mask), as llvmpipe counts them.
int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

}  // namespace

int rasteriserThreads() {
    if (!device.initialised || !std::strstr(rendererName(), "llvmpipe")) return 0;
    // llvmpipe's own rule, applied once as it does when the device is made:
    // LP_NUM_THREADS, else one a usable CPU (none with only one, where it rasterises on
    // the calling thread), at most 32.
    static const int threads = [] {
        const int most = 32;
        if (const char* v = std::getenv("LP_NUM_THREADS"); v && *v) return std::min(std::max(std::atoi(v), 0), most);
        const int cpus = usableCpus();
        return std::min(cpus > 1 ? cpus : 0, most);
    }();
    return threads;
}

void finish() {
    if (device.initialised) glFinish();
}

}  // namespace GpuOps
