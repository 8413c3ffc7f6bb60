// Formatting commands on a document: the ribbon's cell formats on single
// cells, ranges, whole rows and columns and the whole sheet, border presets,
// decimal places, named styles, the format painter and the character
// commands on the text being edited.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/commands_test_support.hpp"

namespace app {
namespace {

using A = ribbon::RibbonAction;
using grid::SelKind;
using ribbon::RibbonAction;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::format::ScriptPos;
using testing::at;
using testing::expect_no_step;
using testing::expect_one_step;
using testing::restyle;
using testing::select;
using testing::type;

// Returns a copy taken from the active sheet, so a test may hold it while later commands change
// the cell.
CellFormat format_of(const App& app, const char* where) {
    return app.doc().workbook.active().format(at(where));
}

// The active cell alone decides which way a toggle goes, and both cells then take that state. A1
// starts bold and A2 plain: with A1 active both end plain, with A2 active both end bold, so the
// expected value is a2_active itself.
TEST(ApplyFormat, TogglesReadTheActiveCell) {
    for (const bool a2_active : {false, true}) {
        App app;
        type(app.doc(), {{"A1", "bold"}, {"A2", "plain"}});
        restyle(app.doc(), "A1", [](CellFormat& f) { f.bold = true; });
        // The first cell named becomes the active one. Swapping the two leaves the selected range
        // the same and changes just the cell the toggle reads.
        select(app.doc(), a2_active ? "A2" : "A1", a2_active ? "A1" : "A2");
        expect_one_step(app.doc(), [&] { app.apply_format(A::Bold{}); });
        EXPECT_EQ(format_of(app, "A1").bold, a2_active);
        EXPECT_EQ(format_of(app, "A2").bold, a2_active);
        EXPECT_TRUE(app.doc().grid.changed);
    }
}

// Each row prepares the two stored cells, runs one command over B2:C3 and checks all four cells.
// C2 and B3 are never typed into, so they show that a small range formats blank cells as well.
TEST(ApplyFormat, EveryCellCommandSetsItsAttribute) {
    struct Case {
        const char* name;
        RibbonAction action;
        // Fixes the direction of a toggle: underline is set beforehand in its row, so the command
        // has to turn it off.
        std::function<void(CellFormat&)> before;  // of the active cell and the other
        std::function<bool(const CellFormat&)> after;
    };
    // For rows that start from the default format. A callable that does nothing is needed because
    // calling an empty std::function throws.
    const auto none = [](CellFormat&) {};
    // Script commands replace each other, and repeating one returns to Baseline. Center Across
    // over itself leaves no alignment at all, not Left. Fill and FontColor given no colour clear
    // the attribute, so those rows set a colour first.
    const Case cases[] = {
        {"italic", A::Italic{}, none, [](auto& f) { return f.italic; }},
        {"underline", A::Underline{}, [](auto& f) { f.underline = true; },
         [](auto& f) { return !f.underline; }},
        {"strike", A::Strike{}, none, [](auto& f) { return f.strike; }},
        {"super on sub", A::Superscript{}, [](auto& f) { f.script = ScriptPos::Subscript; },
         [](auto& f) { return f.script == ScriptPos::Superscript; }},
        {"super on super", A::Superscript{}, [](auto& f) { f.script = ScriptPos::Superscript; },
         [](auto& f) { return f.script == ScriptPos::Baseline; }},
        {"sub", A::Subscript{}, none, [](auto& f) { return f.script == ScriptPos::Subscript; }},
        {"align", A::Align{HAlign::Right}, none,
         [](auto& f) { return f.h_align == HAlign::Right; }},
        {"wrap", A::Wrap{}, none, [](auto& f) { return f.wrap; }},
        {"across on across", A::CenterAcross{},
         [](auto& f) { f.h_align = HAlign::CenterContinuous; }, [](auto& f) { return !f.h_align; }},
        {"across on left", A::CenterAcross{}, [](auto& f) { f.h_align = HAlign::Left; },
         [](auto& f) { return f.h_align == HAlign::CenterContinuous; }},
        {"number format", A::NumberFormat{NumberFormat::Percent{1}}, none,
         [](auto& f) { return f.number_format == NumberFormat::Percent{1}; }},
        {"fill", A::Fill{Rgb{1, 2, 3}}, none,
         [](auto& f) {
             return f.fill == Rgb{1, 2, 3};
         }},
        {"no fill", A::Fill{},
         [](auto& f) {
             f.fill = Rgb{1, 2, 3};
         },
         [](auto& f) { return !f.fill; }},
        {"font colour", A::FontColor{Rgb{9, 9, 9}}, none,
         [](auto& f) {
             return f.font_color == Rgb{9, 9, 9};
         }},
        {"automatic colour", A::FontColor{},
         [](auto& f) {
             f.font_color = Rgb{9, 9, 9};
         },
         [](auto& f) { return !f.font_color; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        type(app.doc(), {{"B2", "1"}, {"C3", "text"}});
        restyle(app.doc(), "B2", c.before);
        restyle(app.doc(), "C3", c.before);
        select(app.doc(), "B2", "C3");
        // Four cells change, yet the command has to leave a single undo step.
        expect_one_step(app.doc(), [&] { app.apply_format(c.action); });
        for (const char* cell : {"B2", "C2", "B3", "C3"})
            EXPECT_TRUE(c.after(format_of(app, cell)));
    }
}

// Runs each starting size once up and once down. The new size comes from the ladder, not from
// adding or subtracting a fixed amount: 72 shrinks to 48, while 9 shrinks to 8.
TEST(ApplyFormat, FontSizesStepAlongTheLadderFromEachCellsOwnSize) {
    struct Case {
        // No value means the cell has no size of its own. It then steps to 12 or 10, as a size
        // between those two would.
        std::optional<uint8_t> size;
        uint8_t grown, shrunk;
    };
    // The ends of the ladder hold: 72 does not grow and 8 does not shrink. Sizes outside it go to
    // the nearest end whichever way they are stepped, so 100 becomes 72 and 5 becomes 8 in both
    // directions.
    const Case cases[] = {
        {std::nullopt, 12, 10}, {72, 72, 48}, {9, 10, 8}, {8, 9, 8}, {100, 72, 72}, {5, 8, 8},
    };
    for (const Case& c : cases) {
        for (const bool grow : {true, false}) {
            // A new document for each direction, as the second step would otherwise start from the
            // size the first one left.
            App app;
            select(app.doc(), "A1", "A1");
            restyle(app.doc(), "A1", [&](CellFormat& f) { f.size = c.size; });
            app.apply_format(grow ? RibbonAction(A::FontGrow{}) : RibbonAction(A::FontShrink{}));
            EXPECT_EQ(format_of(app, "A1").size, grow ? c.grown : c.shrunk);
        }
    }
}

// Formatting a whole row, column or sheet must not create a cell for each blank position. The test
// lists the bold cells left in the sheet and compares them with the stored cells the selection
// covers.
TEST(ApplyFormat, WholeRowsColumnsAndTheSheetTouchOnlyStoredCells) {
    struct Case {
        const char* anchor;
        const char* cursor;
        SelKind kind;
        // Listed in the order the sheet's cells are walked, row by row, which is why Z3 comes
        // before B900.
        std::vector<const char*> bold;  // every other stored cell stays plain
    };
    // A1:CZ999 is 104 columns by 999 rows, 103,896 cells. Though selected as plain cells, it is
    // treated like a whole-sheet selection and changes just the four stored ones.
    const Case cases[] = {
        {"B1", "B1", SelKind::Columns, {"B2", "B900"}},
        {"A2", "A3", SelKind::Rows, {"B2", "Z3"}},
        {"A1", "A1", SelKind::All, {"A1", "B2", "Z3", "B900"}},
        {"A1", "CZ999", SelKind::Cells, {"A1", "B2", "Z3", "B900"}},  // over 65,536 cells
        // An empty whole column: the active cell alone.
        {"D5", "D5", SelKind::Columns, {"D5"}},
    };
    for (const Case& c : cases) {
        App app;
        type(app.doc(), {{"A1", "1"}, {"B2", "2"}, {"Z3", "3"}, {"B900", "4"}});
        select(app.doc(), c.anchor, c.cursor, c.kind);
        app.apply_format(A::Bold{});
        std::vector<std::string> bold;
        // Walks all stored cells instead of looking up the expected ones, so a bold cell created
        // where none belongs also fails the test.
        for (const auto& [coord, cell] : app.doc().workbook.active().cells) {
            if (cell.format->bold) bold.push_back(sheet_model::coord::to_a1(coord));
        }
        // Both sides are compared as std::string, because vectors of const char* would compare
        // addresses and not text.
        EXPECT_EQ(bold, std::vector<std::string>(c.bold.begin(), c.bold.end())) << c.anchor;
    }
}

// Outline draws on the outer sides of the range and leaves inner edges alone. The later parts try
// the other presets on one cell that already has an edge, then a border on a column without cells.
TEST(ApplyFormat, BordersPresetsAndTheOutline) {
    using Edges = std::array<bool, 4>;  // top, right, bottom, left
    // Reduces the borders to which edges exist. Style and colour are lost here, so the top edge of
    // B2 is compared in full further down.
    const auto edges = [](const CellFormat& f) {
        return Edges{f.borders.top.has_value(), f.borders.right.has_value(),
                     f.borders.bottom.has_value(), f.borders.left.has_value()};
    };
    App app;
    // C3 is the one cell of B2:D4 that touches no outer side, so its thick left edge has to
    // survive the outline.
    restyle(app.doc(), "C3", [](CellFormat& f) { f.borders.left = {{BorderStyle::Thick, Rgb{}}}; });
    // Selected from the lower right to the upper left. The outline must still take B2 as its top
    // left corner and D4 as its bottom right one.
    select(app.doc(), "D4", "B2");
    expect_one_step(app.doc(), [&] { app.apply_format(A::Border{ribbon::BorderPreset::Outline}); });
    EXPECT_EQ(edges(format_of(app, "B2")), (Edges{true, false, false, true}));
    EXPECT_EQ(edges(format_of(app, "C2")), (Edges{true, false, false, false}));
    EXPECT_EQ(edges(format_of(app, "D4")), (Edges{false, true, true, false}));
    EXPECT_EQ(edges(format_of(app, "C3")), (Edges{false, false, false, true}));  // its own edge
    EXPECT_EQ(format_of(app, "B2").borders.top,
              (sheet_model::format::Edge{{BorderStyle::Thin, kPresetBorderColour}}));
    // Bold sets this flag in the first test; a border leaves it unset.
    EXPECT_FALSE(app.doc().grid.changed);

    // The starting left edge shows which presets add and which clear: Top gives top and left,
    // Bottom gives bottom and left, and None removes the left edge too.
    const struct {
        ribbon::BorderPreset preset;
        Edges edges;
    } presets[] = {
        {ribbon::BorderPreset::All, {true, true, true, true}},
        {ribbon::BorderPreset::Top, {true, false, false, true}},
        {ribbon::BorderPreset::Right, {false, true, false, true}},
        {ribbon::BorderPreset::Bottom, {false, false, true, true}},
        {ribbon::BorderPreset::Left, {false, false, false, true}},
        {ribbon::BorderPreset::None, {false, false, false, false}},
    };
    for (const auto& p : presets) {
        // A new document for each preset, since edges add up and would carry over into the next
        // case.
        App one;
        restyle(one.doc(), "C3", [](CellFormat& f) {
            f.borders.left = {{BorderStyle::Thick, Rgb{}}};
        });
        select(one.doc(), "C3", "C3");
        one.apply_format(A::Border{p.preset});
        EXPECT_EQ(edges(format_of(one, "C3")), p.edges);
    }

    // A border on an empty whole column touches nothing, yet is a recorded step.
    App empty;
    select(empty.doc(), "D1", "D1", SelKind::Columns);
    empty.apply_format(A::Border{ribbon::BorderPreset::All});
    // Bold on an empty column formats the active cell, as the D5 case above shows. A border does
    // not fall back to it, so no cell is stored.
    EXPECT_TRUE(empty.doc().workbook.active().cells.empty());
    EXPECT_EQ(empty.doc().history.undo_stack.size(), 1u);
    EXPECT_TRUE(empty.doc().modified);
}

// The new count starts from the largest number of decimals shown in the selection, and both cells
// get the same format. With 1.5 and 2.25 the largest is 2, so stepping up gives 3.
TEST(ApplyFormat, DecimalPlacesStepFromTheMostShown) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> cells;
        bool up;
        NumberFormat expected;
    };
    // Text counts as no decimals, so two texts step up to 1. Whole numbers stepped down stay at 0
    // and do not go below it. =1/4 counts by its result, 0.25, whose 2 decimals step down to 1.
    const Case cases[] = {
        {{{"A1", "1.5"}, {"A2", "2.25"}}, true, NumberFormat::Number{false, 3}},
        {{{"A1", "a"}, {"A2", "b"}}, true, NumberFormat::Number{false, 1}},
        {{{"A1", "12"}, {"A2", "7"}}, false, NumberFormat::Number{false, 0}},
        {{{"A1", "=1/4"}, {"A2", "x"}}, false, NumberFormat::Number{false, 1}},
    };
    for (const Case& c : cases) {
        App app;
        for (const auto& [where, text] : c.cells) type(app.doc(), {{where, text}});
        select(app.doc(), "A1", "A2");
        app.apply_format(c.up ? RibbonAction(A::DecimalsUp{}) : RibbonAction(A::DecimalsDown{}));
        EXPECT_EQ(format_of(app, "A1").number_format, c.expected);
        EXPECT_EQ(format_of(app, "A2").number_format, c.expected);
    }
    // A format without decimal places is left alone.
    App dates;
    type(dates.doc(), {{"A1", "3"}});
    restyle(dates.doc(), "A1", [](CellFormat& f) { f.number_format = NumberFormat::ShortDate{}; });
    select(dates.doc(), "A1", "A1");
    dates.apply_format(A::DecimalsUp{});
    EXPECT_EQ(format_of(dates, "A1").number_format, NumberFormat::ShortDate{});
}

// An action that is not a cell format must pass through apply_format without leaving an undo step.
TEST(ApplyFormat, OtherCommandsAreNotFormats) {
    App app;
    expect_no_step(app.doc(), [&] { app.apply_format(A::Undo{}); });
    // Styles are applied through apply_style, which the next test covers.
    expect_no_step(app.doc(), [&] { app.apply_format(A::ApplyStyle{"Good"}); });
}

// A known name stamps the whole selection in one undo step; an unknown name records nothing.
TEST(ApplyStyle, StampsAKnownStyleAndRecalculates) {
    App app;
    type(app.doc(), {{"A1", "5"}, {"B1", "=A1*2"}});
    select(app.doc(), "A1", "B1");
    expect_one_step(app.doc(), [&] { app.apply_style("Good"); });
    const auto* good = app.doc().workbook.style("Good");
    ASSERT_TRUE(good);
    // A1 had no formatting before, so stamping the style on a default format gives exactly the
    // format expected there.
    CellFormat stamped;
    good->stamp(stamped);
    EXPECT_EQ(format_of(app, "A1"), stamped);
    EXPECT_EQ(format_of(app, "B1").style, "Good");
    // The formula cell was stamped too and must still show its result, 5 times 2.
    EXPECT_EQ(testing::shown(app.doc(), "B1"), "10");
    expect_no_step(app.doc(), [&] { app.apply_style("good"); });  // names compare exactly
    expect_no_step(app.doc(), [&] { app.apply_style("Nope"); });
}

// Formatting a file holds and Ledgra does not draw stays through the
// commands that change other attributes, the Format Cells dialog's number
// format among them; setting a fill or an underline replaces the kept kind.
TEST(ApplyFormat, FormattingKeptFromAFileStaysThroughOtherCommands) {
    using namespace sheet_model::format;
    // Holds many attributes at once, so a command that rebuilds the format instead of changing its
    // own field drops at least one of them and fails the comparison.
    CellFormat kept;
    kept.underline = true;
    kept.underline_kind = UnderlineKind::Double;
    kept.pattern = PatternFill{Pattern::LightGrid, Rgb{1, 2, 3}, {}};
    kept.borders.left = std::pair{BorderStyle::SlantDashDot, Rgb{4, 5, 6}};
    kept.borders.diagonal = std::pair{BorderStyle::Thin, Rgb{7, 8, 9}};
    kept.borders.diagonal_down = true;
    kept.v_align = VAlign::Top;
    kept.indent = 1;
    kept.rotation = 30;
    kept.shrink = true;
    kept.h_align = HAlign::Fill;
    struct Case {
        const char* name;
        RibbonAction action;
        // The expected format is `kept` with this change applied. Anything the change does not
        // name has to come through the command as it was.
        std::function<void(CellFormat&)> change;  // what the command changes of `kept`
    };
    // Toggles follow from what `kept` holds: it is underlined but neither bold nor wrapped, so
    // Underline switches off while Bold and Wrap switch on.
    const Case cases[] = {
        {"number format", A::NumberFormat{NumberFormat::Percent{1}},
         [](CellFormat& f) { f.number_format = NumberFormat::Percent{1}; }},
        {"bold", A::Bold{}, [](CellFormat& f) { f.bold = true; }},
        {"wrap", A::Wrap{}, [](CellFormat& f) { f.wrap = true; }},
        {"font colour", A::FontColor{Rgb{9, 9, 9}},
         [](CellFormat& f) {
             f.font_color = Rgb{9, 9, 9};
         }},
        {"align", A::Align{HAlign::Right}, [](CellFormat& f) { f.h_align = HAlign::Right; }},
        {"fill", A::Fill{Rgb{1, 1, 1}},
         [](CellFormat& f) {
             f.fill = Rgb{1, 1, 1};
             // A plain fill takes the place of the pattern. The row without a colour also removes
             // the pattern, though `kept` has no plain fill to clear.
             f.pattern.reset();
         }},
        {"no fill", A::Fill{}, [](CellFormat& f) { f.pattern.reset(); }},
        {"underline off", A::Underline{},
         [](CellFormat& f) {
             f.underline = false;
             // Switching the underline off also drops the Double kind and returns to Single.
             f.underline_kind = UnderlineKind::Single;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        type(app.doc(), {{"B2", "1"}});
        restyle(app.doc(), "B2", [&](CellFormat& f) { f = kept; });
        select(app.doc(), "B2", "B2");
        app.apply_format(c.action);
        CellFormat want = kept;
        c.change(want);
        // Compares whole formats, so an unexpected change in a field the row does not mention
        // fails as well.
        EXPECT_EQ(format_of(app, "B2"), want);
    }
}

// The first toggle picks up the active cell's format together with its cell and sheet, and the
// second drops it.
TEST(FormatPainter, PicksUpTheActiveCellThenDrops) {
    App app;
    restyle(app.doc(), "C2", [](CellFormat& f) { f.italic = true; });
    app.doc().workbook.sheets.emplace_back("Two");
    // States the active sheet outright now that there are two, because the painter has to remember
    // sheet 0.
    app.doc().workbook.active_index = 0;
    select(app.doc(), "C2", "C2");
    app.toggle_format_painter();
    ASSERT_TRUE(app.format_painter);
    EXPECT_TRUE(app.format_painter->format.italic);
    EXPECT_EQ(app.format_painter->cell, at("C2"));
    EXPECT_EQ(app.format_painter->sheet, 0u);
    // Picking up a format changes nothing in the document, so there is nothing to undo.
    EXPECT_TRUE(app.doc().history.undo_stack.empty());
    app.toggle_format_painter();
    EXPECT_FALSE(app.format_painter);
    select(app.doc(), "Z9", "Z9");
    app.toggle_format_painter();
    // Z9 was never stored. The painter still picks something up there, the default format.
    EXPECT_EQ(app.format_painter->format, CellFormat{});
}

// format_edit_runs changes the runs it is handed in place and returns whether it applied the
// command. Selected text is split off into its own run, and runs that end up alike are joined
// again.
TEST(EditRuns, TheSelectedTextTakesTheCharacterCommand) {
    using sheet_model::format::TextRun;
    // Builds the expected runs from pairs of text and bold, with the other attributes left at
    // their defaults.
    const auto runs_of = [](std::vector<std::pair<std::string, bool>> parts) {
        sheet_model::richtext::Runs out;
        for (auto& [text, bold] : parts) {
            TextRun r;
            r.text = text;
            r.bold = bold;
            out.push_back(r);
        }
        return out;
    };
    // Shared by the next two calls on purpose: the second has to find the bold the first one set
    // in order to turn it off.
    sheet_model::richtext::Runs runs;
    const CellFormat plain;
    // "hello" with "ell" selected (the caret may stand on either side).
    EXPECT_TRUE(format_edit_runs({"hello", runs, 4, 1}, plain, A::Bold{}));
    // Positions 1 to 4 cut "hello" into "h", "ell" and "o", and bold goes to the middle part.
    EXPECT_EQ(runs, runs_of({{"h", false}, {"ell", true}, {"o", false}}));
    EXPECT_TRUE(format_edit_runs({"hello", runs, 1, 4}, plain, A::Bold{}));
    EXPECT_TRUE(runs.empty()) << "one run like the cell font is no runs";

    struct Case {
        RibbonAction action;
        std::function<bool(const TextRun&)> changed;
    };
    // Each check must hold for the selected half and fail for the other, so it names a value that
    // plain text in the cell does not have.
    const Case cases[] = {
        {A::Italic{}, [](const TextRun& r) { return r.italic; }},
        {A::Underline{}, [](const TextRun& r) { return r.underline; }},
        {A::Strike{}, [](const TextRun& r) { return r.strike; }},
        {A::Superscript{}, [](const TextRun& r) { return r.script == ScriptPos::Superscript; }},
        {A::Subscript{}, [](const TextRun& r) { return r.script == ScriptPos::Subscript; }},
        {A::FontGrow{}, [](const TextRun& r) { return r.size == 16; }},  // from the cell's 14
        {A::FontShrink{}, [](const TextRun& r) { return r.size == 12; }},
        {A::FontColor{Rgb{1, 1, 1}},
         [](const TextRun& r) {
             return r.color == Rgb{1, 1, 1};
         }},
    };
    CellFormat sized;
    // Runs without a size of their own take the cell's. From 14 the ladder goes up to 16 and down
    // to 12.
    sized.size = 14;
    for (const Case& c : cases) {
        sheet_model::richtext::Runs r;
        EXPECT_TRUE(format_edit_runs({"abcd", r, 0, 2}, sized, c.action));
        // Stops the test here if the split went wrong, as the lines below index both runs.
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].text, "ab");
        EXPECT_TRUE(c.changed(r[0]));
        // The unselected "cd" must not take the attribute.
        EXPECT_FALSE(c.changed(r[1]));
    }

    // Nothing selected, a selection past the text, or not a character command.
    sheet_model::richtext::Runs r;
    EXPECT_FALSE(format_edit_runs({"abcd", r, 2, 2}, plain, A::Bold{}));
    // The end, 9, lies past the four characters. The call is refused as a whole and not cut down
    // to the text.
    EXPECT_FALSE(format_edit_runs({"abcd", r, 2, 9}, plain, A::Bold{}));
    EXPECT_FALSE(format_edit_runs({"abcd", r, 0, 2}, plain, A::Wrap{}));
    // Refused calls must leave the runs as they were.
    EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace app
