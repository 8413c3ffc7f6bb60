// The sheet commands of the active document (insert, duplicate, rename,
// move, hide and unhide sheets), each one undo step, and the names of new,
// copied and renamed sheets.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/sheet_tabs.hpp"
#include "formula/rename.hpp"
#include "sheet-model/unicode.hpp"

namespace app {

namespace {

bool taken(const std::vector<sheet_model::Sheet>& sheets, std::string_view name,
           std::optional<size_t> skip) {
    for (size_t i = 0; i < sheets.size(); ++i) {
        // An empty skip differs from every index, so in that case no sheet is passed over.
        if (i != skip && sheet_model::unicode::ascii_iequal(sheets[i].name, name)) return true;
    }
    return false;
}

std::string numbered(const std::vector<sheet_model::Sheet>& sheets, std::optional<size_t> skip) {
    // The loop ends because each sheet can block one number at most: with k sheets, a free name
    // turns up by k + 1. Sheet1 and Sheet3 give Sheet2.
    for (size_t n = 1;; ++n) {
        std::string name = "Sheet" + std::to_string(n);
        if (!taken(sheets, name, skip)) return name;
    }
}

}  // namespace

std::string unique_sheet_name(const std::vector<sheet_model::Sheet>& sheets) {
    return numbered(sheets, std::nullopt);
}

// Drops the forbidden characters, cuts the rest to the length limit, and numbers it from 2 if
// another sheet has that name. The sheet at skip does not count as a clash, so a rename may keep
// its own name or change only its case.
std::string unique_sheet_name_like(const std::vector<sheet_model::Sheet>& sheets,
                                   std::string_view base, std::optional<size_t> skip) {
    std::string clean;
    // The characters a sheet name may not hold are all ASCII, so no byte of
    // another character is taken for one.
    for (const char c : base) {
        if (!sheet_tabs::forbidden_in_name(static_cast<unsigned char>(c))) clean += c;
    }
    if (clean.empty()) return numbered(sheets, skip);
    // This is a view into clean, so it is copied into a string before it is returned.
    const std::string_view whole = sheet_model::unicode::prefix_chars(clean, kMaxSheetNameChars);
    if (!taken(sheets, whole, skip)) return std::string(whole);
    for (size_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        // The suffix is ASCII, so its byte count is also its character count. The base is cut
        // again for each number to make room: with a limit of 31, " (2)" leaves 27 characters and
        // " (10)" leaves 26.
        std::string name(
            sheet_model::unicode::prefix_chars(clean, kMaxSheetNameChars - suffix.size()));
        name += suffix;
        if (!taken(sheets, name, skip)) return name;
    }
}

}  // namespace app

namespace app::sheet_tabs {
namespace {

namespace unicode = sheet_model::unicode;

sheet_model::Sheet blank_sheet(const sheet_model::Workbook& wb) {
    return sheet_model::Sheet::new_sheet(unique_sheet_name(wb.sheets));
}

}  // namespace

bool forbidden_in_name(char32_t c) {
    return c == U':' || c == U'\\' || c == U'/' || c == U'?' || c == U'*' || c == U'[' || c == U']';
}

void insert_sheet(App& app, size_t at) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    app.bounded("insert a sheet", [&] {
        doc.record_undo_step();
        // A position past the end becomes an append. The clamped value is also the new active
        // index, so it must be settled before both uses.
        at = std::min(at, wb.sheets.size());
        wb.insert_sheet(at, blank_sheet(wb));
        wb.active_index = at;
        doc.modified = true;
        // A formula may have been waiting for a sheet of that name.
        doc.recalc();
    });
}

void duplicate_sheet(App& app, size_t sheet) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    if (sheet >= wb.sheets.size()) return;
    app.bounded("copy the sheet", [&] {
        doc.record_undo_step();
        sheet_model::Sheet copy = wb.sheets[sheet];
        copy.name = unique_sheet_name_like(wb.sheets, copy.name, std::nullopt);
        // The tables are taken off the copy before it is inserted, so the workbook never holds two
        // tables of one name. Each is then added before the next name is asked for.
        std::vector<sheet_model::Table> tables = std::exchange(copy.tables, {});
        wb.insert_sheet(sheet + 1, std::move(copy));
        // Table names are the workbook's: each copied table takes a free one.
        for (sheet_model::Table& t : tables) {
            t.name = wb.unique_table_name();
            wb.sheets[sheet + 1].tables.push_back(std::move(t));
        }
        wb.active_index = sheet + 1;
        doc.modified = true;
        doc.recalc();
    });
}

bool rename_sheet(App& app, size_t sheet, std::string_view typed) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    if (sheet >= wb.sheets.size()) return false;
    std::string clean;
    size_t pos = 0;
    const std::string_view trimmed = unicode::trim(typed);
    while (pos < trimmed.size()) {
        const char32_t c = unicode::next_code_point(trimmed, pos);
        if (!forbidden_in_name(c)) unicode::append_utf8(clean, c);
    }
    // Trimmed a second time because dropping forbidden characters can bare spaces at the ends: "[
    // Data ]" becomes " Data " and then "Data".
    const std::string_view text = unicode::trim(clean);
    const std::string old = wb.sheets[sheet].name;
    if (text.empty() || text == old) return false;
    std::string name = unique_sheet_name_like(wb.sheets, text, sheet);
    // The unique name can come back to the old one although the typed text differs. With sheets
    // Data and Data (2), typing Data for the second gives Data (2) again, and no undo step is
    // recorded.
    if (name == old) return false;
    return app.bounded("rename the sheet", [&] {
        doc.record_undo_step();
        // Formulas find sheets with ASCII letters in any case, and so does this.
        (void)formula::rename::rename_in_workbook(
            wb, [&](std::string_view named) -> std::optional<std::string> {
                if (unicode::ascii_iequal(named, old)) return name;
                return std::nullopt;
            });
        // The callback above copies name for each match, so name may be moved from only after all
        // formulas are rewritten.
        wb.sheets[sheet].name = std::move(name);
        doc.modified = true;
        doc.recalc();
    });
}

void move_sheet(App& app, size_t sheet, size_t target) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    // A move to the same place or with an index out of range returns before an undo step is
    // recorded.
    if (sheet == target || sheet >= wb.sheets.size() || target >= wb.sheets.size()) return;
    doc.record_undo_step();
    wb.move_sheet(sheet, target);
    doc.modified = true;
}

void hide_sheet(App& app, size_t sheet) {
    Document& doc = app.doc();
    doc.record_undo_step();
    if (doc.workbook.hide_sheet(sheet)) doc.modified = true;
}

void unhide_all(App& app) {
    Document& doc = app.doc();
    doc.record_undo_step();
    for (sheet_model::Sheet& s : doc.workbook.sheets) {
        // The flag is read before it is cleared, so the document is marked modified only if some
        // sheet was hidden.
        if (s.hidden) doc.modified = true;
        s.hidden = false;
    }
}

}  // namespace app::sheet_tabs
