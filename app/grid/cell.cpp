#include "app/grid/cell.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "app/grid/number_fit.hpp"
#include "app/spell.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"
#include "ui-gpu/text.hpp"

namespace app::grid {
namespace {

using sheet_model::Cell;
using sheet_model::Sheet;
using sheet_model::Table;
using sheet_model::coord::Coord;
using sheet_model::format::BorderStyle;
using sheet_model::format::HAlign;
using sheet_model::format::Rgb;
using sheet_model::format::ScriptPos;
using sheet_model::format::TextRun;
using ui_core::Color;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;

// Cell font points to logical points.
constexpr float kPointsToText = 1.1818181f;
// 11 points, the size of a cell without one, as the renderer has always
// sized it.
constexpr float kDefaultTextSize = 12.999999f;

// Table tints over theme colour 7.
constexpr std::uint8_t kHeaderTint = 0x8C;
constexpr std::uint8_t kTotalsTint = 0x46;
constexpr std::uint8_t kBandTint = 0x28;
constexpr std::uint8_t kTableOutlineAlpha = 0xC8;

// Text never overflows or is centred across more columns than this, so a
// long text in a wide empty sheet costs a bounded scan.
constexpr std::uint32_t kMaxSpanColumns = 4096;

// The narrowest advance of a character that shows, as a share of its size.
constexpr float kNarrowestAdvance = 0.05f;
// A wrapped text lays out what fills this height, the tallest row the file
// format allows (409 points, in the grid's 4/3 logical points to a point),
// whatever the row's height: a row that grows with its wrapped lines then
// stops there instead of growing with every frame that lays out more.
constexpr float kWrappedHeight = 409.0f * 4.0f / 3.0f;

constexpr Color kSpellUnderline = rgba(0xE02424);
constexpr Color kNoteMarker = rgba(0xD03030);

// The text engine's name for its default family, the one a cell without a
// family of its own is drawn in.
constexpr std::string_view kDefaultFace = "Sans-Serif";

bool names_a_font(const std::optional<std::string>& family);

// The family a run's span asks for: none (the cell's) for a run that names
// none, and the default family for one that names it by the name files
// give it, as a cell of that family is drawn in it, or by a name longer
// than any font's, which the text engine would land there anyway.
std::optional<std::string> span_family(const std::optional<std::string>& font) {
    if (!font) return std::nullopt;
    if (*font == sheet_model::richtext::kDefaultFamily || !names_a_font(font))
        return std::string(kDefaultFace);
    return font;
}

Color with_alpha(Color c, std::uint8_t alpha) {
    return (c & 0x00FFFFFFu) | (Color{alpha} << 24);
}

std::uint8_t script_of(ScriptPos s) {
    switch (s) {
        case ScriptPos::Superscript:
            return draw::kScriptSuper;
        case ScriptPos::Subscript:
            return draw::kScriptSub;
        case ScriptPos::Baseline:
            break;
    }
    return draw::kScriptNormal;
}

// Whether a font's family name is handed to the text engine as it is. A
// name longer than any font's lands in the default family there, as a text
// without a family does: such a name is not copied into the commands that
// draw the cell, which would take as much memory as the name for every
// cell drawn in it, every frame.
bool names_a_font(const std::optional<std::string>& family) {
    return family && family->size() <= ui_gpu::text::MAX_FAMILY_NAME;
}

// Which runs of a text are drawn in their own font: those asking for one
// of the first kMaxRunFonts fonts (family, size, bold, italic, and raised
// or lowered or not) the runs ask for in the text's order. The others are
// drawn in the cell's family and size. Telling costs a walk of the runs up
// to where the fonts are all found, and then a few comparisons a run.
class RunFonts {
  public:
    explicit RunFonts(std::span<const TextRun> runs) : own_to_(runs.size()) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (has(runs[i])) continue;
            fonts_.push_back(&runs[i]);
            if (fonts_.size() == kMaxRunFonts) {
                own_to_ = i + 1;
                break;
            }
        }
    }
    // Whether run `i`, `run`, is drawn in its own font.
    [[nodiscard]] bool own(std::size_t i, const TextRun& run) const {
        return i < own_to_ || has(run);
    }

  private:
    [[nodiscard]] bool has(const TextRun& run) const {
        return std::ranges::any_of(fonts_, [&](const TextRun* f) {
            return f->size == run.size && f->bold == run.bold && f->italic == run.italic &&
                   (f->script == ScriptPos::Baseline) == (run.script == ScriptPos::Baseline) &&
                   f->font == run.font;
        });
    }
    std::vector<const TextRun*> fonts_;
    std::size_t own_to_;  // every run before this one is drawn in its own font
};

