/*
 * Works out, steers and draws the list of catalogue entries offered while a formula is typed. The
 * key step and the draw step both recompute the list through completion(), so they agree on
 * matches and highlight without a cached copy. What lasts between frames is the highlight and the
 * dismissed flag in the grid's editor. Matches are positions in grid.completions, so a result must
 * be used before that catalogue changes.
 */
#include "app/grid/completion.hpp"

#include <algorithm>

#include "app/complete.hpp"

namespace app::grid {
namespace {

namespace input = ui_core::input;
namespace draw = ui_core::draw;

constexpr std::size_t kShownRows = 8;
constexpr float kRowHeight = 20.0f;
constexpr float kWidth = 260.0f;

// Puts the chosen entry in place of the identifier at the caret.
void accept(Editing& e, const Completion& c, const complete::FnEntry& entry) {
    auto [text, caret] = complete::accept(e.text, c.start, e.caret, entry);
    e.text = std::move(text);
    e.caret = caret;
    // A selection anchored in the old text would no longer mark what the
    // user selected.
    e.sel_anchor.reset();
    // The highlight counted positions in the old match list; kept, it could mark an unrelated
    // entry of the next one.
    e.completion_highlight.reset();
    e.completion_dismissed = false;
    e.pointing.reset();
}

}  // namespace

std::optional<Completion> completion(const GridState& grid) {
    const auto& e = grid.editing;
    if (!e || e->completion_dismissed || !e->text.starts_with('=')) return std::nullopt;
    const auto prefix = complete::prefix_at(e->text, e->caret);
    if (!prefix) return std::nullopt;
    Completion c{prefix->first, complete::matches(prefix->second, grid.completions), std::nullopt};
    if (c.matches.empty()) return std::nullopt;
    // Only the result loses an index past the end; the stored one stays and counts again if the
    // list grows back.
    if (e->completion_highlight && *e->completion_highlight < c.matches.size()) {
        c.highlight = e->completion_highlight;
    }
    return c;
}

bool completion_keys(GridState& grid, const input::Input& in) {
    const auto c = completion(grid);
    if (!c) return false;
    Editing& e = *grid.editing;
    const std::size_t n = c->matches.size();
    if (in.has_key(input::kKeyEscape)) {
        e.completion_dismissed = true;
        e.completion_highlight.reset();
    } else if (in.has_key(input::kKeyDown)) {
        e.completion_highlight = c->highlight ? (*c->highlight + 1) % n : 0;
    } else if (in.has_key(input::kKeyUp)) {
        // Adding n before subtracting keeps the unsigned index from going below zero: with n = 3,
        // 0 becomes (0 + 3 - 1) % 3 = 2.
        e.completion_highlight = c->highlight ? (*c->highlight + n - 1) % n : n - 1;
    } else if (in.has_key(input::kKeyTab)) {
        accept(e, *c, grid.completions[c->matches[c->highlight.value_or(0)]]);
    } else if (in.has_key(input::kKeyEnter) && c->highlight) {
        // Without a highlight Enter is not taken, so the caller can still commit the formula.
        accept(e, *c, grid.completions[c->matches[*c->highlight]]);
    } else {
        return false;
    }
    return true;
}

void draw_completion(ui_core::Context& ctx, const GridState& grid, const sheet_model::Sheet& sheet,
                     Viewport vp) {
    const auto c = completion(grid);
    if (!c) return;
    const Editing& e = *grid.editing;
    // The edited cell of another sheet has no place on this one.
    if (e.sheet != grid.sheet) return;
    const auto cell = grid.cell_rect(sheet, e.row, e.col, vp.width, vp.bottom);
    if (!cell) return;
    const std::size_t k = std::min(c->matches.size(), kShownRows);
    // The extra 2 leaves one point above and below the rows: 3 rows give 62.
    const float h = kRowHeight * static_cast<float>(k) + 2;
    const float x = std::min(cell->x, std::max(vp.width - kWidth, 0.0f));
    // A cell at y 604, 20 high, with bottom 650 would push 62 points down to 686, so the popup
    // starts at 604 - 62 = 542.
    const float y =
        cell->y + cell->h + h <= vp.bottom ? cell->y + cell->h : std::max(cell->y - h, 0.0f);
    auto& d = ctx.draw;
    d.rect({x, y, kWidth, h}, ctx.theme.color(1));
    d.border({x, y, kWidth, h}, ctx.theme.color(3), 1.0f);
    for (std::size_t i = 0; i < k; ++i) {
        const float row_y = y + 1 + kRowHeight * static_cast<float>(i);
        // The list does not scroll, so a highlight past the last drawn row marks nothing.
        if (c->highlight == i) d.rect({x + 1, row_y, kWidth - 2, kRowHeight}, ctx.theme.color(6));
        const complete::FnEntry& entry = grid.completions[c->matches[i]];
        // Long names and signatures end in an ellipsis inside their column.
        d.push(draw::TextCmd{.text = entry.name,
                             .rect = {x + 7, row_y, 76, kRowHeight},
                             .color = ctx.theme.color(4),
                             .size = 12.0f,
                             .ellipsize = true});
        d.push(draw::TextCmd{.text = entry.detail,
                             .rect = {x + 83, row_y, 170, kRowHeight},
                             .color = ctx.theme.color(5),
                             .size = 11.0f,
                             .ellipsize = true});
    }
}

}  // namespace app::grid
