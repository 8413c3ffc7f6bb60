// The Find and Replace panel: its two fields, options and buttons drawn over
// the window, and the frame's side that carries out what the panel asks on
// the active sheet (find next or previous, replace in the active cell,
// replace everywhere; commands_find.cpp). Which cells match and how a text is rewritten is the
// matching part of this module (app/find.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/find.hpp"
#include "ui-core/ui_core.hpp"

namespace app::find {

// What one frame of the panel asks for.
enum class Command : uint8_t {
    Nothing = 0,
    Next = 1,
    Prev = 2,
    Replace = 3,
    ReplaceAll = 4,
    Close = 5
};

// One frame of the panel: typing edits the focused field (at its end), Tab
// switches fields, Enter finds the next match, Escape closes.
[[nodiscard]] Command show(ui_core::Context& ctx, FindReplace& state);

// A labelled field: the label left of the box, the text with a "|" caret
// when focused.
void text_field(ui_core::Context& ctx, std::string_view label, ui_core::Rect r,
                std::string_view text, bool focused);
// A check box with its label; true when clicked.
bool checkbox(ui_core::Context& ctx, std::string_view id, ui_core::Rect r, std::string_view label,
              bool ticked);

// Replace in the active cell when it matches (one undo step, recalculated),
// then Find Next.
void replace_active(App& app);
// Every matching cell of the active sheet rewritten as one undo step; the
// status tells how many. "No matches" and no undo step when none match.
void replace_all(App& app);

// The frame's host: draws the open panel as the modal overlay and carries
// out its command.
void host(ui_core::Context& ctx, App& app);

}  // namespace app::find
