// Draw list and draw commands: the whole window described as an ordered list
// of plain values. Widgets append to the list held by the widget context; the
// renderer draws it in order (a later command covers an earlier one). Nothing
// here refers to GPU objects, so one list can be rendered into the window or
// offscreen. Text commands may ask to be measured; the renderer reports the
// measurements one frame later under the key `text_key_rich` computes, so
// widget code can place carets and hit-test clicks inside text.
//
// Also home to the two value types every drawing layer shares: `Rect` (a
// rectangle in logical points) and `Theme` (the colour palette).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ui_core {

// A rectangle in logical points; (x, y) is the top-left corner. Left and top
// edges are inside, right and bottom edges outside.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    [[nodiscard]] constexpr float right() const { return x + w; }
    [[nodiscard]] constexpr float bottom() const { return y + h; }
    // True when x <= px < x + w and y <= py < y + h.
    [[nodiscard]] constexpr bool contains(float px, float py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// A draw colour: red in the lowest byte, then green, blue and alpha.
using Color = std::uint32_t;

// Builds a colour from 0xRRGGBB hex as colours are usually written, plus alpha.
[[nodiscard]] constexpr Color rgba(std::uint32_t rgb_hex, std::uint8_t alpha = 255) {
    const std::uint32_t r = (rgb_hex >> 16) & 0xFF;
    const std::uint32_t g = (rgb_hex >> 8) & 0xFF;
    const std::uint32_t b = rgb_hex & 0xFF;
    return r | (g << 8) | (b << 16) | (std::uint32_t{alpha} << 24);
}
[[nodiscard]] constexpr std::uint8_t color_r(Color c) {
    return c & 0xFF;
}
[[nodiscard]] constexpr std::uint8_t color_g(Color c) {
    return (c >> 8) & 0xFF;
}
[[nodiscard]] constexpr std::uint8_t color_b(Color c) {
    return (c >> 16) & 0xFF;
}
[[nodiscard]] constexpr std::uint8_t color_a(Color c) {
    return (c >> 24) & 0xFF;
}

// The colour palette of a frame: a dark flag and 23 colours. Colours 0 to 9
// dress the chrome and differ between the palettes (bar the accent pair 7/8);
// 10 to 22 dress the sheet and are shared.
struct Theme {
    static constexpr std::size_t kColors = 23;

    bool dark = true;
    std::array<Color, kColors> colors{};

    // Theme colour k (0..22).
    [[nodiscard]] constexpr Color color(std::size_t k) const { return colors[k]; }

    [[nodiscard]] static constexpr Theme dark_palette();
    [[nodiscard]] static constexpr Theme light_palette();

    friend constexpr bool operator==(const Theme&, const Theme&) = default;
};

namespace detail {
// Sheet colours 10..22, the same in both palettes.
inline constexpr std::array<Color, 13> kSheetColors = {
    rgba(0xFFFFFF), rgba(0x111111),     rgba(0xF0F0F2), rgba(0x444448), rgba(0xDCDCE0),
    rgba(0x444A55), rgba(0x2A63D0, 34), rgba(0xB6CAF0), rgba(0xFFFFF4), rgba(0x1F9D55),
    rgba(0x2A9D8F), rgba(0x6B7280),     rgba(0x8A93A5),
};

constexpr Theme make_theme(bool dark, const std::array<Color, 10>& chrome) {
    Theme t;
    t.dark = dark;
    for (std::size_t i = 0; i < chrome.size(); ++i) t.colors[i] = chrome[i];
    for (std::size_t i = 0; i < kSheetColors.size(); ++i) t.colors[10 + i] = kSheetColors[i];
    return t;
}
}  // namespace detail

constexpr Theme Theme::dark_palette() {
    return detail::make_theme(true, {rgba(0x1A1D24), rgba(0x2B2F38), rgba(0x21252D), rgba(0x3D4350),
                                     rgba(0xE6EAF2), rgba(0x8A93A5), rgba(0x3E4450), rgba(0x2A63D0),
                                     rgba(0xFFFFFF), rgba(0x000000, 102)});
}

constexpr Theme Theme::light_palette() {
    return detail::make_theme(
        false,
        {rgba(0xDFE2E7), rgba(0xF0F1F4), rgba(0xE4E6EA), rgba(0xC8CCD4), rgba(0x22262E),
         rgba(0x6B7280), rgba(0xD8DCE4), rgba(0x2A63D0), rgba(0xFFFFFF), rgba(0x101216, 80)});
}

namespace draw {

// The 34 built-in line icons; the number selects the icon's vector source and
// cache key in the renderer's icon table.
enum class Icon : std::uint8_t {
    New = 0,
    Open = 1,
    Save = 2,
    SaveAs = 3,
    Undo = 4,
    Redo = 5,
    AlignLeft = 6,
    AlignCenter = 7,
    AlignRight = 8,
    BorderAll = 9,
    BorderOutside = 10,
    BorderTop = 11,
    BorderBottom = 12,
    BorderLeft = 13,
    BorderRight = 14,
    BorderNone = 15,
    ChevronDown = 16,
    Print = 17,
    Cut = 18,
    Copy = 19,
    Paste = 20,
    WrapText = 21,
    CenterAcross = 22,
    FormatPainter = 23,
    DecimalIncrease = 24,
    DecimalDecrease = 25,
    TableInsert = 26,
    TableRemove = 27,
    TableRowInsert = 28,
    TableRowDelete = 29,
    TableColumnInsert = 30,
    TableColumnDelete = 31,
    TableTotals = 32,
    TableHeader = 33,
};
inline constexpr std::size_t kIconCount = 34;

// Horizontal placement of text in its rectangle. The renderer treats every
// value other than Left and Right as centred.
inline constexpr std::uint8_t kAlignLeft = 0;
inline constexpr std::uint8_t kAlignCenter = 1;
inline constexpr std::uint8_t kAlignRight = 2;

// Vertical script of text: normal, superscript or subscript.
inline constexpr std::uint8_t kScriptNormal = 0;
inline constexpr std::uint8_t kScriptSuper = 1;
inline constexpr std::uint8_t kScriptSub = 2;

// One styled run of a text command. Unset optionals take the command's value.
struct TextSpan {
    std::string text{};
    std::optional<std::string> family{};
    std::optional<float> size{};  // logical points
    bool bold = false;
    bool italic = false;
    std::optional<Color> color{};
    bool underline = false;
    bool strikethrough = false;
    std::uint8_t script = kScriptNormal;

    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// One measured byte position of a text: its offset and the x at which it lies,
// in logical points from the left edge of the laid-out text.
struct TextBoundary {
    std::size_t byte = 0;
    float x = 0.0f;

    friend bool operator==(const TextBoundary&, const TextBoundary&) = default;
};

// What the renderer reports for a text command with the measure flag.
struct TextMetrics {
    std::vector<TextBoundary> boundaries{};  // ascending by byte, one per offset
    std::uint32_t lines = 1;                 // laid-out lines, at least 1

    friend bool operator==(const TextMetrics&, const TextMetrics&) = default;
};

// Filled rectangle.
struct RectCmd {
    Rect rect{};
    Color color = 0;
};

// Rectangle outline: four bands of `width` lying inside the rectangle.
struct BorderCmd {
    Rect rect{};
    Color color = 0;
    float width = 1.0f;  // logical points
};

// Text placed in a rectangle. With spans, `text` is the concatenation of the
// span texts.
struct TextCmd {
    std::optional<std::size_t> caret{};  // byte index at which to draw a caret
    std::string text{};
    std::vector<TextSpan> spans{};        // empty for uniformly styled text
    std::optional<std::string> family{};  // none = default sans-serif family
    std::optional<float> wrap_width{};    // none = no wrapping
    Rect rect{};
    Color color = 0;
    float size = 13.0f;  // logical points
    bool bold = false;
    bool italic = false;
    bool measure = false;  // report byte boundaries and line count
    bool underline = false;
    bool strikethrough = false;
    std::uint8_t script = kScriptNormal;
    std::uint8_t align = kAlignLeft;
    // A single-line plain text wider than the rectangle is cut at a
    // character boundary and ends in "\u2026", so that it fits; measuring and
    // the caret still see the whole text.
    bool ellipsize = false;
    // A wrapped text of more lines shows these first ones only (0: all):
    // the renderer lays out, draws and measures no more of the text than
    // fills them and a line after, and reports at most this many lines.
    std::uint32_t max_lines = 0;
};

// Icon drawn in a rectangle, tinted with the colour.
struct IconCmd {
    Rect rect{};
    Color color = 0;
    Icon icon = Icon::New;
};

// Limits drawing to the intersection of this rectangle with every rectangle
// still pushed, until the matching pop.
struct PushClipCmd {
    Rect rect{};
};

// Removes the most recent push; with nothing pushed it does nothing.
struct PopClipCmd {};

// One draw command; the alternatives are in declaration order.
using DrawCmd = std::variant<RectCmd, BorderCmd, TextCmd, IconCmd, PushClipCmd, PopClipCmd>;

// The frame's ordered draw commands. `clear` keeps the capacity, so a steady
// frame does not reallocate the list.
class DrawList {
  public:
    std::vector<DrawCmd> cmds{};

    // Appends a filled rectangle.
    void rect(Rect r, Color color);
    // Appends a rectangle outline of the given line width.
    void border(Rect r, Color color, float width);
    // Appends plain text: no caret, spans, family or wrapping, regular style,
    // not measured.
    void text(Rect r, std::string_view text, Color color, float size, std::uint8_t align);
    // Appends a 13-point left-aligned plain text flagged for measuring,
    // whatever the caller's style.
    void text_hit(Rect r, std::string_view text, Color color);
    // Appends a command built field by field (rich text, icons, clips).
    void push(DrawCmd cmd) { cmds.push_back(std::move(cmd)); }
    void icon(Rect r, Color color, Icon icon) { cmds.push_back(IconCmd{r, color, icon}); }
    void push_clip(Rect r) { cmds.push_back(PushClipCmd{r}); }
    void pop_clip() { cmds.push_back(PopClipCmd{}); }

    // Empties the list, keeping its capacity.
    void clear() { cmds.clear(); }
    [[nodiscard]] std::size_t size() const { return cmds.size(); }
    [[nodiscard]] bool empty() const { return cmds.empty(); }
    [[nodiscard]] auto begin() const { return cmds.begin(); }
    [[nodiscard]] auto end() const { return cmds.end(); }
};

// The 64-bit key under which the measurements of a text command are cached:
// FNV-1a over the text, the size's bit pattern, bold, italic, the family and
// each span's byte length, style, size, colour and family. Rectangle, colour,
// wrap width, alignment, caret, measure flag and the command's own
// decorations are not covered. Computed without allocation.
[[nodiscard]] std::uint64_t text_key_rich(std::string_view text, bool bold, bool italic,
                                          std::optional<std::string_view> family, float size,
                                          std::span<const TextSpan> spans);
// The key of a text command, from its own text, style, family, size and spans.
[[nodiscard]] std::uint64_t text_key_rich(const TextCmd& cmd);

}  // namespace draw
}  // namespace ui_core
