/*
 * Runs one frame of a modal panel for editing Python modules: it draws the module list, a code
 * editor with completion, and the buttons, and returns what the user asked for. Each call to show
 * first repairs the kept state, then lets the list change the module, offers keys to the
 * completion popup before the editor, applies the pointer to the edited text, and draws last. The
 * caret and anchor in ScriptPanelState are byte offsets into the current module's source, so
 * switching modules resets them. Lines are measured under a key made from their text, which lets
 * drawing and hit-testing agree on where characters sit.
 */
#include "app/script_panel.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/complete.hpp"
#include "app/syntax.hpp"
#include "sheet-model/unicode.hpp"

namespace app::script_panel {

namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
namespace unicode = sheet_model::unicode;
using ui_core::Color;
using ui_core::Context;
using ui_core::Rect;
using ui_core::rgba;

// Until a line's text has been measured, every character stands in as this
// wide, for hit-testing, the selection, the caret and the popup alike.
constexpr float kCharWidth = 6.6f;
// Row pitch shared by the layout, drawing, hit-testing and the wheel; they have to use the same
// value or clicks land on the wrong line.
constexpr float kLineHeight = 18.0f;
constexpr float kCodeSize = 13.0f;
constexpr std::size_t kPopupRows = 8;
constexpr float kPopupRowHeight = 20.0f;
// draw_popup places its two columns and the 258-wide highlight with literal numbers that fit this
// width, so a change here needs those changed too.
constexpr float kPopupWidth = 260.0f;

constexpr Color kSelectionColor = rgba(0x3D7AF0, 0x55);
constexpr Color kErrorColor = rgba(0xE06C6C);
constexpr Color kInfoColor = rgba(0x7CC78F);

// Colours of the token classes, in the order of syntax::TokenClass.
constexpr std::array<Color, 5> kDarkTokenColors{rgba(0xC592F0), rgba(0x56C7D6), rgba(0x9CCB6B),
                                                rgba(0x768090), rgba(0xE4A05C)};
// draw_code indexes these tables with the token class and no bounds check, so a new class needs a
// colour in both the dark and the light table.
constexpr std::array<Color, 5> kLightTokenColors{rgba(0x7C3AED), rgba(0x0A7E93), rgba(0x4E8A1F),
                                                 rgba(0x9399A3), rgba(0xB05A0F)};

constexpr std::string_view kNoFunctions =
    "No functions yet — write `def name(...)`, or a `def main():` that calls set_cell(...), "
    "then Run.";

// ---- positions in the text ----

using unicode::char_count;
using unicode::floor_boundary;
using unicode::next_boundary;
using unicode::prev_boundary;

// The byte offset of character n, or the text's length when it has fewer.
std::size_t byte_of_char(std::string_view text, std::size_t n) {
    // Characters are counted but bytes are returned: for "aéb" and n = 2 the prefix is "aé", which
    // gives 3.
    return unicode::prefix_chars(text, n).size();
}

std::size_t line_count(std::string_view text) {
    // A text without a newline, even an empty one, is one line, and "a\n" is two. The result is
    // therefore at least 1, which lets callers subtract one from it.
    return static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
}

// The end of the line that starts at `start`, before its "\n".
std::size_t line_end(std::string_view text, std::size_t start) {
    const std::size_t nl = text.find('\n', start);
    return nl == std::string_view::npos ? text.size() : nl;
}

// Where line `index` starts; the text's length past the last line.
std::size_t line_start(std::string_view text, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t nl = text.find('\n', at);
        // With fewer lines than asked for, the result is the text's length: in "a\nb", index 5
        // gives 3. Callers can still take a substring from there and get an empty line.
        if (nl == std::string_view::npos) return text.size();
        at = nl + 1;
    }
    return at;
}

