// The package reader: the whole read in order, the workbook relationships,
// the workbook part, the assembly of each sheet with its notes and tables,
// the named styles, the defined names and the active sheet.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "formula/rename.hpp"
#include "sheet-model/memory.hpp"
#include "sheet-model/unicode.hpp"

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

using sheet_model::Sheet;
using sheet_model::Workbook;

namespace {

struct SheetDef {
    std::string name;
    std::string rel_id;
    bool hidden = false;
};

struct DefinedName {
    std::string name;
    std::string ref;
    bool sheet_scoped = false;
    uint64_t sheet_index = 0;  // of the sheet it is scoped to
};

struct WorkbookPart {
    std::vector<SheetDef> sheets;
    std::vector<DefinedName> names;
    uint64_t active_tab = 0;
    bool date1904 = false;
    bool protection = false;  // of the workbook's structure or windows
};

template <class T>
std::unexpected<XlsxError> fail(Result<T>& r) {
    return std::unexpected(std::move(r.error()));
}

Result<std::map<std::string, std::string>> read_workbook_rels(std::string_view text) {
    xml::Reader r(text);
    std::map<std::string, std::string> rels;
    while (true) {
        auto ev = r.next();
        if (!ev) return fail(ev);
        if (*ev == xml::Event::Eof) return rels;
        if ((*ev != xml::Event::Start && *ev != xml::Event::Empty) || r.local() != "Relationship")
            continue;
        std::optional<std::string> id, target;
        xml::AttrIter it = r.attrs();
        xml::Attr a;
        while (true) {
            auto more = it.next(a);
            if (!more) return fail(more);
            if (!*more) break;
            if (a.name != "Id" && a.name != "Target") continue;
            auto value = xml::unescape(a.raw);
            if (!value) return fail(value);
            (a.name == "Id" ? id : target) = std::move(*value);
        }
        if (!id || !target) continue;
        rels.insert_or_assign(std::move(*id), std::move(*target));
    }
}

// The workbook part, read as it inflates: a part of a gigabyte may list
// millions of names.
Result<WorkbookPart> read_workbook_part(xml::Reader& r) {
    WorkbookPart out;
    std::optional<DefinedName> pending;
    uint64_t names_met = 0;
    while (true) {
        auto ev = r.next();
        if (!ev) return fail(ev);
        if (*ev == xml::Event::Eof) return out;
        if (*ev == xml::Event::Text) {
            if (pending) {
                auto ref = xml::unescape(r.raw());
                if (!ref) return fail(ref);
                pending->ref = detail::decoded(std::move(*ref));
                out.names.push_back(std::move(*pending));
                pending.reset();
            }
            continue;
        }
        if (*ev != xml::Event::Start && *ev != xml::Event::Empty) continue;
        const std::string_view local = r.local();
        if (local == "sheet") {
            std::optional<std::string> name, rel_id;
            bool hidden = false;
            xml::AttrIter it = r.attrs();
            xml::Attr a;
            while (true) {
                auto more = it.next(a);
                if (!more) return fail(more);
                if (!*more) break;
                const bool is_name = a.name == "name", is_state = a.name == "state";
                const bool is_id = !is_name && !is_state && xml::local_name(a.name) == "id";
                if (!is_name && !is_state && !is_id) continue;
                auto value = xml::unescape(a.raw);
                if (!value) return fail(value);
                if (is_name) name = detail::decoded(std::move(*value));
                if (is_state) hidden = *value == "hidden" || *value == "veryHidden";
                if (is_id) rel_id = std::move(*value);
            }
            if (name && rel_id) out.sheets.push_back({std::move(*name), std::move(*rel_id), hidden});
        } else if (local == "workbookView") {
            auto tab = attr_str(r, "activeTab");
            if (!tab) return fail(tab);
            out.active_tab = *tab ? parse_u64(**tab).value_or(0) : 0;
        } else if (local == "workbookPr") {
            auto flag = attr_flag(r, "date1904");
            if (!flag) return fail(flag);
            out.date1904 = *flag;
        } else if (local == "definedName" && ++names_met > RecordCaps::defined_names) {
            return std::unexpected(
                detail::too_many("xl/workbook.xml", RecordCaps::defined_names, "defined names"));
        } else if (local == "definedName" && *ev == xml::Event::Start) {
            auto name = attr_str(r, "name");
            if (!name) return fail(name);
            auto scope = attr_str(r, "localSheetId");
            if (!scope) return fail(scope);
            pending.reset();
            if (*name) {
                pending = DefinedName{detail::decoded(std::move(**name)),
                                      {},
                                      scope->has_value(),
                                      *scope ? parse_u64(**scope).value_or(0) : 0};
            }
        } else if (local == "workbookProtection") {
            // Only told, never kept: a fault in it fails nothing.
            for (const char* lock : {"lockStructure", "lockWindows"}) {
                const auto on = attr_flag(r, lock);
                out.protection = out.protection || (on && *on);
            }
        }
    }
}

Result<Theme> theme_of(Archive& archive) {
    auto text = read_markup(archive, "xl/theme/theme1.xml");
    if (!text) return fail(text);
    if (!*text) return Theme{default_theme(), std::nullopt, std::nullopt};
    return read_theme(**text);
}

// Notes and tables of one sheet, found through its relationships part.
Result<void> add_related_parts(Archive& archive, const std::string& part_path, Sheet& sheet,
                               Told& told, NotKept& not_kept, bool chart_sheet) {
    const size_t slash = part_path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : part_path.substr(0, slash);
    const std::string file = slash == std::string::npos ? part_path : part_path.substr(slash + 1);
    auto rels = read_markup(archive, folder + "/_rels/" + file + ".rels");
    if (!rels) return fail(rels);
    if (!*rels) return {};
    auto comments = find_rel_target(**rels, "/comments");
    if (!comments) return fail(comments);
    auto tables = find_rel_targets(**rels, "/table");
    if (!tables) return fail(tables);
    not_kept.add_sheet_parts(archive, folder, **rels, chart_sheet, sheet.name);
    rels->reset();

    // Notes and tables belong to one sheet: a part that another sheet
    // listed first stays that sheet's, and a part listed again by the same
    // sheet is read once (a table read twice would be two tables of one
    // name, which a workbook cannot hold, and a part listed a thousand
    // times would be read a thousand times).
    const std::string notes_path = *comments ? resolve_relative(folder, **comments) : std::string();
    if (*comments && !not_kept.listed_before("note", notes_path, sheet.name)) {
        auto part = archive.open_part(notes_path);
        if (!part) return fail(part);
        if (*part) {
            not_kept.found("note", notes_path);
            size_t cut = 0;
            auto notes = parse_comments(**part, &cut);
            if (!notes) return fail(notes);
            if (cut > 0) {
                detail::tell(&told, "sheet " + sheet.name + ": " +
                                        detail::counted(cut, "note text", "note texts") +
                                        " longer than " +
                                        std::to_string(sheet_model::value::kMaxTextChars) +
                                        " characters cut to that length");
            }
            for (auto& [at, note] : *notes) sheet.notes.set(at, std::move(note));
        }
    }

    for (const auto& target : *tables) {
        const std::string path = resolve_relative(folder, target);
        if (not_kept.listed_before("table", path, sheet.name)) continue;
        auto part = archive.open_part(path);
        if (!part) return fail(part);
        if (!*part) continue;
        not_kept.found("table", path);
        auto parsed = parse_table(**part);
        if (!parsed) return fail(parsed);
        if (!*parsed) continue;
        if (!(*parsed)->outside_grid.empty()) {
            // The grid cannot hold it; dropping it without a word would lose
            // it unnoticed at the next save.
            detail::tell(&told, "table \"" + (*parsed)->table.name + "\" on sheet \"" + sheet.name +
                                    "\" left out: its range " + (*parsed)->outside_grid +
                                    " lies outside the grid");
            continue;
        }
        convert_filters((*parsed)->table, (*parsed)->filters, sheet);
        note_column_headers((*parsed)->table, sheet);
        sheet.tables.push_back(std::move((*parsed)->table));
    }
    sheet.apply_filters();
    // A row the file hides and a filter hides counts as filter-hidden only:
    // the hidden runs lose the filter's rows that fall inside them.
    if (!sheet.filter_hidden_rows.empty() && !sheet.hidden_rows.empty()) {
        sheet_model::RowMarks kept;
        for (const auto& run : sheet.hidden_rows) {
            uint64_t from = run.first;
            for (auto it = sheet.filter_hidden_rows.lower_bound(run.first);
                 it != sheet.filter_hidden_rows.end() && *it <= run.last; ++it) {
                if (*it > from) kept.insert(static_cast<uint32_t>(from), *it - 1);
                from = uint64_t{*it} + 1;
            }
            if (from <= run.last) kept.insert(static_cast<uint32_t>(from), run.last);
        }
        sheet.hidden_rows = std::move(kept);
    }
    return {};
}

// Defined names refer to sheets by the names the file gave them.
void define_names(Workbook& book, const std::vector<DefinedName>& names,
                  const std::vector<std::string>& file_names) {
    // A name scoped to one sheet must not displace a workbook-wide name of the
    // same spelling, whichever comes first in the file: the wide ones go
    // first, and a scoped one only takes a name no wide one holds (among
    // themselves, later names replace earlier ones as always).
    std::set<std::string> wide;
    for (const bool scoped : {false, true}) {
        for (const auto& n : names) {
            if (n.sheet_scoped != scoped) continue;
            // Print areas, filter ranges and the like are the file's own.
            if (n.name.starts_with("_xlnm.")) continue;
            const auto ref = parse_defined_ref(n.ref);
            if (!ref) continue;
            size_t index = 0;
            while (index < file_names.size() && file_names[index] != ref->sheet) ++index;
            if (index == file_names.size()) continue;
            std::string key = sheet_model::unicode::to_upper(n.name);
            if (scoped && wide.contains(key)) continue;
            if (book.define_name(n.name, index, ref->start, ref->end) && !scoped)
                wide.insert(std::move(key));
        }
    }
}

// Named styles a workbook keeps beyond those its cells use: a file may
// carry a million that nothing uses, and the gallery shows every one.
constexpr size_t MAX_UNUSED_STYLES = 1000;

// The file's named styles into the workbook's: every style a cell uses and
// every one that replaces a built-in style, then the others in file order
// up to the cap. What is dropped is told in one line; it is never made,
// only its name is looked at.
void add_named_styles(Workbook& book, const NamedStyles& parsed, Told& told,
                      const FileBound& bound) {
    std::set<std::string, std::less<>> used;
    if (parsed.size() > MAX_UNUSED_STYLES) {
        for (const auto& sheet : book.sheets) {
            // Cells share a few format blocks: each is looked at once in a row.
            const sheet_model::CellFormat* last = nullptr;
            for (const auto& [at, cell] : sheet.cells) {
                const sheet_model::CellFormat* f = &cell.format.get();
                if (f == last) continue;
                last = f;
                if (f->style) used.insert(*f->style);
            }
        }
    }
    size_t unused = 0, dropped = 0;
    for (size_t i = 0; i < parsed.size(); ++i) {
        const std::string& name = parsed.name(i);
        // A built-in style, or an earlier one of the same name, is replaced.
        if (!used.contains(name) && !book.styles.contains(name)) {
            if (unused == MAX_UNUSED_STYLES) {
                ++dropped;
                continue;
            }
            ++unused;
        }
        book.styles.insert_or_assign(name, parsed[i]);
        // Each style made holds its own copies of the texts its records
        // name (a font's name, a format's code).
        bound.check();
    }
    if (dropped > 0) {
        detail::tell(&told, detail::counted(dropped, "cell style", "cell styles") +
                                (dropped == 1 ? " that no cell uses was dropped"
                                              : " that no cell uses were dropped") +
                                " (a workbook keeps " + std::to_string(MAX_UNUSED_STYLES) + ")");
    }
}

// Formulas that name a renamed sheet name it by its new name.
void follow_renames(Workbook& book, const SheetRenames& renames) {
    (void)formula::rename::rename_in_workbook(
        book, [&](std::string_view name) { return renames.lookup(name); });
}

Result<Loaded> read_archive(Archive& archive, const FileBound& bound) {
    Told told;
    auto strings_part = archive.open_part("xl/sharedStrings.xml");
    if (!strings_part) return fail(strings_part);
    SharedStringList strings;
    if (*strings_part) {
        auto parsed = read_shared_string_list(**strings_part, &told);
        if (!parsed) return fail(parsed);
        strings = std::move(*parsed);
        strings_part->reset();
    }

    auto theme = theme_of(archive);
    if (!theme) return fail(theme);

    auto styles_part = archive.open_part("xl/styles.xml");
    if (!styles_part) return fail(styles_part);
    StylesResult styles;
    if (*styles_part) {
        // Read as it inflates: a small file may hold a styles part that
        // inflates to a gigabyte.
        auto parsed = read_styles(**styles_part, *theme);
        if (!parsed) return fail(parsed);
        styles = std::move(*parsed);
        styles_part->reset();
    }

    auto rels_text = read_markup(archive, "xl/_rels/workbook.xml.rels");
    if (!rels_text) return fail(rels_text);
    if (!*rels_text)
        return std::unexpected(XlsxError::malformed("missing xl/_rels/workbook.xml.rels"));
    auto rels = read_workbook_rels(**rels_text);
    if (!rels) return fail(rels);
    NotKept not_kept;
    not_kept.add_workbook_rels(**rels_text);
    rels_text->reset();

    auto book_part = archive.open_part("xl/workbook.xml");
    if (!book_part) return fail(book_part);
    if (!*book_part) return std::unexpected(XlsxError::malformed("missing xl/workbook.xml"));
    xml::Reader book_reader(**book_part);
    book_reader.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES);
    auto part = read_workbook_part(book_reader);
    if (!part) {
        // A fault of the entry itself further on is the one to tell, as
        // when the part is inflated whole before it is read.
        if (auto rest = (*book_part)->drain(); !rest) return fail(rest);
        return fail(part);
    }
    book_part->reset();

