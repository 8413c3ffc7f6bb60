// The in-cell editor's state, held by a document's grid state: the one open
// editor and the one edit that waits for the frame because its cell lies on
// a sheet other than the one shown. The operations on them are in
// app/grid/editor.hpp; this header holds only the values, so that the grid
// state can hold them.
//
// Offsets into the edit text are byte offsets into its UTF-8 and always lie
// on character boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sheet-model/coord.hpp"
#include "sheet-model/format.hpp"

namespace app::grid {

// A reference that pointing wrote at the end of the edit text.
struct Pointing {
    std::size_t start = 0;             // where its text begins, sheet qualifier included
    sheet_model::coord::Coord first;   // the cell of the press
    sheet_model::coord::Coord second;  // the cell the pointer or arrow reached; unsorted
    std::size_t sheet = 0;             // the pointed sheet
    friend bool operator==(const Pointing&, const Pointing&) = default;
};

struct Editing {
    std::string text;
    std::vector<sheet_model::format::TextRun> runs;  // empty for plain text
    std::optional<std::size_t> sel_anchor;           // the fixed end of a text selection
    std::optional<Pointing> pointing;
    std::optional<std::size_t> completion_highlight;  // a position in the popup's matches
    std::size_t sheet = 0;                            // the sheet of the edited cell
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::size_t caret = 0;
    // Arrows move the caret. Set when the editor opened on the cell's own
    // content or by F2; cleared when it opened with typed text, so that
    // arrows then commit or point.
    bool edit_mode = false;
    bool completion_dismissed = false;

    // Extends a text selection by a drag: the selection is anchored at the
    // caret when it has no anchor yet, the caret goes to `offset` (clamped
    // to the text, moved back to a character boundary) and pointing ends.
    void drag_caret(std::size_t offset);

    friend bool operator==(const Editing&, const Editing&) = default;
};

// An edit of a cell on another sheet than the one shown, for the frame to
// store (with a text) or to return to (without one, after Escape).
struct RemoteEdit {
    std::optional<std::string> text;
    std::vector<sheet_model::format::TextRun> runs;
    std::size_t sheet = 0;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    friend bool operator==(const RemoteEdit&, const RemoteEdit&) = default;
};

}  // namespace app::grid
