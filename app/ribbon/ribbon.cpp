/*
 * Draws the ribbon from scratch each frame and turns clicks in it into at most one RibbonAction,
 * without changing the document or the ribbon's own state. show() draws the tab strip first, then
 * clips to the body, lays the current tab's groups out from the left through a Groups cursor and
 * calls that tab's function. Every control goes through the same steps: interact, draw from the
 * response, report a click. The tab functions share one optional command, and a later assignment
 * replaces an earlier one. The group tables give the widths both for drawing and for
 * content_width(), so the two agree as long as each tab function takes its groups from its own
 * table in order.
 */
#include "app/ribbon/ribbon.hpp"

#include "app/grid/cell.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <span>
#include <string>

namespace app::ribbon {
namespace {

using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::ScriptPos;
using ui_core::Color;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
using draw::Icon;
using A = RibbonAction;

// Palette places the ribbon draws with.
constexpr size_t kBody = 1;
constexpr size_t kStrip = 2;
constexpr size_t kLine = 3;
constexpr size_t kText = 4;
constexpr size_t kMuted = 5;
constexpr size_t kAccent = 7;
constexpr size_t kOnAccent = 8;

constexpr Color kCheckLabel = rgba(0xD2D8E2);  // a shade under the text, on the dark body
// Stands in the colour buttons' bar when the cell has no fill or uses the automatic font colour.
constexpr Color kNoColour = rgba(0x9AA3B5);
constexpr Color kBarOutline = rgba(0x000000, 0x55);

// Gaps around groups: the body's margin at both ends and between groups.
constexpr float kMargin = 10.0f;
// Also holds the separator: 6 px after a group, 1 px of line, and 7 px before the next group
// starts.
constexpr float kGap = 14.0f;

// Hover and press looks: white over the dark palette, black over the light.
Color overlay(const ui_core::Context& ctx, std::uint8_t alpha) {
    return rgba(ctx.theme.dark ? 0xFFFFFF : 0x000000, alpha);
}

// The three-step background of most controls: pressed, hovered, idle.
Color shade(const ui_core::Context& ctx, const ui_core::Response& r, std::uint8_t pressed,
            std::uint8_t hovered, std::uint8_t idle) {
    // The held test comes first, so a control that is both pressed and hovered gets the pressed
    // look.
    return overlay(ctx, r.held ? pressed : r.hovered ? hovered : idle);
}

// Only sets the tooltip and never clears it. While the left button is down nothing is set, so a
// press or a drag across the ribbon raises no new tip. An empty tip also leaves ctx.tooltip as it
// was.
void set_tooltip(ui_core::Context& ctx, const ui_core::Response& r, std::string_view tip) {
    if (r.hovered && !ctx.input.is_held(ui_core::input::kButtonLeft) && !tip.empty()) {
        ctx.tooltip = ui_core::Tooltip{std::string(tip), r.rect};
    }
}

// The shared widget rules with the ribbon's tooltip.
ui_core::Response control(ui_core::Context& ctx, std::string_view id, Rect rect,
                          std::string_view tip) {
    // This handles input only; the caller draws afterwards, so its background can already follow
    // this frame's hover and press.
    const ui_core::Response r = ctx.interact(ctx.widget_id(id), rect);
    set_tooltip(ctx, r, tip);
    return r;
}

// The defaults make plain centred text, so callers pass {} or name just what differs. Designated
// initializers must follow the declaration order, so moving a field breaks calls such as {.size =
// 14, .bold = bold}.
struct TextStyle {
    float size = 13.0f;
    std::uint8_t align = draw::kAlignCenter;
    bool bold = false;
    bool italic = false;
    Decoration deco{};
    bool ellipsize = false;
};

// The text is copied into the draw command, so the view needs to live only for this call. The zoom
// readout's temporary string and deco_chip's single letter depend on that.
void label(ui_core::Context& ctx, Rect rect, std::string_view text, Color color, TextStyle s) {
    draw::TextCmd cmd;
    cmd.text = std::string(text);
    cmd.rect = rect;
    cmd.color = color;
    cmd.size = s.size;
    cmd.bold = s.bold;
    cmd.italic = s.italic;
    cmd.underline = s.deco.underline;
    cmd.strikethrough = s.deco.strikethrough;
    cmd.script = s.deco.script;
    cmd.align = s.align;
    cmd.ellipsize = s.ellipsize;
    ctx.draw.push(std::move(cmd));
}

// Takes 6 px off each side and stops at zero instead of going negative: a 28 by 30 chip leaves 16
// by 18 for its icon, and a chip 10 wide leaves a width of 0.
Rect inset6(Rect r) {
    return {r.x + 6, r.y + 6, std::max(r.w - 12, 0.0f), std::max(r.h - 12, 0.0f)};
}

// A chip that is on keeps the accent colour whatever the pointer does; only chips that are off
// show hover and press.
Color chip_background(const ui_core::Context& ctx, const ui_core::Response& r, bool on) {
    return on ? ctx.theme.color(kAccent) : shade(ctx, r, 0x30, 0x18, 0x08);
}

// Has to get the same `on` as chip_background, since kOnAccent is the text colour that goes with
// the accent background.
Color chip_foreground(const ui_core::Context& ctx, bool on) {
    return ctx.theme.color(on ? kOnAccent : kText);
}

// ---- groups ----

struct Group {
    std::string_view caption;
    // From the group's left edge to its right edge, without kGap or kMargin, which Groups and
    // groups_width add. It must cover the offsets used in the tab function, or the controls run
    // over the separator.
    float width;
};

// home() picks these by index, so the order here is fixed by the code there. The widths follow
// from the control offsets: in Font the last chip starts at 278 and is 28 wide, which makes 306,
// plus 2 spare gives 308. Moving or widening a control means changing its width here too.
constexpr std::array kHomeGroups{
    Group{"File", 96},       Group{"Undo", 30},    Group{"Clipboard", 98}, Group{"Font", 308},
    Group{"Alignment", 154}, Group{"Borders", 48}, Group{"Number", 150},   Group{"Styles", 158},
};
constexpr std::array kInsertGroups{Group{"Tables", 46}};
constexpr std::array kDataGroups{Group{"Sort", 108}};
constexpr std::array kReviewGroups{Group{"Notes", 114}, Group{"Proofing", 88}};
// Same rule as for Home: in Zoom the last chip starts at 116 and is 44 wide, so 160 plus 2 spare
// gives 162.
constexpr std::array kViewGroups{Group{"Show", 64}, Group{"Rows & Columns", 216},
                                 Group{"Panes", 128}, Group{"Zoom", 162}};
constexpr std::array kDeveloperGroups{Group{"Code", 86}};

// The Table tab's name box grows with the name.
float name_box_width(std::string_view name) {
    // size() counts bytes, not letters, so a two-byte UTF-8 letter adds 15 px. Names of up to five
    // bytes get the minimum: five bytes would need 57.5 and get 64, while six bytes get 65.
    return std::max(7.5f * static_cast<float>(name.size()) + 20.0f, 64.0f);
}

// Built anew from the name by both table() and content_width(), so drawing and measuring use the
// same widths. Only the first group varies; it is 2 px wider than the name box drawn in it.
std::array<Group, 4> table_groups(std::string_view name) {
    return {Group{"Name", name_box_width(name) + 2}, Group{"Rows & Columns", 168},
            Group{"Rows", 84}, Group{"Remove", 42}};
}

// Lays out the groups of a tab from the left, drawing each one's caption
// and its separator; `next` hands out the group's x.
class Groups {
  public:
    // x is the first group's left edge with the scroll already taken off, so it may be negative.
    // caption_y is the top of the 12 px caption row.
    Groups(ui_core::Context& ctx, float x, float caption_y)
        : ctx_(ctx), x_(x), caption_y_(caption_y) {}

