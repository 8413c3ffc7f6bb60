#include "app/print_preview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/test_driver.hpp"
#include "app/test_platform.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/png.hpp"

namespace app::print_preview {
namespace {

namespace fs = std::filesystem;
namespace draw = ui_core::draw;
namespace input = ui_core::input;
using sheet_model::Sheet;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::Rgb;
using sheet_model::value::CellValue;
using ui_core::Rect;
using ui_core::rgba;

constexpr float kW = 1100.0f;
constexpr float kH = 720.0f;

// The preview alone in a context, frame by frame, as the frame function
// would run it while the state is present.
struct Preview {
    ui_core::Context ctx;
    PrintPreviewState state;
    Sheet sheet{"Sheet1"};
    input::Vec2 pointer{};
    std::vector<draw::DrawCmd> cmds;  // the last frame's
    float w = kW;
    float h = kH;

    Result frame(input::Input in = {}) {
        in.pointer = pointer;
        ctx.begin_frame(std::move(in), w, h);
        const Result r = show(ctx, state, sheet);
        EXPECT_FALSE(ctx.modal_active);
        cmds = ctx.end_frame().cmds;
        return r;
    }
    // A left press and its release at the point, two frames; the release's result.
    Result click(float x, float y) {
        pointer = {x, y};
        input::Input press;
        press.pressed = {input::kButtonLeft};
        press.held = {input::kButtonLeft};  // as the window reports a press
        frame(std::move(press));
        input::Input release;
        release.held = {input::kButtonLeft};
        release.released = {input::kButtonLeft};
        return frame(std::move(release));
    }
    Result key(uint8_t k) {
        input::Input in;
        in.keys = {k};
        return frame(std::move(in));
    }

    [[nodiscard]] std::vector<draw::TextCmd> texts() const {
        std::vector<draw::TextCmd> out;
        for (const auto& c : cmds) {
            if (const auto* t = std::get_if<draw::TextCmd>(&c)) out.push_back(*t);
        }
        return out;
    }
    [[nodiscard]] const draw::TextCmd* text(std::string_view s) const {
        for (const auto& c : cmds) {
            const auto* t = std::get_if<draw::TextCmd>(&c);
            if (t && t->text == s) return t;
        }
        return nullptr;
    }
    // The fill drawn last under the label's button.
    [[nodiscard]] std::optional<ui_core::Color> fill_under(std::string_view label) const {
        std::optional<ui_core::Color> fill;
        for (const auto& c : cmds) {
            if (const auto* r = std::get_if<draw::RectCmd>(&c)) fill = r->color;
            const auto* t = std::get_if<draw::TextCmd>(&c);
            if (t && t->text == label) return fill;
        }
        return std::nullopt;
    }
    // The page's cells: the commands drawn after the paper's outline, inside
    // the clip to the paper that follows it and ends the frame.
    [[nodiscard]] std::vector<draw::DrawCmd> cell_cmds() const {
        for (size_t i = 0; i < cmds.size(); ++i) {
            const auto* outline = std::get_if<draw::BorderCmd>(&cmds[i]);
            if (!outline) continue;
            const auto* clip =
                i + 1 < cmds.size() ? std::get_if<draw::PushClipCmd>(&cmds[i + 1]) : nullptr;
            if (!clip || clip->rect != outline->rect ||
                !std::holds_alternative<draw::PopClipCmd>(cmds.back())) {
                ADD_FAILURE() << "the page is not drawn inside a clip to the paper";
                return {};
            }
            return {cmds.begin() + static_cast<std::ptrdiff_t>(i) + 2, cmds.end() - 1};
        }
        ADD_FAILURE() << "no paper outline drawn";
        return {};
    }
};

const draw::TextCmd* counter_cmd(const Preview& p) {
    for (const auto& c : p.cmds) {
        const auto* t = std::get_if<draw::TextCmd>(&c);
        if (t && t->text.starts_with("Page ")) return t;
    }
    return nullptr;
}

std::string counter(const Preview& p) {
    for (const auto& t : p.texts()) {
        if (t.text.starts_with("Page ")) return t.text;
    }
    return "";
}

// Centres of the toolbar buttons in a window kW wide.
constexpr input::Vec2 kPortrait{50, 20}, kLandscape{140, 20}, kPaper{238, 20}, kFit{320, 20},
    kPrev{397, 20}, kNext{557, 20}, kSave{kW - 150, 20}, kClose{kW - 50, 20};

// Rows of the given heights in column A, one number each.
Sheet rows_of_height(std::initializer_list<float> heights) {
    Sheet sheet("Sheet1");
    uint32_t r = 0;
    for (const float h : heights) {
        sheet.set_value({r, 0}, CellValue::number(r + 1));
        sheet.row_heights.set(r++, h);
    }
    return sheet;
}

TEST(PrintPreview, EmptySheetLayout) {
    Preview p;
    EXPECT_EQ(p.frame(), Result::Open);
    const auto& theme = p.ctx.theme;

    // Backdrop, toolbar, then the buttons, each a fill and its label.
    ASSERT_GE(p.cmds.size(), 2u);
    const auto* backdrop = std::get_if<draw::RectCmd>(&p.cmds[0]);
    const auto* toolbar = std::get_if<draw::RectCmd>(&p.cmds[1]);
    ASSERT_TRUE(backdrop && toolbar);
    EXPECT_EQ(backdrop->rect, (Rect{0, 0, kW, kH}));
    EXPECT_EQ(backdrop->color, theme.color(0));
    EXPECT_EQ(toolbar->rect, (Rect{0, 0, kW, 44}));
    EXPECT_EQ(toolbar->color, theme.color(1));

    struct Case {
        const char* label;
        Rect rect;
        ui_core::Color fill;
    };
    const Case buttons[] = {
        {"Portrait", {12, 7, 78, 30}, rgba(0x2A63D0)},  // selected: not landscape
        {"Landscape", {96, 7, 88, 30}, rgba(0x303642)},
        {"Letter", {200, 7, 76, 30}, rgba(0x303642)},
        {"Fit width", {282, 7, 84, 30}, rgba(0x303642)},
        {"\u2039", {382, 7, 30, 30}, rgba(0x303642)},
        {"\u203A", {542, 7, 30, 30}, rgba(0x303642)},
        {"Save as PDF", {kW - 210, 7, 110, 30}, rgba(0x276334)},
        {"Close", {kW - 92, 7, 80, 30}, rgba(0x303642)},
    };
    for (const Case& c : buttons) {
        const draw::TextCmd* label = p.text(c.label);
        ASSERT_TRUE(label) << c.label;
        EXPECT_EQ(label->rect, c.rect) << c.label;
        EXPECT_EQ(label->align, draw::kAlignCenter) << c.label;
        EXPECT_EQ(label->size, 13.0f) << c.label;
        EXPECT_EQ(label->color, theme.color(4)) << c.label;
        EXPECT_EQ(p.fill_under(c.label), c.fill) << c.label;
    }

    const draw::TextCmd* count = p.text("Page 1 of 1");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->rect, (Rect{418, 7, 120, 30}));
    EXPECT_EQ(count->align, draw::kAlignLeft);
    EXPECT_EQ(count->size, 13.0f);
    EXPECT_EQ(count->color, theme.color(5));

