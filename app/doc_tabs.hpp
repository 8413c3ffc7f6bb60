// The document tab strip: one tab per open document between the formula bar
// and the grid, marking documents with unsaved workbook changes, switching the active
// document, closing documents (asking first when changes would be lost) and
// adding a blank one. The frame draws and hit-tests the strip in one step and
// carries out its result in a later one, after the commands and shortcuts of
// the same frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ui-core/ui_core.hpp"

namespace app {
class App;
struct Document;
}  // namespace app

namespace app::doc_tabs {

// Tabs are this wide, laid out from the left edge without scrolling.
inline constexpr float kTabWidth = 168.0f;

// What the strip asks for in one frame; of several clicks the last in strip
// order wins.
struct Result {
    enum class Kind { None, Switch, Close, New };
    Kind kind = Kind::None;
    std::size_t index = 0;  // the tab, for Switch and Close
    friend bool operator==(const Result&, const Result&) = default;
};

// A tab's label: the document's display name, followed by " •" while its
// workbook has unsaved changes (`modified`; Save clears it, and module text
// is not saved with the workbook).
[[nodiscard]] std::string label(const Document& doc);

// Draws the strip below the formula bar and hit-tests its tabs, their close
// buttons and the new-document button.
[[nodiscard]] Result show(ui_core::Context& ctx, const App& app);

// Switches to a tab, closes one (after the "Unsaved changes" question when
// it holds unsaved work, Document::unsaved_work: workbook changes or module
// text; only Yes closes it) or appends a blank document and makes it
// active. The list of documents never ends up empty.
void apply(App& app, Result result);

// Whether the window may close, losing what no document saved: at once when
// no document holds unsaved work (Document::unsaved_work), else only on Yes
// to the one "Unsaved changes" question ("... Discard them and quit?"),
// however many documents hold workbook changes or module text. Return,
// Escape and closing the box answer No, which leaves every document as it
// was.
[[nodiscard]] bool may_close_window(App& app);

}  // namespace app::doc_tabs
