// The grid's drawing pass, layer by layer; later layers cover earlier ones.

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "app/grid/completion.hpp"
#include "app/grid/show.hpp"
#include "app/refs.hpp"
#include "sheet-model/unicode.hpp"

namespace app::grid {
namespace {

using sheet_model::Cell;
using sheet_model::Sheet;
using sheet_model::coord::Coord;
using sheet_model::format::Edge;
using ui_core::Color;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;

// Colours of the references of the formula being edited, by colour index.
constexpr std::array<Color, 6> kReferenceColors = {rgba(0x1A73E8), rgba(0xD93025), rgba(0x188038),
                                                   rgba(0x9C27B0), rgba(0xE8710A), rgba(0x00838F)};
constexpr Color kTooltipShadow = rgba(0x000000, 0x40);
constexpr Color kTooltipFill = rgba(0xFFFFE1);
constexpr Color kTooltipText = rgba(0x33332A);
// A note's text wraps before a line reaches this many characters.
constexpr std::size_t kNoteLineChars = 30;

// Rows r1..r2 and columns c1..c2, inclusive.
struct Box {
    std::uint32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
};

Box box_of(const CellRange& r) {
    return {r.first.row, r.first.col, r.last.row, r.last.col};
}
Box box_of(const Bounds& b) {
    return {b.top, b.left, b.bottom, b.right};
}

// The pass's fixed geometry: zoom, viewport, the cells area's top-left
// corner, the header band's height and where the frozen panes end.
struct Frame {
    const GridState& grid;
    const Sheet& sheet;
    ui_core::Context& ctx;
    float z, W, B, T, C, L, header_h, xf, yf;
    std::vector<Band> cols, rows;

    Frame(ui_core::Context& c, const GridState& g, const Sheet& s, Viewport vp)
        : grid(g),
          sheet(s),
          ctx(c),
          z(g.zoom),
          W(vp.width),
          B(vp.bottom),
          T(g.top),
          C(g.cells_top()),
          L(g.cells_left()),
          header_h(C - T),
          xf(std::min(L + g.col_left(s, s.frozen_cols), W)),
          yf(std::min(C + g.row_top(s, s.frozen_rows), B)),
          cols(g.visible_columns(s, vp.width)),
          rows(g.visible_rows(s, vp.bottom)) {}

    // The screen rectangle of a box of cells, as far as it reaches on and
    // off screen; frozen rows and columns are not scrolled.
    [[nodiscard]] Rect rect_of(Box b) const {
        const std::uint32_t r1 = std::min(b.r1, kLastRow), r2 = std::min(b.r2, kLastRow);
        const std::uint32_t c1 = std::min(b.c1, kLastCol), c2 = std::min(b.c2, kLastCol);
        const float x0 = grid.col_left(sheet, c1);
        const float y0 = grid.row_top(sheet, r1);
        const float x = L + x0 - (c1 < sheet.frozen_cols ? 0.0f : grid.shown_scroll_x());
        const float y = C + y0 - (r1 < sheet.frozen_rows ? 0.0f : grid.shown_scroll_y());
        return {x, y, grid.col_left(sheet, c2 + 1) - x0, grid.row_top(sheet, r2 + 1) - y0};
    }

    // The box limited to the rows and columns on screen; none when nothing
    // of it is there.
    [[nodiscard]] std::optional<Box> on_screen(Box b) const {
        if (cols.empty() || rows.empty()) return std::nullopt;
        const Box seen{rows.front().index, cols.front().index, rows.back().index,
                       cols.back().index};
        const Box out{std::max(b.r1, seen.r1), std::max(b.c1, seen.c1), std::min(b.r2, seen.r2),
                      std::min(b.c2, seen.c2)};
        if (out.r1 > out.r2 || out.c1 > out.c2) return std::nullopt;
        return out;
    }