    // Letter portrait in 1100 x 720: z = min(1052 / 612, 628 / 792), the
    // page centred below the toolbar, white with a black outline, empty.
    const float z = 628.0f / 792.0f;
    EXPECT_FLOAT_EQ(zoom({612, 792}, kW, kH), z);
    const Rect paper{(kW - 612 * z) / 2, 44 + (kH - 44 - 792 * z) / 2, 612 * z, 792 * z};
    bool outlined = false;
    for (size_t i = 1; i < p.cmds.size(); ++i) {
        const auto* outline = std::get_if<draw::BorderCmd>(&p.cmds[i]);
        if (!outline) continue;
        outlined = true;
        EXPECT_EQ(outline->rect, paper);
        EXPECT_EQ(outline->color, rgba(0x000000));
        EXPECT_EQ(outline->width, 1.0f);
        const auto* white = std::get_if<draw::RectCmd>(&p.cmds[i - 1]);
        ASSERT_TRUE(white);
        EXPECT_EQ(white->rect, paper);
        EXPECT_EQ(white->color, rgba(0xFFFFFF));
    }
    EXPECT_TRUE(outlined);
    EXPECT_TRUE(p.cell_cmds().empty());
}

TEST(PrintPreview, ZoomFitsThePageAndHasAFloor) {
    EXPECT_FLOAT_EQ(zoom({612, 792}, 1100, 720), 628.0f / 792.0f);
    EXPECT_FLOAT_EQ(zoom({792, 612}, 1100, 720), 628.0f / 612.0f);
    EXPECT_FLOAT_EQ(zoom({612, 792}, 400, 2000), 352.0f / 612.0f);
    EXPECT_FLOAT_EQ(zoom({612, 792}, 10, 10), 0.05f);
}

TEST(PrintPreview, HoverLightensAButton) {
    Preview p;
    p.pointer = kPaper;
    p.frame();
    EXPECT_EQ(p.fill_under("Letter"), rgba(0x3A414F));
    EXPECT_EQ(p.fill_under("Landscape"), rgba(0x303642));
    p.pointer = kSave;
    p.frame();
    EXPECT_EQ(p.fill_under("Save as PDF"), rgba(0x2F7A3F));
    // A selected button keeps its colour under the pointer.
    p.pointer = kPortrait;
    p.frame();
    EXPECT_EQ(p.fill_under("Portrait"), rgba(0x2A63D0));
}

TEST(PrintPreview, PagesStepWithinTheCount) {
    Preview p;
    p.sheet = rows_of_height({380, 380, 380});  // one row a page on Letter
    p.frame();
    EXPECT_EQ(counter(p), "Page 1 of 3");

    p.click(kPrev.x, kPrev.y);  // not below the first page
    EXPECT_EQ(p.state.page, 0u);
    p.click(kNext.x, kNext.y);
    EXPECT_EQ(p.state.page, 1u);
    // The counter shows the page as the frame started: the click's own
    // frame still says 1, the next one 2.
    EXPECT_EQ(counter(p), "Page 1 of 3");
    p.frame();
    EXPECT_EQ(counter(p), "Page 2 of 3");
    p.click(kNext.x, kNext.y);
    p.click(kNext.x, kNext.y);  // not past the last page
    EXPECT_EQ(p.state.page, 2u);
    p.frame();
    EXPECT_EQ(counter(p), "Page 3 of 3");
    p.click(kPrev.x, kPrev.y);
    EXPECT_EQ(p.state.page, 1u);

    // Each page draws only its own row's number.
    p.frame();
    std::vector<std::string> drawn;
    for (const auto& c : p.cell_cmds()) {
        if (const auto* t = std::get_if<draw::TextCmd>(&c)) drawn.push_back(t->text);
    }
    EXPECT_EQ(drawn, std::vector<std::string>{"2"});
}

TEST(PrintPreview, ToolbarChangesTheOptions) {
    Preview p;
    struct Step {
        input::Vec2 at;
        print::PrintOptions after;
        const char* paper_label;  // shown in the frame after
    };
    const Step steps[] = {
        {kLandscape, {.landscape = true}, "Letter"},
        {kLandscape, {.landscape = true}, "Letter"},
        {kPaper, {.landscape = true, .paper = 1}, "A4"},
        {kPaper, {.landscape = true, .paper = 2}, "Legal"},
        {kFit, {.landscape = true, .fit_to_width = true, .paper = 2}, "Legal"},
        {kPaper, {.landscape = true, .fit_to_width = true, .paper = 0}, "Letter"},
        {kPortrait, {.fit_to_width = true}, "Letter"},
        {kFit, {}, "Letter"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(p.click(s.at.x, s.at.y), Result::Open);
        EXPECT_EQ(p.state.options, s.after) << s.paper_label;
        p.pointer = {700, 300};
        p.frame();
        EXPECT_TRUE(p.text(s.paper_label)) << s.paper_label;
        EXPECT_EQ(p.fill_under("Landscape"), s.after.landscape ? rgba(0x2A63D0) : rgba(0x303642));
        EXPECT_EQ(p.fill_under("Fit width"),
                  s.after.fit_to_width ? rgba(0x2A63D0) : rgba(0x303642));
    }
    // A paper value of no known paper shows and prints as Letter; the next is A4.
    p.state.options.paper = 7;
    p.frame();
    EXPECT_TRUE(p.text("Letter"));
    p.click(kPaper.x, kPaper.y);
    EXPECT_EQ(p.state.options.paper, 1);
}

TEST(PrintPreview, PageBeyondANewCountIsClampedFromTheNextFrame) {
    // Rows of 380 points: one a page on Letter (720 printable), two on A4 (770).
    Preview p;
    p.sheet = rows_of_height({380, 380, 380, 380});
    p.state.page = 3;
    p.frame();
    EXPECT_EQ(counter(p), "Page 4 of 4");
    p.click(kPaper.x, kPaper.y);
    EXPECT_EQ(p.state.options.paper, 1);
    p.frame();
    EXPECT_EQ(counter(p), "Page 2 of 2");
    EXPECT_EQ(p.state.page, 1u);
}

TEST(PrintPreview, EscapeAndCloseCloseIt) {
    Preview p;
    p.state = {.page = 0, .options = {.landscape = true}};
    const PrintPreviewState before = p.state;
    EXPECT_EQ(p.key(input::kKeyEscape), Result::Close);
    EXPECT_EQ(p.state, before);

    // Even with the pointer over a button, and while pressing it.
    p.pointer = kFit;
    input::Input press;
    press.pressed = {input::kButtonLeft};
    press.keys = {input::kKeyEscape};
    EXPECT_EQ(p.frame(std::move(press)), Result::Close);
    EXPECT_EQ(p.state, before);

    Preview q;
    EXPECT_EQ(q.click(kClose.x, kClose.y), Result::Close);
    // Other keys do nothing.
    EXPECT_EQ(q.key(input::kKeyEnter), Result::Open);
}

TEST(PrintPreview, SaveAsksTheHostAndKeepsItOpen) {
    Preview p;
    p.click(kFit.x, kFit.y);
    EXPECT_EQ(p.click(kSave.x, kSave.y), Result::Save);
    EXPECT_TRUE(p.state.options.fit_to_width);
    EXPECT_EQ(p.frame(), Result::Open);
}

TEST(PrintPreview, WidgetsWorkUnderTheFramesOverlayBlock) {
    Preview p;
    p.pointer = kNext;
    input::Input press;
    press.pressed = {input::kButtonLeft};
    press.held = {input::kButtonLeft};
    press.pointer = kNext;
    p.ctx.begin_frame(press, kW, kH);
    p.ctx.modal_block = true;  // set by the frame while an overlay is open
    (void)show(p.ctx, p.state, p.sheet);
    EXPECT_FALSE(p.ctx.modal_active);
    EXPECT_EQ(p.ctx.active, p.ctx.widget_id("ppNext"));
    p.ctx.end_frame();
}

// Where a cell lies on screen: cell_box's rectangle moved by the margin
// and zoomed onto the paper.
Rect on_screen(const Preview& p, uint32_t row, uint32_t col) {
    const auto pagination = print::paginate(p.sheet, p.state.options);
    const auto page = pagination.page(std::min(p.state.page, pagination.page_count() - 1));
    const auto box = print::cell_box(p.sheet, page, row, col, pagination.scale);
    EXPECT_TRUE(box);
    const print::PageSize size = print::page_size(p.state.options);
    const float z = zoom(size, p.w, p.h);
    const float ox = (p.w - size.width * z) / 2;
    const float oy = 44 + (p.h - 44 - size.height * z) / 2;
    return {ox + (36 + box->x) * z, oy + (36 + box->y) * z, box->width * z, box->height * z};
}

Rect text_rect(Rect cell) {
    return {cell.x + 2, cell.y, std::max(cell.w - 4, 1.0f), cell.h};
}

TEST(PrintPreview, CellsFillTextAndOwnBorders) {
    Preview p;
    Sheet& s = p.sheet;
    s.col_widths[1] = 20;
    s.row_heights.set(1, 30);
    s.hidden_rows.insert(2);
    CellFormat fancy;
    fancy.fill = Rgb{0xFF, 0xEE, 0x00};
    fancy.font_color = Rgb{0x12, 0x34, 0x56};
    fancy.size = 20;
    fancy.bold = true;
    fancy.italic = true;
    fancy.h_align = HAlign::Center;
    fancy.borders.top = {{BorderStyle::Thin, Rgb{0xAA, 0, 0}}};
    fancy.borders.right = {{BorderStyle::Double, Rgb{0, 0xBB, 0}}};
    fancy.borders.bottom = {{BorderStyle::Dashed, Rgb{0, 0, 0xCC}}};
    fancy.borders.left = {{BorderStyle::Thick, Rgb{1, 2, 3}}};
    s.set_value({1, 1}, CellValue::text("Hello"));
    s.set_format({1, 1}, fancy);
    s.set_value({0, 0}, CellValue::number(1234.5));
    s.set_value({0, 1}, CellValue::formula("A1*2", CellValue::number(2469)));
    s.set_value({0, 2}, CellValue::formula("\"x\"", CellValue::text("x")));
    s.set_value({0, 3}, CellValue::boolean(true));
    CellFormat right;
    right.h_align = HAlign::Right;
    s.set_value({1, 0}, CellValue::text("r"));
    s.set_format({1, 0}, right);
    s.set_value({2, 0}, CellValue::text("hidden row"));
    CellFormat filled;
    filled.fill = Rgb{1, 2, 3};
    s.set_format({3, 3}, filled);  // a fill and no text

    p.frame();
    const float z = zoom({612, 792}, kW, kH);
    const float default_size = 11 * z;

    struct TextCase {
        const char* text;
        uint32_t row, col;
        uint8_t align;
        float size;
        ui_core::Color color;
        bool bold_italic;
    };
    const TextCase cases[] = {
        {"1234.5", 0, 0, draw::kAlignRight, default_size, rgba(0x111111), false},
        {"2469", 0, 1, draw::kAlignRight, default_size, rgba(0x111111), false},
        {"x", 0, 2, draw::kAlignLeft, default_size, rgba(0x111111), false},
        {"TRUE", 0, 3, draw::kAlignLeft, default_size, rgba(0x111111), false},
        {"r", 1, 0, draw::kAlignRight, default_size, rgba(0x111111), false},
        {"Hello", 1, 1, draw::kAlignCenter, 20 * z, rgba(0x123456), true},
    };
    for (const TextCase& c : cases) {
        const draw::TextCmd* t = p.text(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->rect, text_rect(on_screen(p, c.row, c.col))) << c.text;
        EXPECT_EQ(t->align, c.align) << c.text;
        EXPECT_FLOAT_EQ(t->size, c.size) << c.text;
        EXPECT_EQ(t->color, c.color) << c.text;
        EXPECT_EQ(t->bold, c.bold_italic) << c.text;
        EXPECT_EQ(t->italic, c.bold_italic) << c.text;
        EXPECT_FALSE(t->underline || t->strikethrough || t->family || t->wrap_width) << c.text;
    }
    EXPECT_FALSE(p.text("hidden row"));

    // The styled cell in full: fill, text, then top, bottom, left and right
    // bars in their own colours, 2% of the cell's height but at least 1.
    const Rect c = on_screen(p, 1, 1);
    const float t = std::max(c.h * 0.02f, 1.0f);
    std::vector<std::pair<Rect, ui_core::Color>> rects;
    bool after_hello = false;
    for (const auto& cmd : p.cell_cmds()) {
        if (const auto* text = std::get_if<draw::TextCmd>(&cmd))
            after_hello = text->text == "Hello";
        if (const auto* r = std::get_if<draw::RectCmd>(&cmd); r && after_hello && rects.size() < 4)
            rects.emplace_back(r->rect, r->color);
    }
    const std::vector<std::pair<Rect, ui_core::Color>> bars = {
        {{c.x, c.y, c.w, t}, rgba(0xAA0000)},
        {{c.x, c.y + c.h - t, c.w, t}, rgba(0x0000CC)},
        {{c.x, c.y, t, c.h}, rgba(0x010203)},
        {{c.x + c.w - t, c.y, t, c.h}, rgba(0x00BB00)},
    };
    EXPECT_EQ(rects, bars);

    // Fills: under the styled cell (drawn before its text) and the empty
    // formatted cell, opaque.
    std::vector<std::pair<Rect, ui_core::Color>> fills;
    for (const auto& cmd : p.cell_cmds()) {
        if (const auto* r = std::get_if<draw::RectCmd>(&cmd); r && r->rect == c)
            fills.emplace_back(r->rect, r->color);
        if (const auto* r = std::get_if<draw::RectCmd>(&cmd); r && r->rect == on_screen(p, 3, 3))
            fills.emplace_back(r->rect, r->color);
    }
    EXPECT_EQ(fills, (std::vector<std::pair<Rect, ui_core::Color>>{
                         {c, rgba(0xFFEE00)}, {on_screen(p, 3, 3), rgba(0x010203)}}));
}

TEST(PrintPreview, SmallTextKeepsAReadableSize) {
    // Fit to width on 40 columns shrinks the 11-point text below 5 points
    // on screen; the preview draws it at 5.
    Preview p;
    p.sheet.set_value({0, 0}, CellValue::text("tiny"));
    p.sheet.set_value({0, 39}, CellValue::text("far"));
    p.state.options.fit_to_width = true;
    p.frame();
    const draw::TextCmd* t = p.text("tiny");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size, 5.0f);
    EXPECT_EQ(t->rect, text_rect(on_screen(p, 0, 0)));
    ASSERT_TRUE(p.text("far"));
    EXPECT_EQ(p.text("far")->rect, text_rect(on_screen(p, 0, 39)));
}

TEST(PrintPreview, RowsThinnerThanAPointOnScreenAreThinned) {
    // A normal row, a thin one, a normal one, then a hundred rows of a
    // tenth of a point (0.08 on screen) and a normal row after them.
    Preview p;
    const auto put = [&](uint32_t row, std::string text, float height) {
        p.sheet.set_value({row, 0}, CellValue::text(std::move(text)));
        p.sheet.row_heights.set(row, height);
    };
    put(0, "a", 15);
    put(1, "thin", 0.5f);
    put(2, "b", 15);
    for (uint32_t r = 3; r < 103; ++r) put(r, "t" + std::to_string(r), 0.1f);
    put(103, "after", 15);
    p.frame();

    std::vector<std::string> drawn;
    for (const auto& c : p.cell_cmds()) {
        const auto& t = std::get<draw::TextCmd>(c);
        drawn.push_back(t.text);
        // Whatever is drawn is drawn at its own row's place.
        uint32_t row = 103;
        if (t.text == "a") row = 0;
        if (t.text == "thin") row = 1;
        if (t.text == "b") row = 2;
        if (t.text.starts_with("t") && t.text != "thin") row = std::stoul(t.text.substr(1));
        EXPECT_EQ(t.rect, text_rect(on_screen(p, row, 0))) << t.text;
    }
    // Every row a point or more tall is drawn, and of the hundred thin rows
    // about one a point: 100 x 0.1 x 0.79 points make 8.
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(drawn.begin(), drawn.begin() + 4)),
              (std::vector<std::string>{"a", "thin", "b", "t3"}));
    EXPECT_EQ(drawn.back(), "after");
    EXPECT_GE(drawn.size(), 5u + 6u);
    EXPECT_LE(drawn.size(), 5u + 9u);
}

