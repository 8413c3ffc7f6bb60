// The GPU side of the interface: turns a frame's draw list into triangles and
// draws them with OpenGL 3.3 core, into the window or into an offscreen
// framebuffer.
//
// Everything on screen is drawn by one shader program from one vertex buffer
// and one single-channel atlas texture: glyphs and icons sample their coverage
// masks, solid shapes sample the atlas's white texel. Commands arrive in
// logical points and become physical pixels here (times the scale factor).
// Consecutive commands under the same clip share one draw call; only the
// scissor rectangle changes between draw calls.
//
// Building the batches is a pure function of the draw list and what the text
// engine lays out (`build_batches` over a `TextSource`), so it can be tested
// without a GPU. `Core` adds the GL objects, `GpuRenderer` a window's GL
// context, and `capture` a surfaceless EGL context for screenshots.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ui-core/draw.hpp"
#include "ui-core/ui_core.hpp"
#include "ui-gpu/text.hpp"

struct SDL_Window;

namespace ui_gpu {

// What the window loop draws through: one frame from the frame's draw
// commands. Returns true when the frame reached the screen.
class Renderer {
  public:
    virtual ~Renderer() = default;
    virtual bool render(std::span<const ui_core::draw::DrawCmd> cmds) = 0;
};

namespace gpu {

// One triangle corner as the vertex shader reads it: position in physical
// pixels (origin top-left, y down), atlas coordinates, straight RGBA colour.
struct Vertex {
    float position[2];
    float uv[2];
    float color[4];
};
static_assert(sizeof(Vertex) == 32, "the vertex layout is shared with the shader");

// A scissor rectangle in physical pixels, origin top-left.
struct Scissor {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Scissor&, const Scissor&) = default;
};

// One draw call: a run of consecutive vertices under one scissor.
struct Batch {
    Scissor scissor;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const Batch&, const Batch&) = default;
};

// Atlas texture coordinates: left, top, right, bottom.
using UvRect = std::array<float, 4>;

// A measured text command: its cache key and what widgets asked for.
using MeasuredText = std::pair<std::uint64_t, ui_core::draw::TextMetrics>;

// Size in bytes of the vertex buffer before any frame needed more.
inline constexpr std::uint64_t kInitialVertexCapacity = 131072;

// What batching needs of the text engine. All sizes and positions are
// physical pixels. The GPU implementation forwards to `text::TextEngine`;
// tests substitute canned layouts.
class TextSource {
  public:
    virtual ~TextSource() = default;
    // The white texel's coordinates, for solid quads. Read once per frame.
    [[nodiscard]] virtual UvRect white_uv() const = 0;
    // Lays out uniformly styled text, optionally wrapped; with a view, only
    // the glyphs that show in it (`text::LayoutView`).
    virtual text::Layout layout_wrapped(std::string_view text, float size, bool bold, bool italic,
                                        std::optional<std::string_view> family,
                                        std::optional<float> wrap_width,
                                        std::optional<text::LayoutView> view) = 0;
    // Lays out styled spans as one text, optionally wrapped, as above.
    virtual text::Layout layout_rich(std::span<const text::LayoutSpan> spans, float base_size,
                                     std::optional<float> wrap_width,
                                     std::optional<text::LayoutView> view) = 0;
    // The x of every character boundary of the text as one unwrapped line,
    // from offset 0 to the text's length (see `TextEngine::measure_boundaries`).
    [[nodiscard]] virtual std::vector<text::Boundary> measure_boundaries(
        std::string_view text, float size, bool bold, bool italic,
        std::optional<std::string_view> family) = 0;
    // Atlas coordinates of the icon at `side` x `side` pixels, or nothing when
    // it cannot be drawn.
    virtual std::optional<UvRect> icon(ui_core::draw::Icon icon, std::uint32_t side) = 0;

    // Changes whenever the atlas starts over, so that images placed before
    // may have been overwritten (`TextEngine::atlas_resets`).
    [[nodiscard]] virtual std::uint64_t atlas_generation() const = 0;
    // Starts the atlas over larger; false when it cannot grow.
    virtual bool grow_atlas() = 0;
    // While held, images that find the atlas full are left out instead of
    // starting it over.
    virtual void hold_atlas(bool held) = 0;
};