// The size run `i` is drawn at, in logical points: its own, or `size`, the
// cell's, for a run without one or not drawn in its own font.
float drawn_run_size(const RunFonts& fonts, std::span<const TextRun> runs, std::size_t i,
                     float size, float zoom) {
    const TextRun& run = runs[i];
    return fonts.own(i, run) && run.size ? static_cast<float>(*run.size) * kPointsToText * zoom
                                         : size;
}

// The characters of the runs, taken from the text's start (or its end) on,
// that fill `room` at the least: every character that shows advances at
// least a twentieth of its size, so the runs past those that fill the room
// cannot show. One more character stands for a part of one; all of them
// when the runs do not fill the room. `size` and `zoom` as for
// `drawn_run_size`.
std::size_t chars_filling(std::span<const TextRun> runs, const RunFonts& fonts, float size,
                          float zoom, float room, bool from_end) {
    std::size_t chars = 0;
    float filled = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::size_t i = from_end ? runs.size() - 1 - k : k;
        const std::size_t n = sheet_model::unicode::char_count(runs[i].text);
        chars += n;
        filled +=
            static_cast<float>(n) * drawn_run_size(fonts, runs, i, size, zoom) * kNarrowestAdvance;
        if (filled >= room) return chars + 1;
    }
    return chars;
}

// The right edge of a text's span: from the cell's right edge on over the
// columns that follow it on screen whose cell `joins`, while the edge is
// left of `limit`. Text in a frozen column runs on past the frozen edge into
// the scrolled columns shown there: the columns scrolled behind the frozen
// ones are skipped and the first one shown adds only the part of it that
// shows. A merged range's text stays inside the range: a range of several
// rows could only run on into single rows, through their gridlines.
template <class Joins>
float span_right(const GridState& grid, const Sheet& sheet, std::uint32_t row, std::uint32_t col,
                 Rect r, float limit, Joins joins) {
    float right = r.x + r.w;
    if (const auto* merge = sheet.merges.containing({row, col});
        merge && merge->first == Coord{row, col}) {
        return right;
    }
    const bool frozen = col < sheet.frozen_cols;
    std::uint32_t next = col;
    for (std::uint32_t k = 1; k <= kMaxSpanColumns && right < limit && next < kLastCol; ++k) {
        ++next;
        float width = grid.col_w(sheet, next);
        if (frozen && next == sheet.frozen_cols) {
            const float edge = grid.col_left(sheet, next) + grid.shown_scroll_x();
            next = grid.locate_col(sheet, edge).first;
            width = grid.col_left(sheet, next + 1) - edge;
        }
        if (!joins(sheet.cell(Coord{row, next}))) break;
        right += width;
    }
    return right;
}

// The table tint's alpha for a row of the cell's first table, or 0.
std::uint8_t table_tint(const Table& t, std::uint32_t row) {
    if (t.header_row && row == t.start.row) return kHeaderTint;
    if (t.totals_row && row == t.end.row) return kTotalsTint;
    if (!t.banded_rows) return 0;
    const auto data = t.data_rows();
    if (!data || row < data->first || row > data->second) return 0;
    return (row - data->first) % 2 == 1 ? kBandTint : 0;
}

void table_outline(ui_core::Context& ctx, const Table& t, std::uint32_t row, std::uint32_t col,
                   Rect r) {
    const Color c = with_alpha(ctx.theme.color(7), kTableOutlineAlpha);
    if (row == t.start.row) ctx.draw.rect({r.x, r.y, r.w, 1}, c);
    if (row == t.end.row) ctx.draw.rect({r.x, r.y + r.h - 1, r.w, 1}, c);
    if (col == t.start.col) ctx.draw.rect({r.x, r.y, 1, r.h}, c);
    if (col == t.end.col) ctx.draw.rect({r.x + r.w - 1, r.y, 1, r.h}, c);
    if (row == t.start.row && t.header_row) ctx.draw.rect({r.x, r.y + r.h - 1, r.w, 1}, c);
    if (row == t.end.row && t.totals_row) ctx.draw.rect({r.x, r.y, r.w, 1}, c);
}

// A wavy line under the text from x0 to x1, placed for text of size `s` in
// the cell rows y..y+h.
void spell_wave(draw::DrawList& out, float x0, float x1, float y, float h, float s) {
    if (x1 <= x0) return;
    const float amp = std::clamp(s * 0.1f, 1.0f, 2.0f);
    const float wave = std::clamp(s * 0.38f, 4.0f, 6.0f);
    const float thick = std::clamp(s * 0.09f, 1.0f, 1.5f);
    const float top = std::min(y + h / 2 + s / 2, y + h - amp - thick) - amp;
    const auto height_at = [&](float x) {
        const float q = (x - x0) / wave;
        const float f = q - std::floor(q);
        const float t = f < 0.5f ? 2 * f : 2 - 2 * f;
        return top + 2 * amp * t;
    };
    const float step = wave / 4;
    float xa = x0;
    float ha = height_at(xa);
    while (xa < x1) {
        const float xb = std::min(xa + step, x1);
        const float hb = height_at(xb);
        out.rect({xa, std::min(ha, hb), xb - xa, std::fabs(ha - hb) + thick}, kSpellUnderline);
        xa = xb;
        ha = hb;
    }
}