TEST(PrintPreview, HugeUsedRangeStepsAndDrawsOnlyThePage) {
    // A stray cell at row 1,000,000 and column XFD: some 31 million pages
    // without fit to width.
    Preview p;
    for (uint32_t r = 0; r < 20; ++r) p.sheet.set_value({r, 0}, CellValue::number(r + 1));
    p.sheet.set_value({999'999, 16'383}, CellValue::text("stray"));

    for (const print::PrintOptions options :
         {print::PrintOptions{}, print::PrintOptions{.fit_to_width = true}}) {
        p.state = {.page = 0, .options = options};
        const auto pagination = print::paginate(p.sheet, options);
        const size_t count = pagination.page_count();
        EXPECT_GT(count, options.fit_to_width ? 2u : 30'000'000u);
        const std::string of = " of " + std::to_string(count);

        p.frame();
        EXPECT_EQ(counter(p), "Page 1" + of);
        std::vector<std::string> first_page;
        for (const auto& c : p.cell_cmds()) first_page.push_back(std::get<draw::TextCmd>(c).text);
        if (options.fit_to_width) {
            // Shrunk to fit 16,384 columns, the twenty rows share a hundredth
            // of a point on screen: one of them stands for all.
            EXPECT_EQ(first_page, std::vector<std::string>{"1"});
        } else {
            EXPECT_EQ(first_page.size(), 20u);
            EXPECT_EQ(first_page.back(), "20");
        }

        // Stepping from the first page and back from the last; the next
        // button sits right of the counter, which a long count widens.
        const draw::TextCmd* next = p.text("\u203A");
        ASSERT_TRUE(next);
        p.click(next->rect.x + 15, kNext.y);
        p.frame();
        EXPECT_EQ(counter(p), "Page 2" + of);
        p.state.page = count + 5;  // clamped to the last page
        p.frame();
        EXPECT_EQ(counter(p), "Page " + std::to_string(count) + of);
        const auto cells = p.cell_cmds();
        ASSERT_EQ(cells.size(), 1u);
        const auto* stray = std::get_if<draw::TextCmd>(&cells[0]);
        ASSERT_TRUE(stray);
        EXPECT_EQ(stray->text, "stray");
        EXPECT_EQ(stray->rect, text_rect(on_screen(p, 999'999, 16'383)));
        p.click(kPrev.x, kPrev.y);
        EXPECT_EQ(p.state.page, count - 2);

        // A page in the middle of nowhere draws the paper and nothing on it.
        p.state.page = count / 2 + 3;
        p.frame();
        EXPECT_TRUE(p.cell_cmds().empty());
    }
}

