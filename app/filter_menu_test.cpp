#include "app/filter_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/commands_test_support.hpp"
#include "app/test_driver.hpp"

namespace app {
namespace {

using sheet_model::value::CellValue;
using testing::at;
using testing::FrameDriver;
namespace input = ui_core::input;

// A table over A1:B7 with a header row: column A holds 10, 9, apple, a
// blank, 1234.5 formatted as currency and 9 again.
App with_table() {
    App app = testing::test_app();
    Document& doc = app.doc();
    testing::type(doc, {{"A1", "Item"},
                        {"B1", "N"},
                        {"A2", "10"},
                        {"A3", "9"},
                        {"A4", "apple"},
                        {"A6", "1234.5"},
                        {"A7", "=4+5"},
                        {"B2", "1"}});
    testing::restyle(doc, "A6", [](auto& f) {
        f.number_format = sheet_model::format::NumberFormat::Currency{2};
    });
    doc.workbook.active().tables.push_back({"Table1", at("A1"), at("B7"), {}, true, false, false});
    return app;
}

std::vector<std::string> texts(const FilterMenuState& m) {
    std::vector<std::string> out;
    for (const auto& e : m.entries) out.emplace_back(e.text);
    return out;
}

// Blanks first, then the numbers by value (a formula's number among them,
// duplicates once), then the texts by bytes.
TEST(FilterMenuFor, DistinctValuesBlanksThenNumbersByValueThenTexts) {
    App app = with_table();
    auto& sheet = app.doc().workbook.active();
    const auto menu = filter_menu_for(sheet, at("A1"), {5, 6});
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(*menu), (std::vector<std::string>{"", "9", "10", "1234.5", "apple"}));
    // Negative and fractional numbers, a number typed as text and a boolean.
    sheet.set_value(at("A2"), CellValue::number(-2.5));
    sheet.set_value(at("A3"), CellValue::text("100"));
    sheet.set_value(at("A4"), CellValue::boolean(true));
    sheet.set_value(at("A5"), CellValue::number(0.75));
    const auto mixed = filter_menu_for(sheet, at("A1"), {});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(texts(*mixed),
              (std::vector<std::string>{"-2.5", "0.75", "9", "1234.5", "100", "TRUE"}));
    EXPECT_EQ(menu->unticked, 0u);
    EXPECT_EQ(filter_menu_for(sheet, at("D1"), {}), std::nullopt);
    // Column B: one value and blanks; a filter's texts no longer present are
    // not listed, present ones show unticked.
    sheet.tables[0].filters[1] = {{"1", "gone"}};
    const auto b = filter_menu_for(sheet, at("B1"), {});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->entries, (std::vector<FilterMenuState::Entry>{{"", true}, {"1", false}}));
    EXPECT_EQ(b->unticked, 1u);
}

// The list against the plain reference, every data row's display text once
// in list order, on columns of texts that share long beginnings, differ in
// zero and high bytes or only past their sixteenth byte, numbers, booleans,
// errors, formula results and blanks; and a copy of the menu keeps its texts
// when the original goes.
TEST(FilterMenuFor, SameListAsTheOrderedSetOfTexts) {
    std::mt19937 random(7);
    const std::vector<std::string> parts = {"",
                                            "a",
                                            "A",
                                            "0123456789abcdef",
                                            "\xC3\xA9",
                                            "z",
                                            "\xFF",
                                            std::string(1, '\0'),
                                            "same prefix",
                                            " "};
    for (int round = 0; round < 20; ++round) {
        sheet_model::Sheet sheet("S");
        const uint32_t rows = 1 + random() % 400;
        std::set<std::string> expected;
        std::set<std::string> hidden;
        std::map<std::string, double> numbers;  // the texts of numbers, and their values
        for (uint32_t r = 1; r <= rows; ++r) {
            CellValue v;
            switch (random() % 7) {
                case 0:
                    break;  // no stored cell: a blank
                case 1:
                    v = CellValue::number(static_cast<double>(random() % 50) / 4);
                    numbers[v.display_string()] = v.number_value();
                    break;
                case 2:
                    v = CellValue::boolean(random() % 2 == 0);
                    break;
                case 3:
                    v = CellValue::error("#N/A");
                    break;
                case 4:
                    v = CellValue::formula("1", CellValue::text(parts[random() % parts.size()]));
                    break;
                default: {
                    std::string text;
                    for (uint32_t k = random() % 4; k > 0; --k)
                        text += parts[random() % parts.size()];
                    v = CellValue::text(text);
                }
            }
            if (v.is_empty()) {
                expected.insert("");
                continue;
            }
            const std::string shown =
                v.is_formula() ? v.last_result().display_string() : v.display_string();
            expected.insert(shown);
            if (random() % 5 == 0) hidden.insert(shown);
            sheet.set_value({r, 0}, v);
        }
        hidden.insert("not in the column, and longer than a short string");
        sheet.tables.push_back({"T", {0, 0}, {rows, 0}, {}, true, false, false});
        sheet.tables[0].filters[0] = {hidden};
        std::optional<FilterMenuState> menu = filter_menu_for(sheet, {0, 0}, {});
        ASSERT_TRUE(menu);
        const FilterMenuState copy = *menu;
        menu.reset();
        // In list order: the blank, the numbers by value, the rest by bytes.
        std::vector<std::string> order;
        if (expected.contains("")) order.emplace_back();
        std::vector<std::pair<double, std::string>> by_value;
        for (const auto& [text, number] : numbers) by_value.emplace_back(number, text);
        std::ranges::sort(by_value);
        for (const auto& [number, text] : by_value) order.push_back(text);
        for (const std::string& text : expected) {
            if (!text.empty() && !numbers.contains(text)) order.push_back(text);
        }
        std::vector<FilterMenuState::Entry> want;
        size_t unticked = 0;
        for (const std::string& text : order) {
            want.push_back({text, !hidden.contains(text)});
            unticked += hidden.contains(text);
        }
        EXPECT_EQ(copy.entries, want) << "round " << round;
        EXPECT_EQ(copy.unticked, unticked);
    }
}