// The filter button of a table header cell.
void filter_button(ui_core::Context& ctx, draw::DrawList& out, const Table& t, std::uint32_t col,
                   Rect r) {
    const Rect box = filter_button_box(r);
    const float s = box.w;
    out.rect(box, ctx.theme.dark ? rgba(0xFFFFFF, 0x14) : rgba(0x000000, 0x14));
    const bool filtered = t.filters.contains(col - t.start.col);
    out.text(box, "\u25BE", ctx.theme.color(filtered ? 7 : 5), std::max(s - 2, 8.0f),
             draw::kAlignCenter);
}

void note_marker(draw::DrawList& out, Rect r, float zoom) {
    const float m = 6.0f * zoom;
    for (float i = 0; i < m; i += 1.0f) {
        out.rect({r.x + r.w - (m - i), r.y + i, m - i, 1}, kNoteMarker);
    }
}

// The editor's text command with its key: the edit text and its runs as
// far as they can show from `left` to `right` (`editor_view`), in the
// editor's own look (not the cell's format), left-aligned; the caret only
// when it stands in that part.
std::pair<draw::TextCmd, std::uint64_t> editor_text(const Editing& e, float size, float zoom,
                                                    float left, float right) {
    EditorView view = editor_view(e, size, zoom, left, right);
    draw::TextCmd cmd;
    if (e.caret <= view.text.size()) cmd.caret = e.caret;
    cmd.text = std::string(view.text);
    cmd.spans = std::move(view.spans);
    cmd.size = size;
    cmd.measure = true;
    cmd.align = draw::kAlignLeft;
    const auto key = draw::text_key_rich(cmd.text, false, false, std::nullopt, size, cmd.spans);
    return {std::move(cmd), key};
}

// An unmeasured text's width: this many ems per character, a little more
// than the default sans-serif face's letters average, so that a guess errs
// towards the wider. It stands in only where no renderer measures for the
// frame (headless use) until a measurement is cached.
constexpr float kGuessEmsPerChar = 0.6f;

// The width of `text` in the style of `style` (its size, family, bold,
// italic and script): from the renderer's text engine when the frame has
// it, else estimated generously.
float drawn_width(const ui_core::Context& ctx, const draw::TextCmd& style, std::string_view text) {
    if (ctx.text_measure) return ctx.text_measure->width(style, text);
    return estimated_text_width(text, style.size, style.bold);
}

// The width of a text command's text: measured in an earlier frame, else
// measured now when the frame has the renderer's measuring (span by span
// for rich text), else guessed from its length.
float text_width(const ui_core::Context& ctx, const draw::TextCmd& cmd, std::uint64_t key) {
    if (const auto w = ctx.text_boundary_x(key, cmd.text.size())) return *w;
    if (ctx.text_measure) {
        if (cmd.spans.empty()) return ctx.text_measure->width(cmd, cmd.text);
        float width = 0;
        draw::TextCmd style;
        for (const draw::TextSpan& span : cmd.spans) {
            style.family = span.family ? span.family : cmd.family;
            style.size = span.size.value_or(cmd.size);
            style.bold = span.bold;
            style.italic = span.italic;
            style.script = span.script;
            width += ctx.text_measure->width(style, span.text);
        }
        return width;
    }
    const float chars = static_cast<float>(sheet_model::unicode::char_count(cmd.text));
    return chars * cmd.size * kGuessEmsPerChar * (cmd.bold ? 1.1f : 1.0f);
}

// The byte range of the text that can show when at most `n` characters
// can: the first n characters of left-aligned text, the last n of
// right-aligned text and the middle n of centred text (around its middle
// byte). Costs what the part costs, not what the text does.
std::pair<std::size_t, std::size_t> shown_part(std::string_view text, std::uint8_t align,
                                               std::size_t n) {
    if (text.size() <= n) return {0, text.size()};
    // The byte offset `k` characters before `end`, or 0.
    const auto back = [&](std::size_t end, std::size_t k) {
        while (end > 0 && k > 0) {
            --end;
            if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) --k;
        }
        return end;
    };
    std::size_t first = 0;
    if (align == draw::kAlignRight) {
        first = back(text.size(), n);
    } else if (align != draw::kAlignLeft) {
        first = back(sheet_model::unicode::floor_boundary(text, text.size() / 2), n / 2);
    }
    return {first, first + sheet_model::unicode::prefix_chars(text.substr(first), n).size()};
}

