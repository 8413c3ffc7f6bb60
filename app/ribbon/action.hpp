// The one command vocabulary of the ribbon, the border presets menu and the
// colour picker's result. A producer never changes a document itself: it
// hands at most one command per frame to the frame function, which carries
// it out. Each case is a small struct; the command is a variant of them in a
// fixed order, so its index is the case's number (Tab 0 .. ModuleEditor 60).
// Only NumberFormat (a custom code) and ApplyStyle own heap data, so
// commands are cheap to copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "sheet-model/format.hpp"
#include "ui-core/draw.hpp"

namespace app::ribbon {

// What the colour picker colours.
enum class ColorTarget : uint8_t { Fill = 0, Text = 1, SheetTab = 2 };

// Ribbon tabs, in tab order.
enum class RibbonTab : uint8_t {
    Home = 0,
    Insert = 1,
    Data = 2,
    Review = 3,
    View = 4,
    Developer = 5,
    Table = 6
};

// Border presets of the border menu.
enum class BorderPreset : uint8_t {
    All = 0,
    Outline = 1,
    Top = 2,
    Bottom = 3,
    Left = 4,
    Right = 5,
    None = 6
};

struct RibbonAction {
    // ---- the cases, in number order ----
    struct Tab {  // show that ribbon tab (also when it is shown already)
        RibbonTab tab = RibbonTab::Home;
    };
    struct New {};
    struct Open {};
    struct Save {};
    struct SaveAs {};
    struct Undo {};
    struct Redo {};
    struct Bold {};
    struct Italic {};
    struct Underline {};
    struct Strike {};
    struct Superscript {};
    struct Subscript {};
    struct FontGrow {};
    struct FontShrink {};
    struct FontMenu {  // the font box's rectangle, where the menu opens
        ui_core::Rect anchor;
    };
    struct Align {  // HAlign codes: 0 left, 1 centre, 2 right
        sheet_model::format::HAlign align = sheet_model::format::HAlign::Left;
    };
    struct PrintPreview {};
    struct Wrap {};
    struct CenterAcross {};
    struct MergeMenu {
        ui_core::Rect anchor;
    };
    struct EditNote {};
    struct DeleteNote {};
    struct SpellCheck {};
    struct Border {  // case BorderPreset
        BorderPreset preset = BorderPreset::All;
    };
    struct BorderMenu {
        ui_core::Rect anchor;
    };
    struct NumberFormat {
        sheet_model::format::NumberFormat format;
    };
    struct DecimalsUp {};
    struct DecimalsDown {};
    struct FormatCells {};
    struct StyleGallery {};
    struct ApplyStyle {
        std::string name;
    };
    struct Fill {  // absent: no fill
        std::optional<sheet_model::format::Rgb> color;
    };
    struct FontColor {  // absent: the automatic font colour
        std::optional<sheet_model::format::Rgb> color;
    };
    struct ColorPicker {  // the sheet index counts for the sheet-tab target only
        ColorTarget target = ColorTarget::Fill;
        size_t sheet = 0;
    };
    struct Gridlines {};
    struct Hide {};
    struct Unhide {};
    struct Freeze {};
    struct Unfreeze {};
    struct About {};
    struct Cut {};
    struct Copy {};
    struct Paste {};
    struct PasteSpecial {
        ui_core::Rect anchor;
    };
    struct FormatPainter {};
    struct FitWidths {};
    struct FitHeights {};
    struct Sort {
        bool ascending = true;
    };
    struct InsertTable {};
    struct RemoveTable {};
    struct TableRowInsert {};
    struct TableRowDelete {};
    struct TableColumnInsert {};
    struct TableColumnDelete {};
    struct TableTotals {};
    struct TableHeader {};
    struct ZoomIn {};
    struct ZoomOut {};
    struct ZoomReset {};
    struct ModuleEditor {};

    using Variant =
        std::variant<Tab, New, Open, Save, SaveAs, Undo, Redo, Bold, Italic, Underline, Strike,
                     Superscript, Subscript, FontGrow, FontShrink, FontMenu, Align, PrintPreview,
                     Wrap, CenterAcross, MergeMenu, EditNote, DeleteNote, SpellCheck, Border,
                     BorderMenu, NumberFormat, DecimalsUp, DecimalsDown, FormatCells, StyleGallery,
                     ApplyStyle, Fill, FontColor, ColorPicker, Gridlines, Hide, Unhide, Freeze,
                     Unfreeze, About, Cut, Copy, Paste, PasteSpecial, FormatPainter, FitWidths,
                     FitHeights, Sort, InsertTable, RemoveTable, TableRowInsert, TableRowDelete,
                     TableColumnInsert, TableColumnDelete, TableTotals, TableHeader, ZoomIn,
                     ZoomOut, ZoomReset, ModuleEditor>;
    static constexpr size_t kCases = std::variant_size_v<Variant>;

    Variant v;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> RibbonAction(T&& c)  // NOLINT: implicit
        : v(std::forward<T>(c)) {}

    // The case's number, 0 to 60.
    [[nodiscard]] size_t number() const { return v.index(); }
    template <class T>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    [[nodiscard]] const T* get_if() const {
        return std::get_if<T>(&v);
    }
};

static_assert(RibbonAction::kCases == 61);

}  // namespace app::ribbon