bool is_word_char(char32_t c) {
    return c == U'_' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// The offset is taken by value, so the caller's position cannot move. Callers pass the start of a
// character that lies before the end of the text.
char32_t code_point_at(std::string_view text, std::size_t at) {
    return unicode::next_code_point(text, at);
}

// ---- measurements ----

std::uint64_t line_key(std::string_view line) {
    // The key comes from the line's text and the fixed code size, not from its row. draw_code and
    // mouse_to_byte both build it here, so a click looks up the measurement that belongs to the
    // drawn line.
    return draw::text_key_rich(line, false, false, std::nullopt, kCodeSize, {});
}

// The x of a byte of a line from its left edge: measured, else estimated.
float x_of(const Context& ctx, std::uint64_t key, std::string_view line, std::size_t byte) {
    if (const auto x = ctx.text_boundary_x(key, byte)) return *x;
    // The byte is capped at the line's length because substr would otherwise be asked for more
    // than the line holds; the estimate then stops at the line's right end.
    return static_cast<float>(char_count(line.substr(0, std::min(byte, line.size())))) * kCharWidth;
}

// ---- geometry ----

struct Layout {
    float px = 0.0f;
    float py = 0.0f;
    float pw = 0.0f;
    float ph = 0.0f;
    // Width of the line number column. This, text_left and text_width are the fields that depend
    // on the number of lines.
    float gutter = 0.0f;
    float text_left = 0.0f;
    float text_width = 0.0f;
    std::size_t visible = 1;

    [[nodiscard]] Rect panel() const { return {px, py, pw, ph}; }
    [[nodiscard]] Rect list() const { return {px + 12.0f, py + 40.0f, 168.0f, ph - 118.0f}; }
    // The area below the toolbar, gutter included. Its top is py + 70 while line_top starts at py
    // + 76; mouse_to_byte subtracts the same 6 points of padding.
    [[nodiscard]] Rect code() const { return {px + 190.0f, py + 70.0f, pw - 202.0f, ph - 114.0f}; }
    [[nodiscard]] float line_top(std::size_t k) const {
        return py + 76.0f + kLineHeight * static_cast<float>(k);
    }
    [[nodiscard]] float editor_right() const { return px + pw - 12.0f; }
};

std::size_t decimal_digits(std::size_t n) {
    std::size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// Works out the geometry from the window size and the line count. A 1000 by 800 window gives a
// panel of 860 by 560 at (70, 120) with 24 visible rows, from floor((560 - 126) / 18). The lower
// limits of 360 and 280 win over the window, so in a very small window the panel's origin goes
// negative and it overhangs the edges.
Layout layout(float width, float height, std::size_t lines) {
    Layout l;
    l.pw = std::max(std::min(width - 80.0f, 860.0f), 360.0f);
    l.ph = std::max(std::min(height - 80.0f, 560.0f), 280.0f);
    l.px = std::floor((width - l.pw) / 2.0f);
    l.py = std::floor((height - l.ph) / 2.0f);
    // Room for at least two digits keeps the text from shifting between 9 and 10 lines: 25 points
    // up to 99 lines, 32.5 from 100.
    l.gutter = static_cast<float>(std::max<std::size_t>(decimal_digits(lines), 2)) * 7.5f + 10.0f;
    l.text_left = l.px + 190.0f + l.gutter + 8.0f;
    l.text_width = std::max(l.px + l.pw - 12.0f - l.text_left - 8.0f, 10.0f);
    l.visible =
        static_cast<std::size_t>(std::max(std::floor((l.ph - 114.0f - 12.0f) / kLineHeight), 1.0f));
    return l;
}

// ---- widgets ----

// A widget id with an index appended to its key text, without allocating.
std::uint64_t indexed_id(const Context& ctx, std::string_view key, std::size_t index) {
    // A 64-bit index has at most 20 digits, so the buffer suffices and the error code can be
    // ignored.
    std::array<char, 24> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), index);
    (void)ec;
    return ui_core::id::fold(ctx.widget_id(key),
                             std::string_view(digits.data(), end - digits.data()));
}

// A labelled button: its fill is `fill(hovered or pressed)`; the label is
// centred in theme colour 4.
template <class Fill>
ui_core::Response labelled_button(Context& ctx, std::string_view id, std::string_view label, Rect r,
                                  Fill fill) {
    // Interaction comes before drawing so that the fill shows this frame's hover and press state.
    // The caller reads the click from the returned response.
    const ui_core::Response resp = ctx.interact(ctx.widget_id(id), r);
    ctx.draw.rect(r, fill(resp.hovered || resp.held));
    ctx.draw.text(r, label, ctx.theme.color(4), 13.0f, draw::kAlignCenter);
    return resp;
}

// ---- the selection and edits of one frame ----

struct Editor {
    // Both references must belong together: src has to be the source that st.caret and st.anchor
    // index.
    ScriptPanelState& st;
    std::string& src;