std::uint8_t alignment_of(const Cell& cell) {
    const auto& a = cell.format->h_align;
    if (!a) return cell.value.as_number() ? draw::kAlignRight : draw::kAlignLeft;
    switch (*a) {
        case HAlign::Left:
            return draw::kAlignLeft;
        case HAlign::Right:
            return draw::kAlignRight;
        case HAlign::Center:
        case HAlign::CenterContinuous:
            break;
        case HAlign::Fill:
        case HAlign::Justify:
        case HAlign::Distributed:  // kept from a file, drawn as general
            return cell.value.as_number() ? draw::kAlignRight : draw::kAlignLeft;
    }
    return draw::kAlignCenter;
}

// A cell's text laid out but not yet drawn: the command, the clip it is
// drawn in, the misspelled words to underline and the screen x where the
// text ends, which tells the gridlines it crosses.
struct TextLayout {
    draw::TextCmd cmd;
    std::uint64_t key = 0;
    std::optional<Rect> clip;
    std::vector<spell::WordRange> misspelled;
    float reach = 0;
};

// How far the command's text reaches above and below the middle of its
// line's box, in logical points: the face's box or the text's ink, as the
// frame's text engine measures it; without it, and for rich text (whose
// spans each have their own), `band` centred on the box.
ui_core::TextMeasure::Reach text_reach(const ui_core::Context& ctx, const draw::TextCmd& cmd,
                                       float band) {
    if (!ctx.text_measure || !cmd.spans.empty() || cmd.text.empty()) return {band / 2, band / 2};
    return ctx.text_measure->reach(cmd, cmd.text);
}