    void outline(Rect r, Color c) const {
        if (r.w > 0 && r.h > 0) ctx.draw.border(r, c, 2.0f);
    }
};

const Edge& edge_of(const Cell* cell, int side) {
    static const Edge none;
    if (!cell) return none;
    const auto& b = cell->format->borders;
    switch (side) {
        case 0:
            return b.top;
        case 1:
            return b.right;
        case 2:
            return b.bottom;
        default:
            return b.left;
    }
}

// An edge shared by two cells: the first cell's own side, else the
// neighbour's facing side.
const Edge& shared_edge(const Sheet& sheet, Coord own, int side, std::optional<Coord> neighbour,
                        int facing) {
    const Edge& e = edge_of(sheet.cell(own), side);
    if (e || !neighbour) return e;
    return edge_of(sheet.cell(*neighbour), facing);
}

constexpr int kTop = 0, kRight = 1, kBottom = 2, kLeft = 3;

// The neighbours a cell shares its edges with are the nearest rows and
// columns shown beside it: a hidden row or column between them leaves no
// gap, and the line between them is drawn from either cell's border. A
// search passes at most this many hidden rows or columns, then takes the
// next one, shown or not.
constexpr std::uint32_t kHiddenRun = 4096;

std::optional<Coord> above(const Sheet& sheet, Coord c) {
    if (c.row == 0) return std::nullopt;
    std::uint32_t r = c.row - 1;
    for (std::uint32_t k = 0; r > 0 && k < kHiddenRun && !sheet.row_shown(r); ++k) --r;
    return Coord{r, c.col};
}
std::optional<Coord> below(const Sheet& sheet, Coord c) {
    if (c.row >= kLastRow) return std::nullopt;
    std::uint32_t r = c.row + 1;
    for (std::uint32_t k = 0; r < kLastRow && k < kHiddenRun && !sheet.row_shown(r); ++k) ++r;
    return Coord{r, c.col};
}
std::optional<Coord> left_of(const Sheet& sheet, Coord c) {
    if (c.col == 0) return std::nullopt;
    std::uint32_t col = c.col - 1;
    for (std::uint32_t k = 0; col > 0 && k < kHiddenRun && sheet.hidden_cols.contains(col); ++k) {
        --col;
    }
    return Coord{c.row, col};
}
std::optional<Coord> right_of(const Sheet& sheet, Coord c) {
    if (c.col >= kLastCol) return std::nullopt;
    std::uint32_t col = c.col + 1;
    for (std::uint32_t k = 0; col < kLastCol && k < kHiddenRun && sheet.hidden_cols.contains(col);
         ++k) {
        ++col;
    }
    return Coord{c.row, col};
}

void edge(const Frame& f, const Edge& e, bool horizontal, float x, float y, float length,
          float direction) {
    if (!e) return;
    draw_border_edge(f.ctx, *e, horizontal, f.ctx.theme.color(15), x, y, length, f.z, direction);
}

// The merged ranges that reach into the visible rows and columns.
std::vector<CellRange> visible_merges(const Frame& f) {
    std::vector<CellRange> out;
    if (f.sheet.merges.empty()) return out;
    const auto seen = f.on_screen(Box{0, 0, kLastRow, kLastCol});
    if (!seen) return out;
    // Frozen rows and columns come first, so the whole span is from the
    // smallest to the largest index on screen.
    std::uint32_t r_lo = kLastRow, r_hi = 0, c_lo = kLastCol, c_hi = 0;
    for (const Band& b : f.rows) r_lo = std::min(r_lo, b.index), r_hi = std::max(r_hi, b.index);
    for (const Band& b : f.cols) c_lo = std::min(c_lo, b.index), c_hi = std::max(c_hi, b.index);
    for (const auto& [a, b] : f.sheet.merges.meeting({{r_lo, c_lo}, {r_hi, c_hi}})) {
        out.push_back({a, b});
    }
    return out;
}

bool in_merge(const std::vector<CellRange>& merges, std::uint32_t row, std::uint32_t col) {
    return std::ranges::any_of(merges, [&](const CellRange& m) { return m.contains({row, col}); });
}

// What a pane may draw into: its own rectangle, stretched from frozen
// columns to the right edge and from frozen rows to the bottom, so that
// what starts in a frozen pane runs on into the scrolled one beside or
// below it (left-aligned text, a merged range, the editor's box). The
// scrolled panes, drawn later, stay clipped to themselves.
Rect pane_clip(const Frame& f, bool frozen_rows, bool frozen_cols) {
    const float x = frozen_cols ? f.L : f.xf;
    const float y = frozen_rows ? f.C : f.yf;
    return {x, y, f.W - x, f.B - y};
}

// One pane: frozen or scrolled rows crossed with frozen or scrolled columns,
// with its rows and columns on screen. A pane without room draws nothing.
struct Pane {
    bool frozen_rows = false, frozen_cols = false;
    bool room = false;
    std::vector<const Band*> rows, cols;
};

Pane pane_of(const Frame& f, bool frozen_rows, bool frozen_cols) {
    Pane p{frozen_rows, frozen_cols, false, {}, {}};
    const Rect own{frozen_cols ? f.L : f.xf, frozen_rows ? f.C : f.yf,
                   frozen_cols ? f.xf - f.L : f.W - f.xf, frozen_rows ? f.yf - f.C : f.B - f.yf};
    p.room = own.w > 0 && own.h > 0;
    if (!p.room) return p;
    for (const Band& b : f.rows)
        if ((b.index < f.sheet.frozen_rows) == frozen_rows) p.rows.push_back(&b);
    for (const Band& b : f.cols)
        if ((b.index < f.sheet.frozen_cols) == frozen_cols) p.cols.push_back(&b);
    return p;
}

bool in_pane(const Frame& f, const Pane& p, Coord c) {
    return (c.row < f.sheet.frozen_rows) == p.frozen_rows &&
           (c.col < f.sheet.frozen_cols) == p.frozen_cols;
}

// The cells and merged ranges of one pane, without their borders. Their
// text, filter buttons and note markers go to `front`, drawn once every
// background is, so that text running on into an empty neighbour shows
// over the neighbour's fill. `text_ends` holds, for each row on screen (in
// `f.rows` order), where text running over from the cells to its left
// ends: the frozen columns' pane leaves it for the scrolled one.
void draw_pane_cells(const Frame& f, const std::vector<CellRange>& merges, const Pane& p,
                     std::vector<LineCount>& line_counts, std::vector<float>& text_ends,
                     draw::DrawList& front) {
    if (!p.room) return;
    f.ctx.draw.push_clip(pane_clip(f, p.frozen_rows, p.frozen_cols));
    const float inset = 4.0f * f.z;
    for (const Band* r : p.rows) {
        float& ends = text_ends[static_cast<std::size_t>(r - f.rows.data())];
        for (const Band* c : p.cols) {
            if (in_merge(merges, r->index, c->index)) continue;
            ends = draw_cell(f.ctx, f.grid, f.sheet, r->index, c->index,
                             {c->start, r->start, c->size, r->size}, f.z, inset, f.W, line_counts,
                             ends, &front);
        }
    }
    for (const CellRange& m : merges) {
        if (!in_pane(f, p, m.first)) continue;
        const auto r = f.grid.merged_screen_rect(f.sheet, m, f.W, f.B);
        if (!r) continue;
        draw_cell(f.ctx, f.grid, f.sheet, m.first.row, m.first.col, *r, f.z, inset, f.W,
                  line_counts, -std::numeric_limits<float>::infinity(), &front);
    }
    f.ctx.draw.pop_clip();
}

// The borders of one pane's cells and merged ranges.
void draw_pane_borders(const Frame& f, const std::vector<CellRange>& merges, const Pane& p) {
    if (!p.room) return;
    f.ctx.draw.push_clip(pane_clip(f, p.frozen_rows, p.frozen_cols));
    for (const Band* r : p.rows) {
        for (const Band* c : p.cols) {
            if (in_merge(merges, r->index, c->index)) continue;
            const Coord at{r->index, c->index};
            const float x = c->start, y = r->start, w = c->size, h = r->size;
            edge(f, shared_edge(f.sheet, at, kTop, above(f.sheet, at), kBottom), true, x, y, w, 1);
            edge(f, shared_edge(f.sheet, at, kLeft, left_of(f.sheet, at), kRight), false, x, y, h,
                 1);
            if (r == p.rows.back()) {
                edge(f, shared_edge(f.sheet, at, kBottom, below(f.sheet, at), kTop), true, x, y + h,
                     w, -1);
            }
            if (c == p.cols.back()) {
                edge(f, shared_edge(f.sheet, at, kRight, right_of(f.sheet, at), kLeft), false,
                     x + w, y, h, -1);
            }
        }
    }
    for (const CellRange& m : merges) {
        if (!in_pane(f, p, m.first)) continue;
        const auto r = f.grid.merged_screen_rect(f.sheet, m, f.W, f.B);
        if (!r) continue;
        const Coord top_left = m.first;
        const Coord bottom_left{m.last.row, m.first.col};
        const Coord top_right{m.first.row, m.last.col};
        edge(f, shared_edge(f.sheet, top_left, kTop, above(f.sheet, top_left), kBottom), true, r->x,
             r->y, r->w, 1);
        edge(f, shared_edge(f.sheet, top_left, kLeft, left_of(f.sheet, top_left), kRight), false,
             r->x, r->y, r->h, 1);
        edge(f, shared_edge(f.sheet, bottom_left, kBottom, below(f.sheet, bottom_left), kTop), true,
             r->x, r->y + r->h, r->w, -1);
        edge(f, shared_edge(f.sheet, top_right, kRight, right_of(f.sheet, top_right), kLeft), false,
             r->x + r->w, r->y, r->h, -1);
    }
    f.ctx.draw.pop_clip();
}

// The open editor over the cells, in what its cell's pane may draw into.
void draw_open_editor(const Frame& f) {
    const auto rect = edited_cell_rect(f.grid, f.sheet, f.W, f.B);
    if (!rect) return;
    const auto& e = *f.grid.editing;
    f.ctx.draw.push_clip(pane_clip(f, e.row < f.sheet.frozen_rows, e.col < f.sheet.frozen_cols));
    draw_editor(f.ctx, f.grid, f.sheet, *rect, f.W);
    f.ctx.draw.pop_clip();
}

void draw_selection(const Frame& f) {
    const GridState& g = f.grid;
    if (g.extra_ranges.empty() && g.kind == SelKind::Cells && g.anchor == g.cursor) {
        std::optional<Rect> r;
        if (const auto* merge = f.sheet.merges.containing(g.anchor)) {
            r = g.merged_screen_rect(f.sheet, {merge->first, merge->second}, f.W, f.B);
        } else {
            r = g.cell_rect(f.sheet, g.anchor.row, g.anchor.col, f.W, f.B);
        }
        // The open editor's box may have grown over the neighbours.
        const auto& e = g.editing;
        if (r && e && e->sheet == g.sheet && Coord{e->row, e->col} == g.anchor) {
            r = editor_box(f.ctx, g, f.sheet, *r, f.W);
        }
        if (r) {
            f.ctx.draw.rect(*r, f.ctx.theme.color(16));
            f.ctx.draw.border(*r, f.ctx.theme.color(7), 2.0f);
        }
        return;
    }
    const auto one = [&](const SelRange& range) {
        if (const auto b = f.on_screen(box_of(bounds_of(range)))) {
            f.outline(f.rect_of(*b), f.ctx.theme.color(7));
        }
    };
    for (const SelRange& r : g.extra_ranges) one(r);
    one(g.current());
}

// The references of the formula being edited, and the one being pointed.
void draw_references(const Frame& f) {
    const auto& e = f.grid.editing;
    if (!e) return;
    for (const refs::RefSpan& r : refs::scan_references(e->text)) {
        if (r.sheet && !sheet_model::unicode::ascii_iequal(*r.sheet, f.sheet.name)) continue;
        f.outline(
            f.rect_of({r.top_left.row, r.top_left.col, r.bottom_right.row, r.bottom_right.col}),
            kReferenceColors[r.color % kReferenceColors.size()]);
    }
    if (e->pointing && e->pointing->sheet == f.grid.sheet) {
        const Coord a = e->pointing->first, b = e->pointing->second;
        f.outline(f.rect_of({std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row),
                             std::max(a.col, b.col)}),
                  f.ctx.theme.color(19));
    }
}

// How much of a header the selection takes: 0 none, 1 part, 2 all of it.
// `whole` is the kind that selects whole headers of this band, `across` the
// kind that touches every header of it in part.
std::uint8_t header_mark(const GridState& g, std::uint32_t k, bool columns) {
    const SelKind whole = columns ? SelKind::Columns : SelKind::Rows;
    const SelKind across = columns ? SelKind::Rows : SelKind::Columns;
    std::uint8_t mark = 0;
    const auto act = [&](const SelRange& r) {
        const Bounds b = bounds_of(r);
        const std::uint32_t lo = columns ? b.left : b.top;
        const std::uint32_t hi = columns ? b.right : b.bottom;
        const bool covers = k >= lo && k <= hi;
        if (r.kind == SelKind::All || (r.kind == whole && covers)) {
            mark = 2;
        } else if (r.kind == across || (r.kind == SelKind::Cells && covers)) {
            if (mark != 2) mark = 1;
        }
    };
    for (const SelRange& r : g.extra_ranges) act(r);
    act(g.current());
    return mark;
}

void header_cell(const Frame& f, Rect r, std::uint8_t mark, const std::string& label) {
    if (mark == 2) f.ctx.draw.rect(r, f.ctx.theme.color(17));
    if (mark == 1) f.ctx.draw.rect(r, f.ctx.theme.color(16));
    f.ctx.draw.border(r, f.ctx.theme.color(14), 1.0f);
    f.ctx.draw.text(r, label, f.ctx.theme.color(13), 12.0f * f.z, draw::kAlignCenter);
}

// The headers of the scrolled columns (rows) are clipped at the frozen
// edge, so that one scrolled partly behind the frozen ones does not cover
// their headers.
void draw_headers(const Frame& f) {
    const Rect band{f.L, f.T, f.W - f.L, f.header_h};
    f.ctx.draw.rect(band, f.ctx.theme.color(12));
    for (const bool frozen : {true, false}) {
        f.ctx.draw.push_clip(frozen ? Rect{f.L, f.T, f.xf - f.L, f.header_h}
                                    : Rect{f.xf, f.T, f.W - f.xf, f.header_h});
        for (const Band& c : f.cols) {
            if ((c.index < f.sheet.frozen_cols) != frozen) continue;
            header_cell(f, {c.start, f.T, c.size, f.header_h}, header_mark(f.grid, c.index, true),
                        sheet_model::coord::col_to_letters(c.index));
        }
        f.ctx.draw.pop_clip();
    }

    const Rect side{0, f.C, f.L, f.B - f.C};
    f.ctx.draw.rect(side, f.ctx.theme.color(12));
    for (const bool frozen : {true, false}) {
        f.ctx.draw.push_clip(frozen ? Rect{0, f.C, f.L, f.yf - f.C}
                                    : Rect{0, f.yf, f.L, f.B - f.yf});
        for (const Band& r : f.rows) {
            if ((r.index < f.sheet.frozen_rows) != frozen) continue;
            header_cell(f, {0, r.start, f.L, r.size}, header_mark(f.grid, r.index, false),
                        std::to_string(std::uint64_t{r.index} + 1));
        }
        f.ctx.draw.pop_clip();
    }

    const Rect corner{0, f.T, f.L, f.header_h};
    f.ctx.draw.rect(corner, f.ctx.theme.color(12));
    f.ctx.draw.border(corner, f.ctx.theme.color(14), 1.0f);
}

// A note's lines: source lines split at line feeds, words packed greedily
// into lines below kNoteLineChars characters; words are never broken.
std::vector<std::string> note_lines(std::string_view text) {
    std::vector<std::string> out;
    const auto chars = [](std::string_view s) {
        return static_cast<std::size_t>(std::ranges::count_if(
            s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string current;
        std::size_t current_chars = 0;
        bool any = false;
        for (std::size_t pos = 0; pos < line.size();) {
            // Words are runs between white-space characters.
            std::size_t word_start = pos;
            while (word_start < line.size()) {
                std::size_t next = word_start;
                if (!sheet_model::unicode::is_white_space(
                        sheet_model::unicode::next_code_point(line, next)))
                    break;
                word_start = next;
            }
            if (word_start >= line.size()) break;
            std::size_t word_end = word_start;
            while (word_end < line.size()) {
                std::size_t next = word_end;
                if (sheet_model::unicode::is_white_space(
                        sheet_model::unicode::next_code_point(line, next)))
                    break;
                word_end = next;
            }
            const std::string_view word = line.substr(word_start, word_end - word_start);
            const std::size_t n = chars(word);
            if (any && current_chars + n < kNoteLineChars) {
                current += ' ';
                current += word;
                current_chars += 1 + n;
            } else {
                if (any) out.push_back(std::move(current));
                current = std::string(word);
                current_chars = n;
                any = true;
            }
            pos = word_end;
        }
        out.push_back(std::move(current));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

void draw_note_tooltip(const Frame& f) {
    const auto& p = f.ctx.input.pointer;
    if (f.ctx.modal_block || f.grid.editing || !(p.x > f.L) || !(p.y < f.B)) return;
    const auto at = f.grid.cell_at(f.sheet, p.x, p.y);
    if (!at) return;
    const sheet_model::Note* note = f.sheet.note(*at);
    if (!note) return;
    const auto cell = f.grid.cell_rect(f.sheet, at->row, at->col, f.W, f.B);
    if (!cell) return;

    // Only what the window can show is laid out: the lines down to the
    // viewport's bottom, each as far as the tooltip is wide.
    const std::size_t per_line = chars_within(176, 12.0f);
    const std::size_t max_lines = static_cast<std::size_t>(std::max(f.B, 0.0f) / 16.0f) + 1;
    auto lines = note_lines(sheet_model::unicode::prefix_chars(note->text, per_line * max_lines));
    if (lines.size() > max_lines) lines.resize(max_lines);
    for (std::string& line : lines) {
        line.resize(sheet_model::unicode::prefix_chars(line, per_line).size());
    }
    const float h = static_cast<float>(lines.size() + 1) * 16.0f + 10.0f;
    const float x = std::min(cell->x + cell->w + 8.0f, std::max(f.W - 196.0f, 6.0f));
    const float y = std::min(cell->y, std::max(f.B - h - 6.0f, 6.0f));
    auto& d = f.ctx.draw;
    d.rect({x - 1, y + 2, 192, h + 3}, kTooltipShadow);
    d.rect({x, y, 190, h}, kTooltipFill);
    d.border({x, y, 190, h}, f.ctx.theme.color(3), 1.0f);
    const std::string_view author = sheet_model::unicode::trim(note->author);
    draw::TextCmd heading;
    heading.text = std::string(author.empty() ? "Note" : author) + ":";
    heading.rect = {x + 7, y + 5, 176, 16};
    heading.color = kTooltipText;
    heading.size = 12.0f;
    heading.bold = true;
    d.push(std::move(heading));
    float line_y = y + 5;
    for (const std::string& line : lines) {
        line_y += 16;
        d.text({x + 7, line_y, 176, 16}, line, kTooltipText, 12.0f, draw::kAlignLeft);
    }
}

// The cells a fill drag towards `target` would add to the current range.
std::optional<Box> fill_preview(const GridState& g, const Sheet& sheet, Coord target) {
    const Bounds range = g.fill_source(sheet);
    const auto move = fill_move(range, target);
    if (!move) return std::nullopt;
    const Box r = box_of(range);
    if (!move->vertical) {
        if (move->forward) return Box{r.r1, r.c2 + 1, r.r2, target.col};
        return Box{r.r1, target.col, r.r2, r.c1 - 1};
    }
    if (move->forward) return Box{r.r2 + 1, r.c1, target.row, r.c2};
    return Box{target.row, r.c1, r.r1 - 1, r.c2};
}

void draw_fill(const Frame& f) {
    const GridState& g = f.grid;
    if (g.fill_drag && g.kind == SelKind::Cells) {
        if (const auto b = fill_preview(g, f.sheet, *g.fill_drag)) {
            f.outline(f.rect_of(*b), f.ctx.theme.color(21));
        }
        return;
    }
    const auto handle = g.fill_handle_rect(f.sheet);
    if (handle && handle->x > f.L && handle->x < f.W && handle->y > f.C && handle->y < f.B) {
        f.ctx.draw.rect(*handle, f.ctx.theme.color(7));
    }
}

void draw_painter_marquee(const Frame& f) {
    const auto& src = f.grid.painter_source;
    if (!src) return;
    const auto r = f.grid.cell_rect(f.sheet, src->row, src->col, f.W, f.B);
    if (!r || !(r->w > 0 && r->h > 0)) return;
    const Color c = f.ctx.theme.color(7);
    for (float s = r->x; s < r->x + r->w; s += 7) {
        const float len = std::min(4.0f, r->x + r->w - s);
        f.ctx.draw.rect({s, r->y, len, 2}, c);
        f.ctx.draw.rect({s, r->y + r->h - 2, len, 2}, c);
    }
    for (float s = r->y; s < r->y + r->h; s += 7) {
        const float len = std::min(4.0f, r->y + r->h - s);
        f.ctx.draw.rect({r->x, s, 2, len}, c);
        f.ctx.draw.rect({r->x + r->w - 2, s, 2, len}, c);
    }
}

void draw_frozen_lines(const Frame& f) {
    if (f.sheet.frozen_cols > 0) {
        const float x = f.L + f.grid.col_left(f.sheet, f.sheet.frozen_cols);
        if (x < f.W) f.ctx.draw.rect({x - 1, f.T, 1, f.B - f.T}, f.ctx.theme.color(22));
    }
    if (f.sheet.frozen_rows > 0) {
        const float y = f.C + f.grid.row_top(f.sheet, f.sheet.frozen_rows);
        if (y < f.B) f.ctx.draw.rect({0, y - 1, f.W, 1}, f.ctx.theme.color(22));
    }
}

}  // namespace

void draw_grid(ui_core::Context& ctx, const GridState& grid, const Sheet& sheet, Viewport vp,
               std::vector<LineCount>& line_counts) {
    const Frame f(ctx, grid, sheet, vp);
    ctx.draw.rect({0, f.T, f.W, f.B - f.T}, ctx.theme.color(10));

    const auto merges = visible_merges(f);
    std::vector<float> text_ends(f.rows.size(), -std::numeric_limits<float>::infinity());
    const std::array<Pane, 4> panes = {pane_of(f, true, true), pane_of(f, true, false),
                                       pane_of(f, false, true), pane_of(f, false, false)};
    std::array<draw::DrawList, 4> fronts;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        draw_pane_cells(f, merges, panes[i], line_counts, text_ends, fronts[i]);
    }
    for (std::size_t i = 0; i < panes.size(); ++i) {
        if (fronts[i].empty()) continue;
        ctx.draw.push_clip(pane_clip(f, panes[i].frozen_rows, panes[i].frozen_cols));
        for (auto& cmd : fronts[i].cmds) ctx.draw.push(std::move(cmd));
        ctx.draw.pop_clip();
    }
    for (const Pane& p : panes) draw_pane_borders(f, merges, p);
    draw_open_editor(f);

    ctx.draw.push_clip({f.L, f.C, f.W - f.L, f.B - f.C});
    draw_selection(f);
    draw_references(f);
    ctx.draw.pop_clip();

    draw_headers(f);
    draw_note_tooltip(f);
    draw_fill(f);
    if (grid.copy_marquee) f.outline(f.rect_of(box_of(*grid.copy_marquee)), ctx.theme.color(20));
    draw_painter_marquee(f);
    draw_frozen_lines(f);
    draw_completion(ctx, grid, sheet, vp);
}

}  // namespace app::grid
