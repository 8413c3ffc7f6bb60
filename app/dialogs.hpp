// The three small modal dialogs the frame draws itself: the note editor of
// the active cell, the confirmation asked before a merge that discards
// values or a sheet's deletion, and the about box. Each dims the window,
// takes its own keys and closes itself; a saved note and a confirmed action
// change the active document as one undo step.
#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "ui-core/ui_core.hpp"

namespace app::dialogs {

// Line width, in characters, of the note editor's text area.
inline constexpr size_t kNoteLineChars = 40;

// The lines the note editor shows for a text (its caret included): split at
// line feeds, each piece wrapped to 40 characters, a blank piece one empty
// line.
[[nodiscard]] std::vector<std::string> note_lines(std::string_view text);

// Stores the note at its cell of the active sheet as one undo step; a blank
// text removes the cell's note.
void save_note(App& app, const NoteEditorState& note);

// Carries out a confirmed action: the merge, or the sheet's deletion.
void run_confirmed(App& app, const Confirm& confirm);

// ---- the frame's calls, each drawing its dialog while it is open ----
// The note editor's text area shows five lines: those ending with the caret,
// until the wheel over it moves them (typing brings the caret back).
void note_editor(ui_core::Context& ctx, App& app);
void confirmation(ui_core::Context& ctx, App& app);
void about_box(ui_core::Context& ctx, App& app);

}  // namespace app::dialogs
