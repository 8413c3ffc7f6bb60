// The border presets, paste special, merge and cell context menus.
#include <algorithm>
#include <string>

#include "app/app.hpp"
#include "app/menus/menus.hpp"

namespace app::menus {

namespace input = ui_core::input;

namespace {

// The current range of the active document's grid touches a merged range
// of its shown sheet.
bool touches_merge(const App& app) {
    // A sheet index past the end falls back to the last sheet: with three sheets, index 5 reads
    // sheet 2. The empty check has to come first, because size() - 1 on no sheets would wrap round
    // to a huge index.
    const Document& doc = app.doc();
    const auto& sheets = doc.workbook.sheets;
    if (sheets.empty()) return false;
    const auto& sheet = sheets[std::min(doc.grid.sheet, sheets.size() - 1)];
    const grid::Bounds b = grid::bounds_of(doc.grid.current());
    return !sheet.merges.meeting({{b.top, b.left}, {b.bottom, b.right}}).empty();
}

// A menu of four 26-point rows open at `point` (the member holding it):
// drawn, closed when an item is clicked or it is dismissed; the position of
// the item clicked.
std::optional<size_t> four_rows(ui_core::Context& ctx, std::optional<Vec2>& point, float w, float h,
                                std::string_view id, const std::array<std::string_view, 4>& labels,
                                bool enabled) {
    const Rect box = place(ctx, *point, w, h);
    std::optional<size_t> clicked;
    bool dismissed = false;
    {
        Menu m(ctx, box);
        for (size_t i = 0; i < labels.size(); ++i) {
            // Rows start one point inside the box and step by 26, so row 2 begins at box.y + 53.
            // The row rectangle leaves one point free at each side and the label 13.
            const float top = box.y + 1 + 26.0f * static_cast<float>(i);
            if (m.item(std::string(id) + std::to_string(i), {box.x + 1, top, w - 2, 26},
                       {box.x + 13, top, w - 26, 26}, labels[i], enabled)) {
                clicked = i;
            }
        }
        dismissed = m.close();
    }
    // The reference reaches the App member that keeps the menu open, so this reset closes it for
    // the callers, which then only act on the returned index. A frame with neither a click nor a
    // dismissal leaves it open.
    if (clicked || dismissed) point.reset();
    return clicked;
}

}  // namespace

// The array order is the order on screen, and the number in each entry is the code that
// show_cell_menu switches on. Moving an entry is free, but changing its code means changing that
// switch too.
std::array<CellMenuEntry, 14> cell_menu_entries(const App& app) {
    const bool clip = app.clipboard.has_value();
    const grid::GridState& g = app.doc().grid;
    const bool touched = touches_merge(app);
    // More than one cell counts as selected when whole rows, columns or the like are chosen, when
    // there are further ranges, or when anchor and cursor differ. Anchor and cursor both on A1
    // with nothing else gives false; a cursor on B1 gives true.
    const bool several =
        g.kind != grid::SelKind::Cells || !g.extra_ranges.empty() || g.anchor != g.cursor;
    // Merging needs several cells and no merge among them, while Unmerge needs a merge, so the two
    // are never enabled together. A single unmerged cell leaves all four entries disabled.
    const bool merge = !touched && several;
    return {{{"Cut", 0, true},
             {"Copy", 1, true},
             {"Paste", 2, clip},
             {"Paste Special\u2026", 3, clip},
             {"", kSeparator, false},
             {"Clear Contents", 4, true},
             {"", kSeparator, false},
             {"Merge & Center", 5, merge},
             {"Merge Across", 6, merge},
             {"Merge Cells", 7, merge},
             {"Unmerge Cells", 8, touched},
             {"", kSeparator, false},
             {"Edit Note", 9, true},
             {"Format Cells\u2026", 10, true}}};
}

void clear_contents(App& app) {
    Document& doc = app.doc();
    app.bounded("clear these cells", [&] {
        // Recorded before the cells change, so that the step stands for the contents about to be
        // cleared.
        doc.record_undo_step();
        // Here an index past the last sheet clears nothing, unlike touches_merge, which falls back
        // to the last sheet.
        if (doc.grid.sheet < doc.workbook.sheets.size()) {
            grid::clear_selection(doc.grid, doc.workbook.sheets[doc.grid.sheet]);
        }
        doc.modified = true;
        doc.recalc();
    });
}

void show_border_menu(ui_core::Context& ctx, App& app) {
    if (!app.border_menu) return;
    const Rect anchor = *app.border_menu;
    // The menu is placed from the bottom left corner of the anchor rectangle.
    const Rect box = place(ctx, {anchor.x, anchor.y + anchor.h}, kBorderMenuW, kBorderMenuH);
    std::optional<size_t> preset;
    bool more = false;
    bool dismissed = false;
    {
        Menu m(ctx, box);
        for (size_t i = 0; i < kBorderPresets.size(); ++i) {
            // Row i starts at 1 + 28 * i. The line and the More Borders row below sit at a fixed
            // 197, which is 1 + 28 * 7, so they follow directly on seven presets; a longer list
            // needs that offset and the menu height changed as well.
            const float top = box.y + 1 + 28.0f * static_cast<float>(i);
            if (m.item("bdMenu" + std::to_string(i), {box.x + 1, top, 166, 28},
                       {box.x + 35, top, 126, 28}, kBorderPresets[i].label)) {
                preset = i;
            }
            // After the row, so that its hover band lies under the icon.
            ctx.draw.icon({box.x + 7, top + 5, 18, 18}, ctx.theme.color(4), kBorderPresets[i].icon);
        }
        m.line({box.x + 6, box.y + 197, 156, 1});
        more = m.item("bdMenuMore", {box.x + 1, box.y + 197, 166, 28},
                      {box.x + 35, box.y + 197, 126, 28}, "More Borders\u2026");
        dismissed = m.close(anchor);
    }
    // A chosen item goes before a dismissal reported in the same frame. Each branch clears the
    // menu state before it starts its command.
    if (preset) {
        app.border_menu.reset();
        // The row index is cast straight to the enum, so kBorderPresets has to keep the order of
        // BorderPreset.
        app.apply_format(ribbon::RibbonAction::Border{static_cast<ribbon::BorderPreset>(*preset)});
    } else if (more) {
        app.border_menu.reset();
        app.borders_dialog.emplace();
    } else if (dismissed) {
        app.border_menu.reset();
    }
}

void show_paste_menu(ui_core::Context& ctx, App& app) {
    if (!app.paste_menu) return;
    // The row index is itself the paste mode, so the order of kPasteItems carries meaning. Row 0
    // does the same as the plain Paste of the cell menu, which also passes 0. With an empty
    // clipboard all four rows are disabled.
    const auto mode = four_rows(ctx, app.paste_menu, kPasteMenuW, kPasteMenuH, "pasteMode",
                                kPasteItems, app.clipboard.has_value());
    if (mode) app.paste(static_cast<uint8_t>(*mode));
}

void show_merge_menu(ui_core::Context& ctx, App& app) {
    if (!app.merge_menu) return;
    const auto item =
        four_rows(ctx, app.merge_menu, kMergeMenuW, kMergeMenuH, "mergeItem", kMergeItems, true);
    if (!item) return;
    // The first rows stand for the merge modes in the order of kMergeModes, and a row beyond that
    // list unmerges. By now four_rows has already closed the menu.
    if (*item < kMergeModes.size()) {
        app.merge_selection(kMergeModes[*item]);
    } else {
        app.unmerge_selection();
    }
}

void show_cell_menu(ui_core::Context& ctx, App& app) {
    if (!app.cell_menu) return;
    // Copied because the member is reset before the switch runs, and Paste Special still needs the
    // position to open its menu there.
    const Vec2 point = *app.cell_menu;
    const Rect box = place(ctx, point, kCellMenuW, kCellMenuH);
    const auto entries = cell_menu_entries(app);
    std::optional<uint8_t> action;
    bool dismissed = false;
    {
        Menu m(ctx, box);
        // Heights differ, so the position is summed up instead of computed from i: 24 for an item,
        // 9 for a separator. Clear Contents, after four items and one separator, starts at 1 + 96
        // + 9 = 106, and the last entry ends at 292, which kCellMenuH has to cover.
        float top = box.y + 1;
        for (size_t i = 0; i < entries.size(); ++i) {
            const CellMenuEntry& e = entries[i];
            if (e.action == kSeparator) {
                m.line({box.x + 8, top + 4, 184, 1});
                top += 9;
                continue;
            }
            if (m.item("cellMenu" + std::to_string(i), {box.x + 1, top, 198, 24},
                       {box.x + 13, top, 174, 24}, e.label, e.enabled)) {
                action = e.action;
            }
            top += 24;
        }
        dismissed = m.close();
    }
    // Closed before the command runs, so the command starts with no cell menu open.
    if (action || dismissed) app.cell_menu.reset();
    if (!action) return;
    switch (*action) {
        case 0:
        case 1:
            // Cut and Copy share one call; the flag is true for Cut, code 0.
            app.copy(*action == 0);
            break;
        case 2:
            app.paste(0);
            break;
        case 3:
            app.paste_menu = point;
            break;
        case 4:
            clear_contents(app);
            break;
        case 5:
        case 6:
        case 7:
            // Codes 5, 6 and 7 become modes 0, 1 and 2, so they must stay consecutive and in the
            // order of kMergeModes.
            app.merge_selection(kMergeModes[*action - 5]);
            break;
        case 8:
            app.unmerge_selection();
            break;
        case 9:
            app.open_note_editor();
            break;
        case 10:
            app.open_format_cells();
            break;
        default:
            break;
    }
}

}  // namespace app::menus