// Measures texts with the text engine as `build_batches` draws them at
// `scale` pixels per point (superscript and subscript smaller), answering
// in logical points: what a frame decides by before it is drawn.
class EngineTextMeasure final : public ui_core::TextMeasure {
  public:
    EngineTextMeasure(text::TextEngine& engine, float scale) : engine_(&engine), scale_(scale) {}
    void set_scale(float scale) { scale_ = scale; }
    // The face's box for printable ASCII text, as `shown` has it; other
    // text by its ink, measured (and kept by the engine).
    [[nodiscard]] Reach reach(const ui_core::draw::TextCmd& style, std::string_view text) override;
    [[nodiscard]] float width(const ui_core::draw::TextCmd& style, std::string_view text) override;
    // The face's ascent and descent and the layouts' line height at the
    // style's size (superscript and subscript lie inside the line of their
    // size, so the script is not looked at).
    [[nodiscard]] Line line(const ui_core::draw::TextCmd& style) override;
    // Printable ASCII text is shown whole by its line; other text is
    // measured (and kept by the engine).
    [[nodiscard]] float shown(const ui_core::draw::TextCmd& style, std::string_view text) override;

  private:
    text::TextEngine* engine_;
    float scale_;
};

// Everything one frame sends to the GPU, plus the measurements it made.
struct FrameBatches {
    std::vector<Vertex> vertices;
    std::vector<Batch> batches;
    std::vector<MeasuredText> metrics;  // in command order

    // Empties every list, keeping capacity for the next frame.
    void clear() {
        vertices.clear();
        batches.clear();
        metrics.clear();
    }
};

// Turns the draw commands into vertices and scissored batches for a target of
// width x height pixels at `scale` pixels per point. `out` is cleared first.
// A clip left pushed at the end does not carry over; a pop with nothing pushed
// is ignored; a clip outside the target or its parents gives a zero scissor.
//
// Every glyph and icon of the frame refers to the atlas as it is at the end:
// a frame during which the atlas started over is built again from the fresh
// atlas; if it starts over again, the frame's images do not fit one atlas,
// which then grows; at the largest atlas, images that find no room are left
// out of the frame.
void build_batches(std::span<const ui_core::draw::DrawCmd> cmds, std::uint32_t width,
                   std::uint32_t height, float scale, TextSource& text, FrameBatches& out);

// Scissor of a clip stack (bottom first): the intersection of the target with
// every rectangle in pixels, edges and sizes truncated to whole pixels; (0, 0,
// 0, 0) as soon as the intersection is empty.
[[nodiscard]] Scissor clip_scissor(std::span<const ui_core::Rect> clips, std::uint32_t width,
                                   std::uint32_t height, float scale);

// Regroups a built frame for as few scissor changes as it can while drawing
// the same pixels: a triangle wholly inside its batch's scissor needs none
// (it takes the whole target's), one wholly outside is left out, and only
// those across an edge keep their scissor; runs of the same scissor become
// one batch. A software renderer keeps tens of kilobytes for every scissor
// change of a frame, and a grid has a clip per cell.
void merge_scissors(FrameBatches& frame, std::uint32_t width, std::uint32_t height);

// Pixel side of an icon drawn in `rect`: the smaller side in pixels, rounded
// half away from zero, at least 1.
[[nodiscard]] std::uint32_t icon_side(ui_core::Rect rect, float scale);

// Vertex buffer size needed for `bytes` of vertices: `capacity` when they fit,
// else the smallest power of two not below `bytes`. Never shrinks.
[[nodiscard]] std::uint64_t grown_vertex_capacity(std::uint64_t capacity, std::uint64_t bytes);

// Bytes per row of the read-back buffer: width x 4 rounded up to 256.
[[nodiscard]] constexpr std::uint32_t padded_row_bytes(std::uint32_t width) {
    return (width * 4 + 255) & ~std::uint32_t{255};
}