    [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> selection() const {
        // An anchor equal to the caret counts as no selection, so callers can rely on a non-empty
        // range with the smaller offset first, whichever way the user selected.
        if (!st.anchor || *st.anchor == st.caret) return std::nullopt;
        return std::pair{std::min(*st.anchor, st.caret), std::max(*st.anchor, st.caret)};
    }
    void delete_selection() {
        const auto sel = selection();
        if (!sel) return;
        src.erase(sel->first, sel->second - sel->first);
        st.caret = sel->first;
        st.anchor.reset();
    }
    void insert(std::string_view text) {
        // Typing or pasting replaces the selection. The deletion has to come first because it
        // moves the caret to the place where the new text goes.
        delete_selection();
        src.insert(st.caret, text);
        st.caret += text.size();
    }
    // Backspace (backwards) or Delete: the selection, else the character
    // before or at the caret.
    void erase_char(bool forward) {
        if (selection()) {
            delete_selection();
        } else if (forward && st.caret < src.size()) {
            // Removes a whole character, which can be several bytes; erasing a single byte could
            // leave broken UTF-8. At the end of the text Delete does nothing, as Backspace does at
            // the start.
            src.erase(st.caret, next_boundary(src, st.caret) - st.caret);
        } else if (!forward && st.caret > 0) {
            const std::size_t from = prev_boundary(src, st.caret);
            src.erase(from, st.caret - from);
            st.caret = from;
        }
    }
    // Left (backwards) or Right: without Shift a selection collapses to its
    // start or end; otherwise the caret moves one character.
    void step(bool forward, bool shift) {
        if (const auto sel = selection(); sel && !shift) {
            st.caret = forward ? sel->second : sel->first;
            st.anchor.reset();
            return;
        }
        // The anchor has to be set before the caret moves, since with Shift it records the
        // position the caret is leaving.
        anchor_for_move(shift);
        st.caret = forward ? next_boundary(src, st.caret) : prev_boundary(src, st.caret);
    }
    // Shift extends the selection from where it started, else drops it.
    void anchor_for_move(bool shift) {
        if (shift) {
            // An anchor that is already set is kept, so repeated Shift moves extend one selection
            // from its first position.
            st.anchor = st.anchor.value_or(st.caret);
        } else {
            st.anchor.reset();
        }
    }
};

// Presses of the toolbar buttons in this frame; editing_keys treats each one like its keyboard
// shortcut.
struct Clicks {
    bool cut = false;
    bool copy = false;
    bool paste = false;
};

// The editing keys, each at most once a frame, in a fixed order.
void editing_keys(const input::Input& in, Editor& ed, const Clicks& clicks,
                  clipboard::SystemClipboard& clipboard) {
    ScriptPanelState& st = ed.st;
    std::string& src = ed.src;
    // std::string's insert and erase throw for a position past the end, so the caret is capped
    // before any edit uses it.
    st.caret = std::min(st.caret, src.size());
    const bool cut = clicks.cut || in.shortcut('x');
    const bool copy = clicks.copy || in.shortcut('c');
    const bool paste = clicks.paste || in.shortcut('v');

    // Without a selection, cut and copy leave the clipboard as it was. The text is handed over
    // before the deletion because the view points into src.
    if (cut || copy) {
        if (const auto sel = ed.selection()) {
            clipboard.set_text(std::string_view(src).substr(sel->first, sel->second - sel->first));
            if (cut) ed.delete_selection();
        }
    }
    if (paste) {
        // Sources stay valid UTF-8 whatever another program put there.
        if (const auto text = clipboard.get_text()) ed.insert(unicode::valid_utf8(*text));
    }
    // Several inputs in one frame apply in this order, each to the result of the one before: a
    // paste lands where a cut left the caret, and typed text follows the paste.
    if (!in.text.empty()) ed.insert(in.text);
    // Enter together with the command key is left alone here because show turns it into Run.
    if (in.has_key(input::kKeyEnter) && !in.command) ed.insert("\n");
    if (in.has_key(input::kKeyTab)) ed.insert("    ");
    if (in.has_key(input::kKeyBackspace)) ed.erase_char(false);
    if (in.has_key(input::kKeyDelete)) ed.erase_char(true);
    if (in.has_key(input::kKeyLeft)) ed.step(false, in.shift);
    if (in.has_key(input::kKeyRight)) ed.step(true, in.shift);
    if (in.has_key(input::kKeyHome)) {
        // Here and in the moves below, the anchor is settled first, while st.caret still holds the
        // old position.
        ed.anchor_for_move(in.shift);
        st.caret = line_of(src, st.caret).second;
    }
    if (in.has_key(input::kKeyEnd)) {
        ed.anchor_for_move(in.shift);
        st.caret = line_end(src, st.caret);
    }
    if (in.has_key(input::kKeyUp)) {
        ed.anchor_for_move(in.shift);
        move_vertical(src, st.caret, false);
    }
    if (in.has_key(input::kKeyDown)) {
        ed.anchor_for_move(in.shift);
        move_vertical(src, st.caret, true);
    }
}

// The popup's matches at the caret: the prefix start and the catalogue
// positions; nothing while dismissed or without a match.
struct Popup {
    // Byte offset where the typed prefix begins; accepting a match passes it on with the caret as
    // the range to complete.
    std::size_t start = 0;
    std::vector<std::size_t> matches;
};

std::optional<Popup> popup_at(const ScriptPanelState& st, std::string_view src,
                              const std::vector<complete::FnEntry>& catalogue) {
    if (st.dismissed) return std::nullopt;
    const auto prefix = complete::prefix_at(src, std::min(st.caret, src.size()));
    // An empty prefix shows no popup, so one does not open at each blank position with the whole
    // catalogue in it.
    if (!prefix || prefix->second.empty()) return std::nullopt;
    Popup p{prefix->first, complete::matches(prefix->second, catalogue)};
    // Callers can count on at least one match, which the modulo in completion_keys needs to avoid
    // dividing by zero.
    if (p.matches.empty()) return std::nullopt;
    return p;
}

// The highlighted row when it still names one of the matches.
std::optional<std::size_t> valid_highlight(const ScriptPanelState& st, std::size_t n) {
    // The highlight outlives the frame while the matches are rebuilt, so a row kept from a longer
    // list may no longer exist; it then counts as no highlight.
    if (st.highlight && *st.highlight < n) return st.highlight;
    return std::nullopt;
}

// Completion keys; true when they consumed the frame's keys.
bool completion_keys(const input::Input& in, ScriptPanelState& st, std::string& src,
                     const Popup& popup, const std::vector<complete::FnEntry>& catalogue) {
    // One key is handled per frame, in the order of the tests below. When this returns true, show
    // skips editing_keys, so the same Tab or Down does not also indent or move the caret.
    const std::size_t n = popup.matches.size();
    const auto h = valid_highlight(st, n);
    const auto accept = [&](std::size_t k) {
        auto [text, caret] = complete::accept(src, popup.start, std::min(st.caret, src.size()),
                                              catalogue[popup.matches[k]]);
        // The caret comes from the completion together with the new text. The anchor is dropped
        // because its offset referred to the old text.
        src = std::move(text);
        st.caret = caret;
        st.anchor.reset();
        st.highlight.reset();
        st.dismissed = false;
    };
    if (in.has_key(input::kKeyEscape)) {
        st.dismissed = true;
        st.highlight.reset();
    } else if (in.has_key(input::kKeyDown)) {
        // Wraps round: with 3 matches, Down goes from none to 0 and from 2 back to 0.
        st.highlight = h ? (*h + 1) % n : 0;
    } else if (in.has_key(input::kKeyUp)) {
        // Adding n before subtracting keeps the unsigned value from wrapping below zero: with 3
        // matches, row 0 goes to (3 + 0 - 1) % 3 = 2.
        st.highlight = h ? (n + *h - 1) % n : n - 1;
    } else if (in.has_key(input::kKeyTab)) {
        accept(h.value_or(0));
    } else if (in.has_key(input::kKeyEnter) && !in.command && h) {
        // Tab accepts the first match even when no row is highlighted, but Enter needs a
        // highlight; otherwise it falls through to editing_keys and starts a new line.
        accept(*h);
    } else {
        return false;
    }
    return true;
}

// Selects the word around q: word characters on both sides of it.
void select_word(ScriptPanelState& st, std::string_view src, std::size_t q) {
    // Grows outwards from q in both directions. In "set_cell(a", q = 3 gives start 0 and end 8,
    // stopping at the bracket. Where neither neighbour is a word character, start and end stay at
    // q and nothing is selected.
    std::size_t start = q;
    while (start > 0) {
        const std::size_t before = prev_boundary(src, start);
        if (!is_word_char(code_point_at(src, before))) break;
        start = before;
    }
    std::size_t end = q;
    while (end < src.size() && is_word_char(code_point_at(src, end))) {
        end = next_boundary(src, end);
    }
    st.anchor = start;
    st.caret = end;
    // Ends any drag, because show would otherwise move the caret to the pointer in the same frame
    // and cut the word selection short.
    st.dragging = false;
}

// "Module{n}" for the first n from the module count plus one whose name no
// module has yet (letter case ignored, as file names may be).
std::string new_module_name(const script::Scripts& scripts) {
    // With "Module1" and "Module3" present the search starts at 3, finds that taken and returns
    // "Module4". It ends because a finite list can only block finitely many numbers.
    for (std::size_t n = scripts.modules.size() + 1;; ++n) {
        std::string name = "Module" + std::to_string(n);
        const bool taken = std::ranges::any_of(scripts.modules, [&](const auto& m) {
            return sheet_model::unicode::ascii_iequal(m.name, name);
        });
        if (!taken) return name;
    }
}

// ---- drawing ----

void draw_module_list(Context& ctx, const Layout& l, ScriptPanelState& st,
                      script::Scripts& scripts) {
    const ui_core::Theme& theme = ctx.theme;
    const Rect list = l.list();
    ctx.draw.rect(list, theme.color(2));
    ctx.draw.border(list, theme.color(3), 1.0f);

    // Whole rows only; the wheel over the list scrolls it a row per 24
    // points (at least one a turn), within the modules.
    const std::size_t count = scripts.modules.size();
    // A list 442 points high holds 18 whole rows. The minimum of one row keeps the list usable
    // when the panel is short.
    const auto rows = static_cast<std::size_t>(std::max(std::floor(list.h / 24.0f), 1.0f));
    const std::size_t last_first = count > rows ? count - rows : 0;
    const input::Input& in = ctx.input;
    if (in.scroll.y != 0.0f && list.contains(in.pointer.x, in.pointer.y)) {
        // A wheel movement of 60 points gives 3 rows and one of 5 points gives 1. The arithmetic
        // is signed so that stepping up from the first row can go below zero before the clamp
        // brings it back.
        const auto step = std::max<std::int64_t>(std::llround(std::fabs(in.scroll.y) / 24.0f), 1);
        const auto from = static_cast<std::int64_t>(st.list_first);
        st.list_first = static_cast<std::size_t>(
            std::clamp(in.scroll.y > 0 ? from - step : from + step, std::int64_t{0},
                       static_cast<std::int64_t>(last_first)));
    }
    // Applies without the wheel too: the list may have become shorter, and show sets list_first to
    // the new module's index, which can lie beyond the last full page.
    st.list_first = std::min(st.list_first, last_first);
    const std::size_t end = std::min(count, st.list_first + rows);
    const auto row_rect = [&](std::size_t i) {
        return Rect{list.x, list.y + 24.0f * static_cast<float>(i - st.list_first), list.w, 24.0f};
    };
    std::optional<std::size_t> hovered;
    for (std::size_t i = st.list_first; i < end; ++i) {
        const ui_core::Response r = ctx.interact(indexed_id(ctx, "spMod", i), row_rect(i));
        if (r.hovered) hovered = i;
        // A click on the module already open keeps its caret and scroll. Another module starts at
        // the top, since the old offsets mean nothing in its text.
        if (r.clicked && i != st.module) {
            st.module = i;
            st.anchor.reset();
            st.caret = 0;
            st.scroll = 0;
        }
    }
    // Drawn in a second pass, after all rows have taken their input, so a click moves the
    // highlight in the same frame and two rows are not marked at once.
    for (std::size_t i = st.list_first; i < end; ++i) {
        const Rect row = row_rect(i);
        if (i == st.module) {
            ctx.draw.rect(row, theme.color(7));
        } else if (hovered == i) {
            ctx.draw.rect(row, theme.color(6));
        }
        ctx.draw.text({row.x + 8.0f, row.y, 156.0f, 24.0f}, scripts.modules[i].name, theme.color(4),
                      13.0f, draw::kAlignLeft);
    }
}

// Left-aligned text that stays inside its rectangle, ending in an ellipsis
// when cut: long descriptions and compile errors would otherwise run out of
// the popup and the panel.
void clipped_text(Context& ctx, Rect r, std::string_view text, Color color, float size) {
    // Each push needs its matching pop, or the clip would also cut whatever is drawn afterwards.
    ctx.draw.push_clip(r);
    ctx.draw.push(draw::TextCmd{
        .text = std::string(text), .rect = r, .color = color, .size = size, .ellipsize = true});
    ctx.draw.pop_clip();
}

// The caret's position on screen: its line's top and its x.
struct CaretSpot {
    float x = 0.0f;
    float y = 0.0f;
};

CaretSpot draw_code(Context& ctx, const Layout& l, const ScriptPanelState& st, std::string_view src,
                    std::size_t lines) {
    const ui_core::Theme& theme = ctx.theme;
    const Rect code = l.code();
    ctx.draw.rect({code.x, code.y, l.gutter, code.h}, theme.color(2));
    ctx.draw.rect({code.x + l.gutter, code.y, 1.0f, code.h}, theme.color(3));
    ctx.draw.push_clip(code);

    const auto& token_colors = theme.dark ? kDarkTokenColors : kLightTokenColors;
    const auto sel = st.anchor && *st.anchor != st.caret
                         ? std::optional(std::pair{std::min(*st.anchor, st.caret),
                                                   std::max(*st.anchor, st.caret)})
                         : std::nullopt;
    const std::size_t caret_line = line_of(src, st.caret).first;
    // The first row stands in as the popup's position if the caret's line is not among the rows
    // drawn.
    CaretSpot spot{l.text_left, l.line_top(0)};
    std::array<char, 24> number{};

    std::size_t start = line_start(src, st.scroll);
    for (std::size_t k = 0; k < l.visible && st.scroll + k < lines; ++k) {
        const std::size_t a = st.scroll + k;
        const std::size_t end = line_end(src, start);
        const std::string_view line = src.substr(start, end - start);
        const std::uint64_t key = line_key(line);
        const float y = l.line_top(k);
        // Takes an offset into the whole source and makes it relative to this line, so it must lie
        // between start and end.
        const auto x_at = [&](std::size_t offset) {
            return l.text_left + x_of(ctx, key, line, offset - start);
        };

        // Both comparisons include equality, so a selection that merely touches a line's start or
        // end still shows there, as a bar at least 2 points wide.
        if (sel && sel->second >= start && end >= sel->first) {
            const float x0 = x_at(std::max(sel->first, start));
            float x1 = x_at(std::min(sel->second, end));
            // The selection runs past this line's end, so its newline is selected too. The extra
            // width shows that, and makes empty lines inside a selection visible.
            if (sel->second > end) x1 += kCharWidth;
            ctx.draw.rect({x0, y, std::max(x1 - x0, 2.0f), kLineHeight}, kSelectionColor);
        }

        const auto [num_end, ec] =
            std::to_chars(number.data(), number.data() + number.size(), a + 1);
        (void)ec;
        ctx.draw.text({code.x, y, l.gutter - 6.0f, kLineHeight},
                      std::string_view(number.data(), num_end - number.data()),
                      theme.color(a == caret_line ? 4 : 5), 12.0f, draw::kAlignRight);

        // The whole line goes down in the plain text colour first, and the highlighted spans are
        // then painted over it at their own x. Text outside any span keeps the plain colour.
        ctx.draw.text_hit({l.text_left, y, l.text_width, kLineHeight}, line, theme.color(4));
        for (const syntax::HighlightSpan& span : syntax::highlight(line)) {
            const float x = l.text_left + x_of(ctx, key, line, span.start);
            ctx.draw.text({x, y, std::max(l.editor_right() - x, 2.0f), kLineHeight},
                          line.substr(span.start, span.end - span.start),
                          token_colors[static_cast<std::size_t>(span.kind)], kCodeSize,
                          draw::kAlignLeft);
        }

        if (a == caret_line) {
            const float x = x_at(st.caret);
            ctx.draw.rect({x, y + 1.0f, 1.0f, 16.0f}, theme.color(4));
            spot = {x, y};
        }
        // Steps over the newline. After the last line this lies past the text's end, and the
        // loop's test against lines stops it from being used; lines must therefore be the count
        // for this same src.
        start = end + 1;
    }
    ctx.draw.pop_clip();
    return spot;
}

void draw_popup(Context& ctx, const ScriptPanelState& st, const Popup& popup,
                const std::vector<complete::FnEntry>& catalogue, CaretSpot caret) {
    const ui_core::Theme& theme = ctx.theme;
    const std::size_t n = popup.matches.size();
    const std::size_t rows = std::min(n, kPopupRows);
    const float hp = static_cast<float>(rows) * kPopupRowHeight + 2.0f;
    // Shifts the popup left so that it stays on screen: with a width of 1000 and the caret at 900
    // it starts at 740.
    const float x = std::min(caret.x, std::max(ctx.screen_width - kPopupWidth, 0.0f));
    // Sits below the caret's line when it fits, else above it. With 8 rows the box is 162 high, so
    // on a screen of 800 a caret line at 700 would need 880, and the box goes to 538.
    const float y = caret.y + kLineHeight + hp <= ctx.screen_height ? caret.y + kLineHeight
                                                                    : std::max(caret.y - hp, 0.0f);
    const Rect box{x, y, kPopupWidth, hp};
    ctx.draw.rect(box, theme.color(0));
    ctx.draw.border(box, theme.color(7), 1.0f);
    const auto highlight = valid_highlight(st, n);
    for (std::size_t i = 0; i < rows; ++i) {
        const float ry = y + 1.0f + kPopupRowHeight * static_cast<float>(i);
        if (highlight == i) ctx.draw.rect({x + 1.0f, ry, 258.0f, kPopupRowHeight}, theme.color(3));
        const complete::FnEntry& e = catalogue[popup.matches[i]];
        clipped_text(ctx, {x + 7.0f, ry, 92.0f, kPopupRowHeight}, e.name, theme.color(4), 12.0f);
        clipped_text(ctx, {x + 99.0f, ry, 154.0f, kPopupRowHeight}, e.detail, theme.color(5),
                     11.0f);
    }
}

void draw_scrollbar(Context& ctx, const Layout& l, std::size_t scroll, std::size_t lines) {
    // Without this exit a text that fits would get a thumb longer than its track.
    if (l.visible >= lines) return;
    const float track = l.ph - 118.0f;
    // With a track of 442, 24 visible rows and 96 lines, the thumb is 110.5 high. Scrolling may go
    // as far as the last line, so the position divides by lines - 1: row 0 puts the thumb at the
    // track's top and row 95 at its bottom.
    const float th =
        std::max(track * static_cast<float>(l.visible) / static_cast<float>(lines), 18.0f);
    const float top = l.py + 72.0f +
                      static_cast<float>(scroll) /
                          static_cast<float>(std::max<std::size_t>(lines - 1, 1)) * (track - th);
    ctx.draw.rect({l.px + l.pw - 17.0f, top, 3.0f, th}, ctx.theme.color(5));
}

void draw_status(Context& ctx, const Layout& l, const ScriptPanelState& st,
                 const script::Scripts& scripts) {
    // The width stops 8 points short of the Load button, which starts 292 points from the panel's
    // right edge.
    const Rect r{l.px + 14.0f, l.py + l.ph - 36.0f, std::max(l.pw - 314.0f, 10.0f), 28.0f};
    // One message is shown at a time: scripts.error goes before the run error, and either one
    // replaces the list of functions.
    const std::optional<std::string>& error = scripts.error ? scripts.error : st.run_error;
    if (error) {
        clipped_text(ctx, r, "● " + *error, kErrorColor, 12.0f);
        return;
    }
    const std::vector<std::string> names = scripts.function_names();
    if (names.empty()) {
        clipped_text(ctx, r, kNoFunctions, kInfoColor, 12.0f);
        return;
    }
    std::string text = "Functions: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    clipped_text(ctx, r, text, kInfoColor, 12.0f);
}

}  // namespace