// A text running on past the page's right edge and a column wider than the
// paper end at the paper's edge: nothing of the page reaches the backdrop
// beside it.
TEST(PrintPreview, PageStaysOnThePaper) {
    const float z = zoom({612, 792}, kW, kH);
    const Rect paper{(kW - 612 * z) / 2, 44 + (kH - 44 - 792 * z) / 2, 612 * z, 792 * z};
    const auto right = static_cast<uint32_t>(std::ceil(paper.x + paper.w));

    Preview text;
    text.sheet.set_value({0, 0}, CellValue::text(std::string(400, 'W')));
    Preview wide;
    wide.sheet.col_widths[0] = 1000;  // a page of its own, wider than the paper
    CellFormat red;
    red.fill = Rgb{0xC0, 0x00, 0x00};
    wide.sheet.set_format({0, 0}, red);
    for (Preview* p : {&text, &wide}) {
        p->frame();
        const Rect cell = on_screen(*p, 0, 0);
        // Drawn inside the clip; the text's run (400 letters of at least 5
        // points) or the cell itself goes on far past the paper.
        ASSERT_FALSE(p->cell_cmds().empty());
        EXPECT_GT(cell.x + (p == &text ? 400 * 5.0f : cell.w), paper.x + paper.w);

        const auto pixels = ui_gpu::gpu::capture(p->cmds, 1100, 720, 1.0f);
        ASSERT_EQ(pixels.size(), 1100u * 720 * 4);
        const auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t* q = pixels.data() + (size_t{y} * 1100 + x) * 4;
            return rgba((uint32_t{q[0]} << 16) | (uint32_t{q[1]} << 8) | q[2]);
        };
        const auto top = static_cast<uint32_t>(cell.y);
        const auto bottom = static_cast<uint32_t>(std::ceil(cell.y + cell.h));
        for (uint32_t y = top; y <= bottom; ++y) {
            for (uint32_t x = right + 1; x < 1100; ++x) {
                ASSERT_EQ(at(x, y), p->ctx.theme.color(0)) << x << "," << y;
            }
        }
        if (p == &wide) {
            EXPECT_EQ(at(right - 3, (top + bottom) / 2), rgba(0xC00000));
        }
    }
}

