// Pieces shared by the GL core, the window renderer and the capture; not part
// of the component's interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/text.hpp"
#include "ui-core/stop.hpp"

namespace ui_gpu::gpu::detail {

// Stops the program: a failed platform set-up or a broken invariant.
using ui_core::stop;

// Keeps every library loaded so far mapped until the process ends, however
// often it is closed later. Called once a GL driver is loaded; in sanitizer
// builds the process then skips the leak check at exit (see detail.cpp).
// Other threads may load and unload libraries meanwhile; one unloaded before
// its turn is left unloaded.
void pin_loaded_libraries();

// In sanitizer builds, keeps every library loaded so far (the GL driver the
// new context brought in above all) mapped until the process ends, so that
// what the driver keeps for the life of the process is still told apart by
// its library at the leak check, and the built-in suppressions match it.
// Unloaded, its allocations would be reported under no name. Does nothing
// in other builds.
void keep_libraries_loaded();

// Names a GL object for debuggers and driver messages ("ui-vertices",
// "glyph-atlas", ...) when the driver supports debug labels.
void label(unsigned identifier, unsigned name, const char* text);

// The glyph atlas as a GL texture ("glyph-atlas"): one 8-bit red channel,
// zero-filled at creation and when it grows, a single mip level. It grows up
// to the driver's largest texture side, keeping its GL name.
class GlAtlas final : public text::AtlasTexture {
  public:
    GlAtlas();
    ~GlAtlas() override;
    GlAtlas(const GlAtlas&) = delete;
    GlAtlas& operator=(const GlAtlas&) = delete;

    void write(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> texels) override;
    bool grow(std::uint32_t side) override;

    [[nodiscard]] unsigned texture() const { return texture_; }

  private:
    void specify(std::uint32_t side);
    unsigned texture_ = 0;
};

// Batching's view of the text engine; icons come from the built-in table.
class EngineSource final : public TextSource {
  public:
    explicit EngineSource(text::TextEngine& engine) : engine_(engine) {}

    [[nodiscard]] UvRect white_uv() const override { return engine_.white_uv(); }
    text::Layout layout_wrapped(std::string_view text, float size, bool bold, bool italic,
                                std::optional<std::string_view> family,
                                std::optional<float> wrap_width,
                                std::optional<text::LayoutView> view) override {
        return engine_.layout_wrapped(text, size, bold, italic, family, wrap_width, view);
    }
    text::Layout layout_rich(std::span<const text::LayoutSpan> spans, float base_size,
                             std::optional<float> wrap_width,
                             std::optional<text::LayoutView> view) override {
        return engine_.layout_rich(spans, base_size, wrap_width, view);
    }
    [[nodiscard]] std::vector<text::Boundary> measure_boundaries(
        std::string_view text, float size, bool bold, bool italic,
        std::optional<std::string_view> family) override {
        return engine_.measure_boundaries(text, size, bold, italic, family);
    }
    std::optional<UvRect> icon(ui_core::draw::Icon icon, std::uint32_t side) override;
    [[nodiscard]] std::uint64_t atlas_generation() const override { return engine_.atlas_resets(); }
    bool grow_atlas() override { return engine_.grow_atlas(); }
    void hold_atlas(bool held) override { engine_.set_atlas_held(held); }

  private:
    text::TextEngine& engine_;
};

// A surfaceless OpenGL 3.3 core context on EGL, current while the object
// lives; whatever EGL context was current before is made current again
// afterwards. Stops the program with "no suitable GPU adapter found" or
// "request device" when EGL cannot offer one.
class EglSession {
  public:
    EglSession();
    ~EglSession();
    EglSession(const EglSession&) = delete;
    EglSession& operator=(const EglSession&) = delete;

    // Makes the context current on the calling thread (stops the program
    // when it cannot), or no longer current there, so that another thread
    // can take it.
    void make_current() const;
    void release() const;

  private:
    void* prev_display_;
    void* prev_context_;
    void* prev_draw_;
    void* prev_read_;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

// The "offscreen" render target: an RGBA8 texture (not sRGB) behind a
// framebuffer object, in the current context. A size beyond the driver's
// limits stops the program.
class OffscreenTarget {
  public:
    OffscreenTarget(std::uint32_t width, std::uint32_t height);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    [[nodiscard]] unsigned framebuffer() const { return framebuffer_; }

  private:
    unsigned texture_ = 0;
    unsigned framebuffer_ = 0;
};

// Waits for the GPU and reads the framebuffer back: width x height x 4 bytes,
// rows top to bottom.
[[nodiscard]] std::vector<std::uint8_t> read_back(unsigned framebuffer, std::uint32_t width,
                                                  std::uint32_t height);

}  // namespace ui_gpu::gpu::detail
