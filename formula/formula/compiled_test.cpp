#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "formula/formula/engine.hpp"

namespace formula::detail {
namespace {

using sheet_model::Workbook;
using sheet_model::value::CellValue;

// Compiling formula after formula through a cache of texts, as a
// recalculation that compiles one formula at a time does: a text met
// before takes the form it was given then, a new one is compiled at its
// cell, its shape parsed only when no text of that shape came before.
struct OneByOne {
    ParseCache shapes;
    std::unordered_map<std::string, CompiledFormula> texts;
    std::vector<std::string> entered;

    CompiledFormula compile(const std::string& source, Coord cell) {
        if (const auto it = texts.find(source); it != texts.end()) return it->second;
        entered.push_back(source);
        return texts.emplace(source, detail::compile(source, cell, shapes)).first->second;
    }
};

// A sheet of `rows` rows of formulas: columns of one shape, texts repeated
// at random places (an absolute reference, a row read from anywhere),
// sheet-qualified and address-like names, Python cells, texts that do not
// parse and texts of one-off shapes.
Workbook random_formulas(uint32_t seed, uint32_t rows) {
    std::mt19937 rng(seed);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const auto cell = [](char col, uint32_t row) { return col + std::to_string(row); };
    Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t n = r + 1;
        const uint32_t up = pick(rows) + 1;
        const std::string texts[] = {
            cell('A', n) + "*2",
            "SUM($A$1:" + cell('A', n) + ")",
            cell('A', up) + "+" + std::to_string(pick(40)),
            "$A$" + std::to_string(pick(5) + 1) + "*3",
        };
        for (uint32_t c = 0; c < std::size(texts); ++c)
            sheet.set_value(Coord{r, c + 1}, CellValue::formula(texts[c]));
        const std::string others[] = {
            "Data!A5+" + cell('B', up),
            "AB1!A1*" + cell('C', up),
            "LOG10(" + cell('A', up) + "+1)",
            "IF(" + cell('A', n) + ">" + std::to_string(pick(50)) + "," + cell('D', up) +
                ",\"no\")",
            "COUNT(" + cell('A', up) + ":" + cell('C', up + pick(5)) + ")",
            "1+",
            "py " + cell('A', n) + " + 1",
            "'Missing'!A1",
            "1E2+" + cell('A', up) + "*2.5e-1",
            "sum (" + cell('a', n) + ":" + cell('b', up) + ")",
            "AB1 !A1+$A" + std::to_string(up) + "+A$" + std::to_string(up),
            "A1.5+" + cell('A', n),
            std::to_string(pick(100'000)) + "+" + cell('E', n),
        };
        for (uint32_t c = 5; c < 8; ++c)
            sheet.set_value(Coord{r, c}, CellValue::formula(others[pick(std::size(others))]));
    }
    return wb;
}

// Compiling every formula of a workbook at once, on a thread whose cache
// holds nothing yet or already holds the texts of another workbook, gives
// each formula what compiling them one by one gives: the same shift, the
// same shape anchored at the same cell and parsed alike, formulas sharing
// a shape and a text exactly where one by one they do; and the cache holds
// the same texts in the same order. The workbooks are large enough to be
// compiled on the work pool.
TEST(CompileAll, SameAsOneByOne) {
    struct Case {
        const char* what;
        uint32_t first_rows;  // a workbook compiled before, 0: none
        uint32_t rows;
        uint32_t seed;
    };
    const Case cases[] = {
        {"first open", 0, 3'000, 1},
        {"texts met before", 1'000, 3'000, 2},
        {"mostly met before", 3'000, 3'000, 3},
    };
    for (const Case& c : cases) {
        std::thread([&] {
            const eval::NoHost host;
            OneByOne reference;
            std::map<const ParsedFormula*, const ParsedFormula*> shape_of;  // reference's to ours
            std::map<const ParsedFormula*, const ParsedFormula*> shape_back;
            std::map<std::string, const CompiledFormula*> text_of;
            const auto check = [&](const Workbook& wb, const char* which) {
                const Engine engine(wb, host);
                for (const Formula& f : engine.formulas) {
                    const std::string& source =
                        wb.sheets[f.key.sheet].value(f.key.at).formula_source();
                    const CompiledFormula want = reference.compile(source, f.key.at);
                    const CompiledFormula& got = *f.compiled;
                    const auto where = [&] {
                        return std::string(c.what) + ", " + which + ": " + source + " at " +
                               sheet_model::coord::to_a1(f.key.at);
                    };
                    ASSERT_EQ(got.row_shift, want.row_shift) << where();
                    ASSERT_EQ(got.col_shift, want.col_shift) << where();
                    ASSERT_EQ(got.parsed->anchor, want.parsed->anchor) << where();
                    ASSERT_EQ(got.parsed->tree.has_value(), want.parsed->tree.has_value()) << where();
                    ASSERT_EQ(got.parsed->height, want.parsed->height) << where();
                    ASSERT_EQ(got.parsed->reads.size(), want.parsed->reads.size()) << where();
                    const auto [ours, fresh] = shape_of.try_emplace(want.parsed, got.parsed);
                    ASSERT_EQ(ours->second, got.parsed) << where() << ": one shape became two";
                    const auto [theirs, new_back] = shape_back.try_emplace(got.parsed, want.parsed);
                    ASSERT_EQ(theirs->second, want.parsed) << where() << ": two shapes became one";
                    const auto [text, new_text] = text_of.try_emplace(source, &got);
                    ASSERT_EQ(text->second, &got) << where() << ": a text compiled twice";
                }
            };
            if (c.first_rows > 0) check(random_formulas(c.seed + 100, c.first_rows), "before");
            if (testing::Test::HasFatalFailure()) return;
            check(random_formulas(c.seed, c.rows), "after");
            if (testing::Test::HasFatalFailure()) return;
            EXPECT_EQ(compiled_texts(), reference.entered) << c.what;
        }).join();
    }
}

}  // namespace
}  // namespace formula::detail
