// Rich-text run lists of text cells, kept canonical (no empty runs, no two
// neighbours with equal formatting) and edited by byte ranges of the cell's
// UTF-8 text, so that runs follow the in-cell editor's changes and changes
// of the cell font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet-model/format.hpp"

namespace sheet_model::richtext {

using Runs = std::vector<format::TextRun>;

// The most runs a text read from a file keeps (see `merge_tail`). Laying
// out a text costs the text library time for every run it holds, so a
// crafted file with a run per character must not reach it whole; real
// texts hold a few dozen at most.
inline constexpr size_t kMaxRuns = 1000;

// A run's size and family: a run that names none is drawn in its cell's;
// one naming the default family by the name workbook files give it is
// drawn in the default family whatever its cell's family, as a cell whose
// font is that family is. A cell without a size is 11 points.
inline constexpr uint8_t kDefaultSize = 11;
inline constexpr std::string_view kDefaultFamily = "Calibri";

// The size in points the run is drawn at in a cell of format `f`.
[[nodiscard]] uint8_t drawn_size(const format::TextRun& run, const format::CellFormat& f);
// The family the run is drawn in, in a cell of format `f`; none for the
// default family.
[[nodiscard]] std::optional<std::string_view> drawn_family(const format::TextRun& run,
                                                           const format::CellFormat& f);
// True when two runs look the same in a cell of format `f`: equal in every
// attribute, their sizes and families as drawn there.
[[nodiscard]] bool drawn_alike(const format::TextRun& a, const format::TextRun& b,
                               const format::CellFormat& f);

// A run holding the text in the format's font.
[[nodiscard]] format::TextRun from_format(std::string_view text, const format::CellFormat& f);
// Makes a run boundary at a byte offset; returns the index of the run that
// starts there (the run count at or past the end).
size_t split_at(Runs& runs, size_t offset);
// Replaces `length` bytes at `start` by `text`; an empty list stays empty.
void splice(Runs& runs, size_t start, size_t length, std::string_view text);
// Replaces `length` bytes at `start` (length > 0) by `text`, which takes the
// style of the first replaced byte, as a found text replaced by another
// keeps its look; an empty list stays empty.
void replace(Runs& runs, size_t start, size_t length, std::string_view text);
void normalize(Runs& runs);
// Normalizes, joining neighbours that look the same in the cell (one that
// names the cell's size and one that names none, say), then drops a single
// run equal to the cell font.
void simplify(Runs& runs, const format::CellFormat& f);
// The runs to keep with a new text: simplified when they join to it exactly,
// else none.
[[nodiscard]] Runs kept_for(Runs runs, std::string_view text, const format::CellFormat& f);
// Carries every font attribute that changed between two cell formats into
// every run.
void mirror_format_change(Runs& runs, const format::CellFormat& old_format,
                          const format::CellFormat& new_format);
// Applies `change` to the runs covering [start, end) of the cell text.
void format_range(Runs& runs, std::string_view text, size_t start, size_t end,
                  const format::CellFormat& f, const std::function<void(format::TextRun&)>& change);
// Keeps the first `bytes` bytes of the runs' text: later runs go and the run
// the cut falls in is shortened. `bytes` lies on a character boundary.
void cut(Runs& runs, size_t bytes);
// With more than `max_runs` runs (at least 1), the runs from index
// max_runs - 1 on become one run in the formatting of the first of them, so
// the text stays whole and only the later runs' looks are lost.
void merge_tail(Runs& runs, size_t max_runs);
// True when the run looks as the format's font does: its eight font
// attributes equal the format's, size and family as drawn in the cell.
[[nodiscard]] bool equals_cell_font(const format::TextRun& run, const format::CellFormat& f);
// The runs' texts joined in order.
[[nodiscard]] std::string joined(const Runs& runs);
// True when the runs' texts, joined in order, are exactly the text.
[[nodiscard]] bool joins_to(const Runs& runs, std::string_view text);

}  // namespace sheet_model::richtext
