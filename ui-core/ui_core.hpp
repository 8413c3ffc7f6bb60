// The widget context of the immediate-mode toolkit. Each frame the window loop
// hands it the input gathered since the last frame and the window's logical
// size; the application draws every widget through it; the window loop then
// takes the frame's draw list to the renderer and feeds the renderer's text
// measurements back. Widgets are functions, not objects: a call hashes its
// key text into an id, tests the pointer against its rectangle, updates the
// hover and press state, appends draw commands and returns a `Response`.
// Application widgets that read and write the fields directly follow the same
// rules as `button` (see `interact`).
//
// One context per window, passed explicitly and used on the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui-core/draw.hpp"
#include "ui-core/id.hpp"
#include "ui-core/input.hpp"

namespace ui_core {

// Pointer shapes a frame can ask for.
inline constexpr std::uint8_t kCursorDefault = 0;
inline constexpr std::uint8_t kCursorResizeEW = 1;  // column borders
inline constexpr std::uint8_t kCursorResizeNS = 2;  // row borders
inline constexpr std::uint8_t kCursorText = 3;
inline constexpr std::uint8_t kCursorCrosshair = 4;
inline constexpr std::uint8_t kCursorCell = 5;

// The result of a button.
struct Response {
    Rect rect{};
    std::uint64_t id = 0;
    bool hovered = false;  // pointer over it and not blocked by a modal overlay
    bool clicked = false;  // left button released over it while it was active
    bool held = false;     // it is active and the left button is down
};

// A tooltip drawn over everything at the end of the frame.
struct Tooltip {
    std::string text{};
    Rect anchor{};
};

// Measures text at once, as the renderer will draw it: for what a frame
// must decide by a text's width before any frame has drawn that text (a
// number that has to fit its cell, text running over into its neighbours).
// The renderer's text engine implements it; a context without one falls
// back on the measurements cached from earlier frames, or on estimates.
class TextMeasure {
  public:
    virtual ~TextMeasure() = default;

    // How far `text` on one line in the style of `style` (its size, font
    // family, bold and italic) reaches above and below the middle of the
    // face's box, where a line centres the box, in logical points: the
    // face's ascent and descent, or the text's own ink where that reaches
    // farther (stacked accents above capitals, marks below). By default
    // half of `shown` each way.
    struct Reach {
        float above = 0.0f;
        float below = 0.0f;
    };
    [[nodiscard]] virtual Reach reach(const draw::TextCmd& style, std::string_view text) {
        const float half = shown(style, text) / 2;
        return {half, half};
    }

    // The width in logical points of `text` laid out on one line in the
    // style of `style`: its size, font family, bold, italic and script. The
    // command's own text, spans, rectangle and wrapping are not looked at.
    [[nodiscard]] virtual float width(const draw::TextCmd& style, std::string_view text) = 0;

    // The height in logical points one line of text in the style of
    // `style` (its size, font family, bold and italic) takes: `shown` is
    // what a single line, centred in it, needs to show whole: the face's
    // ascent and descent, or the reach of the ink of any printable ASCII
    // text where that is more; `pitch` is how far apart the lines of a
    // wrapped text are laid out.
    struct Line {
        float shown = 0.0f;
        float pitch = 0.0f;
    };
    [[nodiscard]] virtual Line line(const draw::TextCmd& style) = 0;

    // The height in logical points `text` on one line in the style of
    // `style`, centred in it, needs to show whole: `line(style).shown`, or
    // the reach of this text's own ink where that is more (stacked accents
    // on capitals reach above the face's ascent in many faces).
    [[nodiscard]] virtual float shown(const draw::TextCmd& style, std::string_view text) = 0;
};

class Context {
  public:
    // The measurement cache keeps at least this many texts. Past it, texts
    // neither stored nor looked up in this frame or the one before are
    // dropped, so that whatever the frame on screen shows stays measured
    // however many texts that is (a wrapped text without its line count
    // would ask for another frame for ever) and the cache holds about what
    // two frames show.
    static constexpr std::size_t kMaxTextMetrics = 256;