// The list a column's rows 1..rows give: every display text once, the
// blank first, then the numbers' texts by value (a text that reads like a
// number's is that number's), then the other texts by bytes; ticked unless
// hidden.
std::vector<std::pair<std::string, bool>> reference_list(const sheet_model::Sheet& sheet,
                                                         uint32_t rows,
                                                         const std::set<std::string>& hidden) {
    std::set<std::string> shown;
    std::map<std::string, double> numbers;
    for (uint32_t r = 1; r <= rows; ++r) {
        const sheet_model::Cell* c = sheet.cells.find({r, 0});
        if (!c) {
            shown.insert("");
            continue;
        }
        const CellValue v = c->value.is_formula() ? c->value.last_result() : c->value;
        shown.insert(v.display_string());
        if (v.is_number()) numbers[v.display_string()] = v.number_value();
    }
    std::vector<std::string> order;
    if (shown.contains("")) order.emplace_back();
    std::vector<std::pair<double, std::string>> by_value;
    for (const auto& [text, number] : numbers) by_value.emplace_back(number, text);
    std::ranges::sort(by_value);
    for (const auto& [number, text] : by_value) order.push_back(text);
    for (const std::string& text : shown) {
        if (!text.empty() && !numbers.contains(text)) order.push_back(text);
    }
    std::vector<std::pair<std::string, bool>> out;
    for (const std::string& text : order) out.emplace_back(text, !hidden.contains(text));
    return out;
}