// The cell's own text, laid out by its alignment and wrap flag; none when
// its display text is empty.
std::optional<TextLayout> layout_text(const ui_core::Context& ctx, const GridState& grid,
                                      const Sheet& sheet, const Cell& cell, const Table* table,
                                      std::uint32_t row, std::uint32_t col, Rect r, float size,
                                      float zoom, float inset, float right_limit) {
    // A text is shown as it is, read in place: only the part of it that
    // can show is copied into the command.
    const sheet_model::value::CellValue result =
        cell.value.is_formula() ? cell.value.last_result() : cell.value;
    std::string formatted;
    std::optional<Rgb> number_color;
    if (!result.is_text()) std::tie(formatted, number_color) = cell.display_formatted();
    const std::string_view text = result.is_text() ? result.text_value() : formatted;
    if (text.empty()) return std::nullopt;
    const auto& f = *cell.format;

    TextLayout out;
    draw::TextCmd& cmd = out.cmd;
    cmd.bold = f.bold || (table && ((table->header_row && row == table->start.row) ||
                                    (table->totals_row && row == table->end.row)));
    cmd.italic = f.italic;
    cmd.underline = f.underline;
    cmd.strikethrough = f.strike;
    cmd.script = script_of(f.script);
    if (names_a_font(f.font)) cmd.family = f.font;
    cmd.size = size;
    cmd.color = number_color   ? rgb_color(*number_color)
                : f.font_color ? rgb_color(*f.font_color)
                               : ctx.theme.color(11);
    cmd.align = alignment_of(cell);
    // Text stands between the row's gridlines, its first and last point.
    const Rect inner{r.x + inset, r.y + kGridlineWidth, std::max(r.w - 2 * inset, 0.0f),
                     std::max(r.h - 2 * kGridlineWidth, 0.0f)};
    // A merged range wraps its text at its whole width even where the
    // frozen panes show only part of it, so that its lines, and the height
    // of its row, do not change as the sheet scrolls.
    float wrap_w = inner.w;
    if (const auto* merge = f.wrap ? sheet.merges.containing({row, col}) : nullptr;
        merge && merge->first == Coord{row, col}) {
        const float whole = grid.col_left(sheet, std::min(merge->second.col, kLastCol) + 1) -
                            grid.col_left(sheet, col);
        wrap_w = std::max(whole - 2 * inset, 0.0f);
    }
    const bool across = f.h_align == HAlign::CenterContinuous;
    // A number never overflows into its neighbours and is never cut: it is
    // fitted to its own box (the merged range's, or the span it is centred
    // across) instead.
    const auto number = cell.value.as_number();

    // Only the part of the text that can show is laid out: what fills the
    // cell's width over as many lines as the tallest row holds when
    // wrapped, the viewport's width from the cell on when it is centred
    // across, its clip when it may run on, else the cell's own width.
    const float wide = std::max(right_limit - r.x, r.w);
    // The lines that fill the tallest row, and one more for a part of one.
    const auto wrapped_lines = [&](float min_size) {
        return std::ceil(kWrappedHeight * zoom / (kLineHeight * min_size)) + 1;
    };
    // A left-aligned line runs on into the empty cells after it, as far as
    // the viewport: its clip.
    const bool runs_on = !f.wrap && !across && cmd.align == draw::kAlignLeft && !number;
    const float run_right =
        runs_on ? span_right(grid, sheet, row, col, r, right_limit,
                             [](const Cell* c) { return !c || c->value.is_empty(); })
                : r.x + r.w;
    const float left_clip_w = std::max(std::min(run_right, right_limit) - r.x, r.w);
    // The characters that can show when none is smaller than `min_size`.
    const auto can_show = [&](float min_size) {
        if (f.wrap) {
            return static_cast<std::size_t>(static_cast<float>(chars_within(wrap_w, min_size)) *
                                            wrapped_lines(min_size));
        }
        return chars_within(across                          ? wide
                            : cmd.align == draw::kAlignLeft ? left_clip_w
                                                            : r.w,
                            min_size);
    };
    // Where the text shows from its start, the runs after those characters
    // cannot make it show more: a text of many runs is not walked whole.
    const bool from_start = f.wrap || (cmd.align == draw::kAlignLeft && !across);
    const std::span<const TextRun> runs = cell.runs.get();
    const RunFonts fonts(runs);
    float min_size = size;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (from_start && chars >= can_show(min_size)) break;
        // Sizes are asked for by runs in their own font only.
        if (runs[i].size) min_size = std::min(min_size, drawn_run_size(fonts, runs, i, size, zoom));
        if (from_start) chars += sheet_model::unicode::char_count(runs[i].text);
    }
    std::size_t shown = can_show(min_size);
    // One line shows what fills its clip from the end it is aligned to,
    // whatever the sizes of the runs past that.
    if (!f.wrap && !across && !number && !runs.empty()) {
        if (cmd.align == draw::kAlignLeft) {
            shown = std::min(shown, chars_filling(runs, fonts, size, zoom, left_clip_w, false));
        } else if (cmd.align == draw::kAlignRight) {
            shown = std::min(shown, chars_filling(runs, fonts, size, zoom, r.w, true));
        }
    }
    const auto [first, last] = number ? std::pair<std::size_t, std::size_t>{0, text.size()}
                                      : shown_part(text, f.wrap ? draw::kAlignLeft : cmd.align,
                                                   shown);
    if (auto spans = cell_spans(text, cell.runs.get(), zoom, first, last)) {
        cmd.spans = std::move(*spans);
    }
    cmd.text = std::string(text.substr(first, last - first));
    out.key = draw::text_key_rich(cmd);
    out.reach = r.x + r.w;

    const auto fit = [&](float width) {
        if (!number) return;
        cmd.text = fit_number(*number, std::move(cmd.text), f.number_format.is_general(), width,
                              [&](std::string_view t) { return drawn_width(ctx, cmd, t); });
        cmd.spans.clear();
    };
    if (f.wrap) {
        // Lines the row has no room for (a custom height, or the frame
        // before the lines were counted) are cut at the cell's edge rather
        // than drawn over the row below.
        out.clip = r;
        cmd.rect = inner;
        cmd.rect.w = wrap_w;
        cmd.wrap_width = wrap_w;
        // Lines stand from the row's top: the first line's ink below the
        // top gridline by the margin the row keeps above its text, less
        // the gridline, and by half of what the lines' room (a line's
        // pitch, or the taller height a line needs) leaves beyond the ink
        // above and below, so that a row fitted to its lines keeps as much
        // free above as below them. One line stays centred as a line of a
        // cell that does not wrap.
        const LinePoints line = line_points(cell, ctx.text_measure);
        const float to_logical = 4.0f / 3.0f * zoom;
        const float pitch = line.pitch * to_logical;
        const float room = std::max(line.pitch, line.shown) * to_logical;
        const ui_core::TextMeasure::Reach ink = text_reach(ctx, cmd, line.shown * to_logical);
        const float free = std::max(row_text_margin(zoom, grid.pixel_scale) - kGridlineWidth +
                                        (room - ink.above - ink.below) * 0.5f,
                                    0.0f);
        const float middle = inner.y + inner.h * 0.5f + (ink.above - ink.below) * 0.5f;
        cmd.rect.y = std::min(inner.y + free + ink.above - pitch * 0.5f, middle);
        cmd.rect.h = 2 * (middle - cmd.rect.y);
        // Of those the renderer lays out only as much as fills them: the
        // bound on characters above holds for the narrowest of them.
        const float lines = wrapped_lines(min_size);
        cmd.max_lines = lines < 1e6f ? static_cast<std::uint32_t>(lines) : 1'000'000u;
        cmd.measure = true;
        fit(cmd.rect.w);
    } else if (across) {
        const float right =
            span_right(grid, sheet, row, col, r, right_limit, [](const Cell* c) {
                return c && c->value.is_empty() && c->format->h_align == HAlign::CenterContinuous;
            });
        cmd.rect = {r.x + inset, inner.y, std::max(right - r.x - 2 * inset, 0.0f), inner.h};
        fit(cmd.rect.w);
    } else if (runs_on) {
        const float right = run_right;
        const float clip_w = left_clip_w;
        out.clip = Rect{r.x, r.y, clip_w, r.h};
        cmd.rect = inner;
        if (grid.spell_check) {
            out.misspelled = spell::misspelled_ranges(cmd.text);
            cmd.measure = !out.misspelled.empty();
        }
        // Where the text may run on into empty neighbours, its end decides
        // which gridlines it crosses; a text that plainly fits is not
        // measured for it. Text that cannot run on crosses none, however
        // wide: it ends at its cell's edge at the farthest.
        if (right > r.x + r.w) {
            const float width = text_width(ctx, cmd, out.key);
            out.reach = std::min(inner.x + width, r.x + clip_w);
            if (width > 0.75f * inner.w && !ctx.find_text_metrics(out.key)) cmd.measure = true;
        }
    } else {
        out.clip = r;
        cmd.rect = inner;
        fit(inner.w);
    }
    // One line's ink, rather than the face's box, is centred between the
    // gridlines: marks that reach above the box take room the row leaves
    // below it.
    if (!f.wrap) {
        const ui_core::TextMeasure::Reach ink = text_reach(ctx, cmd, 0.0f);
        cmd.rect.y += (ink.above - ink.below) * 0.5f;
    }
    // A fitted number is a text of its own.
    if (number) out.key = draw::text_key_rich(cmd);
    return out;
}

