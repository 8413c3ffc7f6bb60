// The GL half of a frame: the shader program, vertex buffer, sampler and
// atlas texture, and the submission of the batches built on the CPU.

#include <epoxy/gl.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"

namespace ui_gpu::gpu {
namespace {

// The vertex stage maps pixels (origin top-left, y down) to clip space; the
// fragment stage takes the atlas's red channel as coverage of a straight
// (not premultiplied) colour.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
uniform vec2 target_size;
out vec2 v_uv;
out vec4 v_color;
void main() {
    gl_Position = vec4(position.x / target_size.x * 2.0 - 1.0,
                       1.0 - position.y / target_size.y * 2.0, 0.0, 1.0);
    v_uv = uv;
    v_color = color;
}
)";

constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D atlas;
out vec4 frag_color;
void main() {
    float coverage = texture(atlas, v_uv).r;
    frag_color = vec4(v_color.rgb, v_color.a * coverage);
}
)";

// Compiles one shader stage and returns its GL name, which the caller must delete. Failure does
// not return: the stage's label and the driver's log, cut to the 2048-byte buffer with its
// terminator, go to stop().
GLuint compile(GLenum stage, const char* source, const char* label) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        detail::stop(std::string(label) + ": " + log);
    }
    return shader;
}

// Builds the one program that render_into uses. compile() stops the program on a bad stage, so
// both names are usable by the time they are attached.
GLuint link_program() {
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader, "ui-shader vs");
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader, "ui-shader fs");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // A shader that is still attached is only marked for deletion, so the program keeps both
    // stages and GL frees them together with it.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        detail::stop(std::string("ui-pipeline: ") + log);
    }
    return program;
}

}  // namespace

// The GL objects and the text engine behind one Core. Creating, using and destroying it all need
// the same GL context to be current.
struct Core::Gl {
    detail::GlAtlas* atlas = nullptr;  // owned by the engine
    std::unique_ptr<text::TextEngine> engine;
    std::unique_ptr<detail::EngineSource> source;
    GLuint sampler = 0;
    GLuint program = 0;
    // GL ignores a uniform set at location -1, so this default is harmless until the constructor
    // looks the real location up.
    GLint target_size = -1;
    GLuint vao = 0;
    GLuint vertices = 0;

    // The source holds a reference to the engine, so it goes first. The engine owns the atlas,
    // whose destructor deletes a texture, so the context must still be current here.
    ~Gl() {
        source.reset();
        engine.reset();
        glDeleteBuffers(1, &vertices);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
        glDeleteSamplers(1, &sampler);
    }
};