std::pair<std::size_t, std::size_t> line_of(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const std::size_t last = before.rfind('\n');
    return {static_cast<std::size_t>(std::ranges::count(before, '\n')),
            last == std::string_view::npos ? 0 : last + 1};
}

// Keeps the column in characters, not bytes, and shortens it to the target line. In "abcd\nxy",
// Down from offset 3 lands on 7, the end of "xy". The column is not remembered, so going Up from
// there gives offset 2. Past the first or last line the caret stays put.
void move_vertical(std::string_view text, std::size_t& caret, bool down) {
    const auto [line, start] = line_of(text, caret);
    std::size_t target_start = 0;
    if (down) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return;
        target_start = nl + 1;
    } else {
        if (line == 0) return;
        // The byte before this line's start is the newline that ends the previous line, so line_of
        // gives that line's start. The return above ensures that start is at least 1 here.
        target_start = line_of(text, start - 1).second;
    }
    const std::size_t column = char_count(text.substr(start, std::min(caret, text.size()) - start));
    const std::string_view target =
        text.substr(target_start, line_end(text, target_start) - target_start);
    caret = target_start + byte_of_char(target, column);
}

std::size_t mouse_to_byte(const Context& ctx, std::string_view text, std::size_t first_line,
                          std::size_t line_count, float code_top, float code_left, float pointer_x,
                          float pointer_y) {
    // With code_top at 100, a pointer at 150 gives floor(44 / 18) = row 2. Positions above the
    // first line count as row 0. The limit is checked before the conversion, as converting a float
    // too large for the integer type is undefined.
    const float row_f = std::max(std::floor((pointer_y - code_top - 6.0f) / kLineHeight), 0.0f);
    // Far below the text every row lies past the last line.
    const std::size_t row = row_f >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())
                                ? std::numeric_limits<std::uint32_t>::max()
                                : static_cast<std::size_t>(row_f);
    // Below the last line the pointer picks the last line, at the character nearest its x. A line
    // count of 0 is treated as 1 so that the subtraction cannot wrap.
    const std::size_t line = std::min(first_line + row, std::max<std::size_t>(line_count, 1) - 1);
    const std::size_t start = line_start(text, line);
    const std::string_view content = text.substr(start, line_end(text, start) - start);
    const float x = std::max(pointer_x - code_left, 0.0f);

    // A measured line gives the boundary nearest the pointer, and flooring it keeps the result on
    // a character of this content.
    if (const auto byte = ctx.text_boundary_near(line_key(content), x))
        return start + floor_boundary(content, *byte);
    // Without a measurement the x is rounded to the nearer side of a character: 10 / 6.6 is about
    // 1.5 and gives 2. The count is then capped at the line's end.
    const auto n = static_cast<std::size_t>(std::lround(x / kCharWidth));
    return start + byte_of_char(content, std::min(n, char_count(content)));
}