void draw_text(ui_core::Context& ctx, draw::DrawList& out, TextLayout text, Coord at, Rect r,
               float size, std::vector<LineCount>& line_counts) {
    if (text.cmd.wrap_width) {
        if (const draw::TextMetrics* m = ctx.find_text_metrics(text.key)) {
            line_counts.push_back({at.row, std::max(m->lines, 1u), at.col});
        } else {
            // The renderer counts its lines as it draws it: the next frame
            // fits the row to them, even when no input comes (a text that a
            // recalculation changed).
            ctx.repaint = true;
        }
    }
    if (text.clip) out.push_clip(*text.clip);
    const float text_left = text.cmd.rect.x;
    out.push(std::move(text.cmd));
    for (const auto& [start, end] : text.misspelled) {
        const auto x0 = ctx.text_boundary_x(text.key, start);
        const auto x1 = ctx.text_boundary_x(text.key, end);
        if (x0 && x1) spell_wave(out, text_left + *x0, text_left + *x1, r.y, r.h, size);
    }
    if (text.clip) out.pop_clip();
}

// The cell's gridline, without the sides that text running over from one
// cell into the next crosses.
void gridline(ui_core::Context& ctx, Rect r, bool left, bool right) {
    const Color c = ctx.theme.color(14);
    constexpr float t = kGridlineWidth;
    if (left && right) {
        ctx.draw.border(r, c, t);
        return;
    }
    ctx.draw.rect({r.x, r.y, r.w, t}, c);
    ctx.draw.rect({r.x, r.y + r.h - t, r.w, t}, c);
    if (left) ctx.draw.rect({r.x, r.y, t, r.h}, c);
    if (right) ctx.draw.rect({r.x + r.w - t, r.y, t, r.h}, c);
}

}  // namespace

Rect filter_button_box(Rect cell) {
    const float s = std::clamp(cell.h - 4, 8.0f, 14.0f);
    return {cell.x + cell.w - s - 2, cell.y + (cell.h - s) / 2, s, s};
}

float cell_text_size(const Cell* cell, float zoom) {
    if (cell && cell->format->size)
        return static_cast<float>(*cell->format->size) * kPointsToText * zoom;
    return kDefaultTextSize * zoom;
}

