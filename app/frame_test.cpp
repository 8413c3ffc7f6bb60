// The frame's own steps, driven frame by frame: the pre-edit snapshot, what
// the grid reports (a change, an edit of another sheet, a fill-handle drag's
// end), the overlay rule and the updater's repaint request.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/grid/editor.hpp"
#include "app/test_driver.hpp"

namespace app {
namespace {

using sheet_model::coord::Coord;
using sheet_model::value::CellValue;
using testing::FrameDriver;
namespace draw = ui_core::draw;
namespace input = ui_core::input;

TEST(Frame, InputThatMayChangeCellsTakesThePreEditSnapshot) {
    FrameDriver d;
    auto& doc = d.app.doc();
    auto& sheet = doc.workbook.sheets[0];
    struct Step {
        const char* name;
        input::Input in;
        bool takes;
    };
    const auto keys = [](std::uint8_t k) {
        input::Input in;
        in.keys.push_back(k);
        return in;
    };
    input::Input typed;
    typed.text = "x";
    input::Input press;
    press.pressed.push_back(input::kButtonLeft);
    input::Input right_press;
    right_press.pressed.push_back(input::kButtonRight);
    const Step steps[] = {
        {"typed text", typed, true},
        {"Enter", keys(input::kKeyEnter), true},
        {"Tab", keys(input::kKeyTab), true},
        {"Delete", keys(input::kKeyDelete), true},
        {"Backspace", keys(input::kKeyBackspace), true},
        {"Up", keys(input::kKeyUp), true},
        {"Right", keys(input::kKeyRight), true},
        {"left press", press, true},
        {"Escape", keys(input::kKeyEscape), false},
        {"Home", keys(input::kKeyHome), false},
        {"Page Down", keys(input::kKeyPageDown), false},
        {"F2", keys(input::kKeyF2), false},
        {"right press", right_press, false},
        {"nothing", {}, false},
    };
    double marker = 0;
    for (const Step& s : steps) {
        // The workbook changes between frames; a fresh snapshot shows it.
        sheet.set_value({0, 0}, CellValue::number(++marker));
        doc.pending.reset();
        const std::size_t steps_before = doc.history.undo_stack.size();
        d.frame(s.in);
        d.frame({.released = {input::kButtonLeft, input::kButtonRight}});
        // A change the grid made with the input has recorded the snapshot.
        const bool recorded = doc.history.undo_stack.size() > steps_before;
        const bool took = recorded || doc.pending.has_value();
        EXPECT_EQ(took, s.takes) << s.name;
        if (took) {
            const auto& snapshot = recorded ? doc.history.undo_stack.back() : *doc.pending;
            EXPECT_EQ(snapshot.workbook.sheets[0].value({0, 0}), CellValue::number(marker))
                << s.name;
        }
    }
    // None while a column is being resized.
    doc.grid.resize = grid::ResizeDrag{};
    doc.pending.reset();
    d.frame(typed);
    EXPECT_FALSE(doc.pending);
}

// The grid's report of a change records the snapshot from before the input
// as one undo step, recalculates and marks the document modified.
TEST(Frame, AChangeTheGridReportsIsOneUndoStep) {
    FrameDriver d;
    auto& doc = d.app.doc();
    auto& sheet = doc.workbook.sheets[0];
    sheet.set_value({0, 0}, CellValue::number(2));
    sheet.set_value({0, 1}, CellValue::formula("A1*10"));
    doc.recalc();
    EXPECT_FALSE(doc.modified);

    // An edit opened on A1 by its first key, whose frame takes the snapshot.
    d.type("5");
    EXPECT_TRUE(doc.modified);  // an open editor counts as a change
    // Its commit, as the grid's Enter does it, reported in a later frame.
    grid::commit_edit(doc.grid, sheet);
    d.frame();
    EXPECT_FALSE(doc.grid.changed);
    EXPECT_EQ(sheet.value({0, 1}).last_result(), CellValue::number(50));
    ASSERT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_EQ(doc.history.undo_stack[0].workbook.sheets[0].value({0, 0}), CellValue::number(2));
    doc.undo();
    EXPECT_EQ(doc.workbook.sheets[0].value({0, 0}), CellValue::number(2));
}

// Opening the editor is no change by itself: F2 then Escape, on a filled
// cell or an empty one, leaves the document unmodified; a typed character
// while it is open marks it.
TEST(Frame, AnEditorLeftUnchangedDoesNotMarkTheDocumentModified) {
    for (const bool filled : {true, false}) {
        FrameDriver d;
        auto& doc = d.app.doc();
        if (filled) doc.workbook.sheets[0].set_value({0, 0}, CellValue::text("kept"));
        doc.modified = false;
        d.key(input::kKeyF2);
        ASSERT_TRUE(doc.grid.editing) << filled;
        EXPECT_FALSE(doc.modified) << filled;
        d.key(input::kKeyEscape);
        EXPECT_FALSE(doc.grid.editing) << filled;
        EXPECT_FALSE(doc.modified) << filled;

        d.key(input::kKeyF2);
        d.type("x");
        EXPECT_TRUE(doc.modified) << filled;
    }
}

// The copy marquee belongs to the document the cells were copied from: a
// second document showing its own first sheet has none.
TEST(Frame, TheCopyMarqueeShowsOnlyInTheDocumentCopiedFrom) {
    FrameDriver d;
    d.app.documents.push_back(Document::blank());
    d.app.doc().grid.anchor = d.app.doc().grid.cursor = {1, 1};
    d.app.copy(false);
    d.frame();
    EXPECT_EQ(d.app.doc().grid.copy_marquee, (grid::CellRange{{1, 1}, {1, 1}}));

    d.app.active = 1;
    d.frame();
    EXPECT_FALSE(d.app.documents[1].grid.copy_marquee);
    d.app.active = 0;
    d.frame();
    EXPECT_TRUE(d.app.documents[0].grid.copy_marquee);
}

TEST(Frame, AnEditOfAnotherSheetIsStoredThereAndThatSheetShown) {
    FrameDriver d;
    auto& doc = d.app.doc();
    doc.workbook.insert_sheet(1, sheet_model::Sheet("Data"));
    doc.workbook.active_index = 1;
    doc.grid.remote_edit = grid::RemoteEdit{"=1+2", {}, 0, 4, 2};
    doc.grid.changed = true;
    doc.grid.extra_ranges.push_back({{9, 9}, {9, 9}, grid::SelKind::Cells});
    d.frame();
    EXPECT_EQ(doc.workbook.active_index, 0u);
    EXPECT_EQ(doc.grid.sheet, 0u);
    EXPECT_EQ(doc.grid.anchor, Coord(4, 2));
    EXPECT_EQ(doc.grid.cursor, Coord(4, 2));
    EXPECT_TRUE(doc.grid.extra_ranges.empty());
    EXPECT_FALSE(doc.grid.remote_edit);
    EXPECT_EQ(doc.workbook.sheets[0].value({4, 2}).last_result(), CellValue::number(3));
    EXPECT_TRUE(doc.modified);

    // A cancelled one only goes back to the cell.
    doc.workbook.active_index = 1;
    doc.grid.remote_edit = grid::RemoteEdit{std::nullopt, {}, 0, 7, 1};
    d.frame();
    EXPECT_EQ(doc.workbook.active_index, 0u);
    EXPECT_EQ(doc.grid.anchor, Coord(7, 1));
    EXPECT_EQ(doc.workbook.sheets[0].cells.size(), 1u);

    // One for a sheet that is gone stores nothing and changes no sheet.
    doc.grid.remote_edit = grid::RemoteEdit{"x", {}, 5, 0, 0};
    d.frame();
    EXPECT_EQ(doc.workbook.active_index, 0u);
    EXPECT_EQ(doc.workbook.sheets[0].cells.size(), 1u);
}

struct FillCase {
    const char* name;
    std::vector<std::pair<Coord, CellValue>> seeds;
    Coord anchor, cursor, target;
    std::vector<std::pair<Coord, CellValue>> want;
    Coord want_anchor, want_cursor;
};

TEST(Frame, AFillHandleDragContinuesTheSelection) {
    const auto n = [](double x) { return CellValue::number(x); };
    const auto t = [](const char* s) { return CellValue::text(s); };
    const std::vector<FillCase> cases = {
        {"a number series downwards",
         {{{0, 0}, n(1)}, {{1, 0}, n(3)}},
         {0, 0},
         {1, 0},
         {4, 0},
         {{{2, 0}, n(5)}, {{3, 0}, n(7)}, {{4, 0}, n(9)}},
         {0, 0},
         {4, 0}},
        {"a text with a number upwards",
         {{{2, 0}, t("Item 7")}},
         {2, 0},
         {2, 0},
         {0, 0},
         {{{1, 0}, t("Item 6")}, {{0, 0}, t("Item 5")}},
         {2, 0},
         {2, 0}},
        {"one number is copied, equally far down and right goes down",
         {{{0, 0}, n(4)}},
         {0, 0},
         {0, 0},
         {2, 2},
         {{{1, 0}, n(4)}, {{2, 0}, n(4)}, {{1, 2}, CellValue()}},
         {0, 0},
         {2, 2}},
        {"texts repeat to the right, row by row",
         {{{0, 0}, t("a")}, {{0, 1}, t("b")}, {{1, 0}, t("c")}, {{1, 1}, t("d")}},
         {0, 0},
         {1, 1},
         {1, 4},
         {{{0, 2}, t("a")}, {{0, 3}, t("b")}, {{0, 4}, t("a")}, {{1, 4}, t("c")}},
         {0, 0},
         {1, 4}},
        {"a formula moves its references backwards",
         {{{5, 3}, CellValue::formula("C6*2")}},
         {5, 3},
         {5, 3},
         {5, 1},
         {{{5, 2}, CellValue::formula("B6*2")}, {{5, 1}, CellValue::formula("A6*2")}},
         {5, 3},
         {5, 3}},
    };
    for (const FillCase& c : cases) {
        FrameDriver d;
        auto& doc = d.app.doc();
        auto& sheet = doc.workbook.sheets[0];
        for (const auto& [at, v] : c.seeds) sheet.set_value(at, v);
        auto f = sheet.format(c.seeds[0].first);
        f.italic = true;
        sheet.set_format(c.seeds[0].first, f);
        doc.grid.anchor = c.anchor;
        doc.grid.cursor = c.cursor;
        doc.grid.fill_drag = c.target;  // the drag ends: no button is held
        d.frame();
        for (const auto& [at, v] : c.want) {
            if (v.is_formula()) {
                EXPECT_EQ(sheet.value(at).formula_source(), v.formula_source()) << c.name;
            } else {
                EXPECT_EQ(sheet.value(at), v) << c.name << " at " << at.row << "," << at.col;
            }
        }
        EXPECT_EQ(doc.grid.anchor, c.want_anchor) << c.name;
        EXPECT_EQ(doc.grid.cursor, c.want_cursor) << c.name;
        EXPECT_FALSE(doc.grid.fill_result);
        EXPECT_TRUE(doc.modified);
        ASSERT_EQ(doc.history.undo_stack.size(), 1u) << c.name;
        // The seeds' formats go along with their values.
        EXPECT_TRUE(sheet.format(c.want[0].first).italic) << c.name;
        doc.undo();
        EXPECT_EQ(doc.workbook.sheets[0].cells.size(), c.seeds.size()) << c.name;
    }
}

// A merged cell's fill handle sits at the merged range's corner, and a drag
// from it fills with the whole range, as the selection shows it.
TEST(Frame, AFillFromAMergedCellTakesTheWholeRange) {
    FrameDriver d;
    auto& doc = d.app.doc();
    auto& sheet = doc.workbook.sheets[0];
    sheet.set_value({0, 0}, CellValue::text("x"));
    sheet.set_value({0, 2}, CellValue::number(7));  // hidden under the merge
    sheet.merges = {{{0, 0}, {0, 2}}};
    doc.grid.anchor = doc.grid.cursor = {0, 0};
    const auto corner = doc.grid.cell_rect(sheet, 0, 2, 10000, 10000);
    const auto handle = doc.grid.fill_handle_rect(sheet);
    ASSERT_TRUE(corner && handle);
    EXPECT_FLOAT_EQ(handle->x + handle->w / 2, corner->x + corner->w);
    EXPECT_FLOAT_EQ(handle->y + handle->h / 2, corner->y + corner->h);
    doc.grid.fill_drag = Coord{3, 0};
    d.frame();
    for (std::uint32_t row = 1; row <= 3; ++row) {
        EXPECT_EQ(sheet.value({row, 0}), CellValue::text("x")) << row;
        EXPECT_EQ(sheet.value({row, 2}), CellValue::number(7)) << row;
    }
    EXPECT_EQ(doc.grid.anchor, (Coord{0, 0}));
    EXPECT_EQ(doc.grid.cursor, (Coord{3, 2}));
}

TEST(Frame, AFillHandleDragOfWholeColumnsDoesNothing) {
    FrameDriver d;
    auto& doc = d.app.doc();
    doc.workbook.sheets[0].set_value({0, 0}, CellValue::number(1));
    doc.grid.kind = grid::SelKind::Columns;
    doc.grid.fill_result = Coord{0, 5};
    d.frame();
    EXPECT_TRUE(doc.history.undo_stack.empty());
    EXPECT_EQ(doc.workbook.sheets[0].cells.size(), 1u);
}

TEST(Frame, AnOpenOverlayBlocksTheGridAndTheBands) {
    FrameDriver d;
    d.app.confirm = Confirm{"Delete sheet", "Delete?", "Delete", Confirm::DeleteSheet{0}};
    d.move(500, 400);  // over the grid
    d.wheel(0, -100);
    EXPECT_TRUE(d.ctx.modal_block);
    EXPECT_EQ(d.app.doc().grid.scroll_y, 0);
    // The tab strip's "+" does not react either.
    d.click(168 + 6 + 10, 160);
    EXPECT_EQ(d.app.documents.size(), 1u);
    d.app.confirm.reset();
    d.move(500, 400);
    d.wheel(0, -100);
    EXPECT_FALSE(d.ctx.modal_block);
    EXPECT_EQ(d.app.doc().grid.scroll_y, 100);
}

// The workers of a check that waits for the test's word.
struct HeldCheck {
    std::atomic<bool> release{false};
    update::Updater::Workers workers() {
        return {.check =
                    [this](update::Sender<update::Msg> tx, const update::Cancel& cancel) {
                        while (!release && !cancel.requested()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        tx.send(update::msg::UpToDate{});
                    },
                .download = [](update::Sender<update::Msg>, update::Update,
                               const update::Cancel&) {}};
    }
};

// A sheet whose B1 wraps a formula's result made of A1's text four times,
// shown until it asks for no more frames.
void show_wrapped_formula(FrameDriver& d, const char* a1) {
    auto& doc = d.app.doc();
    auto& sheet = doc.workbook.sheets[0];
    sheet.set_value({0, 0}, CellValue::text(a1));
    sheet.set_value({0, 1}, CellValue::formula(R"(A1&" "&A1&" "&A1&" "&A1)"));
    auto f = sheet.format({0, 1});
    f.wrap = true;
    sheet.set_format({0, 1}, f);
    doc.recalc();
    d.frame();
    d.settle(10);
}

TEST(Frame, ARecalculatedWrappedResultGrowsItsRowWithoutFurtherInput) {
    // The height the row settles on when the long result is there from the
    // start.
    FrameDriver fresh;
    show_wrapped_formula(fresh, "wrapping");
    ASSERT_FALSE(fresh.wants_frame());
    const float settled = fresh.app.doc().grid.row_h(fresh.app.doc().workbook.sheets[0], 0);

    FrameDriver d;
    show_wrapped_formula(d, "a");
    ASSERT_FALSE(d.wants_frame());  // an idle sheet asks for no frames
    auto& doc = d.app.doc();
    auto& sheet = doc.workbook.sheets[0];
    const float one_line = doc.grid.row_h(sheet, 0);
    ASSERT_LT(one_line, settled);

    // A1 is the active cell: typing replaces it, Enter stores it and the
    // result in B1 becomes four words, too long for one line of the column.
    d.type("wrapping");
    d.key(input::kKeyEnter);
    EXPECT_TRUE(d.ctx.repaint);  // the frame drew B1 before recalculating it
    const std::string grown = "wrapping wrapping wrapping wrapping";
    ASSERT_EQ(sheet.value({0, 1}).display_string(), grown);
    d.settle(10);
    EXPECT_FALSE(d.wants_frame());
    const draw::TextCmd* shown = d.text(grown);
    ASSERT_NE(shown, nullptr);
    const auto metrics = d.ctx.text_metrics.find(draw::text_key_rich(*shown));
    ASSERT_NE(metrics, d.ctx.text_metrics.end());
    EXPECT_GE(metrics->second.lines, 2u);
    EXPECT_FLOAT_EQ(doc.grid.row_h(sheet, 0), settled);
}

// Rows `0 .. rows - 1` (or only `row`) of columns `0 .. cols - 1`, each
// cell a different wrapped text of several lines, in columns three
// characters wide at half zoom: some hundreds of them on screen at once.
void show_wrapped_block(FrameDriver& d, uint32_t rows, uint32_t cols,
                        std::optional<uint32_t> row = std::nullopt) {
    auto& doc = d.app.doc();
    auto& sheet = doc.workbook.sheets[0];
    sheet_model::format::CellFormat wrap;
    wrap.wrap = true;
    for (uint32_t c = 0; c < cols; ++c) sheet.col_widths[c] = 3.0f;
    for (uint32_t r = 0; r < rows; ++r) {
        if (row && r != *row) continue;
        for (uint32_t c = 0; c < cols; ++c) {
            sheet.set_value({r, c}, CellValue::text("ab cd " + std::to_string(r) + "-" +
                                                    std::to_string(c)));
            sheet.set_format({r, c}, wrap);
        }
    }
    doc.grid.zoom = 0.5f;
    d.frame();
}

TEST(Frame, ManyWrappedTextsOnScreenSettleWithEveryRowAsTallAsItsLines) {
    struct Case {
        uint32_t rows;
        uint32_t cols;
    };
    // 200, 300 and 600 texts: below and above what the measurement cache
    // keeps at least.
    for (const Case c : {Case{10, 20}, Case{10, 30}, Case{12, 50}}) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols);
        FrameDriver d;
        show_wrapped_block(d, c.rows, c.cols);
        EXPECT_LE(d.settle(20), 4);
        EXPECT_FALSE(d.wants_frame());
        const auto wrapped = std::ranges::count_if(
            d.all<draw::TextCmd>(), [](const draw::TextCmd* t) { return t->wrap_width.has_value(); });
        ASSERT_EQ(static_cast<uint32_t>(wrapped), c.rows * c.cols);  // every one on screen
        // A frame more draws the same and asks for none.
        d.frame();
        EXPECT_FALSE(d.wants_frame());

