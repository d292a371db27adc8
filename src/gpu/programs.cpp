// Fragment-only GLSL programs: compile and link with a report on failure, the tracked
// current program, texture units taken in bind order, and float uniforms by name.
#include <GL/glew.h>

#include <cstdio>
#include <new>

#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"
#include "messages/message_sink.h"

namespace GpuOps {
namespace {

using detail::device;

constexpr int infoLogSize = 4096;
char infoLog[infoLogSize];

const char* const separator = "--------------------------------------";

void reportFailure(const char* what, const char* source) {
    MessageSink::writef(MessageSink::Diagnostic, "\nGLSL program %s error:\n%s\n%s\n%s\n", what, source, separator, infoLog);
}

void fetchShaderLog(GLuint shader) {
    GLsizei length = 0;
    glGetShaderInfoLog(shader, infoLogSize, &length, infoLog);
    infoLog[(length >= 0 && length < infoLogSize) ? length : infoLogSize - 1] = '\0';
}

void fetchProgramLog(GLuint program) {
    GLsizei length = 0;
    glGetProgramInfoLog(program, infoLogSize, &length, infoLog);
    infoLog[(length >= 0 && length < infoLogSize) ? length : infoLogSize - 1] = '\0';
}

// Deletes the GL objects and the record without touching the live count.
void destroy(GpuProgram* program) {
    if (device.current == program) device.current = nullptr;
    glDetachShader(program->program, program->shader);
    glDeleteShader(program->shader);
    glDeleteProgram(program->program);
    delete program;
}

GLint location(const char* name) {
    return glGetUniformLocation(device.current->program, name);
}

}  // namespace

namespace detail {
const char* infoLogBuffer() { return infoLog; }
}  // namespace detail

GpuProgram* createProgram(const char* source) {
    if (!device.initialised || !source) return nullptr;
    auto* program = new (std::nothrow) GpuProgram{0, 0, 0, 0};
    if (!program) return nullptr;
    program->program = glCreateProgram();
    program->shader = glCreateShader(GL_FRAGMENT_SHADER_ARB);
    glAttachShader(program->program, program->shader);
    glShaderSource(program->shader, 1, &source, nullptr);
    glCompileShader(program->shader);

    GLint status = 0;
    glGetShaderiv(program->shader, GL_COMPILE_STATUS, &status);
    if (!status) {
        fetchShaderLog(program->shader);
        reportFailure("compiler", source);
        destroy(program);
        return nullptr;
    }
    glLinkProgram(program->program);
    glGetProgramiv(program->program, GL_LINK_STATUS, &status);
    if (!status) {
        fetchProgramLog(program->program);
        reportFailure("link", source);
        destroy(program);
        return nullptr;
    }
    program->samplesPerFragment = estimateSamplesPerFragment(source);
    ++device.live.programs;
    return program;
}

void deleteProgram(GpuProgram* program) {
    if (!program || !device.initialised) return;
    destroy(program);
    --device.live.programs;
}

void useProgram(GpuProgram* program) {
    if (!device.initialised || !program) return;
    device.current = program;
    glUseProgram(program->program);
}

GpuProgram* currentProgram() { return device.current; }

void resetTextureUnits() {
    if (!device.initialised || !device.current) return;
    device.current->nextUnit = 0;
}

// A null texture (an array without storage) still takes a unit, with no texture bound
// there: the sampler then reads zeros, never what its unit held from an earlier bind
// (another input of the same draw, or the draw's own output).
void bindTexture(const char* samplerName, GpuTexture* texture) {
    if (!device.initialised || !device.current) return;
    const int unit = device.current->nextUnit++;
    glActiveTexture(GL_TEXTURE0 + unit);
    detail::makeStorage(texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture ? texture->name : 0);
    glUniform1i(location(samplerName), unit);
}

void setUniform1fv(const char* name, const float* values, int count) {
    if (!device.initialised || !device.current) return;
    glUniform1fv(location(name), count, values);
}

void setUniform2fv(const char* name, const float* values, int count) {
    if (!device.initialised || !device.current) return;
    glUniform2fv(location(name), count, values);
}

void setUniform3fv(const char* name, const float* values, int count) {
    if (!device.initialised || !device.current) return;
    glUniform3fv(location(name), count, values);
}

void setUniform4fv(const char* name, const float* values, int count) {
    if (!device.initialised || !device.current) return;
    glUniform4fv(location(name), count, values);
}

}  // namespace GpuOps