// Call once per frame while the panel is open. It edits scripts and st in place, but loading,
// saving and running are only reported through the returned action, for the caller to carry out.
ScriptPanelAction show(Context& ctx, ScriptPanelState& st, script::Scripts& scripts,
                       clipboard::SystemClipboard& clipboard) {
    const input::Input& in = ctx.input;
    const ui_core::Theme& theme = ctx.theme;
    const float width = ctx.screen_width;
    const float height = ctx.screen_height;

    // 1. Something to edit, and kept positions that the source still holds
    //    (loading a module file replaces the sources under them).
    if (scripts.modules.empty()) scripts.modules.push_back({"Module1", ""});
    if (st.module >= scripts.modules.size()) st.module = 0;
    {
        // The inner scope ends this reference before the New Module button can append to the
        // vector, which may move the modules and leave the reference dangling.
        const std::string& src = scripts.modules[st.module].source;
        // An offset inside a multi-byte character would make the next edit split it, so both
        // positions are moved back to a character boundary.
        st.caret = floor_boundary(src, st.caret);
        if (st.anchor) st.anchor = floor_boundary(src, *st.anchor);
    }

    // 2. Scrim, panel and title.
    Layout l = layout(width, height, 1);
    ctx.draw.rect({0.0f, 0.0f, width, height}, theme.color(9));
    ctx.draw.rect(l.panel(), theme.color(1));
    ctx.draw.border(l.panel(), theme.color(3), 1.0f);
    ctx.draw.text({l.px + 14.0f, l.py + 10.0f, l.pw - 28.0f, 22.0f}, "Developer — Python Modules",
                  theme.color(4), 14.0f, draw::kAlignLeft);

    // 3. Module list; 4. "+ New Module".
    draw_module_list(ctx, l, st, scripts);
    const auto idle_or_hover = [&](bool hot) { return theme.color(hot ? 6 : 2); };
    if (labelled_button(ctx, "spNew", "+ New Module",
                        {l.px + 12.0f, l.py + l.ph - 72.0f, 168.0f, 28.0f}, idle_or_hover)
            .clicked) {
        scripts.modules.push_back({new_module_name(scripts), ""});
        st.module = scripts.modules.size() - 1;
        st.list_first = st.module;  // brought into view; the list clamps it
        st.anchor.reset();
        st.caret = 0;
        st.scroll = 0;
    }

    // 5. Editor area and toolbar; 6. clipboard buttons.
    const Rect editor{l.px + 190.0f, l.py + 40.0f, l.pw - 202.0f, l.ph - 84.0f};
    ctx.draw.rect(editor, theme.color(0));
    ctx.draw.border(editor, theme.color(3), 1.0f);
    ctx.draw.rect({editor.x, editor.y, editor.w, 30.0f}, theme.color(2));
    ctx.draw.rect({editor.x, l.py + 69.0f, editor.w, 1.0f}, theme.color(3));
    Clicks clicks;
    struct Tool {
        std::string_view id;
        draw::Icon icon;
        float x;
        std::string_view tip;
        bool* clicked;
    };
    const std::array<Tool, 3> tools{{
        {"spCut", draw::Icon::Cut, 196.0f, "Cut (⌘/Ctrl+X)", &clicks.cut},
        {"spCopy", draw::Icon::Copy, 222.0f, "Copy (⌘/Ctrl+C)", &clicks.copy},
        {"spPaste", draw::Icon::Paste, 248.0f, "Paste (⌘/Ctrl+V)", &clicks.paste},
    }};
    // Each entry writes its click through a pointer into clicks, which editing_keys reads later in
    // the frame.
    for (const Tool& t : tools) {
        const Rect r{l.px + t.x, l.py + 43.0f, 24.0f, 24.0f};
        const ui_core::Response resp = ctx.icon_button(t.id, r, t.icon);
        if (resp.hovered && !in.is_held(input::kButtonLeft)) {
            ctx.tooltip = ui_core::Tooltip{std::string(t.tip), r};
        }
        *t.clicked = resp.clicked;
    }

    // 7. Lines, gutter and the catalogue of what this text defines.
    std::string& src = scripts.modules[st.module].source;
    // The list and the New Module button have had their turn, so src now refers to the module that
    // stays current for the rest of the frame. Nothing may be added to or removed from
    // scripts.modules from here on.
    std::size_t lines = line_count(src);
    // The first layout assumed one line because the module could still change. Only the gutter and
    // the text's position and width differ now; the panel's frame stays the same.
    l = layout(width, height, lines);
    // Built once, before this frame's edits. Popup matches are positions in this vector, so the
    // same catalogue has to serve the lookup, the acceptance and the drawing.
    const std::vector<complete::FnEntry> catalogue =
        complete::python_catalog(complete::python_defs(src));

    // 8. Completion keys; Escape without a popup closes the editor.
    bool consumed = false;
    if (const auto popup = popup_at(st, src, catalogue)) {
        consumed = completion_keys(in, st, src, *popup, catalogue);
    } else if (in.has_key(input::kKeyEscape)) {
        // Returns before the text, the status line and the bottom buttons are drawn. While a popup
        // is open, Escape goes to completion_keys instead and only dismisses the popup.
        return ScriptPanelAction::Close;
    }

    // 9. Wheel, within the text's lines.
    const Rect code = l.code();
    const bool over_code = code.contains(in.pointer.x, in.pointer.y);
    if (over_code && in.scroll.y != 0.0f) {
        // A positive wheel value moves towards the start of the text: 36 points give two lines.
        // Signed arithmetic lets the result pass zero before the clamp.
        const auto step = static_cast<std::int64_t>(std::lround(in.scroll.y / kLineHeight));
        const auto last = static_cast<std::int64_t>(lines) - 1;
        st.scroll = static_cast<std::size_t>(
            std::clamp(static_cast<std::int64_t>(st.scroll) - step, std::int64_t{0}, last));
    }

    // 10. Editing keys; 11. a text edit makes the popup eligible again.
    Editor ed{st, src};
    if (!consumed) editing_keys(in, ed, clicks, clipboard);
    if (!in.text.empty() || in.has_key(input::kKeyBackspace) || in.has_key(input::kKeyDelete) ||
        clicks.cut || clicks.paste || in.shortcut('x') || in.shortcut('v')) {
        // Copying and moving the caret are not part of the test above, so a popup dismissed with
        // Escape stays away until the text is typed into, erased, cut or pasted.
        st.highlight.reset();
        st.dismissed = false;
    }

    // 12. Pointer, against the text as edited.
    lines = line_count(src);
    // An edit can add a digit to the line numbers, which widens the gutter and moves the text; the
    // pointer must be matched to the new left edge.
    l = layout(width, height, lines);
    if (over_code) ctx.cursor = ui_core::kCursorText;
    const auto pointer_byte = [&] {
        return mouse_to_byte(ctx, src, st.scroll, lines, code.y, l.text_left, in.pointer.x,
                             in.pointer.y);
    };
    const bool left_pressed = in.was_pressed(input::kButtonLeft);
    if (left_pressed && over_code) {
        const std::size_t q = pointer_byte();
        if (in.double_click) {
            select_word(st, src, q);
        } else if (in.shift) {
            // As with Shift and the arrow keys, an existing anchor is kept, and otherwise the old
            // caret becomes the start of the selection.
            st.anchor = st.anchor.value_or(st.caret);
            st.caret = q;
            st.dragging = true;
        } else {
            st.caret = q;
            // Anchor and caret start out equal, which counts as no selection until a drag moves
            // the caret away.
            st.anchor = q;
            st.dragging = true;
        }
    }
    // Does not ask whether the pointer is over the code, so a drag begun there goes on selecting
    // outside it; mouse_to_byte brings such positions back to the text's lines.
    if (st.dragging && (left_pressed || in.is_held(input::kButtonLeft))) st.caret = pointer_byte();
    if (in.was_released(input::kButtonLeft)) {
        st.dragging = false;
        // A plain click that did not move leaves no anchor behind.
        if (st.anchor == st.caret) st.anchor.reset();
    }

    // 13. The caret's line stays in view.
    if (const std::size_t caret_line = line_of(src, st.caret).first; caret_line < st.scroll) {
        // This also repairs a scroll position left past the end after lines were deleted, since
        // the caret's line exists in the text.
        st.scroll = caret_line;
    } else if (caret_line >= st.scroll + l.visible) {
        st.scroll = caret_line - l.visible + 1;
    }

    // 14. Code, popup, scrollbar, status line and the bottom buttons.
    const CaretSpot caret = draw_code(ctx, l, st, src, lines);
    // Asked again because this frame's keys or clicks may have changed the prefix, the caret or
    // the dismissal. It is drawn after the code so that it lies on top of it.
    if (const auto popup = popup_at(st, src, catalogue))
        draw_popup(ctx, st, *popup, catalogue, caret);
    draw_scrollbar(ctx, l, st.scroll, lines);
    draw_status(ctx, l, st, scripts);

    const float by = l.py + l.ph - 36.0f;
    const auto accent = [&](bool) { return theme.color(7); };
    const bool load = labelled_button(ctx, "spLoad", "Load…",
                                      {l.px + l.pw - 292.0f, by, 60.0f, 28.0f}, idle_or_hover)
                          .clicked;
    const bool save = labelled_button(ctx, "spSave", "Save…",
                                      {l.px + l.pw - 224.0f, by, 60.0f, 28.0f}, idle_or_hover)
                          .clicked;
    const bool run =
        labelled_button(ctx, "spRun", "Run", {l.px + l.pw - 156.0f, by, 60.0f, 28.0f}, accent)
            .clicked;
    const bool close =
        labelled_button(ctx, "spClose", "Close", {l.px + l.pw - 88.0f, by, 76.0f, 28.0f}, accent)
            .clicked;

    // 15. The frame's result.
    if (close) return ScriptPanelAction::Close;
    // If several requests meet in one frame, the first in this order wins: Close, Run, Load, Save.
    if (run || (in.has_key(input::kKeyEnter) && in.command)) return ScriptPanelAction::Run;
    if (load) return ScriptPanelAction::Load;
    if (save) return ScriptPanelAction::Save;
    // Only the press counts, not the release, so a selection dragged out of the panel and let go
    // there does not close it.
    if (left_pressed && !l.panel().contains(in.pointer.x, in.pointer.y)) {
        return ScriptPanelAction::Close;
    }
    return ScriptPanelAction::None;
}

}  // namespace app::script_panel