    std::optional<std::uint64_t> active{};   // owns the left press until release
    std::optional<std::uint64_t> hovered{};  // last widget found under the pointer
    input::Input input{};
    draw::DrawList draw{};
    std::vector<std::uint64_t> id_stack{id::kOffsetBasis};  // never empty
    std::optional<Tooltip> tooltip{};  // a later tooltip in a frame replaces it
    std::unordered_map<std::uint64_t, draw::TextMetrics> text_metrics{};
    float screen_width = 0.0f;
    float screen_height = 0.0f;
    bool modal_block = false;   // an overlay is open: ordinary widgets ignore the pointer
    bool modal_active = false;  // the overlay itself is being drawn now
    bool repaint = false;       // ask for another frame without input
    Theme theme = Theme::dark_palette();
    std::uint8_t cursor = kCursorDefault;
    // The renderer's measuring, when one is at hand for this frame: set by
    // whoever runs the frame (the window loop, the screenshot), not owned,
    // and valid for the frame only. None in headless use.
    TextMeasure* text_measure = nullptr;
    // Pixels per logical point of what the frame is drawn into, set like
    // the text measure by whoever runs the frame; 1 in headless use.
    float pixel_scale = 1.0f;
    // How far a modal panel larger than the window is scrolled, in points
    // from its left and top edges. Kept between frames; the application
    // zeroes it while no overlay is open.
    input::Vec2 modal_scroll{};

    // Starts a frame: takes the input and logical size, empties the draw list
    // (keeping its capacity), clears hovered, tooltip, modal flags, repaint and
    // cursor, and resets the id stack. Active, text metrics, the text
    // measure, the pixel scale, theme and the modal scroll persist; the
    // texts measured for the frame before count as used by it.
    void begin_frame(input::Input frame_input, float width, float height);

    // Draws a pending tooltip over everything, releases the active widget
    // when the left button is no longer held, and returns the frame's list
    // (still owned by the context).
    const draw::DrawList& end_frame();

    // The id of `key` in the current scope. Stops with "id stack is never
    // empty" when the stack was emptied by hand.
    [[nodiscard]] std::uint64_t widget_id(std::string_view key) const;

    // The hover and press rules every widget shares: updates hovered and
    // active and returns the response for `rect` and `id`. A press and its
    // release that arrive in the same frame are a click at once.
    Response interact(std::uint64_t id, Rect rect);

    // A filled push button keyed by its label.
    Response button(std::string_view label, Rect rect);
    // The same keyed by `key`, its label at `size` points. A disabled one is
    // drawn greyed on the palette's control colour and never reports a click.
    Response button(std::string_view key, std::string_view label, Rect rect, float size,
                    bool enabled);

    // A borderless button showing one icon, keyed by `key`.
    Response icon_button(std::string_view key, Rect rect, draw::Icon icon);

    // What is cached under `key`, counted as used by this frame; null when
    // nothing is.
    [[nodiscard]] const draw::TextMetrics* find_text_metrics(std::uint64_t key) const;

    // The x offset, from the text's left edge, of byte `index` of a text
    // measured under `key`: the boundary at that byte, else the last one
    // before it. None when nothing is cached under the key or every boundary
    // lies after the index.
    [[nodiscard]] std::optional<float> text_boundary_x(std::uint64_t key, std::size_t index) const;
    // The byte offset of a text measured under `key` whose boundary lies
    // nearest to x (from the text's left edge), the earlier of two equally
    // near: where a click at x puts the caret. None when nothing is cached
    // under the key or it holds no boundary.
    [[nodiscard]] std::optional<std::size_t> text_boundary_near(std::uint64_t key, float x) const;

    // Stores one measurement, counted as used by the frame last begun (the
    // renderer reports a frame's measurements after drawing it). A new key
    // in a full cache first drops what neither that frame nor the one
    // before used.
    void set_text_metrics(std::uint64_t key, draw::TextMetrics metrics);

  private:
    // Keys stored or looked up since the frame began, and in the frame
    // before (with repeats; capacity kept, so an idle frame allocates
    // nothing).
    mutable std::vector<std::uint64_t> metrics_used_{};
    std::vector<std::uint64_t> metrics_used_before_{};
    // The cache's size at which unused texts are next dropped: twice what
    // was left the last time, at least kMaxTextMetrics, so that a frame
    // showing more texts than that does not look through the cache for
    // every new one.
    std::size_t metrics_bound_ = kMaxTextMetrics;
};

}  // namespace ui_core