    Workbook book;
    book.sheets.clear();
    book.styles = sheet_model::default_styles();

    auto context = std::make_unique<SheetContext>(std::move(strings), std::move(styles.formats),
                                                  part->date1904);
    context->told = &told;
    context->bound = &bound;
    std::vector<std::string> file_names;
    for (const auto& def : part->sheets) file_names.push_back(def.name);
    const std::vector<std::string> names = unique_sheet_names(file_names);
    SheetRenames renames;
    // A reference in another letter case names a sheet that kept its name,
    // if there is one: so only the others may be renamed that way.
    std::set<std::string> kept;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == file_names[i]) kept.insert(sheet_model::unicode::to_upper(names[i]));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == file_names[i]) continue;
        renames.exact.insert_or_assign(file_names[i], names[i]);
        std::string folded = sheet_model::unicode::to_upper(file_names[i]);
        if (!kept.contains(folded)) renames.folded.emplace(std::move(folded), names[i]);
    }
    // A part that several sheets name would be inflated once for each: a
    // small file naming one part that inflates to a gigabyte eight times
    // would keep the reader busy for a minute before any bound is met. No
    // program writes sheets that share a part; like entries that share
    // their data, it is refused before any sheet is read.
    std::map<std::string, const SheetDef*> named_by;
    for (const auto& def : part->sheets) {
        const auto rel = rels->find(def.rel_id);
        if (rel == rels->end()) continue;  // told in order below
        const auto [first, fresh] = named_by.emplace(normalize_part_path(rel->second), &def);
        if (!fresh) {
            return std::unexpected(XlsxError::malformed(
                "sheets " + error::quoted(first->second->name) + " and " +
                error::quoted(def.name) + " name one worksheet part " + first->first));
        }
    }
    named_by.clear();
    for (size_t i = 0; i < part->sheets.size(); ++i) {
        auto& def = part->sheets[i];
        auto rel = rels->find(def.rel_id);
        if (rel == rels->end()) {
            return std::unexpected(XlsxError::malformed("sheet " + error::quoted(def.name) +
                                                        " has no matching relationship"));
        }
        const std::string path = normalize_part_path(rel->second);
        SheetHolds holds;
        context->holds = &holds;
        auto sheet = read_worksheet(archive, path, names[i], *context);
        if (!sheet) return fail(sheet);
        sheet->hidden = def.hidden;
        // A chart sheet is read as a worksheet: an empty one.
        const bool chart_sheet = not_kept.chart_sheet_ids.contains(def.rel_id);
        if (chart_sheet) not_kept.chart_sheets.push_back(names[i]);
        not_kept.add_sheet(names[i], holds);
        auto related = add_related_parts(archive, path, *sheet, told, not_kept, chart_sheet);
        if (!related) return fail(related);
        book.sheets.push_back(std::move(*sheet));
    }
    if (book.sheets.empty())
        return std::unexpected(XlsxError::malformed("workbook contains no sheets"));
    context.reset();
    add_named_styles(book, styles.styles, told, bound);

    if (!renames.empty()) follow_renames(book, renames);
    define_names(book, part->names, file_names);
    book.active_index = part->active_tab < book.sheets.size()
                            ? static_cast<size_t>(part->active_tab)
                            : book.sheets.size() - 1;
    // A workbook must show something: with every sheet hidden, the active one
    // is shown again.
    if (book.visible_sheets().empty()) book.sheets[book.active_index].hidden = false;

    not_kept.workbook_protection = part->protection;
    for (const auto& n : part->names) {
        if (n.sheet_scoped && n.sheet_index < names.size())
            not_kept.add_print_name(n.name, n.ref, names[n.sheet_index]);
    }
    Told not_kept_lines;
    for (std::string& line : not_kept.lines()) detail::tell(&not_kept_lines, std::move(line));
    return Loaded{std::move(book), std::move(told), std::move(not_kept_lines)};
}