Core::Core() : gl_(std::make_unique<Gl>()) {
    Gl& g = *gl_;
    auto atlas = std::make_unique<detail::GlAtlas>();
    // The raw pointer is taken before ownership moves into the engine; it stays good for as long
    // as the engine does, and render_into needs it to bind the texture.
    g.atlas = atlas.get();
    g.engine = std::make_unique<text::TextEngine>(std::move(atlas));
    g.source = std::make_unique<detail::EngineSource>(*g.engine);

    // "ui-sampler": clamped, linear; the atlas has no mip levels below 0.
    glGenSamplers(1, &g.sampler);
    glSamplerParameteri(g.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(g.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(g.sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(g.sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // This filter picks a single mip level and blends linearly within it. GlAtlas caps the texture
    // at level 0, so that level is the one sampled whatever the LOD range allows.
    glSamplerParameteri(g.sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glSamplerParameterf(g.sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(g.sampler, GL_TEXTURE_MAX_LOD, 32.0f);
    detail::label(GL_SAMPLER, g.sampler, "ui-sampler");

    g.program = link_program();
    detail::label(GL_PROGRAM, g.program, "ui-pipeline");
    g.target_size = glGetUniformLocation(g.program, "target_size");
    glUseProgram(g.program);
    // A sampler uniform is program state and keeps its value, so it is set once. The 0 has to
    // match the texture unit and sampler unit that render_into binds.
    glUniform1i(glGetUniformLocation(g.program, "atlas"), 0);

    // "ui-vertices" with the layout of `Vertex`.
    glGenVertexArrays(1, &g.vao);
    glBindVertexArray(g.vao);
    glGenBuffers(1, &g.vertices);
    glBindBuffer(GL_ARRAY_BUFFER, g.vertices);
    detail::label(GL_BUFFER, g.vertices, "ui-vertices");
    // Reserves storage without filling it. vertex_capacity_ must go on matching the size of this
    // storage, because render_into compares against it to decide when to reallocate.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertex_capacity_), nullptr,
                 GL_STREAM_DRAW);
    constexpr GLsizei kStride = sizeof(Vertex);
    glEnableVertexAttribArray(0);
    // Each attribute pointer records the buffer bound at this moment in the vertex array. Later
    // reallocations keep the buffer's name, so the pointers never need setting again.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kStride,
                          reinterpret_cast<const void*>(offsetof(Vertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride,
                          reinterpret_cast<const void*>(offsetof(Vertex, uv)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, kStride,
                          reinterpret_cast<const void*>(offsetof(Vertex, color)));
    glBindVertexArray(0);
}

Core::~Core() = default;

text::TextEngine& Core::text() {
    return *gl_->engine;
}

// Runs the same batching as render_into but submits nothing, so only the metrics are of use
// afterwards.
void Core::measure_only(std::span<const ui_core::draw::DrawCmd> cmds, std::uint32_t width,
                        std::uint32_t height, float scale) {
    build_batches(cmds, width, height, scale, *gl_->source, frame_);
    metrics.clear();
    // metrics was emptied just before, so the swap hands frame_ an empty container and no old
    // entry can return in the next frame.
    metrics.swap(frame_.metrics);
}

void Core::render_into(unsigned framebuffer, std::span<const ui_core::draw::DrawCmd> cmds,
                       std::uint32_t width, std::uint32_t height, float scale) {
    Gl& g = *gl_;
    // Batching comes before the GL state below is set, because laying out text can write to or
    // grow the atlas, and both of those bind textures.
    build_batches(cmds, width, height, scale, *g.source, frame_);
    merge_scissors(frame_, width, height);
    metrics.clear();
    metrics.swap(frame_.metrics);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    // glClear obeys the scissor test, so a test left enabled would clear only part of the target.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vertices);
    const std::uint64_t bytes = frame_.vertices.size() * sizeof(Vertex);
    // Capacity only grows. For example, 4097 vertices of 32 bytes need 131104 bytes, which no
    // longer fit in 131072, so the buffer goes to 262144.
    const std::uint64_t capacity = grown_vertex_capacity(vertex_capacity_, bytes);
    if (capacity != vertex_capacity_) {
        vertex_capacity_ = capacity;
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    }
    if (bytes > 0) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), frame_.vertices.data());
    }

    glUseProgram(g.program);
    glUniform2f(g.target_size, static_cast<float>(width), static_cast<float>(height));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.atlas->texture());
    glBindSampler(0, g.sampler);
    // Straight alpha: colour = src * a + dst * (1 - a); alpha = src + dst * (1 - a).
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha has factors of its own so that the white clear stays opaque: a source alpha of 0.5
    // over 1 gives 0.5 + 1 * 0.5 = 1.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    for (const Batch& b : frame_.batches) {
        if (b.count == 0) continue;
        // GL's scissor origin is the bottom-left corner.
        const std::int64_t bottom = std::int64_t{height} - b.scissor.y - b.scissor.height;
        glScissor(static_cast<GLint>(b.scissor.x),
                  static_cast<GLint>(std::max<std::int64_t>(bottom, 0)),
                  static_cast<GLsizei>(b.scissor.width), static_cast<GLsizei>(b.scissor.height));
        glDrawArrays(GL_TRIANGLES, static_cast<GLint>(b.first), static_cast<GLsizei>(b.count));
    }
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    // Hands the commands to the driver without waiting for them to finish; a caller that needs the
    // pixels has to wait by itself.
    glFlush();
}

}  // namespace ui_gpu::gpu