// Pixels of one captured preview: the window's look at the places whose
// colour is fixed.
TEST(PrintPreview, CapturedLook) {
    Preview p;
    Sheet& s = p.sheet;
    CellFormat head;
    head.bold = true;
    head.fill = Rgb{0x1F, 0x4E, 0x79};
    head.font_color = Rgb{0xFF, 0xFF, 0xFF};
    head.h_align = HAlign::Center;
    head.borders.bottom = {{BorderStyle::Medium, Rgb{0, 0, 0}}};
    const char* titles[] = {"Region", "Item", "Units", "Price", "Total"};
    for (uint32_t c = 0; c < 5; ++c) {
        s.set_value({0, c}, CellValue::text(titles[c]));
        s.set_format({0, c}, head);
    }
    const char* regions[] = {"North", "South", "East", "West"};
    for (uint32_t r = 1; r <= 30; ++r) {
        s.set_value({r, 0}, CellValue::text(regions[r % 4]));
        s.set_value({r, 1}, CellValue::text("Item " + std::to_string(r)));
        s.set_value({r, 2}, CellValue::number(r * 3));
        s.set_value({r, 3}, CellValue::number(r * 1.25));
        s.set_value({r, 4}, CellValue::formula("C1*D1", CellValue::number(r * 3 * r * 1.25)));
    }
    CellFormat note;
    note.italic = true;
    note.font_color = Rgb{0xC0, 0x00, 0x00};
    s.set_value({32, 0}, CellValue::text("Totals are estimates"));
    s.set_format({32, 0}, note);
    p.pointer = kSave;
    p.frame();

    const auto pixels = ui_gpu::gpu::capture(p.cmds, 1100, 720, 1.0f);
    ASSERT_EQ(pixels.size(), 1100u * 720 * 4);
    const auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* q = pixels.data() + (size_t{y} * 1100 + x) * 4;
        return rgba((uint32_t{q[0]} << 16) | (uint32_t{q[1]} << 8) | q[2]);
    };
    const auto& theme = p.ctx.theme;
    EXPECT_EQ(at(5, 100), theme.color(0));    // backdrop
    EXPECT_EQ(at(700, 3), theme.color(1));    // toolbar
    EXPECT_EQ(at(14, 9), rgba(0x2A63D0));     // Portrait, selected
    EXPECT_EQ(at(98, 9), rgba(0x303642));     // Landscape
    EXPECT_EQ(at(892, 9), rgba(0x2F7A3F));    // Save as PDF, hovered
    EXPECT_EQ(at(1010, 9), rgba(0x303642));   // Close
    EXPECT_EQ(at(700, 600), rgba(0xFFFFFF));  // paper
    const Rect head_cell = on_screen(p, 0, 1);
    EXPECT_EQ(at(static_cast<uint32_t>(head_cell.x + 2), static_cast<uint32_t>(head_cell.y + 2)),
              rgba(0x1F4E79));
    // The paper's outline, a point wide inside its left edge.
    const float z = zoom({612, 792}, kW, kH);
    const auto outline_x = static_cast<uint32_t>((kW - 612 * z) / 2 + 0.5f);
    EXPECT_LT(ui_core::color_r(at(outline_x, 400)), 0x80);

    const fs::path png = fs::temp_directory_path() / "ledgra_print_preview.png";
    ASSERT_TRUE(ui_gpu::write_png(png.string(), pixels, 1100, 720).has_value());
    fs::remove(png);
}