// Columns long enough to be gathered in stretches on several threads list
// what the plain reference does: numbers repeated across stretches, numbers
// apart in value but alike in their 15 digits, a text that reads like a
// number, texts alike in their first 16 bytes, blanks and formula results;
// a column of numbers alone and one of texts alone.
TEST(FilterMenuFor, LongColumnsListAsThePlainReference) {
    enum class Mix { All, Numbers, Texts };
    for (const Mix mix : {Mix::All, Mix::Numbers, Mix::Texts}) {
        std::mt19937 random(static_cast<unsigned>(mix) + 3);
        sheet_model::Sheet sheet("S");
        constexpr uint32_t kRows = 150'000;
        std::set<std::string> hidden = {"0.3", "item 17"};
        for (uint32_t r = 1; r <= kRows; ++r) {
            const uint32_t pick = random() % 8;
            const bool number = mix == Mix::Numbers || (mix == Mix::All && pick < 4);
            CellValue v;
            if (number) {
                switch (random() % 4) {
                    case 0:
                        v = CellValue::number(static_cast<double>(random() % 5000) / 8 - 300);
                        break;
                    case 1:
                        v = CellValue::number(random() % 2 == 0 ? 0.1 + 0.2 : 0.3);
                        break;
                    case 2:
                        v = CellValue::number(1 + static_cast<double>(random() % 100) * 1e-16);
                        break;
                    default:
                        v = CellValue::formula("1", CellValue::number(random() % 90'000));
                }
            } else if (mix == Mix::All && pick == 4) {
                if (random() % 3 == 0) continue;  // no stored cell: a blank
                v = CellValue::text(random() % 2 == 0 ? "0.3" : "");
            } else {
                const uint32_t n = random() % 40'000;
                v = random() % 2 == 0
                        ? CellValue::text("item " + std::to_string(n))
                        : CellValue::text("sixteen bytes ab" + std::to_string(n % 300));
            }
            sheet.set_value({r, 0}, v);
        }
        sheet.tables.push_back({"T", {0, 0}, {kRows, 0}, {}, true, false, false});
        sheet.tables[0].filters[0] = {hidden};
        const auto menu = filter_menu_for(sheet, {0, 0}, {});
        ASSERT_TRUE(menu);
        std::vector<std::pair<std::string, bool>> listed;
        for (const auto& e : menu->entries) listed.emplace_back(e.text, e.ticked);
        const auto want = reference_list(sheet, kRows, hidden);
        EXPECT_EQ(listed, want) << static_cast<int>(mix);
        EXPECT_EQ(menu->unticked, static_cast<size_t>(std::ranges::count_if(
                                      want, [](const auto& e) { return !e.second; })));
    }
}

TEST(FilterMenu, TicksApplyAndClear) {
    FrameDriver d(with_table());
    Document& doc = d.app.doc();
    const auto open = [&] {
        // As the frame opens it for a press on A1's filter button.
        d.move(100, 100);
        d.app.filter_menu = filter_menu_for(doc.workbook.active(), at("A1"), {100, 100});
        d.frame();
        ASSERT_TRUE(d.app.filter_menu);
    };
    // Box at (100, 100), 5 entries: 168 high; rows from y 104, 22 apart.
    const auto click_row = [&](size_t k) { d.click(150, 104 + 22.0f * k + 11); };
    open();
    EXPECT_TRUE(d.text("(Blanks)"));
    EXPECT_EQ(d.text("(Blanks)")->color, d.ctx.theme.color(5));
    click_row(1);  // (Blanks)
    click_row(5);  // apple
    EXPECT_EQ(d.app.filter_menu->unticked, 2u);
    testing::expect_one_step(doc, [&] { d.click(110, 100 + 168 - 20); });  // Apply
    EXPECT_FALSE(d.app.filter_menu);
    const auto& sheet = doc.workbook.active();
    EXPECT_EQ(sheet.tables[0].filters.at(0).hidden_values, (std::set<std::string>{"", "apple"}));
    EXPECT_EQ(sheet.filter_hidden_rows, (std::set<uint32_t>{3, 4}));

    // Select All ticks all, then unticks all; Apply with all ticked removes
    // the filter.
    open();
    click_row(0);
    EXPECT_EQ(d.app.filter_menu->unticked, 0u);
    click_row(0);
    EXPECT_EQ(d.app.filter_menu->unticked, 5u);
    click_row(0);
    testing::expect_one_step(doc, [&] { d.click(110, 100 + 168 - 20); });
    EXPECT_TRUE(doc.workbook.active().tables[0].filters.empty());
    EXPECT_TRUE(doc.workbook.active().filter_hidden_rows.empty());

    // Clear records a step even without a filter; Escape and a press
    // outside close without one.
    open();
    const size_t steps = doc.history.undo_stack.size();
    d.click(210, 100 + 168 - 20);
    EXPECT_EQ(doc.history.undo_stack.size(), steps + 1);
    open();
    d.key(input::kKeyEscape);
    EXPECT_FALSE(d.app.filter_menu);
    open();
    d.click(800, 500);
    EXPECT_FALSE(d.app.filter_menu);
    EXPECT_EQ(doc.history.undo_stack.size(), steps + 1);
}

TEST(FilterMenu, ManyValuesShowTenRowsAndScroll) {
    App app = testing::test_app();
    auto& sheet = app.doc().workbook.active();
    for (uint32_t r = 1; r <= 30; ++r) sheet.set_value({r, 0}, CellValue::number(100 + r));
    sheet.tables.push_back({"T", {0, 0}, {30, 0}, {}, true, false, false});
    FrameDriver d(std::move(app));
    d.move(100, 100);
    d.app.filter_menu = filter_menu_for(d.app.doc().workbook.active(), at("A1"), {100, 100});
    d.frame();
    // Captions of the menu's rows, not the grid's cells.
    const auto shown = [&](std::string_view t) {
        return std::ranges::any_of(d.texts(t), [](const auto* c) { return c->rect.x == 129.0f; });
    };
    EXPECT_TRUE(shown("110"));
    EXPECT_FALSE(shown("111"));
    EXPECT_EQ(filter_menu_height(30), 278.0f);
    d.wheel(0, -1);
    EXPECT_TRUE(shown("111"));
    EXPECT_FALSE(shown("101"));
    for (int i = 0; i < 40; ++i) d.wheel(0, -1);
    EXPECT_EQ(d.app.filter_menu->scroll, 20u);
    EXPECT_TRUE(shown("130"));
}

}  // namespace
}  // namespace app
