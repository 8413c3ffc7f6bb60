/*
 * Builds the application around its first document and carries out the file commands: new, open,
 * save and save as. The commands work on the document that `active` selects and reach the user
 * through `platform`. Saving runs from `action_save` through `save` to `Document::write_to`,
 * turning to `action_save_as` when there is no path. The interactive commands end a failure in
 * `error_dialog`, while `App::open` and `save` hand the error back to their caller.
 */
#include "app/app.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/clipboard_os.hpp"

namespace app {

namespace {

// Lines of a told change listed in its message box; more are counted.
constexpr size_t kListedChanges = 5;

}  // namespace

App::App() : App(Document::blank()) {}

App::~App() {
    // The destructor body runs before the members are destroyed, so `updater` is still whole here.
    // It also runs for the temporary that `open` moves into its result.
    updater.swap_at_exit();
}

App::App(Document first)
    : system_clipboard(default_system_clipboard()),
      platform(std::make_unique<platform::SystemPlatform>()) {
    // With `active` starting at 0, this first document makes `doc()` valid from construction on.
    documents.push_back(std::move(first));
}

std::expected<App, XlsxError> App::open(std::string_view path) {
    auto doc = Document::from_path(std::filesystem::path(path));
    if (!doc) return std::unexpected(std::move(doc.error()));
    return App(std::move(*doc));
}

void App::action_new() {
    documents.push_back(Document::blank());
    // Growing the vector may move the documents, so a reference taken from `doc()` earlier does
    // not survive this command.
    active = documents.size() - 1;
}

void App::action_open() {
    const std::array filters{kWorkbookFilter};
    const auto chosen = platform->open_file(filters);
    if (!chosen) {
        error_dialog("Could not open file:\n" + chosen.error());
        return;
    }
    // Two layers: the outer result holds a dialog failure, the inner one is empty when no file was
    // chosen, which ends the command silently.
    if (!*chosen) return;
    // The file is read completely before `documents` is touched, so a failed open leaves every tab
    // as it was.
    auto opened = Document::from_path(**chosen);
    if (!opened) {
        std::fprintf(stderr, "could not open %s: %s\n", (*chosen)->c_str(),
                     opened.error().display().c_str());
        error_dialog("Could not open file:\n" + open_failure(**chosen, opened.error()));
        return;
    }
    // Either branch leaves the opened document active, which `tell_open_changes` relies on.
    if (doc().untouched()) {
        doc() = std::move(*opened);
    } else {
        documents.push_back(std::move(*opened));
        active = documents.size() - 1;
    }
    tell_open_changes();
}

void App::action_save() {
    if (!doc().path) {
        action_save_as();
        return;
    }
    if (doc().changed_on_disk()) {
        const std::string question =
            "\u201c" + doc().display_name() +
            "\u201d was changed by another program since Ledgra opened or saved it. Replace it "
            "with this workbook?\n\nCancel keeps the other version; Save As saves this workbook "
            "under another name.";
        // Return keeps the other version: replacing it cannot be undone.
        if (!platform->ask(platform::Level::Warning, "Ledgra", question,
                           {"Replace", "Cancel", true}))
            return;
    }
    // The path is known to be set here, so `save` cannot return its missing-path error.
    if (auto saved = save(); !saved)
        error_dialog("Could not save file:\n" + saved.error().display());
}

void App::action_save_as() {
    std::string name = doc().display_name();
    if (name == "Untitled") name = "Untitled.xlsx";
    const std::array filters{kWorkbookFilter};
    const auto chosen = platform::choose_save_path(*platform, filters, name, "xlsx");
    if (!chosen) {
        error_dialog("Could not save file:\n" + chosen.error());
        return;
    }
    if (!*chosen) return;
    // The document takes the chosen path only when writing succeeds, so after a failure Save still
    // goes to the old one.
    if (auto saved = doc().write_to(**chosen); !saved)
        error_dialog("Could not save file:\n" + saved.error().display());
}

std::expected<void, XlsxError> App::save() {
    if (!doc().path) return std::unexpected(XlsxError::malformed("no path set; use save_as"));
    return doc().write_to(*doc().path);
}

void App::error_dialog(std::string_view message) {
    platform->message(platform::Level::Error, "Ledgra", message);
}

void App::tell_open_changes() {
    // Both lists are emptied as they are taken, so a second call finds nothing to tell.
    std::vector<std::string> lines = std::exchange(doc().open_changes, {});
    const std::vector<std::string> not_kept = std::exchange(doc().open_not_kept, {});
    if (lines.empty() && not_kept.empty()) return;
    // Each not-kept line says that saving drops what it names, so the
    // heading of the changes holds for them too; alone they get a shorter one.
    std::string text =
        lines.empty() ? "\u201c" + doc().display_name() + "\u201d holds what Ledgra does not keep:"
                      : "Opening \u201c" + doc().display_name() +
                            "\u201d changed what the file holds; saving keeps "
                            "these changes:";
    // One line per kind, a dozen at most: all of them, first.
    for (const auto& line : not_kept) text += "\n" + line;
    for (size_t i = 0; i < lines.size() && i < kListedChanges; ++i) text += "\n" + lines[i];
    // Eight changes give five lines and "and 3 more"; exactly five give no closing count.
    if (lines.size() > kListedChanges) {
        text += "\n\u2026and " + std::to_string(lines.size() - kListedChanges) + " more";
    }
    platform->message(platform::Level::Warning, "Ledgra", text);
}

}  // namespace app
