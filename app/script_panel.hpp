// The module editor: the modal panel in which the user writes the script
// modules of the active document. A list of modules with a button that adds
// one; a code editor with line numbers, colouring, selection, clipboard
// buttons and a completion popup; a status line with the last compile error
// or the compiled functions; and the buttons Load…, Save…, Run and Close.
//
// `show` runs once a frame while the editor is open. It edits the module
// sources in place (no undo step, no unsaved-changes mark, no recompile) and
// returns what the frame is to do: the frame runs, loads, saves or closes.
// Everything the editor keeps between frames is in `ScriptPanelState`; the
// sources belong to the document's `script::Scripts`.
//
// Offsets are bytes into the UTF-8 source and lie on character boundaries;
// lines are split at "\n" and derived from the text each frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/clipboard.hpp"
#include "app/script.hpp"
#include "ui-core/ui_core.hpp"

namespace app::script_panel {

// Present on `App` while the editor is open; all zero, false or absent when
// it opens.
struct ScriptPanelState {
    // Where the selection started; the selection is [min, max) of anchor and
    // caret when the anchor is present and differs from the caret.
    std::optional<std::size_t> anchor;
    // The highlighted row of the completion popup, an index into the matches.
    std::optional<std::size_t> highlight;
    std::size_t module = 0;  // the selected module
    std::size_t caret = 0;   // in the selected module's source
    std::size_t scroll = 0;  // first visible line
    // The first module the list shows: the wheel over the list moves it, and
    // a newly selected module is brought into view.
    std::size_t list_first = 0;
    bool dragging = false;   // a left drag that began in the code area
    bool dismissed = false;  // Escape hid the popup until the next text edit
    // Why the last Run's `main` failed ("{kind}: {message}"), shown in the
    // status line until the next Run or Load.
    std::optional<std::string> run_error;
};

// One frame's result, numbered as the frame matches them.
enum class ScriptPanelAction : std::uint8_t { None = 0, Run = 1, Load = 2, Save = 3, Close = 4 };

// Draws the editor and handles this frame's input for it. An empty module
// list first gets "Module1"; an out-of-range module index becomes 0; kept
// offsets that the source no longer holds are pulled back onto it.
[[nodiscard]] ScriptPanelAction show(ui_core::Context& ctx, ScriptPanelState& state,
                                     script::Scripts& scripts,
                                     clipboard::SystemClipboard& clipboard);

// The byte offset of the text under the pointer: the line from the pointer's
// y (clamped to the text's lines), the nearest measured boundary of that
// line's text from its x, or without measurements 6.6 points a character.
// `code_top` is the code area's top edge, `code_left` the text's left edge.
[[nodiscard]] std::size_t mouse_to_byte(const ui_core::Context& ctx, std::string_view text,
                                        std::size_t first_line, std::size_t line_count,
                                        float code_top, float code_left, float pointer_x,
                                        float pointer_y);

// Moves the caret one line down or up, to the same character column or the
// target line's end when that is shorter. Nothing on the first line going up
// or the last going down. No column is remembered between moves.
void move_vertical(std::string_view text, std::size_t& caret, bool down);

// The line index of an offset (clamped to the text) and where that line
// starts.
[[nodiscard]] std::pair<std::size_t, std::size_t> line_of(std::string_view text,
                                                          std::size_t offset);

}  // namespace app::script_panel