        const auto& doc = d.app.doc();
        const auto& sheet = doc.workbook.sheets[0];
        const float one_line = doc.grid.row_h(sheet, c.rows);
        for (uint32_t r = 0; r < c.rows; ++r) {
            // A sheet of that row alone holds few texts.
            FrameDriver fresh;
            show_wrapped_block(fresh, c.rows, c.cols, r);
            fresh.settle(20);
            ASSERT_FALSE(fresh.wants_frame());
            const float want = fresh.app.doc().grid.row_h(fresh.app.doc().workbook.sheets[0], r);
            ASSERT_GT(want, one_line);
            EXPECT_FLOAT_EQ(doc.grid.row_h(sheet, r), want) << "row " << r;
        }
    }
}

// 3,000 rows of accented 20-point texts, sorted Z to A in the window with
// the text engine measuring: the frames after the sort settle, and the rows
// on screen, there and after scrolling far down, are as tall as on a sheet
// opened already sorted.
TEST(Frame, RowsAfterASortSettleAsTallAsOnASheetOpenedSorted) {
    constexpr uint32_t kRows = 3'000;
    ui_gpu::gpu::EngineTextMeasure measure(testing::shared_text_engine(), 1.0f);
    // Column A of a sheet of these texts in 20 points, shown until it asks
    // for no more frames.
    const auto show = [&](FrameDriver& d, const std::vector<CellValue>& texts) {
        auto& sheet = d.app.doc().workbook.sheets[0];
        sheet_model::format::CellFormat big;
        big.size = 20;
        for (uint32_t r = 0; r < texts.size(); ++r) {
            sheet.set_value({r, 0}, texts[r]);
            sheet.set_format({r, 0}, big);
        }
        d.ctx.text_measure = &measure;
        d.frame();
        d.settle(10);
    };
    // The first ten rows from `first`, on screen whatever their heights.
    const auto heights = [](FrameDriver& d, uint32_t first) {
        const auto& doc = d.app.doc();
        std::vector<float> out;
        for (uint32_t r = first; r < first + 10; ++r)
            out.push_back(doc.grid.row_h(doc.workbook.sheets[0], r));
        return out;
    };
    std::vector<CellValue> texts;
    for (uint32_t r = 0; r < kRows; ++r) {
        const std::string n = std::to_string(r);
        texts.push_back(CellValue::text(r % 2 ? "Tromsø " + n : "Ålesund Ẫ " + n));
    }
    FrameDriver d;
    show(d, texts);
    d.app.sort_selection(false);
    d.frame();  // the frame of the input that sorted
    EXPECT_LE(d.settle(10), 3);
    EXPECT_FALSE(d.wants_frame());
    const auto& sheet = d.app.doc().workbook.sheets[0];
    ASSERT_NE(sheet.value({0, 0}), texts[0]);

    FrameDriver opened;
    for (uint32_t r = 0; r < kRows; ++r) texts[r] = sheet.value({r, 0});
    show(opened, texts);
    EXPECT_EQ(heights(d, 0), heights(opened, 0));

    for (FrameDriver* w : {&d, &opened}) {
        auto& g = w->app.doc().grid;
        g.scroll_y = g.row_top(w->app.doc().workbook.sheets[0], 2'000);
        w->frame();
        EXPECT_LE(w->settle(10), 3);
        EXPECT_FALSE(w->wants_frame());
    }
    EXPECT_EQ(heights(d, 2'000), heights(opened, 2'000));
}

TEST(Frame, FramesKeepComingWhileTheUpdaterChecksOnlyWithoutAWakeFunction) {
    testing::TempDir home("frame-home");
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    for (const bool with_wake : {false, true}) {
        HeldCheck held;
        std::atomic<int> wakes{0};
        FrameDriver d;
        d.app.updater = update::Updater(held.workers(), update::SwapTarget{});
        if (with_wake) d.app.updater.set_wake([&] { ++wakes; });
        d.app.updater.check();
        d.frame();
        EXPECT_EQ(d.ctx.repaint, !with_wake);
        held.release = true;
        while (with_wake && wakes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 2000 && d.app.updater.busy(); ++i) {
            d.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(d.app.updater.status().kind, update::Status::Kind::UpToDate);
        d.frame();
        EXPECT_FALSE(d.ctx.repaint);
    }
    ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace app