// The read runs under a bound on the heap, which every thread it starts
// joins, and within what its parts hold (FileBound). A failure to allocate
// anywhere in it, on its helper threads too, ends it with an error: what
// was read so far is dropped on the way out, and its pages are handed back
// to the system. A read that passed what its parts hold is told as made to
// be large, any other as beyond the memory.
template <class Open>
Result<Loaded> load_archive(Open open, uint64_t held_floor = HELD_FLOOR_BYTES) {
    const sheet_model::memory::Bound memory;
    FileBound bound(held_floor);
    try {
        auto archive = open();
        if (!archive) return fail(archive);
        archive->bound_by(&bound);
        return read_archive(*archive, bound);
    } catch (const std::bad_alloc&) {
        sheet_model::memory::give_back_free_memory();
        if (bound.passed())
            return std::unexpected(beyond_file_bound(bound.passed_at(), bound.floor()));
        return std::unexpected(out_of_memory());
    }
}

}  // namespace

XlsxError out_of_memory() {
    return XlsxError::io("not enough memory to open the workbook");
}

XlsxError beyond_file_bound(uint64_t inflated_bytes, uint64_t floor) {
    const auto mb = [](uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1e6);
        return std::string(text);
    };
    return XlsxError::malformed(std::string(BEYOND_FILE_BOUND) +
                                mb(held_bound(inflated_bytes, floor)) +
                                " MB of memory, more than parts of " + mb(inflated_bytes) +
                                " MB make of real content");
}

