// The note editor's state: the note text being edited and the cell it
// belongs to on the active sheet. The frame stores the text as the cell's
// note when the user saves, as one undo step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct NoteEditorState {
    std::string text;
    uint32_t row = 0;
    uint32_t col = 0;
    // The first line shown once the wheel has moved the text area; none
    // while it follows the caret (the last line), as typing puts it back.
    std::optional<std::size_t> first_line;

    friend bool operator==(const NoteEditorState&, const NoteEditorState&) = default;
};

}  // namespace app
