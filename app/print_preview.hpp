// The print preview: a full-window overlay showing one page of the active
// sheet as it will print, with a toolbar for the orientation, the paper,
// fit to width, paging, saving the sheet as a PDF and closing. It keeps
// nothing but the page index and the options: every frame it paginates the
// sheet again and draws the page's cells itself, so it always shows the
// sheet's current contents and agrees with the saved PDF's page breaks.
//
// Only the shown page's stored cells are visited, so a sheet whose used
// range runs to row 1,000,000 or column XFD (tens of millions of mostly
// empty pages) previews as quickly as a small one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/print.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"

namespace app {
class App;
}

namespace app::print_preview {

// Present (as `App::print_preview`) while the preview is open. Opening it
// starts from the defaults: page 0, portrait, no fit, Letter.
struct PrintPreviewState {
    size_t page = 0;  // counted from 0; clamped to the page count when drawn
    print::PrintOptions options;

    friend bool operator==(const PrintPreviewState&, const PrintPreviewState&) = default;
};

// What a frame of the preview asks of its host.
enum class Result : uint8_t {
    Open,   // still open
    Save,   // still open; save the sheet as a PDF with the state's options
    Close,  // Escape or Close: remove the state
};

// Toolbar geometry in points and the colours of the preview's own controls.
inline constexpr float kToolbarHeight = 44.0f;
inline constexpr float kPageRoom = 48.0f;  // around the page, both sides together
inline constexpr float kMinZoom = 0.05f;

// The saving refuses sheets that print on more pages than this. A stray
// cell far out (row 1,000,000, column XFD) makes tens of millions of pages,
// gigabytes of PDF; the limit keeps a save to a few hundred megabytes and
// seconds, far above any sheet that is meant to be printed.
inline constexpr size_t kMaxSavedPages = 10'000;

// Draws the preview of `sheet` over the whole window and handles its
// toolbar: the state takes the new options and page (the shown page when
// no page button was clicked, so an index past a shrunken page count is
// clamped). On Close or Escape the state is left as it was. Sets the
// context's this-is-the-modal flag while its widgets run and clears it
// after, so they respond while the frame blocks the widgets underneath.
[[nodiscard]] Result show(ui_core::Context& ctx, PrintPreviewState& state,
                          const sheet_model::Sheet& sheet);

// The page's zoom in a window of width w and height h: the page fitted into
// the room below the toolbar, never below kMinZoom.
[[nodiscard]] float zoom(print::PageSize page, float w, float h);

// The name the save dialog proposes for a document shown as
// `display_name`: a final ".xlsx" (exactly that case) replaced by ".pdf",
// else ".pdf" added ("notes.XLSX" proposes "notes.XLSX.pdf").
[[nodiscard]] std::string pdf_default_name(std::string_view display_name);

// The preview's turn in the frame: nothing while it is closed; else it is
// drawn for the active sheet of the active document, and Close or Escape
// removes its state, Save saves the PDF with the options just chosen.
void run(ui_core::Context& ctx, App& app);

// Saves the active sheet of the active document as a PDF: asks for a path
// (".pdf" forced) and writes the file, creating or replacing it. A
// cancelled dialog does nothing; a sheet of more than kMaxSavedPages pages,
// a dialog that cannot be shown or a failed write shows the error box
// "Could not save PDF:\n" and why.
void save_pdf(App& app, const print::PrintOptions& options);

}  // namespace app::print_preview