// The drawing core shared by the window renderer and the offscreen capture:
// shader program, vertex buffer, sampler, the text engine with its atlas, and
// the measurements of the last frame. Needs a current OpenGL 3.3 core context
// for its whole life, the same one it was made in.
class Core {
  public:
    // Builds the text engine and the GL objects. A shader that does not
    // compile or link stops the program with the driver's log.
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Draws one frame into `framebuffer` (0 = the window's), which must be
    // width x height pixels: clears it to opaque white, then draws the
    // commands in order. Does not wait for the GPU. Afterwards `metrics`
    // holds this frame's measurements.
    void render_into(unsigned framebuffer, std::span<const ui_core::draw::DrawCmd> cmds,
                     std::uint32_t width, std::uint32_t height, float scale);

    // Size in bytes of the vertex buffer; grows in powers of two, never shrinks.
    [[nodiscard]] std::uint64_t vertex_capacity() const { return vertex_capacity_; }
    [[nodiscard]] text::TextEngine& text();

    // Builds the frame's batches without drawing them; its measurements are
    // left in `metrics`.
    void measure_only(std::span<const ui_core::draw::DrawCmd> cmds, std::uint32_t width,
                      std::uint32_t height, float scale);

    // Measurements made by the last `render_into`, in command order; callers
    // may take them (leaving the list empty).
    std::vector<MeasuredText> metrics;

  private:
    struct Gl;
    std::unique_ptr<Gl> gl_;
    std::uint64_t vertex_capacity_ = kInitialVertexCapacity;
    FrameBatches frame_;
};

// Draws frames into an SDL window through an OpenGL context of its own. The
// window must have been created with SDL_WINDOW_OPENGL; it must outlive the
// renderer.
class GpuRenderer final : public Renderer {
  public:
    // Creates the GL context (3.3 core, vsync on), reads the largest texture
    // side and builds the core. Stops the program with "create surface" or
    // "request device" (and SDL's description) when the context cannot be made.
    explicit GpuRenderer(SDL_Window* window);
    ~GpuRenderer() override;
    GpuRenderer(const GpuRenderer&) = delete;
    GpuRenderer& operator=(const GpuRenderer&) = delete;

    // Draws and presents one frame; false when the context could not be made
    // current (nothing drawn, the next frame tries again).
    bool render(std::span<const ui_core::draw::DrawCmd> cmds) override;

    // Applies a new drawable size (physical pixels, each kept within
    // 1..max_texture_dimension) and scale factor. Does not draw.
    void resize(std::uint32_t width, std::uint32_t height, float scale);

    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] float scale() const { return scale_; }
    [[nodiscard]] std::uint32_t max_texture_dimension() const { return max_texture_dimension_; }

    // Measurements of the last frame; the window loop moves them out.
    [[nodiscard]] std::vector<MeasuredText>& metrics() { return core_->metrics; }
    // Measures texts at once as the next frame draws them.
    [[nodiscard]] ui_core::TextMeasure& text_measure() { return *measure_; }

  private:
    SDL_Window* window_;
    void* context_ = nullptr;  // SDL_GLContext
    std::unique_ptr<Core> core_;
    std::optional<EngineTextMeasure> measure_;
    std::uint32_t width_ = 1;
    std::uint32_t height_ = 1;
    float scale_ = 1.0f;
    std::uint32_t max_texture_dimension_ = 1;
};

// Renders the commands offscreen (a surfaceless EGL context of its own, on
// Mesa's software renderer where there is no GPU) and returns the pixels:
// width x height x 4 bytes, rows top to bottom, RGBA as drawn. Needs no
// display. A zero width or height returns an empty buffer. Stops the program
// with "no suitable GPU adapter found" or "request device" when EGL offers no
// OpenGL 3.3 core context.
[[nodiscard]] std::vector<std::uint8_t> capture(std::span<const ui_core::draw::DrawCmd> cmds,
                                                std::uint32_t width, std::uint32_t height,
                                                float scale);

// The offscreen renderer `capture` uses, made ahead of the frame it draws:
// its making loads the GL driver, builds the shaders and sets up the fonts,
// most of a capture's cost with a software renderer, so a program that makes
// it on another thread while it reads its workbook has that cost behind it:
// the making thread releases it, and whichever thread captures next takes
// it over. Stops the program as `capture` does.
class Capturer {
  public:
    Capturer();
    ~Capturer();
    Capturer(const Capturer&) = delete;
    Capturer& operator=(const Capturer&) = delete;

    // Leaves the renderer free for another thread to capture with.
    void release();

    // The pixels of the commands, as `capture` returns them.
    [[nodiscard]] std::vector<std::uint8_t> capture(std::span<const ui_core::draw::DrawCmd> cmds,
                                                    std::uint32_t width, std::uint32_t height,
                                                    float scale);

    // What a capture of the commands would measure (the metrics a window
    // hands back to the next frame), without drawing them: for drawing the
    // frames a window would draw before the one captured. Glyphs laid out
    // stay in the atlas for the capture.
    [[nodiscard]] std::vector<MeasuredText> measure(std::span<const ui_core::draw::DrawCmd> cmds,
                                                    std::uint32_t width, std::uint32_t height,
                                                    float scale);

    // The renderer's text engine, to measure texts with before a frame (see
    // `EngineTextMeasure`). Measuring touches no GL object.
    [[nodiscard]] text::TextEngine& text();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace gpu
}  // namespace ui_gpu