// ---- saving ----

// An application with a fake platform, and the texts of the error boxes it
// showed.
struct TestApp {
    App app = testing::test_app();
    testing::FakePlatform& platform = dynamic_cast<testing::FakePlatform&>(*app.platform);

    [[nodiscard]] std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& m : platform.messages) {
            EXPECT_EQ(m.title, "Ledgra");
            EXPECT_EQ(m.level, platform::Level::Error);
            out.push_back(m.text);
        }
        return out;
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PrintPreviewSave, DefaultNames) {
    struct Case {
        std::optional<fs::path> path;
        const char* proposed;
    };
    const Case cases[] = {
        {fs::path("/tmp/Budget.xlsx"), "Budget.pdf"},
        {std::nullopt, "Untitled.pdf"},
        {fs::path("/tmp/notes.XLSX"), "notes.XLSX.pdf"},
        {fs::path("/tmp/a.xlsx.xlsx"), "a.xlsx.pdf"},
        {fs::path("/tmp/plain"), "plain.pdf"},
    };
    for (const Case& c : cases) {
        TestApp t;
        t.app.doc().path = c.path;
        EXPECT_EQ(pdf_default_name(t.app.doc().display_name()), c.proposed);
        save_pdf(t.app, {});  // the fake dialog cancels
        EXPECT_EQ(t.platform.save_defaults, std::vector<std::string>{c.proposed});
        EXPECT_TRUE(t.errors().empty());
    }
}

TEST(PrintPreviewSave, WritesThePdfOfTheActiveSheetWithTheExtensionForced) {
    testing::TempDir dir("preview-save");
    testing::StubZenity zenity;
    TestApp t;
    t.platform.use_zenity = true;
    t.platform.answer = true;  // replace report.pdf when report.PDF is chosen
    auto& wb = t.app.doc().workbook;
    wb.active().set_value({0, 0}, CellValue::text("first sheet"));
    wb.sheets.emplace_back("Second");
    wb.sheets[1].set_value({0, 0}, CellValue::text("second sheet"));
    wb.active_index = 7;  // clamped to the last sheet
    t.app.doc().path = dir.path() / "Budget.xlsx";
    const print::PrintOptions options{.landscape = true, .paper = 1};
    const std::string expected = print::render_pdf(wb.sheets[1], options);

    struct Case {
        const char* chosen;
        const char* written;
    };
    const Case cases[] = {
        {"report.txt", "report.pdf"},
        {"report.PDF", "report.pdf"},
        {"plain", "plain.pdf"},
        {"done.pdf", "done.pdf"},
    };
    for (const Case& c : cases) {
        zenity.choose(dir.path() / c.chosen);
        save_pdf(t.app, options);
        EXPECT_EQ(read_file(dir.path() / c.written), expected) << c.chosen;
        EXPECT_FALSE(fs::exists(dir.path() / c.chosen) && std::string(c.chosen) != c.written)
            << c.chosen;
    }
    const std::vector<std::string> args = zenity.args();
    EXPECT_EQ(args, (std::vector<std::string>{"--file-selection", "--save", "--filename=Budget.pdf",
                                              "--file-filter=PDF | *.[pP][dD][fF]"}));

    // Saving again replaces the file; a cancel writes nothing.
    zenity.choose(dir.path() / "done.pdf");
    save_pdf(t.app, {});
    EXPECT_EQ(read_file(dir.path() / "done.pdf"), print::render_pdf(wb.sheets[1], {}));
    zenity.cancel();
    save_pdf(t.app, options);
    EXPECT_EQ(read_file(dir.path() / "done.pdf"), print::render_pdf(wb.sheets[1], {}));
    EXPECT_TRUE(t.errors().empty());
    EXPECT_FALSE(t.app.doc().modified);
}

