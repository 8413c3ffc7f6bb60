// The popup menus that float over the window: the border presets, paste
// special, merge and cell context menus, and the menu of the row and column
// headers. Each is an optional member of `App`, present while it is open;
// the ribbon, the keyboard and the grid open them, and the frame draws and
// handles each open one once per frame, later ones over earlier ones.
//
// They share one procedure (`Menu`): the box is placed so that it stays in
// the window, its rows respond although the frame blocks every other widget
// while a menu is open, and a clicked item closes the menu and runs its
// command. A left press outside the box, or Escape, closes it without one;
// the press does nothing else, since the widgets under it were blocked for
// the whole frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/grid/state.hpp"
#include "ui-core/ui_core.hpp"

namespace app {
class App;
}

namespace app::menus {

using ui_core::Rect;
using ui_core::input::Vec2;

// ---- the common procedure ----

// The box of a menu of w x h that opens down and to the right of `point`,
// pushed left and up to stay in the window; at 0 when the window is smaller.
[[nodiscard]] Rect place(const ui_core::Context& ctx, Vec2 point, float w, float h);

// One open menu while it is drawn in a frame. Opening draws the box and
// lets the menu's own rows respond; `close` ends that and tells whether the
// menu is dismissed.
class Menu {
  public:
    Menu(ui_core::Context& ctx, Rect box);
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;
    ~Menu();

    // A row: the band shows while hovered (and enabled), the label is drawn
    // in 13 points over the label rectangle, in the disabled colour when
    // not enabled. True when an enabled row was clicked.
    bool item(std::string_view id, Rect band, Rect label, std::string_view text, bool enabled,
              ui_core::Color disabled);
    bool item(std::string_view id, Rect band, Rect label, std::string_view text,
              bool enabled = true);
    // A row's band alone, for a row that draws its own content over it (a
    // check box and its caption): shown while hovered and enabled. True when
    // an enabled row was clicked.
    bool row(std::string_view id, Rect band, bool enabled = true);
    // A 1-point separator line.
    void line(Rect r);

    // Ends the menu's widgets. True when it is dismissed without an item: a
    // left press outside the box (and outside `keep`, the control that
    // opened it, when given), or Escape.
    [[nodiscard]] bool close(std::optional<Rect> keep = std::nullopt);

    [[nodiscard]] const Rect& box() const { return box_; }

  private:
    ui_core::Context& ctx_;
    Rect box_;
    bool open_ = true;
};

// ---- the popup menus ----

inline constexpr float kBorderMenuW = 168.0f;
inline constexpr float kBorderMenuH = 226.0f;
inline constexpr float kPasteMenuW = 190.0f;
inline constexpr float kPasteMenuH = 106.0f;
inline constexpr float kMergeMenuW = 200.0f;
inline constexpr float kMergeMenuH = 106.0f;
inline constexpr float kCellMenuW = 200.0f;
inline constexpr float kCellMenuH = 293.0f;

struct BorderPresetItem {
    std::string_view label;
    ui_core::draw::Icon icon;
};
// The seven presets in preset order (the border dialog shows them too).
inline constexpr std::array<BorderPresetItem, 7> kBorderPresets{{
    {"All borders", ui_core::draw::Icon::BorderAll},
    {"Outline", ui_core::draw::Icon::BorderOutside},
    {"Top border", ui_core::draw::Icon::BorderTop},
    {"Bottom border", ui_core::draw::Icon::BorderBottom},
    {"Left border", ui_core::draw::Icon::BorderLeft},
    {"Right border", ui_core::draw::Icon::BorderRight},
    {"No borders", ui_core::draw::Icon::BorderNone},
}};

inline constexpr std::array<std::string_view, 4> kPasteItems{"Paste", "Values only",
                                                             "Formatting only", "Transposed"};
inline constexpr std::array<std::string_view, 4> kMergeItems{"Merge & Center", "Merge Across",
                                                             "Merge Cells", "Unmerge Cells"};
// The merge modes of the first three (Merge Across is listed before Merge
// Cells but is mode 2); the fourth unmerges.
inline constexpr std::array<uint8_t, 3> kMergeModes{0, 2, 1};

// One entry of the cell menu; a separator has an empty label and action 255.
struct CellMenuEntry {
    std::string_view label;
    uint8_t action = 0;
    bool enabled = false;
    friend bool operator==(const CellMenuEntry&, const CellMenuEntry&) = default;
};
inline constexpr uint8_t kSeparator = 255;

// The fourteen entries for the active document's selection: paste needs the
// application clipboard, merging a selection of more than one cell that
// touches no merged range, unmerging a current range that touches one.
[[nodiscard]] std::array<CellMenuEntry, 14> cell_menu_entries(const App& app);

// Each draws its menu while it is open and carries out a clicked item.
void show_border_menu(ui_core::Context& ctx, App& app);
void show_paste_menu(ui_core::Context& ctx, App& app);
void show_merge_menu(ui_core::Context& ctx, App& app);
void show_cell_menu(ui_core::Context& ctx, App& app);

// Clear Contents: empties the selected cells of the active document as one
// undo step, also when the selection holds none.
void clear_contents(App& app);

// ---- the header menu ----

inline constexpr float kHeaderMenuW = 190.0f;
inline constexpr float kHeaderMenuH = 106.0f;

struct HeaderMenu {
    grid::Axis axis = grid::Axis::Column;  // which header was right-clicked
    uint32_t index = 0;                    // its column or row
    Vec2 point;                            // the pointer when it opened
    friend bool operator==(const HeaderMenu&, const HeaderMenu&) = default;
};

// "Insert 3 rows", "Delete column", "Hide 2 columns", "Unhide rows": the
// four items for the current range of `grid`, counted along the menu's axis.
[[nodiscard]] std::array<std::string, 4> header_menu_texts(const grid::GridState& grid,
                                                           grid::Axis axis);

void show_header_menu(ui_core::Context& ctx, App& app);

// ---- requests of the grid (grid_requests.cpp) ----

// Takes the grid's header-menu, cell-menu and filter-button requests of
// this frame out of the active document's grid state and opens the menus
// they ask for. A right click inside an earlier range of a multi-selection
// first makes that range the current one, so that the menu acts on the
// range the user clicked.
void take_grid_requests(ui_core::Context& ctx, App& app);

}  // namespace app::menus
