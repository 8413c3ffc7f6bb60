// The colour picker, Format Cells, the Cell Styles gallery and the font menu
// driven through the frame: their controls where the user sees them, and
// what their results do to the active document, each as one undo step.
#include <gtest/gtest.h>

#include "app/commands_test_support.hpp"
#include "app/grid/cell.hpp"
#include "app/panel_results.hpp"
#include "app/test_driver.hpp"
#include "sheet-model/numfmt.hpp"

namespace app {
namespace {

using ribbon::ColorTarget;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using testing::at;
using testing::expect_one_step;
using testing::FrameDriver;
using testing::restyle;
using testing::select;
namespace input = ui_core::input;

// The three channels all differ, so a mix-up of red, green and blue anywhere between the typed
// digits and the stored format fails the comparisons.
constexpr Rgb kOrange{0xFF, 0x88, 0x00};

// Counts the steps on the active document's undo stack. The tests compare it with fixed numbers,
// so whatever arranges a document beforehand (restyle, testing::type, direct writes to the
// workbook) must not record a step of its own.
size_t steps(const FrameDriver& d) {
    return d.app.doc().history.undo_stack.size();
}

// Reads from the active sheet and returns a copy, so a format taken before an action does not
// follow later changes.
CellFormat format_of(FrameDriver& d, const char* where) {
    return d.app.doc().workbook.active().format(at(where));
}

// ---- colour picker: at 1100 x 720 its corner is (399, 215) ----

TEST(ColorPickerPanel, TypedDigitsFillThePreviewAndEnterAppliesThem) {
    FrameDriver d;
    d.app.open_color_picker(ColorTarget::Fill, 0);
    d.frame();
    EXPECT_TRUE(d.text("Fill color"));
    // The box is centred: (1100 - 301) / 2 = 399.5, drawn at 399, and (720 - 290) / 2 = 215. The
    // fixed click points in the colour picker tests depend on this corner and so on the driver's
    // default window size.
    EXPECT_TRUE(d.has_rect({399, 215, 301, 290}, d.ctx.theme.color(1)));
    // A translucent rectangle that shows past the box by one point on either side and five below:
    // it spans 398 to 701 against 399 to 700, and ends at 510 against 505.
    EXPECT_TRUE(d.has_rect({398, 217, 303, 293}, ui_core::rgba(0, 0x60)));
    EXPECT_TRUE(d.text("?"));  // nothing typed: no preview
    d.type("ff8");
    d.type("8g#00");  // g and # are no hex digits
    EXPECT_TRUE(d.text("#FF8800"));
    // The preview square takes the colour once six digits are there: "ff8" and the kept "800" make
    // FF8800, in either letter case.
    EXPECT_TRUE(d.has_rect({417, 418, 24, 24}, grid::rgb_color(kOrange)));
    d.type("1");  // a seventh digit
    EXPECT_TRUE(d.text("#FF8800"));
    EXPECT_EQ(d.app.color_picker->colour, kOrange);
    EXPECT_EQ(steps(d), 0u);  // nothing reaches the cells before Apply
    d.key(input::kKeyEnter);
    EXPECT_FALSE(d.app.color_picker);
    EXPECT_EQ(format_of(d, "A1").fill, kOrange);
    EXPECT_EQ(steps(d), 1u);
}

TEST(ColorPickerPanel, SwatchesNoColourAndFiveDigitsApplyWhatTheStateHolds) {
    // The swatches lie 27 points apart, ten to a row, the first at (417, 263). One column right
    // and one row down is therefore 1 * 10 + 1 = 11, counted from 0.
    const Rgb red{0xFF, 0, 0};  // swatch 11
    struct Case {
        const char* name;
        ColorTarget target;
        // The user's actions between opening the picker and pressing Apply. They run as
        // c.steps(d); the plain steps(d) further down is still the undo count.
        std::function<void(FrameDriver&)> steps;
        std::optional<Rgb> applied;
    };
    // The digits shown and the colour held can differ. After red and a Backspace the field reads
    // "#FF000", yet Apply still gives red, because an entry short of six digits does not replace
    // the colour. "No color" does replace it, with an empty value.
    const Case cases[] = {
        {"swatch then Apply", ColorTarget::Fill,
         [](FrameDriver& d) { d.click(417 + 27, 263 + 27); }, red},
        {"swatch, Backspace, Apply", ColorTarget::Fill,
         [](FrameDriver& d) {
             d.click(417 + 27, 263 + 27);
             d.key(input::kKeyBackspace);
             EXPECT_TRUE(d.text("#FF000"));
         },
         red},
        {"five digits keep the seed", ColorTarget::Text, [](FrameDriver& d) { d.type("12345"); },
         Rgb{0x12, 0x34, 0x56}},
        {"no colour", ColorTarget::Text, [](FrameDriver& d) { d.click(420, 380); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDriver d;
        // Fill and font colour get the same seed, so either target opens on 123456. The five-digit
        // case must leave that value in place and the no-colour case must clear it.
        restyle(d.app.doc(), "A1", [](CellFormat& f) {
            f.fill = Rgb{0x12, 0x34, 0x56};
            f.font_color = Rgb{0x12, 0x34, 0x56};
        });
        d.app.open_color_picker(c.target, 0);
        c.steps(d);
        d.click(612 + 5, 418 + 5);  // Apply
        EXPECT_FALSE(d.app.color_picker);
        const CellFormat f = format_of(d, "A1");
        EXPECT_EQ(c.target == ColorTarget::Fill ? f.fill : f.font_color, c.applied);
        // One step is expected even in the five-digit case, where the applied colour equals the
        // one the cell already had.
        EXPECT_EQ(steps(d), 1u);
    }
}

TEST(ColorPickerPanel, EscapeCancelAndAPressOutsideCloseWithoutChange) {
    // The three ways out: the Escape key, the Cancel button, and a press at (20, 700), which is
    // left of and below the box.
    const std::function<void(FrameDriver&)> closers[] = {
        [](FrameDriver& d) { d.key(input::kKeyEscape); },
        [](FrameDriver& d) { d.click(598 + 5, 458 + 5); },
        [](FrameDriver& d) { d.click(20, 700); },
    };
    for (const auto& close : closers) {
        FrameDriver d;
        d.app.open_color_picker(ColorTarget::Fill, 0);
        // Picking a colour first gives the picker something to throw away; without it an unchanged
        // A1 would prove nothing about cancelling.
        d.click(417, 263);  // the white swatch
        close(d);
        EXPECT_FALSE(d.app.color_picker);
        EXPECT_FALSE(format_of(d, "A1").fill);
        EXPECT_EQ(steps(d), 0u);
        EXPECT_FALSE(d.app.doc().modified);
    }
    // A press inside the popup on no control keeps it open.
    FrameDriver d;
    d.app.open_color_picker(ColorTarget::Fill, 0);
    d.click(650, 230);
    EXPECT_TRUE(d.app.color_picker);
}

TEST(ColorPickerPanel, TheTabTargetColoursItsSheetAsOneStep) {
    FrameDriver d;
    auto& wb = d.app.doc().workbook;
    // The sheet goes straight into the workbook, past the undo stack, so the single step counted
    // below can only come from the picker.
    wb.sheets.emplace_back("Sheet2");
    wb.sheets[1].tab_color = kOrange;
    // The second argument is the index of the sheet whose tab is coloured. It is 1 here, while the
    // other targets in these tests pass 0 and act on the selected cells.
    d.app.open_color_picker(ColorTarget::SheetTab, 1);
    d.frame();
    EXPECT_TRUE(d.text("Tab color"));
    EXPECT_TRUE(d.text("No color"));
    EXPECT_TRUE(d.text("#FF8800"));
    d.click(420, 380);  // No color
    d.key(input::kKeyEnter);
    EXPECT_FALSE(wb.sheets[1].tab_color);
    EXPECT_TRUE(d.app.doc().modified);
    EXPECT_EQ(steps(d), 1u);

    // A sheet that went meanwhile is dropped without a step.
    d.app.open_color_picker(ColorTarget::SheetTab, 5);
    d.key(input::kKeyEnter);
    EXPECT_EQ(steps(d), 1u);
}

// ---- Format Cells: corner (280, 134), controls area at (450, 228) ----

TEST(FormatCellsPanel, CategoriesShowTheirControlsAndTheSampleOfTheirFormat) {
    FrameDriver d;
    testing::type(d.app.doc(), {{"A1", "-1234.5"}});
    d.app.open_format_cells();
    d.frame();
    EXPECT_TRUE(d.text("Format Cells"));
    // Centred like the picker: (1100 - 540) / 2 = 280 and (720 - 452) / 2 = 134. The category rows
    // start at y 182 and are 26 points high, which is where the click positions in these tests
    // come from.
    EXPECT_TRUE(d.has_rect({280, 134, 540, 452}, d.ctx.theme.color(1)));
    struct Case {
        size_t category;
        const char* control;  // a text only this category shows
    };
    // The cases follow the order of the category list, so the index is also the row. Four
    // categories share the text "Decimal places"; for them it is the check of the category itself
    // that tells one from another.
    const Case cases[] = {
        {0, "General cells have no specific number format."},
        {1, "Use 1000 separator (,)"},
        {2, "Decimal places"},
        {3, "Decimal places"},
        {4, "March 14, 2012"},
        {5, "37:30:55 elapsed"},
        {6, "Decimal places"},
        {7, "Decimal places"},
        {8, "Denominator digits"},
        {9, "Text: values are shown exactly as entered."},
        {10, "#,##0.00;[Red](#,##0.00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        d.click(300, 182 + 26 * static_cast<float>(c.category) + 5);
        d.frame();
        ASSERT_TRUE(d.app.format_cells);
        // The cast ties the enumerators' order to the order of the rows on screen. Moving one
        // without the other fails here.
        EXPECT_EQ(static_cast<size_t>(d.app.format_cells->category), c.category);
        EXPECT_TRUE(d.text(c.control));
        EXPECT_TRUE(d.has_rect({296, 182 + 26 * static_cast<float>(c.category), 140, 26},
                               d.ctx.theme.color(7)));
        const format_cells::FormatCells& fc = *d.app.format_cells;
        // Dates and times show a sample below 1 on 1 January 2025.
        const bool dated = c.category == 4 || c.category == 5;
        // The expected sample is made from the panel's own current code, so the table need not
        // repeat every format. For dates and times the value is moved by 45658, the serial number
        // of 1 January 2025: 45658 - 1234.5 = 44423.5.
        auto [expected, colour] = sheet_model::numfmt::format_value(fc.current_format().code(),
                                                                    dated ? 44423.5 : -1234.5);
        // A format that yields no text is shown as "(blank)". The same text may also be drawn
        // elsewhere, for example by the cell itself, so only the one in the sample's rectangle
        // counts.
        const auto shown = d.texts(expected.empty() ? "(blank)" : expected);
        EXPECT_TRUE(std::ranges::any_of(shown, [](const auto* t) {
            return t->rect == ui_core::Rect{508, 182, 288, 34};
        })) << expected;
    }
}

TEST(FormatCellsPanel, SteppersStopAtTheirBoundsAndPresetsFillTheCode) {
    FrameDriver d;
    d.app.open_format_cells();
    d.click(300, 182 + 26 * 2 + 5);                 // Currency
    // Two presses reach 0 and the third must change nothing. The twelve presses of plus that
    // follow likewise pass the upper bound of 10 by two.
    for (int i = 0; i < 3; ++i) d.click(455, 255);  // minus from 2
    EXPECT_EQ(d.app.format_cells->decimals, 0);
    for (int i = 0; i < 12; ++i) d.click(551, 255);  // plus
    EXPECT_EQ(d.app.format_cells->decimals, 10);
    d.click(300, 182 + 26 * 8 + 5);  // Fraction: its stepper sits below the label
    d.click(551, 255);
    d.click(551, 255);
    d.click(551, 255);
    // The digits never go below 1, so three presses from any allowed start would give at least 4
    // without the upper bound of 3. Going back, four presses run 3, 2, 1, 1.
    EXPECT_EQ(d.app.format_cells->fraction_digits, 3);
    for (int i = 0; i < 4; ++i) d.click(455, 255);
    EXPECT_EQ(d.app.format_cells->fraction_digits, 1);
    d.click(300, 182 + 26 * 10 + 5);  // Custom
    d.click(460, 258 + 20 * 3 + 5);   // "$#,##0.00"
    EXPECT_EQ(d.app.format_cells->custom_code, "$#,##0.00");
    d.frame();
    // The code field draws an underscore after the text. It is not part of custom_code, as the
    // comparison above shows.
    EXPECT_TRUE(d.text("$#,##0.00_"));
    d.click(300, 182 + 26 * 4 + 5);  // Date
    d.click(460, 228 + 26 * 6 + 5);  // its last row, "2012-03-14"
    // Presets are counted from 0, so index 6 is the seventh row, whose click point is 228 + 26 * 6
    // + 5 = 389.
    EXPECT_EQ(d.app.format_cells->date_preset, 6u);
}

TEST(FormatCellsPanel, TypingEditsTheCustomCodeFromTheShownFormat) {
    FrameDriver d;
    d.app.open_format_cells();
    d.click(300, 182 + 26 * 1 + 5);  // Number: "#,##0.00"
    // Typing moves the panel to Custom and goes on from the code shown until then. The tab is
    // dropped, so "#,##0.00" and "0.0" join to "#,##0.000.0". The result need not be a sensible
    // format while it is being typed.
    d.type("0\t.0");
    EXPECT_EQ(d.app.format_cells->category, format_cells::Category::Custom);
    EXPECT_EQ(d.app.format_cells->custom_code, "#,##0.000.0");
    d.key(input::kKeyBackspace);
    EXPECT_EQ(d.app.format_cells->custom_code, "#,##0.000.");
    // Emptied directly to reach the edge case: Backspace on an empty code must leave it empty.
    d.app.format_cells->custom_code.clear();
    d.key(input::kKeyBackspace);
    EXPECT_EQ(d.app.format_cells->custom_code, "");
}

TEST(FormatCellsPanel, ApplyIsOneStepAndEveryWayOutOtherwiseChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(FrameDriver&)> finish;
        // Whether this way out writes the format. It decides both the expected number format and
        // the expected number of undo steps.
        bool applies;
    };
    const Case cases[] = {
        {"Apply", [](FrameDriver& d) { d.click(725, 545); }, true},
        {"Enter", [](FrameDriver& d) { d.key(input::kKeyEnter); }, true},
        {"Cancel", [](FrameDriver& d) { d.click(633, 545); }, false},
        {"Escape", [](FrameDriver& d) { d.key(input::kKeyEscape); }, false},
        {"Escape and Enter",
         [](FrameDriver& d) {
             // Both keys arrive in one frame, Enter first in the list, and Escape still wins: the
             // panel closes without applying.
             d.frame({.keys = {input::kKeyEnter, input::kKeyEscape}});
         },
         false},
        {"press outside", [](FrameDriver& d) { d.click(100, 100); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDriver d;
        testing::type(d.app.doc(), {{"A1", "0.5"}});
        d.app.open_format_cells();
        // The category alone changes the pending format, to a percentage with its default two
        // decimals. A way out that wrongly applied would therefore leave a visible trace in A1.
        d.click(300, 182 + 26 * 6 + 5);  // Percentage
        d.click(600, 300);               // inside, on no control: stays open
        ASSERT_TRUE(d.app.format_cells);
        c.finish(d);
        EXPECT_FALSE(d.app.format_cells);
        EXPECT_EQ(format_of(d, "A1").number_format,
                  c.applies ? NumberFormat{NumberFormat::Percent{2}} : NumberFormat{});
        EXPECT_EQ(steps(d), c.applies ? 1u : 0u);
    }
}

TEST(FormatCellsPanel, DatesShowASampleBelowOneOnADay) {
    FrameDriver d;
    testing::type(d.app.doc(), {{"A1", "0.5"}});
    d.app.open_format_cells();
    d.click(300, 182 + 26 * 4 + 5);  // Date, "m/d/yyyy"
    d.frame();
    // A1 holds 0.5, so the sample is that time of day on day 45658. This line compares with the
    // formatter's output; the next fixes the literal text, so that a formatter giving a wrong date
    // is noticed as well.
    EXPECT_TRUE(d.text(sheet_model::numfmt::format_value("m/d/yyyy", 45658.5).first));
    EXPECT_TRUE(d.text("1/1/2025"));
}

// ---- Cell Styles gallery ----

// The gallery over the built-in styles at 1100 x 720: 460 points of rows
// make a 420-point list, so the panel's corner is (181, 84), the list
// starts at (199, 124) and the button row lies at y 558.
TEST(StyleGalleryPanel, TilesPreviewTheirStylesAndAClickAppliesAndCloses) {
    FrameDriver d;
    // Four cells are selected, so the checks on opposite corners and the single undo step show
    // that a style reaches the whole selection at once.
    select(d.app.doc(), "A1", "B2");
    d.app.open_style_gallery();
    d.frame();
    EXPECT_TRUE(d.has_rect({181, 84, 738, 552}, d.ctx.theme.color(1)));
    EXPECT_TRUE(d.text("Good, Bad and Neutral"));
    // The tile, not the ribbon's chip of the same name.
    const auto tile = [&](std::string_view name) {
        const auto all = d.texts(name);
        // The ribbon lies above the panel's top edge at y 84, so anything of that name drawn lower
        // belongs to the gallery.
        const auto it = std::ranges::find_if(all, [](const auto* t) { return t->rect.y > 84; });
        return it == all.end() ? nullptr : *it;
    };
    const auto* bad = tile("Bad");
    ASSERT_TRUE(bad);
    // Tiles are 112 points wide with a gap of 6. Normal has the first at x 199, so Bad, next to
    // it, starts at 199 + 118 = 317. The row begins 20 points below the top of the list.
    EXPECT_EQ(bad->rect, (ui_core::Rect{317, 144, 112, 34}));
    const auto* bad_style = d.app.doc().workbook.style("Bad");
    EXPECT_TRUE(d.has_rect(bad->rect, grid::rgb_color(*bad_style->format.fill)));
    EXPECT_EQ(bad->color, grid::rgb_color(*bad_style->format.font_color));
    // The selected style's tile carries a border 2 points thick. The cells are still unstyled, so
    // the gallery opens with Normal selected.
    EXPECT_TRUE(d.has_border({199, 144, 112, 34}, d.ctx.theme.color(7), 2.0f));  // Normal
    // "Title" previews its large font at 15 points at most.
    ASSERT_TRUE(tile("Title"));
    EXPECT_EQ(tile("Title")->size, 15.0f);

    d.click(320, 150);
    EXPECT_FALSE(d.app.style_gallery);
    EXPECT_EQ(format_of(d, "B2").style, "Bad");
    EXPECT_EQ(format_of(d, "A1").fill, bad_style->format.fill);
    EXPECT_EQ(steps(d), 1u);
}

TEST(StyleGalleryPanel, TheListScrollsToItsEndAndOnlyItsVisiblePartTakesClicks) {
    FrameDriver d;
    d.app.open_style_gallery();
    // The pointer is placed over the list first, so that the wheel movement is meant for it.
    d.move(400, 300);
    d.wheel(0, -1000);
    EXPECT_EQ(d.app.style_gallery->scroll, 40.0f);  // 460 of content in 420
    d.wheel(0, 15);
    EXPECT_EQ(d.app.style_gallery->scroll, 25.0f);
    // A tile row cut by the list's bottom reaches under the button row: a
    // press there is the button's, not the hidden tile's.
    d.app.style_gallery->scroll = 0;
    d.click(205, 565);  // New Style from Selection…
    ASSERT_TRUE(d.app.style_gallery);
    EXPECT_EQ(d.app.style_gallery->new_name, "Style");
    EXPECT_EQ(steps(d), 0u);
}

TEST(StyleGalleryPanel, ANewStyleIsNamedCreatedFromTheActiveCellAndSelected) {
    FrameDriver d;
    restyle(d.app.doc(), "A1", [](CellFormat& f) {
        f.bold = true;
        f.fill = kOrange;
    });
    auto& wb = d.app.doc().workbook;
    d.app.open_style_gallery();
    d.click(205, 565);
    d.frame();
    EXPECT_TRUE(d.text("New Cell Style"));
    EXPECT_TRUE(d.text("Style"));
    // The proposed name starts selected, so the first Backspace already empties it. The other four
    // fall on an empty field and must neither fail nor leave the naming.
    for (int i = 0; i < 5; ++i) d.key(input::kKeyBackspace);
    d.frame();
    // Blank names keep Create disabled and Enter does nothing.
    d.type("  ");
    d.key(input::kKeyEnter);
    EXPECT_TRUE(d.app.style_gallery->new_name);
    // Create is filled with the disabled colour, since two spaces do not count as a name.
    EXPECT_TRUE(d.has_rect({717, 558, 90, 26}, d.ctx.theme.color(2)));
    // The field now holds "  Good " with the earlier spaces. They are trimmed from both ends
    // before the name is compared, otherwise it would not collide with the built-in "Good" and no
    // number would be added.
    d.type("Good ");
    d.key(input::kKeyEnter);  // "Good" is taken: "Good 2"
    // Creating ends only the naming. The gallery stays open with the new style selected, ready to
    // be redefined or deleted.
    ASSERT_TRUE(d.app.style_gallery);
    EXPECT_FALSE(d.app.style_gallery->new_name);
    EXPECT_EQ(d.app.style_gallery->selected, "Good 2");
    const auto* made = wb.style("Good 2");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->format.bold);
    EXPECT_EQ(made->format.fill, kOrange);
    // Without a built-in id the style counts as custom, which decides its group in the gallery and
    // whether it may be deleted.
    EXPECT_FALSE(made->builtin_id);
    EXPECT_TRUE(made->applies.font && made->applies.fill);
    // The active cell also takes on the style made from it. Both changes share the one undo step
    // checked next.
    EXPECT_EQ(format_of(d, "A1").style, "Good 2");
    EXPECT_EQ(steps(d), 1u);
    // Listed under "Good, Bad and Neutral"? No: it is a custom style.
    d.frame();
    EXPECT_TRUE(d.text("Custom"));
}

// The proposed name starts selected, so typing replaces it; then the field
// shows its caret after the text.
TEST(StyleGalleryPanel, TheProposedNameStartsSelectedAndTypingReplacesIt) {
    FrameDriver d;
    d.app.open_style_gallery();
    d.click(205, 565);
    d.frame();
    const auto* proposed = d.text("Style");
    ASSERT_TRUE(proposed);
    EXPECT_EQ(proposed->color, d.ctx.theme.color(8));  // on the accent
    EXPECT_FALSE(proposed->caret);
    d.type("My style");
    EXPECT_EQ(d.app.style_gallery->new_name, "My style");
    const auto* typed = d.text("My style");
    ASSERT_TRUE(typed);
    // The caret is an offset into the text, here after all eight characters of "My style".
    EXPECT_EQ(typed->caret, std::optional<std::size_t>(8));
    // Backspace on a fresh proposal empties the field at once.
    d.key(input::kKeyEscape);
    d.click(205, 565);
    d.key(input::kKeyBackspace);
    EXPECT_EQ(d.app.style_gallery->new_name, "");
}

// In a window too short for the whole list the list shrinks: the panel and
// its Close button stay inside the window and Close works.
TEST(StyleGalleryPanel, FitsAShortWindowWithCloseReachable) {
    // The full panel is 552 points high, 420 of them list, so 132 belong to the fixed parts. That
    // leaves the list at most 268 and 128 points in these windows.
    for (const float h : {400.0f, 260.0f}) {
        FrameDriver d(testing::test_app(), 1100, h);
        d.app.open_style_gallery();
        d.frame();
        const auto* close = d.text("Close");
        ASSERT_TRUE(close) << h;
        EXPECT_GE(close->rect.y, 0) << h;
        EXPECT_LE(close->rect.y + close->rect.h, h) << h;
        d.click(close->rect.x + 10, close->rect.y + 10);
        EXPECT_FALSE(d.app.style_gallery) << h;
    }
}

TEST(StyleGalleryPanel, NamingTakesAtMost64CharactersAndEscapeReturnsToTheGallery) {
    FrameDriver d;
    d.app.open_style_gallery();
    d.click(205, 565);
    // The proposal is replaced by the typed text, of which the first 64 characters stay and the
    // last six are dropped.
    d.type(std::string(70, 'x'));
    EXPECT_EQ(d.app.style_gallery->new_name->size(), 64u);
    // Escape goes back one level at a time: the first press ends the naming, the second closes the
    // gallery.
    d.key(input::kKeyEscape);
    ASSERT_TRUE(d.app.style_gallery);
    EXPECT_FALSE(d.app.style_gallery->new_name);
    d.key(input::kKeyEscape);
    EXPECT_FALSE(d.app.style_gallery);
}

TEST(StyleGalleryPanel, RedefineAndDeleteAreOfferedByTheSelectedStyle) {
    FrameDriver d;
    auto& wb = d.app.doc().workbook;
    CellFormat italic;
    italic.italic = true;
    (void)wb.set_style(sheet_model::style::CellStyle{"Mine", italic, std::nullopt, {}});
    struct Case {
        const char* selected;
        bool redefine;
        bool remove;
    };
    // The three kinds of style: Normal can be neither redefined nor deleted, another built-in one
    // can only be redefined, and a custom one, stored above without a built-in id, allows both.
    const Case cases[] = {{"Normal", false, false}, {"Good", true, false}, {"Mine", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        // Replaces the gallery's state outright with this style selected, so no case depends on
        // what the one before left behind.
        d.app.style_gallery.emplace(c.selected);
        d.frame();
        const ui_core::Color disabled = d.ctx.theme.color(2);
        EXPECT_EQ(d.has_rect({391, 558, 186, 26}, disabled), !c.redefine);
        EXPECT_EQ(d.has_rect({583, 558, 130, 26}, disabled), !c.remove);
        EXPECT_TRUE(d.text("Redefine \u201C" + std::string(c.selected) + "\u201D"));
        // The press lands on Delete in every case. While the button is disabled the style must
        // survive it; only "Mine" goes, and the selection then falls back to Normal.
        d.click(590, 565);
        EXPECT_EQ(wb.style(c.selected) == nullptr, c.remove);
        if (c.remove) {
            EXPECT_EQ(d.app.style_gallery->selected, "Normal");
        }
    }
}

TEST(PanelResults, RedefiningAStyleRestampsItsCellsOnEverySheetAsOneStep) {
    App app;
    auto& wb = app.doc().workbook;
    wb.sheets.emplace_back("Sheet2");
    // A copy, not a pointer: redefining replaces the definition in the workbook, and the old
    // built-in id is needed afterwards for comparison.
    const auto good = *wb.style("Good");
    for (size_t s = 0; s < 2; ++s) {
        CellFormat f;
        good.stamp(f);
        wb.sheets[s].set_format(at("C3"), f);
    }
    // A1 is the active cell, and its look becomes the style's new definition.
    restyle(app.doc(), "A1", [](CellFormat& f) { f.fill = kOrange; });
    expect_one_step(app.doc(), [&] { panel_results::redefine_style(app, "Good"); });
    EXPECT_EQ(wb.style("Good")->builtin_id, good.builtin_id);
    for (size_t s = 0; s < 2; ++s) EXPECT_EQ(wb.sheets[s].format(at("C3")).fill, kOrange);
    // A style removed meanwhile: nothing at all.
    const size_t before = app.doc().history.undo_stack.size();
    panel_results::redefine_style(app, "Gone");
    EXPECT_EQ(app.doc().history.undo_stack.size(), before);
}

TEST(PanelResults, DeletingABuiltInStyleRecordsTheStepButChangesNothing) {
    App app;
    // Called directly, because the gallery disables Delete for a built-in style and a click would
    // not get this far.
    panel_results::delete_style(app, "Good");
    EXPECT_TRUE(app.doc().workbook.style("Good"));
    EXPECT_EQ(app.doc().history.undo_stack.size(), 1u);
    EXPECT_FALSE(app.doc().modified);
}

TEST(PanelResults, AWholeSheetSelectionCreatesAndPicksOnTheActiveCellOnly) {
    App app;
    auto& d = app.doc();
    // With the whole sheet selected, writing to each selected cell would store an entry for the
    // entire grid. The cell counts below show that only B2 gets one.
    d.grid.kind = grid::SelKind::All;
    d.grid.anchor = d.grid.cursor = at("B2");
    panel_results::set_font_family(app, "Serif");
    EXPECT_EQ(d.workbook.active().format(at("B2")).font, "Serif");
    EXPECT_EQ(d.workbook.active().cells.size(), 1u);
    EXPECT_EQ(panel_results::create_style(app, "Mine"), "Mine");
    EXPECT_EQ(d.workbook.active().format(at("B2")).style, "Mine");
    EXPECT_EQ(d.workbook.active().cells.size(), 1u);
}

// ---- font menu ----

TEST(FontMenuPanel, TypingFiltersAndAPickSetsTheSelectedCellsFont) {
    FrameDriver d;
    // The three names passed in become seven rows, the rest being added by family_list itself,
    // "Default" and "Monospace" among them.
    d.app.font_families =
        font_menu::family_list({"DejaVu Sans Mono", "Liberation Serif", "Noto Sans"});
    select(d.app.doc(), "A1", "A2");
    d.app.open_font_menu({100, 100, 150, 22});
    d.frame();
    // Under the box: (100, 124), seven rows.
    EXPECT_TRUE(d.has_rect({100, 124, 260, 22 * 7 + 34}, d.ctx.theme.color(1)));
    EXPECT_TRUE(d.text("Type to filter fonts\u2026"));
    const auto* check = d.text("\u2713");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->rect.y, 150.0f);  // on "Default"
    // The filter ignores letter case and matches anywhere in a name, so it keeps "Monospace" and
    // "DejaVu Sans Mono". Down then moves to the second of them, which Enter picks.
    d.type("MONO");
    d.frame();
    EXPECT_TRUE(d.text("Monospace"));
    EXPECT_TRUE(d.text("DejaVu Sans Mono"));
    EXPECT_FALSE(d.text("Serif"));
    d.key(input::kKeyDown);
    d.key(input::kKeyEnter);
    EXPECT_FALSE(d.app.font_menu);
    EXPECT_EQ(format_of(d, "A2").font, "DejaVu Sans Mono");
    EXPECT_EQ(steps(d), 1u);
    d.frame();  // the raised changed flag recalculates, no second step
    EXPECT_EQ(steps(d), 1u);

    // Picking "Default" by a click removes the name; the check follows.
    d.app.open_font_menu({100, 100, 150, 22});
    d.click(150, 150 + 5);
    EXPECT_EQ(format_of(d, "A1").font, std::nullopt);
    EXPECT_EQ(steps(d), 2u);
}

TEST(FontMenuPanel, NoMatchOpensUpwardsNearTheBottomAndClosesOnAPressOutside) {
    FrameDriver d;
    d.app.font_families = font_menu::family_list({});
    // Below the box the menu would run from 690 + 22 + 2 = 714 to 770, past the window's 720, so
    // it opens upwards. Its x is pulled in as well: 1100 - 8 - 260 = 832.
    d.app.open_font_menu({1000, 690, 150, 22});
    d.type("zzz");
    d.frame();
    EXPECT_TRUE(d.text("No matching fonts"));
    // One row high (56), above the box, 8 points inside the right edge.
    EXPECT_TRUE(d.has_rect({832, 690 - 56 - 2, 260, 56}, d.ctx.theme.color(1)));
    // With no match there is nothing to pick, so Enter neither applies a font nor closes the menu.
    d.key(input::kKeyEnter);
    EXPECT_TRUE(d.app.font_menu);
    d.click(840, 640);  // the filter box: stays
    EXPECT_TRUE(d.app.font_menu);
    d.click(20, 20);
    EXPECT_FALSE(d.app.font_menu);
    EXPECT_EQ(steps(d), 0u);
}

}  // namespace
}  // namespace app