std::size_t chars_within(float width, float size) {
    if (!(width > 0) || !(size > 0)) return 1;
    const float n = std::ceil(width / (size * kNarrowestAdvance)) + 1;
    // Past the longest text a cell holds the bound says nothing.
    return n < 1e9f ? static_cast<std::size_t>(n) : std::size_t{1'000'000'000};
}

EditorView editor_view(const Editing& e, float size, float zoom, float left, float right) {
    EditorView view;
    std::size_t chars = chars_within(right - left, size);
    // Runs are drawn at their own sizes: what fills the width by them.
    if (!e.runs.empty() && sheet_model::richtext::joins_to(e.runs, e.text)) {
        chars = chars_filling(e.runs, RunFonts(e.runs), size, zoom, right - left, false);
    }
    view.text = sheet_model::unicode::prefix_chars(e.text, chars);
    if (auto spans = cell_spans(e.text, e.runs, zoom, 0, view.text.size())) {
        view.spans = std::move(*spans);
    }
    return view;
}

std::optional<std::vector<draw::TextSpan>> cell_spans(std::string_view text,
                                                      std::span<const TextRun> runs, float zoom,
                                                      std::size_t first, std::size_t last) {
    if (runs.empty()) return std::nullopt;
    // The runs past the part asked for are not looked at: a text of many
    // runs costs what the runs of the part do.
    std::size_t pos = 0;
    for (const TextRun& run : runs) {
        if (pos >= last && pos > 0) break;
        if (text.substr(pos, run.text.size()) != run.text) return std::nullopt;
        pos += run.text.size();
    }
    if (pos < std::min(last, text.size())) return std::nullopt;
    last = std::min(last, text.size());
    first = std::min(first, last);
    std::vector<draw::TextSpan> spans;
    const RunFonts fonts(runs);
    pos = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TextRun& run = runs[i];
        const std::size_t start = pos;
        pos += run.text.size();
        // Only the runs of the part asked for, cut to it.
        if (start >= last && start > 0) break;
        if (pos <= first || start >= last) continue;
        const bool own_font = fonts.own(i, run);
        const std::size_t from = std::max(start, first);
        const std::size_t to = std::min(pos, last);
        draw::TextSpan s;
        s.text = run.text.substr(from - start, to - from);
        if (own_font) {
            s.family = span_family(run.font);
            if (run.size) s.size = static_cast<float>(*run.size) * kPointsToText * zoom;
        }
        s.bold = run.bold;
        s.italic = run.italic;
        if (run.color) s.color = rgb_color(*run.color);
        s.underline = run.underline;
        s.strikethrough = run.strike;
        s.script = script_of(run.script);
        spans.push_back(std::move(s));
    }
    return spans;
}

float draw_cell(ui_core::Context& ctx, const GridState& grid, const Sheet& sheet, std::uint32_t row,
                std::uint32_t col, Rect rect, float zoom, float inset, float right_limit,
                std::vector<LineCount>& line_counts, float text_from_left, draw::DrawList* front) {
    const Coord at{row, col};
    const Cell* cell = sheet.cell(at);
    const float size = cell_text_size(cell, zoom);
    const Table* table = sheet.table_at(at);
    const auto& e = grid.editing;
    const bool edited = e && e->sheet == grid.sheet && e->row == row && e->col == col;
    std::optional<TextLayout> text;
    if (cell && !edited) {
        text = layout_text(ctx, grid, sheet, *cell, table, row, col, rect, size, zoom, inset,
                           right_limit);
    }
    // Sides closer than this to a text's end count as not crossed, so that
    // sums of column widths that differ in the last bits do not decide.
    constexpr float kSlack = 0.5f;
    const float right_edge = rect.x + rect.w;

    bool background = false;
    if (cell && cell->format->fill) {
        ctx.draw.rect(rect, rgb_color(*cell->format->fill));
        background = true;
    } else if (table) {
        if (const std::uint8_t alpha = table_tint(*table, row); alpha != 0) {
            ctx.draw.rect(rect, with_alpha(ctx.theme.color(7), alpha));
            background = true;
        }
    }
    if (!(at == grid.anchor) && grid.is_selected(at)) ctx.draw.rect(rect, ctx.theme.color(16));
    if (grid.gridlines && !background) {
        // Text from the left stops at a cell with a value, so when this
        // cell has no text of its own, text from the left that ends past
        // its right side crosses that side too.
        const float crossing = text ? text->reach : text_from_left;
        gridline(ctx, rect, !(text_from_left > rect.x + kSlack),
                 !(crossing > right_edge + kSlack));
    }
    if (table) table_outline(ctx, *table, row, col, rect);

    float reach = text_from_left;
    if (cell && !cell->value.is_empty()) reach = rect.x;
    // Over the backgrounds: the caller's front layer when it keeps one.
    draw::DrawList& over = front ? *front : ctx.draw;
    if (text) {
        reach = text->reach;
        draw_text(ctx, over, std::move(*text), at, rect, size, line_counts);
    }
    if (table && table->header_row && row == table->start.row)
        filter_button(ctx, over, *table, col, rect);
    if (sheet.note(at)) note_marker(over, rect, zoom);
    return reach;
}