    // Call once for each group, in table order, before drawing its controls: every call moves the
    // cursor on. With no scroll Home's File group starts at 10, and the next one at 10 + 96 + 14 =
    // 120.
    float next(const Group& g) {
        const float gx = x_;
        label(ctx_, {gx, caption_y_, g.width, 12}, g.caption, ctx_.theme.color(kMuted),
              {.size = 10});
        // Runs from 52 px above the caption row to 4 px into it. The last group gets one as well,
        // which falls inside the 10 px end margin.
        ctx_.draw.rect({gx + g.width + 6, caption_y_ - 52, 1, 56}, ctx_.theme.color(kLine));
        x_ = gx + g.width + kGap;
        end_ = gx + g.width;
        return gx;
    }
    [[nodiscard]] float end() const { return end_; }

  private:
    ui_core::Context& ctx_;
    float x_;
    float caption_y_;
    float end_ = 0;
};

float groups_width(std::span<const Group> groups) {
    // Without this check size() - 1 would wrap round to a huge unsigned number for an empty span.
    if (groups.empty()) return 2 * kMargin;
    const float sum = std::accumulate(groups.begin(), groups.end(), 0.0f,
                                      [](float s, const Group& g) { return s + g.width; });
    // One gap fewer than there are groups. For View that is 20 of margins + 570 of groups + 3 gaps
    // of 14, so 632.
    return 2 * kMargin + sum + kGap * static_cast<float>(groups.size() - 1);
}

// ---- the tabs' bodies ----

// Rows of the Home tab and of the other tabs.
struct Rows {
    // Home's rows are 30 high and start 34 apart, so a control of height 64 that starts at `top`
    // ends level with the bottom row.
    float top, bottom;  // Home's two rows; the tall controls start at `top`
    float chip;         // other tabs' chips and check boxes
    float icon;         // other tabs' icon chips
};

// A style chip: a chip whose name, wider than the chip, ends in an ellipsis
// clear of its edges instead of running over the next chip; the tooltip
// shows the whole name.
bool style_chip(ui_core::Context& ctx, std::string_view id, std::string_view name, Rect rect,
                bool on) {
    const ui_core::Response r = control(ctx, id, rect, name);
    ctx.draw.rect(rect, chip_background(ctx, r, on));
    const Rect inner{rect.x + 2, rect.y, std::max(rect.w - 4, 0.0f), rect.h};
    label(ctx, inner, name, chip_foreground(ctx, on), {.size = 14, .ellipsize = true});
    return r.clicked;
}

// Returns a reference into f, or to the static string, which is why that one must outlive the
// call. A cell without a style counts as "Normal", so the Normal chip lights up for it too.
const std::string& shown_style(const CellFormat& f) {
    static const std::string normal = "Normal";
    return f.style ? *f.style : normal;
}

// The view points into f's font name, so it must not be kept longer than the format.
std::string_view font_label(const CellFormat& f) {
    return f.font ? std::string_view(*f.font) : std::string_view("Default");
}

// This and the next two tests light a number chip only for exactly the format that the chip
// applies. Currency with three decimals, for example, leaves the $ chip unlit.
bool currency2(const NumberFormat& n) {
    const auto* c = n.get_if<NumberFormat::Currency>();
    return c && c->decimals == 2;
}
bool percent0(const NumberFormat& n) {
    const auto* p = n.get_if<NumberFormat::Percent>();
    return p && p->decimals == 0;
}
bool comma2(const NumberFormat& n) {
    const auto* c = n.get_if<NumberFormat::Number>();
    return c && c->thousands && c->decimals == 2;
}

void home(ui_core::Context& ctx, const Params& p, const Rows& r, Groups& groups,
          std::optional<RibbonAction>& out) {
    const CellFormat& f = p.format;
    // icon_button draws and handles the click itself but is not given the tip, so the tooltip is
    // added from its response.
    const auto icon_btn = [&](std::string_view id, Icon icon, float x, float y,
                              std::string_view tip) {
        const ui_core::Response resp = ctx.icon_button(id, {x, y, 30, 30}, icon);
        set_tooltip(ctx, resp, tip);
        return resp.clicked;
    };

    float g = groups.next(kHomeGroups[0]);  // File
    if (icon_btn("rbNew", Icon::New, g, r.top, "New (Ctrl+N)")) out = A::New{};
    if (icon_btn("rbOpen", Icon::Open, g + 32, r.top, "Open (Ctrl+O)")) out = A::Open{};
    if (icon_btn("rbSave", Icon::Save, g + 64, r.top, "Save (Ctrl+S)")) out = A::Save{};
    if (icon_btn("rbSaveAs", Icon::SaveAs, g, r.bottom, "Save As (Ctrl+Shift+S)")) {
        out = A::SaveAs{};
    }
    if (icon_btn("rbPrint", Icon::Print, g + 32, r.bottom, "Print preview (Ctrl+P)")) {
        out = A::PrintPreview{};
    }

    g = groups.next(kHomeGroups[1]);  // Undo
    if (icon_btn("rbUndo", Icon::Undo, g, r.top, "Undo (Ctrl+Z)")) out = A::Undo{};
    if (icon_btn("rbRedo", Icon::Redo, g, r.bottom, "Redo (Ctrl+Shift+Z)")) out = A::Redo{};

    g = groups.next(kHomeGroups[2]);  // Clipboard
    if (icon_btn("rbCut", Icon::Cut, g, r.top, "Cut (Ctrl+X)")) out = A::Cut{};
    if (icon_btn("rbCopy", Icon::Copy, g + 32, r.top, "Copy (Ctrl+C)")) out = A::Copy{};
    if (icon_btn("rbPaste", Icon::Paste, g, r.bottom, "Paste (Ctrl+V)")) out = A::Paste{};
    // One rectangle serves both as the chip's place and as the anchor of the menu it opens, so the
    // menu follows the chip when the ribbon is scrolled.
    const Rect special{g + 32, r.bottom, 22, 30};
    if (chip(ctx, "rbPasteSpecial", "\u25BE", special, false, false, false,
             "Paste Special\u2026")) {
        out = A::PasteSpecial{special};
    }
    // Spans both rows. It stays lit while p.painter_armed is set, so the lit state comes from the
    // caller and not from the click here.
    if (icon_chip(ctx, "rbPainter", Icon::FormatPainter, {g + 64, r.top, 34, 64}, p.painter_armed,
                  "Format Painter: copy this cell's format, then click a target")) {
        out = A::FormatPainter{};
    }

    g = groups.next(kHomeGroups[3]);  // Font
    const Rect family{g, r.top, 168, 30};
    if (combo(ctx, "rbFontFamily", font_label(f), family, "Font family")) {
        out = A::FontMenu{family};
    }
    const float b = r.bottom;
    if (chip(ctx, "rbBold", "B", {g, b, 28, 30}, f.bold, true, false, "Bold")) out = A::Bold{};
    if (chip(ctx, "rbItalic", "I", {g + 30, b, 28, 30}, f.italic, false, true, "Italic")) {
        out = A::Italic{};
    }
    if (deco_chip(ctx, "rbUnderline", 'U', {g + 60, b, 28, 30}, f.underline, {.underline = true},
                  "Underline")) {
        out = A::Underline{};
    }
    if (deco_chip(ctx, "rbStrike", 'S', {g + 90, b, 28, 30}, f.strike, {.strikethrough = true},
                  "Strikethrough")) {
        out = A::Strike{};
    }
    if (chip(ctx, "rbFontUp", "A+", {g + 120, b, 30, 30}, false, false, false,
             "Increase font size")) {
        out = A::FontGrow{};
    }
    if (chip(ctx, "rbFontDown", "A\u2212", {g + 152, b, 30, 30}, false, false, false,
             "Decrease font size")) {
        out = A::FontShrink{};
    }
    // The bar under the glyph shows the active format's colour. A click only asks for the picker;
    // the chosen colour comes back later as a command of its own.
    if (color_button(ctx, "rbFill", "\u25A0", false, {g + 186, b, 30, 30}, f.fill, "Fill color")) {
        out = A::ColorPicker{ColorTarget::Fill, 0};
    }
    if (color_button(ctx, "rbText", "A", true, {g + 218, b, 30, 30}, f.font_color, "Text color")) {
        out = A::ColorPicker{ColorTarget::Text, 0};
    }
    // Superscript and subscript read the same field, so at most one of the two chips is lit.
    if (chip(ctx, "rbSuper", "x\u00B2", {g + 248, b, 28, 30}, f.script == ScriptPos::Superscript,
             false, false, "Superscript")) {
        out = A::Superscript{};
    }
    if (chip(ctx, "rbSub", "x\u2082", {g + 278, b, 28, 30}, f.script == ScriptPos::Subscript, false,
             false, "Subscript")) {
        out = A::Subscript{};
    }

    g = groups.next(kHomeGroups[4]);  // Alignment
    struct AlignButton {
        std::string_view id;
        Icon icon;
        HAlign align;
        std::string_view tip;
    };
    // The three chips are 28 wide and start 30 apart, so they end at g + 88, just before the Merge
    // button at g + 92.
    constexpr std::array aligns{
        AlignButton{"rbAL", Icon::AlignLeft, HAlign::Left, "Align left"},
        AlignButton{"rbAC", Icon::AlignCenter, HAlign::Center, "Align center"},
        AlignButton{"rbAR", Icon::AlignRight, HAlign::Right, "Align right"},
    };
    for (size_t i = 0; i < aligns.size(); ++i) {
        const AlignButton& a = aligns[i];
        if (icon_chip(ctx, a.id, a.icon, {g + 30.0f * static_cast<float>(i), r.top, 28, 30},
                      f.h_align == a.align, a.tip)) {
            out = A::Align{a.align};
        }
    }
    if (icon_chip(ctx, "rbWrap", Icon::WrapText, {g, b, 28, 30}, f.wrap, "Wrap text")) {
        out = A::Wrap{};
    }
    // Centre across selection is an alignment value of its own: while it is set this chip is lit
    // and the three above are not.
    if (icon_chip(ctx, "rbCtrAcross", Icon::CenterAcross, {g + 30, b, 28, 30},
                  f.h_align == HAlign::CenterContinuous, "Center across selection (no merge)")) {
        out = A::CenterAcross{};
    }
    // Drawn by hand because it holds a text and an arrow, which none of the shared chips do. The
    // whole 62 by 64 area is one control, so a click on either part opens the menu, anchored to
    // that area.
    const Rect merge{g + 92, r.top, 62, 64};
    const ui_core::Response m = control(ctx, "rbMerge", merge, "Merge cells");
    ctx.draw.rect(merge, shade(ctx, m, 0x30, 0x18, 0x08));
    label(ctx, {merge.x + 6, merge.y, 44, 64}, "Merge", ctx.theme.color(kText),
          {.size = 12, .align = draw::kAlignLeft});
    ctx.draw.icon({merge.x + 48, merge.y + 26, 12, 12}, ctx.theme.color(kText), Icon::ChevronDown);
    if (m.clicked) out = A::MergeMenu{merge};

    g = groups.next(kHomeGroups[5]);  // Borders
    const Rect borders{g, r.top, 46, 64};
    const ui_core::Response bd = control(ctx, "rbBorders", borders, "Borders");
    ctx.draw.rect(borders, shade(ctx, bd, 0x30, 0x18, 0x08));
    ctx.draw.icon({g + 6, r.top + 21, 22, 22}, ctx.theme.color(kText), Icon::BorderAll);
    ctx.draw.icon({g + 30, r.top + 26, 12, 12}, ctx.theme.color(kText), Icon::ChevronDown);
    if (bd.clicked) out = A::BorderMenu{borders};

    g = groups.next(kHomeGroups[6]);  // Number
    const NumberFormat& n = f.number_format;
    if (chip(ctx, "rbNGen", "Gen", {g, r.top, 56, 30}, n.is_general(), false, false,
             "General format")) {
        out = A::NumberFormat{NumberFormat::General{}};
    }
    // Passes false for `on`, since it opens a dialog and has no state to show. A date or custom
    // format therefore lights no chip in this group.
    if (chip(ctx, "rbNFmt", "Format\u2026", {g + 60, r.top, 62, 30}, false, false, false,
             "Format Cells: dates, custom codes, more")) {
        out = A::FormatCells{};
    }
    if (chip(ctx, "rbNCur", "$", {g, b, 26, 30}, currency2(n), false, false, "Currency format")) {
        out = A::NumberFormat{NumberFormat::Currency{2}};
    }
    if (chip(ctx, "rbNPct", "%", {g + 30, b, 26, 30}, percent0(n), false, false,
             "Percent format")) {
        out = A::NumberFormat{NumberFormat::Percent{0}};
    }
    if (chip(ctx, "rbNNum", ",", {g + 60, b, 26, 30}, comma2(n), false, false,
             "Comma style (thousands separator)")) {
        out = A::NumberFormat{NumberFormat::Number{true, 2}};
    }
    if (icon_chip(ctx, "rbNDecInc", Icon::DecimalIncrease, {g + 90, b, 28, 30}, false,
                  "Increase decimal places")) {
        out = A::DecimalsUp{};
    }
    if (icon_chip(ctx, "rbNDecDec", Icon::DecimalDecrease, {g + 120, b, 28, 30}, false,
                  "Decrease decimal places")) {
        out = A::DecimalsDown{};
    }

    g = groups.next(kHomeGroups[7]);  // Styles
    const std::string& style = shown_style(f);
    // Shows any style name, also one that has no chip below; in that case none of the four chips
    // is lit.
    if (combo(ctx, "rbCellStyle", style, {g, r.top, 158, 30}, "Cell Styles")) {
        out = A::StyleGallery{};
    }
    struct StyleChip {
        std::string_view id;
        std::string_view name;
    };
    // Each name is the label, the value compared with the cell's style and the name sent in
    // ApplyStyle. Rewording a label therefore changes which style is applied.
    constexpr std::array styles{StyleChip{"rbStNormal", "Normal"}, StyleChip{"rbStGood", "Good"},
                                StyleChip{"rbStBad", "Bad"}, StyleChip{"rbStNeutral", "Neutral"}};
    for (size_t i = 0; i < styles.size(); ++i) {
        const StyleChip& s = styles[i];
        // Four chips of 38, started 40 apart, end at 3 * 40 + 38 = 158, level with the combo above
        // and with the group's width.
        if (style_chip(ctx, s.id, s.name, {g + 40.0f * static_cast<float>(i), b, 38, 30},
                       style == s.name)) {
            out = A::ApplyStyle{std::string(s.name)};
        }
    }
}

// A chip of the non-Home tabs: a label, an x and a width, its command.
struct Chip {
    std::string_view id;
    std::string_view label;
    // Counted from the group's left edge; flat_chip adds the group's x.
    float x;
    float w;
    std::string_view tip;
};

// For plain commands: it passes false for `on`, so such a chip shows hover and press but never a
// lasting state.
bool flat_chip(ui_core::Context& ctx, float g, const Rows& r, const Chip& c) {
    return chip(ctx, c.id, c.label, {g + c.x, r.chip, c.w, 30}, false, false, false, c.tip);
}

void insert(ui_core::Context& ctx, const Params& p, const Rows& r, Groups& groups,
            std::optional<RibbonAction>& out) {
    const float g = groups.next(kInsertGroups[0]);
    const Rect button{g, r.icon, 44, 38};
    if (p.table) {
        // Already inside a table: shown disabled, reacting to nothing.
        ctx.draw.rect(button, overlay(ctx, 0x04));
        // The same place that icon_chip would give the icon: the 44 by 38 button less 6 px on each
        // side. The icon therefore does not jump when the active cell enters or leaves a table.
        ctx.draw.icon({g + 6, r.icon + 6, 32, 26}, ctx.theme.color(kMuted), Icon::TableInsert);
        return;
    }
    if (icon_chip(ctx, "rbTblIns", Icon::TableInsert, button, false,
                  "Insert a table over the selection (or the data block around the active "
                  "cell)")) {
        out = A::InsertTable{};
    }
}

void data(ui_core::Context& ctx, const Rows& r, Groups& groups, std::optional<RibbonAction>& out) {
    const float g = groups.next(kDataGroups[0]);
    if (flat_chip(
            ctx, g, r,
            {"rbSortAZ", "A\u2192Z", 0, 52, "Sort rows ascending by the active cell's column"})) {
        out = A::Sort{true};
    }
    if (flat_chip(
            ctx, g, r,
            {"rbSortZA", "Z\u2192A", 54, 52, "Sort rows descending by the active cell's column"})) {
        out = A::Sort{false};
    }
}

void review(ui_core::Context& ctx, const Params& p, const Rows& r, Groups& groups,
            std::optional<RibbonAction>& out) {
    float g = groups.next(kReviewGroups[0]);
    if (flat_chip(ctx, g, r,
                  {"rbNoteEdit", "Note", 0, 52, "Add or edit a note on the active cell"})) {
        out = A::EditNote{};
    }
    if (flat_chip(ctx, g, r, {"rbNoteDel", "Delete", 54, 58, "Delete the active cell's note"})) {
        out = A::DeleteNote{};
    }
    g = groups.next(kReviewGroups[1]);
    // The command carries no new value. The tick shows p.spell_check, so it changes only once the
    // caller passes the switched setting in.
    if (checkbox(ctx, "rbSpell", "Spelling", {g, r.chip, 86, 30}, p.spell_check,
                 "Underline misspelled words")) {
        out = A::SpellCheck{};
    }
}

void view(ui_core::Context& ctx, const Params& p, const Rows& r, Groups& groups,
          std::optional<RibbonAction>& out) {
    float g = groups.next(kViewGroups[0]);
    if (checkbox(ctx, "rbGridlines", "Grid", {g, r.chip, 62, 30}, p.gridlines, "Show gridlines")) {
        out = A::Gridlines{};
    }
    g = groups.next(kViewGroups[1]);
    if (flat_chip(ctx, g, r, {"rbHide", "Hide", 0, 46, "Hide the selected rows or columns"})) {
        out = A::Hide{};
    }
    if (flat_chip(ctx, g, r,
                  {"rbUnhide", "Unhide", 48, 58, "Unhide rows or columns inside the selection"})) {
        out = A::Unhide{};
    }
    if (flat_chip(
            ctx, g, r,
            {"rbFitW", "Fit W", 108, 52, "AutoFit column width to the selection's contents"})) {
        out = A::FitWidths{};
    }
    if (flat_chip(ctx, g, r,
                  {"rbFitH", "Fit H", 162, 52, "AutoFit row height to the selection's contents"})) {
        out = A::FitHeights{};
    }
    g = groups.next(kViewGroups[2]);
    if (flat_chip(
            ctx, g, r,
            {"rbFreeze", "Freeze", 0, 58, "Freeze rows above and columns left of the selection"})) {
        out = A::Freeze{};
    }
    if (flat_chip(ctx, g, r, {"rbUnfreeze", "Unfreeze", 60, 66, "Unfreeze all panes"})) {
        out = A::Unfreeze{};
    }
    g = groups.next(kViewGroups[3]);
    if (flat_chip(ctx, g, r, {"rbZoomOut", "\u2212", 0, 28, "Zoom out (Ctrl+-)"})) {
        out = A::ZoomOut{};
    }
    // Only a readout: it takes no input and has no id. It fills 30 to 82, between the minus chip
    // that ends at 28 and the plus chip that starts at 84.
    const Rect shown{g + 30, r.chip, 52, 30};
    ctx.draw.rect(shown, overlay(ctx, 0x08));
    ctx.draw.border(shown, ctx.theme.color(kLine), 1);
    label(ctx, shown, std::to_string(p.zoom_percent) + "%", ctx.theme.color(kText), {});
    if (flat_chip(ctx, g, r, {"rbZoomIn", "+", 84, 28, "Zoom in (Ctrl+=)"})) out = A::ZoomIn{};
    if (flat_chip(ctx, g, r, {"rbZoom100", "100%", 116, 44, "Reset zoom (Ctrl+0)"})) {
        out = A::ZoomReset{};
    }
}

void developer(ui_core::Context& ctx, const Rows& r, Groups& groups,
               std::optional<RibbonAction>& out) {
    const float g = groups.next(kDeveloperGroups[0]);
    if (flat_chip(ctx, g, r, {"rbDevCode", "Modules", 0, 84, "Edit Python modules"})) {
        out = A::ModuleEditor{};
    }
}

void table(ui_core::Context& ctx, const TableInfo& t, const Rows& r, Groups& groups,
           std::optional<RibbonAction>& out) {
    const auto gs = table_groups(t.name);
    float g = groups.next(gs[0]);
    // Shows the name without taking input. It must use the same width function as table_groups, or
    // the box and its group drift apart for long names.
    const Rect box{g, r.chip, name_box_width(t.name), 30};
    ctx.draw.rect(box, overlay(ctx, 0x08));
    ctx.draw.border(box, ctx.theme.color(kLine), 1);
    label(ctx, box, t.name, ctx.theme.color(kText), {});

    struct IconButton {
        std::string_view id;
        Icon icon;
        float x;
        std::string_view tip;
    };
    // Returns the index of the clicked button, or nothing. An empty `on` means that no button is
    // lit; otherwise it needs an entry for every button, as it is read by the same index.
    const auto icons = [&](float gx, std::span<const IconButton> buttons,
                           std::span<const bool> on) {
        for (size_t i = 0; i < buttons.size(); ++i) {
            const IconButton& b = buttons[i];
            if (icon_chip(ctx, b.id, b.icon, {gx + b.x, r.icon, 40, 38}, !on.empty() && on[i],
                          b.tip)) {
                return std::optional<size_t>(i);
            }
        }
        return std::optional<size_t>();
    };
    // Of several clicks in one frame the last wins; each button is its own
    // control, so at most one completes a click here anyway.
    constexpr std::array rows_cols{
        IconButton{"rbTblRowAdd", Icon::TableRowInsert, 0,
                   "Insert a table row above the active cell (from the header: append at the "
                   "end)"},
        IconButton{"rbTblRowDel", Icon::TableRowDelete, 42, "Delete the active cell's table row"},
        IconButton{"rbTblColAdd", Icon::TableColumnInsert, 84,
                   "Insert a table column left of the active cell"},
        IconButton{"rbTblColDel", Icon::TableColumnDelete, 126,
                   "Delete the active cell's table column"},
    };
    g = groups.next(gs[1]);
    if (const auto hit = icons(g, rows_cols, {})) {
        // The numbers are positions in rows_cols, so reordering that array means reordering these
        // cases; the default stands for index 3, the column delete.
        switch (*hit) {
            case 0:
                out = A::TableRowInsert{};
                break;
            case 1:
                out = A::TableRowDelete{};
                break;
            case 2:
                out = A::TableColumnInsert{};
                break;
            default:
                out = A::TableColumnDelete{};
                break;
        }
    }
    constexpr std::array rows{
        IconButton{"rbTblHeader", Icon::TableHeader, 0,
                   "Toggle the header row (the labels the filter dropdowns hang off)"},
        IconButton{"rbTblTotal", Icon::TableTotals, 42,
                   "Toggle the totals row (Total label + SUM over numeric columns)"},
    };
    // Must keep the order of `rows`, header first and totals second, because both are read by the
    // same index.
    const std::array on{t.header_row, t.totals_row};
    g = groups.next(gs[2]);
    if (const auto hit = icons(g, rows, on)) {
        if (*hit == 0)
            out = A::TableHeader{};
        else
            out = A::TableTotals{};
    }
    g = groups.next(gs[3]);
    if (icon_chip(ctx, "rbTblRm", Icon::TableRemove, {g, r.icon, 40, 38}, false,
                  "Remove the table (cells and data are kept)")) {
        out = A::RemoveTable{};
    }
}

struct TabLabel {
    std::string_view label;
    RibbonTab tab;
    std::string_view id;
};
// In strip order. Table has to stay last: tab_strip stops at it when there is no table, so a tab
// placed after it would vanish as well.
constexpr std::array kTabs{
    TabLabel{"Home", RibbonTab::Home, "rbTabHome"},
    TabLabel{"Insert", RibbonTab::Insert, "rbTabInsert"},
    TabLabel{"Data", RibbonTab::Data, "rbTabData"},
    TabLabel{"Review", RibbonTab::Review, "rbTabReview"},
    TabLabel{"View", RibbonTab::View, "rbTabView"},
    TabLabel{"Developer", RibbonTab::Developer, "rbTabDev"},
    TabLabel{"Table", RibbonTab::Table, "rbTabTable"},
};

void tab_strip(ui_core::Context& ctx, const Params& p, std::optional<RibbonAction>& out) {
    const float t = p.tabs_height;
    const auto& theme = ctx.theme;
    ctx.draw.rect({0, 0, p.width, t}, theme.color(kStrip));
    float x = 12;
    for (const TabLabel& tab : kTabs) {
        if (tab.tab == RibbonTab::Table && !p.table) break;
        // An estimate from the label's length instead of a text measurement: "Home" gets 4 * 7 +
        // 26 = 54, so the next tab starts at 12 + 54 + 2 = 68.
        const float w = 7.0f * static_cast<float>(tab.label.size()) + 26.0f;
        const Rect rect{x, 0, w, t};
        // Uses interact directly and not control(), since the tabs have no tooltip.
        const ui_core::Response r = ctx.interact(ctx.widget_id(tab.id), rect);
        const bool current = tab.tab == p.tab;
        if (!current && r.hovered) ctx.draw.rect(rect, overlay(ctx, 0x0E));
        // The Table tab, present only with a table, stands out in the accent colour until it is
        // the current one.
        const size_t colour = current ? kText : tab.tab == RibbonTab::Table ? kAccent : kMuted;
        label(ctx, rect, tab.label, theme.color(colour), {});
        if (current) ctx.draw.rect({x, t - 2, w, 2}, theme.color(kAccent));
        // Sent for the current tab too, so the receiver must cope with a tab that is already
        // shown.
        if (r.clicked) out = A::Tab{tab.tab};
        x += w + 2;
    }
    // A square as high as the strip, 10 px from the right edge. It is placed from the window's
    // width and not from x, so the tabs do not push it along.
    const Rect about{p.width - 10 - t, 0, t, t};
    const ui_core::Response r = control(ctx, "rbAbout", about, "About Ledgra");
    if (r.hovered) ctx.draw.rect(about, overlay(ctx, 0x0E));
    label(ctx, about, "?", theme.color(r.hovered ? kText : kMuted), {.size = 14});
    if (r.clicked) out = A::About{};
}

}  // namespace

// Needs no context and draws nothing, so the width can be asked for without showing the tab. The
// scroll position plays no part in it.
float content_width(RibbonTab tab, const std::optional<TableInfo>& table) {
    switch (tab) {
        case RibbonTab::Home:
            return groups_width(kHomeGroups);
        case RibbonTab::Insert:
            return groups_width(kInsertGroups);
        case RibbonTab::Data:
            return groups_width(kDataGroups);
        case RibbonTab::Review:
            return groups_width(kReviewGroups);
        case RibbonTab::View:
            return groups_width(kViewGroups);
        case RibbonTab::Developer:
            return groups_width(kDeveloperGroups);
        case RibbonTab::Table:
            // The temporary array lives until the whole expression ends, so the span that
            // groups_width takes stays valid. Without a table only the two margins are left, 20
            // px.
            return table ? groups_width(table_groups(table->name)) : groups_width({});
    }
    // Every tab returns above; this covers a value outside the enumeration.
    return groups_width({});
}

// The body drawn is that of p.tab even when another tab is clicked in this frame. The click is
// only reported, and the new body appears once the caller passes that tab in.
Shown show(ui_core::Context& ctx, const Params& p) {
    std::optional<RibbonAction> out;
    tab_strip(ctx, p, out);

    const float t = p.tabs_height;
    const Rect body{0, t, p.width, p.body_height};
    ctx.draw.rect(body, ctx.theme.color(kBody));
    // Scrolled groups can reach past the body's edges, so their drawing is cut off there. The clip
    // must be popped below, or whatever is drawn next would be cut off too.
    ctx.draw.push_clip(body);
    const bool is_home = p.tab == RibbonTab::Home;
    // In the order of the Rows fields. Chips of height 30 at t + 24 and icon chips of height 38 at
    // t + 20 share the centre line t + 39.
    const Rows rows{t + 8, t + 42, t + 24, t + 20};
    // Scrolling is nothing but a shift of the starting x; the controls follow because they are
    // placed from the group's x. The captions, 12 px high, end 1 px above the body's bottom on
    // Home and 3 px on the other tabs.
    Groups groups(ctx, kMargin - p.scroll, t + p.body_height - (is_home ? 13.0f : 15.0f));
    switch (p.tab) {
        case RibbonTab::Home:
            home(ctx, p, rows, groups, out);
            break;
        case RibbonTab::Insert:
            insert(ctx, p, rows, groups, out);
            break;
        case RibbonTab::Data:
            data(ctx, rows, groups, out);
            break;
        case RibbonTab::Review:
            review(ctx, p, rows, groups, out);
            break;
        case RibbonTab::View:
            view(ctx, p, rows, groups, out);
            break;
        case RibbonTab::Developer:
            developer(ctx, rows, groups, out);
            break;
        case RibbonTab::Table:
            // The caller may still have the Table tab selected after the active cell has left the
            // table; the body then stays empty.
            if (p.table) table(ctx, *p.table, rows, groups, out);
            break;
    }
    ctx.draw.pop_clip();
    // The width belongs to the tab drawn in this frame, not to one that was just clicked.
    return {std::move(out), content_width(p.tab, p.table)};
}

bool chip(ui_core::Context& ctx, std::string_view id, std::string_view text, Rect rect, bool on,
          bool bold, bool italic, std::string_view tooltip) {
    const ui_core::Response r = control(ctx, id, rect, tooltip);
    ctx.draw.rect(rect, chip_background(ctx, r, on));
    label(ctx, rect, text, chip_foreground(ctx, on), {.size = 14, .bold = bold, .italic = italic});
    return r.clicked;
}

bool icon_chip(ui_core::Context& ctx, std::string_view id, Icon icon, Rect rect, bool on,
               std::string_view tooltip) {
    const ui_core::Response r = control(ctx, id, rect, tooltip);
    ctx.draw.rect(rect, chip_background(ctx, r, on));
    ctx.draw.icon(inset6(rect), chip_foreground(ctx, on), icon);
    return r.clicked;
}

bool deco_chip(ui_core::Context& ctx, std::string_view id, char letter, Rect rect, bool on,
               Decoration decoration, std::string_view tooltip) {
    const ui_core::Response r = control(ctx, id, rect, tooltip);
    ctx.draw.rect(rect, chip_background(ctx, r, on));
    // The view points at the parameter, which is gone after the return; label copies the letter
    // before that.
    label(ctx, rect, std::string_view(&letter, 1), chip_foreground(ctx, on),
          {.size = 14, .deco = decoration});
    return r.clicked;
}

bool combo(ui_core::Context& ctx, std::string_view id, std::string_view text, Rect rect,
           std::string_view tooltip) {
    const ui_core::Response r = control(ctx, id, rect, tooltip);
    ctx.draw.rect(rect, shade(ctx, r, 0x28, 0x18, 0x0C));
    ctx.draw.border(rect, ctx.theme.color(kLine), 1);
    // Keeps 8 px free on the left and 18 on the right for the arrow, so the 168 px font box leaves
    // 142 for the text. A longer text is cut off by the clip, without an ellipsis.
    const Rect inner{rect.x + 8, rect.y, rect.w - 26, rect.h};
    ctx.draw.push_clip(inner);
    label(ctx, inner, text, ctx.theme.color(kText), {.align = draw::kAlignLeft});
    ctx.draw.pop_clip();
    // Drawn after the clip is popped, because it lies outside the text's area.
    label(ctx, {rect.x + rect.w - 18, rect.y, 14, rect.h}, "\u25BE", ctx.theme.color(kMuted),
          {.size = 11});
    return r.clicked;
}

bool checkbox(ui_core::Context& ctx, std::string_view id, std::string_view text, Rect rect,
              bool checked, std::string_view tooltip) {
    // The whole rectangle is the control, so a click on the text counts like one on the box.
    const ui_core::Response r = control(ctx, id, rect, tooltip);
    // Centred vertically: in a row of height 30 the 16 px box starts 7 px down.
    const Rect box{rect.x + 2, rect.y + (rect.h - 16) / 2, 16, 16};
    if (checked) {
        ctx.draw.rect(box, ctx.theme.color(kAccent));
        ctx.draw.border(box, ctx.theme.color(kAccent), 1);
        label(ctx, box, "\u2713", rgba(0xFFFFFF), {});
    } else {
        ctx.draw.rect(box, overlay(ctx, r.hovered ? 0x14 : 0x08));
        ctx.draw.border(box, ctx.theme.color(kMuted), 1);
    }
    // In the dark theme the idle label is a shade dimmer and reaches the full text colour on
    // hover; in the light theme both are the same colour.
    const Color idle = ctx.theme.dark ? kCheckLabel : ctx.theme.color(kText);
    label(ctx, {rect.x + 24, rect.y, rect.w - 24, rect.h}, text,
          r.hovered ? ctx.theme.color(kText) : idle, {.align = draw::kAlignLeft});
    return r.clicked;
}

bool color_button(ui_core::Context& ctx, std::string_view id, std::string_view text, bool bold,
                  Rect rect, std::optional<sheet_model::format::Rgb> color,
                  std::string_view tooltip) {
    const ui_core::Response r = control(ctx, id, rect, tooltip);
    ctx.draw.rect(rect, shade(ctx, r, 0x30, 0x18, 0x08));
    // Shortened to leave room for the bar: in a 30 px button the text takes 1 to 22 and the bar 22
    // to 27, so they meet without overlapping.
    label(ctx, {rect.x, rect.y + 1, rect.w, rect.h - 9}, text, ctx.theme.color(kText),
          {.size = 15, .bold = bold});
    const Rect bar{rect.x + 4, rect.y + rect.h - 8, rect.w - 8, 5};
    ctx.draw.rect(bar, color ? grid::rgb_color(*color) : kNoColour);
    ctx.draw.border(bar, kBarOutline, 1);
    return r.clicked;
}

}  // namespace app::ribbon
