// The application clipboard's content, its text form and the interface to
// the system clipboard. Copy and Cut put cells into a `Clip`; cells travel
// to and from other programs as tab-separated text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sheet-model/coord_map.hpp"
#include "sheet-model/sheet_model.hpp"

namespace app::clipboard {

// The range cells were copied from, and the serial of the document whose
// sheet it is (the copy marquee shows only there).
struct Source {
    size_t sheet = 0;
    uint32_t top = 0;
    uint32_t left = 0;
    uint32_t bottom = 0;
    uint32_t right = 0;
    uint64_t document = 0;
    friend bool operator==(const Source&, const Source&) = default;
};

// Cells of a rows x cols block. Only the cells that hold something are kept,
// keyed by their row and column inside the block: a coordinate without an
// entry stands for a cell that was not stored, or an empty text field, so a
// large block costs what its cells cost.
struct Clip {
    std::optional<Source> source;  // absent for parsed text and for a transposed copy
    sheet_model::CoordMap<sheet_model::Cell> cells;
    uint32_t rows = 0;
    uint32_t cols = 0;
    bool cut = false;

    // The cell at a position inside the block, or null.
    [[nodiscard]] const sheet_model::Cell* at(uint32_t row, uint32_t col) const {
        return cells.find({row, col});
    }
    // Rows and columns exchanged: (i, j) holds the old (j, i); no source, not cut.
    [[nodiscard]] Clip transposed() const;
};

// Rows joined by line feeds, fields by tabs, no line feed at the end. A field
// is the text the cell shows (through its number format), never a formula's
// source; one holding a tab, line break or double quote is written in double
// quotes with its quotes doubled.
[[nodiscard]] std::string to_tsv(const Clip& clip);

// Tab-separated text as cells without source: quoted fields as to_tsv writes
// them, carriage returns outside quotes dropped, no empty row for a final
// line feed. Each non-empty field becomes the value it reads as typed (so
// "=A1+1" is a formula). Rows past row 1,048,576 and fields past column
// 16,384 do not fit in a sheet and are dropped.
[[nodiscard]] Clip from_tsv(std::string_view text);

// The system clipboard.
class SystemClipboard {
  public:
    virtual ~SystemClipboard() = default;
    // The plain text on it; nothing when there is none, it is empty, or it
    // cannot be read.
    [[nodiscard]] virtual std::optional<std::string> get_text() = 0;
    // Puts text on it; failures are handled inside.
    virtual void set_text(std::string_view text) = 0;
};

}  // namespace app::clipboard
