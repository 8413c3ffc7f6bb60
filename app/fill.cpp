#include "app/fill.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "app/app.hpp"
#include "formula/offset.hpp"

namespace app::fill {

namespace {

// A difference within this of the first step still counts as the same step,
// so that 0.1, 0.2, 0.3 form a series despite binary rounding.
constexpr double kStepTolerance = 1e-9;

std::optional<Series> detect_numbers(std::span<const CellValue> seeds) {
    if (seeds.size() < 2) return std::nullopt;
    for (const auto& s : seeds) {
        if (!s.is_number()) return std::nullopt;
    }
    const double step = seeds[1].number_value() - seeds[0].number_value();
    for (size_t i = 1; i < seeds.size(); ++i) {
        const double diff = seeds[i].number_value() - seeds[i - 1].number_value();
        // Written so that a NaN or infinite seed never passes.
        if (!(std::fabs(diff - step) < kStepTolerance)) return std::nullopt;
    }
    return Numbers{seeds.front().number_value(), seeds.back().number_value(), step};
}

std::optional<Series> detect_text(const std::string& text) {
    size_t digits = text.size();
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
    if (digits == text.size()) return std::nullopt;
    int64_t number = 0;
    const auto [end, error] =
        std::from_chars(text.data() + digits, text.data() + text.size(), number);
    if (error != std::errc{}) return std::nullopt;
    return Text{text.substr(0, digits), number};
}

// The decimal text of number + k or number - k, for a number that is never
// negative: the result always fits in 64 bits with its sign kept apart.
std::string offset_decimal(int64_t number, uint32_t k, bool forward) {
    const auto n = static_cast<uint64_t>(number);
    if (forward) return std::to_string(n + k);
    return k <= n ? std::to_string(n - k) : "-" + std::to_string(k - n);
}

double number_at(const Numbers& s, double k, bool forward) {
    return forward ? s.last + k * s.step : s.first - k * s.step;
}

}  // namespace

std::optional<Series> detect(std::span<const CellValue> seeds) {
    if (seeds.empty()) return std::nullopt;
    if (seeds.front().is_number()) return detect_numbers(seeds);
    if (seeds.size() == 1 && seeds.front().is_text())
        return detect_text(seeds.front().text_value());
    return std::nullopt;
}

CellValue continue_series(const Series& series, uint32_t k, bool forward) {
    if (const auto* text = std::get_if<Text>(&series))
        return CellValue::text(text->prefix + offset_decimal(text->number, k, forward));
    const auto& numbers = std::get<Numbers>(series);
    double value = number_at(numbers, k, forward);
    if (std::isfinite(value)) return CellValue::number(value);
    // The run grows monotonically, so the last finite place is found by
    // halving; place 0 (the seed itself) is finite.
    uint32_t finite = 0;
    uint32_t overflowing = k;
    while (overflowing - finite > 1) {
        const uint32_t mid = finite + (overflowing - finite) / 2;
        (std::isfinite(number_at(numbers, mid, forward)) ? finite : overflowing) = mid;
    }
    return CellValue::number(number_at(numbers, finite, forward));
}

void fill_block(sheet_model::Sheet& sheet, Coord first, Coord last, bool down) {
    const uint32_t count = down ? last.row - first.row : last.col - first.col;
    if (count == 0) return;
    const uint64_t line_first = down ? first.col : first.row;
    const uint64_t line_last = down ? last.col : last.row;
    auto target = [&](uint64_t line, uint32_t i) {
        return down ? Coord{first.row + i, static_cast<uint32_t>(line)}
                    : Coord{static_cast<uint32_t>(line), first.col + i};
    };
    std::vector<std::pair<Coord, sheet_model::Cell>> writes;
    for (uint64_t line = line_first; line <= line_last; ++line) {
        const Coord seed_at = target(line, 0);
        const sheet_model::Cell* stored = sheet.cell(seed_at);
        if (!stored) {
            // A blank seed empties the line: only its stored cells need work,
            // however long it is.
            std::vector<Coord> filled;
            sheet.cells.for_each_in(
                target(line, 1), target(line, count),
                [&](Coord c, const sheet_model::Cell&) { filled.push_back(c); });
            for (const Coord c : filled) writes.emplace_back(c, sheet_model::Cell{});
            continue;
        }
        const sheet_model::Cell seed = *stored;
        const auto series = detect(std::span(&seed.value, 1));
        for (uint32_t i = 1; i <= count; ++i) {
            CellValue value;
            if (series) {
                value = continue_series(*series, i, true);
            } else if (seed.value.is_formula()) {
                value =
                    CellValue::formula(formula::offset::offset_formula(seed.value.formula_source(),
                                                                       down ? i : 0, down ? 0 : i),
                                       seed.value.last_result());
            } else {
                value = seed.value;
            }
            writes.emplace_back(target(line, i),
                                sheet_model::Cell{std::move(value), seed.format, {}});
        }
    }
    // Written at once: a downward fill writes column by column.
    sheet.set_many(std::move(writes));
}

}  // namespace app::fill

namespace app {

void Document::fill_within_selection(bool down) {
    if (grid.kind != grid::SelKind::Cells) return;
    const auto [top, bottom] = std::minmax(grid.anchor.row, grid.cursor.row);
    const auto [left, right] = std::minmax(grid.anchor.col, grid.cursor.col);
    if (down ? top == bottom : left == right) return;
    record_undo_step();
    fill::fill_block(workbook.active(), {top, left}, {bottom, right}, down);
    modified = true;
    recalc();
}

}  // namespace app