std::optional<Rect> edited_cell_rect(const GridState& grid, const Sheet& sheet, float right,
                                     float bottom) {
    const auto& e = grid.editing;
    if (!e || e->sheet != grid.sheet) return std::nullopt;
    if (const auto* m = merge_at(sheet, {e->row, e->col})) {
        return grid.merged_screen_rect(sheet, {m->first, m->second}, right, bottom);
    }
    return grid.cell_rect(sheet, e->row, e->col, right, bottom);
}

Rect editor_box(const ui_core::Context& ctx, const GridState& grid, const Sheet& sheet, Rect cell,
                float right_limit) {
    if (!grid.editing) return cell;
    const Editing& e = *grid.editing;
    const float inset = 4.0f * grid.zoom;
    const float size = cell_text_size(sheet.cell({e.row, e.col}), grid.zoom);
    const auto [cmd, key] = editor_text(e, size, grid.zoom, cell.x + inset, right_limit);
    const float wanted = text_width(ctx, cmd, key) + 2 * inset;
    const float most = std::max(right_limit - cell.x, cell.w);
    return {cell.x, cell.y, std::clamp(wanted, cell.w, most), cell.h};
}

void draw_editor(ui_core::Context& ctx, const GridState& grid, const Sheet& sheet, Rect cell,
                 float right_limit) {
    if (!grid.editing) return;
    const Editing& e = *grid.editing;
    const float inset = 4.0f * grid.zoom;
    const float size = cell_text_size(sheet.cell({e.row, e.col}), grid.zoom);
    const Rect box = editor_box(ctx, grid, sheet, cell, right_limit);
    ctx.draw.rect(box, ctx.theme.color(18));
    ctx.draw.push_clip(box);
    const float left = box.x + inset;
    auto [cmd, key] = editor_text(e, size, grid.zoom, left, right_limit);
    if (e.sel_anchor && *e.sel_anchor != e.caret) {
        // An end out of view is the view's end.
        const auto x_of = [&](std::size_t byte) {
            return ctx.text_boundary_x(key, std::min(byte, cmd.text.size()));
        };
        const auto lo = x_of(std::min(*e.sel_anchor, e.caret));
        const auto hi = x_of(std::max(*e.sel_anchor, e.caret));
        if (lo && hi) {
            ctx.draw.rect({left + *lo, box.y + 2, std::max(*hi - *lo, 1.0f), box.h - 4},
                          ctx.theme.color(17));
        }
    }
    cmd.rect = {left, box.y, std::max(box.w - 2 * inset, 0.0f), box.h};
    cmd.color = ctx.theme.color(11);
    ctx.draw.push(std::move(cmd));
    ctx.draw.pop_clip();
}

void draw_border_edge(ui_core::Context& ctx, std::pair<BorderStyle, std::optional<Rgb>> edge,
                      bool horizontal, Color theme_border, float x, float y, float length,
                      float zoom, float direction) {
    if (!(length > 0)) return;
    const auto [style, medium] = sheet_model::format::drawn_border(edge.first);
    const Rgb rgb = sheet_model::format::drawn_colour(edge.second);
    const Color color =
        rgb == sheet_model::format::AUTOMATIC_BORDER ? theme_border : rgb_color(rgb);
    float t = std::max(zoom, 1.0f);
    if (medium) t = std::max(2 * zoom, 2.0f);
    if (style == BorderStyle::Thick) t = std::max(3 * zoom, 3.0f);

    // A band from `from` to `to` away from the grid line, towards the side
    // the direction points to, over [start, start + len) along the edge.
    const auto band = [&](float from, float to, float start, float len) {
        const float a = from * direction;
        const float b = to * direction;
        const float off = std::min(a, b);
        const float width = std::fabs(b - a);
        if (horizontal) {
            ctx.draw.rect({x + start, y + off, len, width}, color);
        } else {
            ctx.draw.rect({x + off, y + start, width, len}, color);
        }
    };
    const auto dashes = [&](float seg, float gap) {
        for (float s = 0; s < length; s += seg + gap) band(0, t, s, std::min(seg, length - s));
    };
    switch (style) {
        case BorderStyle::Thin:
        case BorderStyle::Medium:
        case BorderStyle::Thick:
            band(0, t, 0, length);
            break;
        case BorderStyle::Double:
            band(0, t, 0, length);
            band(2 * t, 3 * t, 0, length);
            break;
        case BorderStyle::Dashed:
            dashes(std::max(4 * zoom, 2.0f), std::max(3 * zoom, 2.0f));
            break;
        case BorderStyle::Dotted:
            dashes(std::max(1.5f * zoom, 1.0f), std::max(1.5f * zoom, 1.0f));
            break;
        default:  // drawn_border gives one of the six above
            break;
    }
}

}  // namespace app::grid