TEST(PrintPreviewSave, FailuresShowTheErrorBox) {
    testing::TempDir dir("preview-fail");
    TestApp t;
    t.platform.save_answers.emplace_back(
        std::optional<fs::path>(dir.path() / "missing" / "out.pdf"));
    t.platform.save_answers.emplace_back(std::unexpected(std::string("the dialog broke")));
    save_pdf(t.app, {});
    save_pdf(t.app, {});
    EXPECT_EQ(t.errors(),
              (std::vector<std::string>{"Could not save PDF:\nNo such file or directory",
                                        "Could not save PDF:\nthe dialog broke"}));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(PrintPreviewSave, RefusesSheetsOfTooManyPagesBeforeAsking) {
    TestApp t;
    Sheet& s = t.app.doc().workbook.active();
    s.set_value({0, 0}, CellValue::text("data"));
    s.set_value({999'999, 16'383}, CellValue::text("stray"));
    const size_t pages = print::paginate(s, {}).page_count();
    save_pdf(t.app, {});
    EXPECT_TRUE(t.platform.save_defaults.empty());
    EXPECT_EQ(t.errors(),
              std::vector<std::string>{"Could not save PDF:\nThe sheet would print on " +
                                       std::to_string(pages) +
                                       " pages; at most 10000 pages can be saved as "
                                       "one PDF."});

    // Fit to width brings the same sheet within the limit.
    ASSERT_LE(print::paginate(s, {.fit_to_width = true}).page_count(), kMaxSavedPages);
    save_pdf(t.app, {.fit_to_width = true});
    EXPECT_EQ(t.platform.save_defaults.size(), 1u);
}

// ---- in the window ----

using testing::FrameDriver;

// The preview as the ribbon's print command and the print shortcut open it.
void open(FrameDriver& d) {
    d.app.open_print_preview();
}

// The texts drawn on the preview's paper, over whatever the grid drew
// below: those after the first outline that follows the backdrop.
std::vector<std::string> page_texts(const FrameDriver& d) {
    std::vector<std::string> out;
    bool backdrop = false;
    bool paper = false;
    for (const auto& c : d.cmds) {
        if (const auto* r = std::get_if<draw::RectCmd>(&c)) {
            backdrop =
                backdrop || (r->rect == Rect{0, 0, kW, kH} && r->color == d.ctx.theme.color(0));
        }
        paper = paper || (backdrop && std::holds_alternative<draw::BorderCmd>(c));
        if (const auto* t = std::get_if<draw::TextCmd>(&c); t && paper) out.push_back(t->text);
    }
    EXPECT_TRUE(paper) << "no preview drawn";
    return out;
}

std::vector<std::string> numbers(uint32_t first, uint32_t last) {
    std::vector<std::string> out;
    for (uint32_t n = first; n <= last; ++n) out.push_back(std::to_string(n));
    return out;
}

TEST(PrintPreviewFrame, CoversTheWindowAndPagesThroughTheActiveSheet) {
    FrameDriver d;
    Sheet& sheet = d.app.doc().workbook.active();
    for (uint32_t r = 0; r < 100; ++r) sheet.set_value({r, 0}, CellValue::number(r + 1));
    open(d);
    d.frame();
    EXPECT_TRUE(d.ctx.modal_block);
    // Over the grid and every band: the backdrop where the status bar is,
    // the toolbar where the ribbon is.
    EXPECT_EQ(d.fill_at(5, kH - 5), d.ctx.theme.color(0));
    EXPECT_EQ(d.fill_at(700, 20), d.ctx.theme.color(1));
    // Letter portrait: 48 rows of 15 points in 720.
    EXPECT_TRUE(d.text("Page 1 of 3"));
    EXPECT_EQ(page_texts(d), numbers(1, 48));

    d.click(kNext.x, kNext.y);
    d.frame();
    EXPECT_TRUE(d.text("Page 2 of 3"));
    EXPECT_EQ(page_texts(d), numbers(49, 96));

    // Landscape: 36 rows a page, 3 pages still; A4 portrait 51, 2 pages.
    d.click(kLandscape.x, kLandscape.y);
    d.click(kPaper.x, kPaper.y);
    d.click(kPortrait.x, kPortrait.y);
    d.frame();
    EXPECT_EQ(d.app.print_preview->options, (print::PrintOptions{.paper = 1}));
    EXPECT_TRUE(d.text("Page 2 of 2"));
    EXPECT_EQ(page_texts(d), numbers(52, 100));
    d.click(kPrev.x, kPrev.y);
    d.frame();
    EXPECT_TRUE(d.text("Page 1 of 2"));
    EXPECT_TRUE(d.text("A4"));

    // The sheet's current contents, and the active sheet's.
    sheet.set_value({0, 0}, CellValue::text("changed"));
    d.frame();
    EXPECT_EQ(page_texts(d).front(), "changed");
    d.app.doc().workbook.sheets.emplace_back("Other");
    d.app.doc().workbook.sheets[1].set_value({0, 0}, CellValue::text("other sheet"));
    d.app.doc().workbook.active_index = 1;
    d.frame();
    EXPECT_EQ(page_texts(d), std::vector<std::string>{"other sheet"});
    EXPECT_TRUE(d.text("Page 1 of 1"));
}

// In the window too, each page is drawn inside a clip to its paper, which
// ends before anything else is drawn.
TEST(PrintPreviewFrame, EachPageIsClippedToItsPaper) {
    FrameDriver d;
    Sheet& sheet = d.app.doc().workbook.active();
    for (uint32_t r = 0; r < 60; ++r) sheet.set_value({r, 0}, CellValue::number(r + 1));
    open(d);
    for (const auto& [page, first, last] : {std::tuple{0u, 1u, 48u}, std::tuple{1u, 49u, 60u}}) {
        SCOPED_TRACE(page);
        d.app.print_preview->page = page;
        d.frame();
        std::optional<Rect> paper;
        std::optional<Rect> clip;
        bool popped = false;
        std::vector<std::string> clipped;
        for (const auto& c : d.cmds) {
            if (const auto* r = std::get_if<draw::RectCmd>(&c); r && r->color == rgba(0xFFFFFF)) {
                paper = r->rect;
            }
            if (const auto* push = std::get_if<draw::PushClipCmd>(&c);
                push && push->rect == paper) {
                clip = push->rect;
            }
            popped = popped || (clip && std::holds_alternative<draw::PopClipCmd>(c));
            if (const auto* t = std::get_if<draw::TextCmd>(&c); t && clip && !popped) {
                clipped.push_back(t->text);
            }
        }
        ASSERT_TRUE(clip);
        EXPECT_TRUE(popped);
        EXPECT_EQ(clipped, numbers(first, last));
    }
}

TEST(PrintPreviewFrame, BlocksTheGridUntilEscapeClosesIt) {
    FrameDriver d;
    open(d);
    d.click(300, 300);  // over a cell of the grid below
    d.type("7");
    d.key(input::kKeyEnter);
    d.move(500, 400);  // over the grid
    d.wheel(0, -100);
    d.click(168 + 6 + 10, 160);  // the document tab strip's "+"
    EXPECT_EQ(d.app.doc().grid.anchor, (sheet_model::Coord{0, 0}));
    EXPECT_EQ(d.app.doc().grid.scroll_y, 0);
    EXPECT_TRUE(d.app.doc().workbook.active().cells.empty());
    EXPECT_FALSE(d.app.doc().modified);
    EXPECT_EQ(d.app.documents.size(), 1u);
    d.click(kLandscape.x, kLandscape.y);
    d.click(kFit.x, kFit.y);
    ASSERT_TRUE(d.app.print_preview);
    EXPECT_EQ(d.app.print_preview->options,
              (print::PrintOptions{.landscape = true, .fit_to_width = true}));

    d.key(input::kKeyEscape);
    EXPECT_FALSE(d.app.print_preview);
    d.frame();
    EXPECT_FALSE(d.ctx.modal_block);
    EXPECT_FALSE(d.text("Close"));
    d.move(500, 400);
    d.wheel(0, -100);
    EXPECT_EQ(d.app.doc().grid.scroll_y, 100);

    // Reopened, it starts from the defaults; Close closes it too.
    open(d);
    EXPECT_EQ(d.app.print_preview, PrintPreviewState{});
    d.frame();
    EXPECT_TRUE(d.text("Page 1 of 1"));
    d.click(kClose.x, kClose.y);
    EXPECT_FALSE(d.app.print_preview);
}

TEST(PrintPreviewFrame, SaveWritesThePdfAndStaysOpen) {
    testing::TempDir dir("preview-frame");
    testing::StubZenity zenity;
    FrameDriver d;
    d.platform().use_zenity = true;
    d.app.doc().workbook.active().set_value({0, 0}, CellValue::text("saved text"));
    d.app.doc().path = dir.path() / "Budget.xlsx";
    open(d);
    d.frame();
    d.click(kFit.x, kFit.y);
    d.click(kLandscape.x, kLandscape.y);

    zenity.choose(dir.path() / "out.txt");
    d.click(kSave.x, kSave.y);
    EXPECT_EQ(zenity.args().at(2), "--filename=Budget.pdf");
    const print::PrintOptions options{.landscape = true, .fit_to_width = true};
    EXPECT_EQ(read_file(dir.path() / "out.pdf"),
              print::render_pdf(d.app.doc().workbook.active(), options));
    EXPECT_FALSE(fs::exists(dir.path() / "out.txt"));
    ASSERT_TRUE(d.app.print_preview);
    EXPECT_EQ(d.app.print_preview->options, options);
    EXPECT_TRUE(d.platform().messages.empty());

    // Cancelled: nothing written, still open.
    zenity.cancel();
    fs::remove(dir.path() / "out.pdf");
    d.click(kSave.x, kSave.y);
    EXPECT_TRUE(d.app.print_preview);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(d.platform().messages.empty());
}

// A page count of tens of millions widens the counter's box beyond what
// the real font needs for it, before and after the renderer has measured
// it; the next button moves right of it and still pages on.
TEST(PrintPreviewToolbar, TheCounterIsNeverCutAndNextFollowsIt) {
    Preview p;
    p.sheet.set_value({0, 0}, CellValue::number(1));
    p.sheet.set_value({999'999, 16'383}, CellValue::text("stray"));
    auto& engine = testing::shared_text_engine();
    for (const bool measured : {false, true}) {
        p.frame();
        const draw::TextCmd* c = counter_cmd(p);
        ASSERT_TRUE(c);
        EXPECT_GT(c->rect.w, 120.0f);  // wider than the least box
        const float needed = engine.measure_boundaries(c->text, 13.0f, false, false, {}).back().x;
        EXPECT_LE(needed, c->rect.w) << c->text << (measured ? " measured" : "");
        const draw::TextCmd* next = p.text("\u203A");
        ASSERT_TRUE(next);
        EXPECT_GE(next->rect.x, c->rect.x + c->rect.w);
        if (!measured) {
            // What the window reports back for the measured command.
            ui_gpu::gpu::detail::EngineSource source(engine);
            ui_gpu::gpu::FrameBatches batches;
            ui_gpu::gpu::build_batches(p.cmds, 1100, 720, 1.0f, source, batches);
            for (auto& [key, m] : batches.metrics) p.ctx.set_text_metrics(key, std::move(m));
        }
    }
    const draw::TextCmd* next = p.text("\u203A");
    p.click(next->rect.x + 10, 20);
    p.frame();
    EXPECT_TRUE(counter(p).starts_with("Page 2 of "));
}

}  // namespace
}  // namespace app::print_preview