FileBound::FileBound(uint64_t floor)
    : floor_(floor), lowest_(sheet_model::memory::taken_while_bound()) {}

void FileBound::check() const {
    const int64_t now = sheet_model::memory::taken_while_bound();
    int64_t lowest = lowest_.load(std::memory_order_relaxed);
    while (now < lowest && !lowest_.compare_exchange_weak(lowest, now, std::memory_order_relaxed)) {
    }
    // Most checks end here: the read holds less than the floor the file
    // always has.
    if (now <= lowest || uint64_t(now - lowest) <= floor_) return;
    const uint64_t grown = uint64_t(now - lowest);
    const uint64_t inflated = this->inflated();
    if (grown <= held_bound(inflated, floor_)) return;
    if (!passed_.exchange(true, std::memory_order_relaxed))
        passed_at_.store(inflated, std::memory_order_relaxed);
    throw std::bad_alloc();
}

Result<Loaded> load(const std::filesystem::path& path) {
    return load_archive([&] { return Archive::open(path); });
}

Result<Loaded> load_memory(std::string_view bytes) {
    return load_archive([&] { return Archive::open_memory(bytes); });
}

Result<Loaded> detail::load_memory(std::string_view bytes, Limits limits, uint64_t held_floor) {
    return load_archive([&] { return Archive::open_memory(bytes, limits); }, held_floor);
}

Result<Workbook> read(const std::filesystem::path& path) {
    auto loaded = load(path);
    if (!loaded) return fail(loaded);
    return std::move(loaded->workbook);
}

Result<Workbook> read_memory(std::string_view bytes) {
    auto loaded = load_memory(bytes);
    if (!loaded) return fail(loaded);
    return std::move(loaded->workbook);
}

}  // namespace xlsx_core::read
