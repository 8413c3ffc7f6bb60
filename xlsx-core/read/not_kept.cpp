// What a package holds that the workbook does not keep: found from the
// relationships, the drawing parts and a few sheet-level elements, counted
// but never kept, and told at the end of the read one line per kind.
#include <algorithm>
#include <set>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

namespace {

// The verb and what saving does, by the number of things told: "is not
// kept; saving drops it" or "are not kept; saving drops them".
std::string not_kept_tail(size_t n) {
    return n == 1 ? " is not kept; saving drops it" : " are not kept; saving drops them";
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

// Sheets listed in quotes, the first three by name and the rest counted:
// a workbook may hold hundreds of sheets that each carry the same thing.
std::string sheets_named(const std::vector<std::string>& names, std::string_view one,
                         std::string_view many) {
    constexpr size_t NAMED = 3;
    std::vector<std::string> items;
    for (size_t i = 0; i < names.size() && i < NAMED; ++i) items.push_back(error::quoted(names[i]));
    if (names.size() > NAMED) items.push_back(std::to_string(names.size() - NAMED) + " more");
    return std::string(names.size() == 1 ? one : many) + " " + joined(items);
}

// Counts the drawn objects of a drawing part. An object written several
// ways, as newer forms and a fallback for older programs, is counted once:
// of the branches of an alternate content the first is taken, as a reader
// takes one, and the others are skipped.
void count_drawing(xml::Reader& r, NotKept& out) {
    // Read as it inflates, in bounded pieces: blanks padding a drawing
    // cost nothing, and markup no program writes ends the count.
    r.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES);
    size_t skipped = 0;       // depth inside a branch not taken
    std::vector<char> taken;  // per open alternate content: a branch taken
    bool in_frame = false, frame_chart = false;
    while (true) {
        auto ev = r.next();
        if (!ev || *ev == xml::Event::Eof) return;
        const bool start = *ev == xml::Event::Start, empty = *ev == xml::Event::Empty;
        if (!start && !empty && *ev != xml::Event::End) continue;
        if (skipped > 0) {
            if (start) ++skipped;
            if (*ev == xml::Event::End) --skipped;
            continue;
        }
        // A drawing mixes the elements of several namespaces (the anchor's,
        // the graphic's, the chart's, markup compatibility): they are known
        // here by the name after the prefix, whatever the namespace.
        const std::string_view local = xml::local_name(r.name());
        if (local == "AlternateContent") {
            if (start) taken.push_back(0);
            if (*ev == xml::Event::End && !taken.empty()) taken.pop_back();
            continue;
        }
        if ((local == "Choice" || local == "Fallback") && !taken.empty()) {
            if (*ev == xml::Event::End) continue;
            if (taken.back() != 0) {
                if (start) skipped = 1;
            } else {
                taken.back() = 1;
            }
            continue;
        }
        if (*ev == xml::Event::End) {
            if (local == "graphicFrame" && in_frame) {
                // A frame without a chart holds a diagram or the like.
                ++(frame_chart ? out.charts : out.shapes);
                in_frame = false;
            }
            continue;
        }
        if (local == "pic") {
            ++out.images;
        } else if (local == "sp" || local == "cxnSp") {
            ++out.shapes;
        } else if (local == "graphicFrame") {
            if (empty) {
                ++out.shapes;
            } else {
                in_frame = true;
                frame_chart = false;
            }
        } else if (local == "chart" && in_frame) {
            frame_chart = true;
        }
    }
}

bool header_footer_name(std::string_view local) {
    return local == "oddHeader" || local == "oddFooter" || local == "evenHeader" ||
           local == "evenFooter" || local == "firstHeader" || local == "firstFooter";
}

// The most of a header's or footer's text, as written, that is judged; a
// longer one is the user's (the default ones are some seventy bytes).
constexpr size_t HEADER_TEXT_BYTES = 1024;

// Whether a print area's or print titles' text refers to nothing: empty,
// or each of its areas (split at commas outside quoted sheet names) holds
// "#REF!" outside quotes.
bool refers_to_nothing(std::string_view ref) {
    bool quoted = false, area_lost = false, area_any = false;
    for (size_t i = 0; i < ref.size(); ++i) {
        const char c = ref[i];
        if (c == '\'') {
            quoted = !quoted;
            area_any = true;
        } else if (quoted) {
            continue;
        } else if (c == ',') {
            if (area_any && !area_lost) return false;
            area_lost = area_any = false;
        } else if (c == '#' && ref.substr(i).starts_with("#REF!")) {
            area_lost = area_any = true;
            i += 4;
        } else if (!xml::is_space(c)) {
            area_any = true;
        }
    }
    return !(area_any && !area_lost);
}

// The word for "page" that the common producers write before the page
// number in their default headers and footers, in the languages they
// ship. A header with any other word is the user's.
constexpr std::string_view PAGE_WORDS[] = {
    "Page",        // English, French
    "Seite",       // German
    "Página",      // Spanish, Portuguese
    "Pág.",        // Spanish, Portuguese, abbreviated
    "Pàgina",      // Catalan
    "Páxina",      // Galician
    "Pagina",      // Italian, Dutch, Romanian
    "Blad",        // Dutch, Swedish
    "Orrialdea",   // Basque
    "Strona",      // Polish
    "Stránka",     // Czech
    "Strana",      // Slovak, Serbian in Latin letters
    "Stran",       // Slovenian
    "Stranica",    // Croatian, Bosnian
    "Страна",      // Serbian
    "Страница",    // Russian, Bulgarian, Macedonian
    "Сторінка",    // Ukrainian
    "Старонка",    // Belarusian
    "Sida",        // Swedish
    "Side",        // Danish, Norwegian
    "Síða",        // Icelandic
    "Sivu",        // Finnish
    "Lehekülg",    // Estonian
    "Lapa",        // Latvian
    "Puslapis",    // Lithuanian
    "Oldal",       // Hungarian
    "Faqe",        // Albanian
    "Σελίδα",      // Greek
    "Sayfa",       // Turkish
    "Tudalen",     // Welsh
    "Leathanach",  // Irish
    "Halaman",     // Indonesian, Malay
    "Trang",       // Vietnamese
    "หน้า",         // Thai
    "صفحة",        // Arabic
    "صفحه",        // Persian
    "עמוד",        // Hebrew
    "पृष्ठ",         // Hindi
    "页",          // Chinese, simplified
    "頁",          // Chinese, traditional; Japanese
    "ページ",      // Japanese
    "페이지",      // Korean
};

constexpr bool digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool hex_digit(char c) {
    return digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool blank(std::string_view text) {
    return std::ranges::all_of(text, xml::is_space);
}

// Whether a text is the word for "page", after any blanks and before at
// most one space.
bool page_word(std::string_view text) {
    while (!text.empty() && xml::is_space(text.front())) text.remove_prefix(1);
    if (text.ends_with(' ')) text.remove_suffix(1);
    return std::ranges::find(PAGE_WORDS, text) != std::end(PAGE_WORDS);
}

// Whether the six characters after "&K" are a colour: RRGGBB in hex, or a
// theme colour and its tint in percent, as "01+000" or "03-050".
bool colour_code(std::string_view six) {
    if (six.size() != 6) return false;
    if (std::ranges::all_of(six, hex_digit)) return true;
    return digit(six[0]) && digit(six[1]) && (six[2] == '+' || six[2] == '-') && digit(six[3]) &&
           digit(six[4]) && digit(six[5]);
}

}  // namespace

bool producer_default_header(std::string_view text) {
    size_t run = 0;  // where the text since the last code starts
    while (true) {
        const size_t amp = std::min(text.find('&', run), text.size());
        // A code ends a word: the text since the last code prints as
        // written, so it may be blank, or the word for "page" directly
        // before the page number.
        const std::string_view written = text.substr(run, amp - run);
        const bool before_page = amp + 1 < text.size() && text[amp + 1] == 'P';
        if (!blank(written) && !(before_page && page_word(written))) return false;
        // The end, or a lone "&" at the end, which prints nothing.
        if (amp + 1 >= text.size()) return true;
        const char code = text[amp + 1];
        size_t i = amp + 2;  // past the code
        if (code == '"') {
            // A font: &"Name,Style".
            const size_t close = text.find('"', i);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } else if (digit(code)) {
            // A size in points, up to 409: more digits are text.
            for (size_t n = 1; n < 3 && i < text.size() && digit(text[i]); ++n) ++i;
        } else if (code == 'K') {
            if (!colour_code(text.substr(i, 6))) return false;
            i += 6;
        } else if (code == 'P') {
            // The number of the first page may be moved: &P+1.
            if (i + 1 < text.size() && (text[i] == '+' || text[i] == '-') && digit(text[i + 1])) {
                i += 2;
                while (i < text.size() && digit(text[i])) ++i;
            }
        } else if (std::string_view("NDTFZALCRBIUESXY").find(code) == std::string_view::npos) {
            // The other fields (pages, date, time, file, path, sheet), the
            // sections and the styles take nothing more. Any other code is
            // the user's: "&&" is an ampersand, "&G" a picture.
            return false;
        }
        run = i;
    }
}

bool outline_attr(std::string_view name, std::string_view value) {
    return name == "outlineLevel" && !value.empty() && value != "0";
}

void note_sheet_element(const xml::Reader& element, bool empty, SheetHolds& holds) {
    const std::string_view local = xml::local_name(element.name());
    if (local.size() < 6) return;
    switch (local[0]) {
        case 'a':
            // A table's filter is in the table's part: one here is the sheet's.
            if (local == "autoFilter") holds.filter = true;
            return;
        case 'c':
            // A conditional format without a rule does nothing.
            if (local == "cfRule") holds.conditional_formats = true;
            return;
        case 'd':
            if (local == "dataValidation") holds.validations = true;
            return;
        case 'h':
            if (local == "hyperlink") ++holds.hyperlinks;
            return;
        case 'o':
        case 'e':
        case 'f':
            // The header and footer texts, judged at the element's end: an
            // empty element prints nothing.
            if (!empty && header_footer_name(local)) {
                holds.in_header_footer = true;
                holds.header_footer_text.clear();
            }
            return;
        case 's': {
            if (local != "sheetProtection") return;
            // Without "sheet" the element only says what protection would
            // allow.
            const auto on = attr_flag(element, "sheet");
            if (on && *on) holds.protection = true;
            return;
        }
        default:
            return;
    }
}

void note_sheet_text(std::string_view raw, bool section, SheetHolds& holds) {
    if (!holds.in_header_footer) return;
    std::string& text = holds.header_footer_text;
    // A text longer than any default is the user's, and is never copied:
    // resolving references only shortens it. So is one that cannot be read.
    bool ok = text.size() + raw.size() <= HEADER_TEXT_BYTES;
    if (ok && section) {
        text.append(raw);
    } else if (ok) {
        ok = detail::append_text(raw, text).has_value();
    }
    if (!ok) {
        holds.headers_footers = true;
        holds.in_header_footer = false;
        text = std::string();
    }
}

void note_sheet_end(SheetHolds& holds) {
    if (!holds.in_header_footer) return;
    holds.in_header_footer = false;
    if (!producer_default_header(holds.header_footer_text)) holds.headers_footers = true;
    holds.header_footer_text = std::string();
}

void NotKept::add_sheet(const std::string& name, const SheetHolds& holds) {
    sheet_order.push_back(name);
    if (holds.conditional_formats) conditional_formats.push_back(name);
    if (holds.validations) validations.push_back(name);
    if (holds.filter) filters.push_back(name);
    hyperlinks += holds.hyperlinks;
    if (holds.headers_footers) headers_footers.push_back(name);
    if (holds.protection) protected_sheets.push_back(name);
    if (holds.outline) outlines.push_back(name);
}

void NotKept::add_workbook_rels(std::string_view rels) {
    xml::Reader r(rels);
    while (true) {
        auto ev = r.next();
        // The part was read whole before this: a fault here was met there.
        if (!ev || *ev == xml::Event::Eof) return;
        if ((*ev != xml::Event::Start && *ev != xml::Event::Empty) || r.local() != "Relationship")
            continue;
        auto type = attr_str(r, "Type");
        if (!type || !*type) continue;
        if (type->value().ends_with("/chartsheet")) {
            auto id = attr_str(r, "Id");
            if (id && *id) chart_sheet_ids.insert(std::move(**id));
        } else if (type->value().ends_with("/externalLink")) {
            ++external_links;
        } else if (type->value().ends_with("/vbaProject")) {
            macros = true;
        }
    }
}

bool NotKept::listed_before(std::string_view kind, std::string_view path,
                            const std::string& sheet) {
    if (!found_parts.contains({std::string(kind), std::string(path)})) return false;
    ++repeated_listings;
    repeated_kinds.emplace(kind);
    if (repeated_sheets.empty() || repeated_sheets.back() != sheet)
        repeated_sheets.push_back(sheet);
    return true;
}

void NotKept::found(std::string_view kind, std::string_view path) {
    found_parts.emplace(std::string(kind), std::string(path));
}

void NotKept::add_sheet_parts(Archive& archive, std::string_view folder, std::string_view rels,
                              bool chart_sheet, const std::string& sheet) {
    if (auto pivots = find_rel_targets(rels, "/pivotTable")) pivot_tables += pivots->size();
    // A chart sheet's drawing is its chart, told with the chart sheet.
    if (chart_sheet) return;
    auto drawings = find_rel_targets(rels, "/drawing");
    if (!drawings) return;
    for (const auto& target : *drawings) {
        // A drawing listed a million times holds its objects once.
        const std::string path = resolve_relative(folder, target);
        if (listed_before("drawing", path, sheet)) continue;
        // What cannot be read of a drawing is left uncounted: the workbook
        // opened without it before, and still does.
        auto part = archive.open_part(path);
        if (!part || !*part) continue;
        found("drawing", path);
        xml::Reader r(**part);
        count_drawing(r, *this);
    }
}

void NotKept::add_print_name(std::string_view name, std::string_view ref, std::string sheet) {
    // Programs write a print area whose range is gone, or that they never
    // had, as "#REF!": it prints nothing.
    if (refers_to_nothing(ref)) return;
    if (name == "_xlnm.Print_Area") print_areas.push_back(std::move(sheet));
    if (name == "_xlnm.Print_Titles") print_titles.push_back(std::move(sheet));
}

Told NotKept::lines() const {
    Told out;
    std::vector<std::string> drawn;
    if (charts > 0) drawn.push_back(detail::counted(charts, "chart", "charts"));
    if (images > 0) drawn.push_back(detail::counted(images, "image", "images"));
    if (shapes > 0) drawn.push_back(detail::counted(shapes, "shape", "shapes"));
    if (!drawn.empty()) out.push_back(joined(drawn) + not_kept_tail(charts + images + shapes));

    if (chart_sheets.size() == 1) {
        out.push_back(sheets_named(chart_sheets, "chart sheet", "chart sheets") +
                      " is kept as an empty sheet; saving drops its chart");
    } else if (chart_sheets.size() > 1) {
        out.push_back(sheets_named(chart_sheets, "chart sheet", "chart sheets") +
                      " are kept as empty sheets; saving drops their charts");
    }
    if (!conditional_formats.empty()) {
        out.push_back("conditional formats on " +
                      sheets_named(conditional_formats, "sheet", "sheets") + not_kept_tail(2));
    }
    if (!validations.empty()) {
        out.push_back("data validation on " + sheets_named(validations, "sheet", "sheets") +
                      not_kept_tail(1));
    }
    if (filters.size() == 1) {
        out.push_back("the filter of " + sheets_named(filters, "sheet", "sheets") +
                      not_kept_tail(1));
    } else if (filters.size() > 1) {
        out.push_back("the filters of " + sheets_named(filters, "sheet", "sheets") +
                      not_kept_tail(2));
    }
    if (hyperlinks > 0)
        out.push_back(detail::counted(hyperlinks, "hyperlink", "hyperlinks") +
                      not_kept_tail(hyperlinks));

    // Page setup: one line for the sheets that have any of it, in order.
    std::set<std::string> with_setup(headers_footers.begin(), headers_footers.end());
    with_setup.insert(print_areas.begin(), print_areas.end());
    with_setup.insert(print_titles.begin(), print_titles.end());
    if (!with_setup.empty()) {
        std::vector<std::string> sheets, what;
        for (const auto& name : sheet_order) {
            if (with_setup.contains(name)) sheets.push_back(name);
        }
        if (!headers_footers.empty()) what.push_back("headers and footers");
        if (!print_areas.empty()) what.push_back("print areas");
        if (!print_titles.empty()) what.push_back("print titles");
        std::string line = "page setup (";
        for (size_t i = 0; i < what.size(); ++i) line += (i > 0 ? ", " : "") + what[i];
        out.push_back(line + ") of " + sheets_named(sheets, "sheet", "sheets") + not_kept_tail(1));
    }

    if (workbook_protection || !protected_sheets.empty()) {
        std::string line = "protection of ";
        if (workbook_protection) line += "the workbook";
        if (workbook_protection && !protected_sheets.empty()) line += " and of ";
        if (!protected_sheets.empty()) line += sheets_named(protected_sheets, "sheet", "sheets");
        out.push_back(line + not_kept_tail(1));
    }
    if (pivot_tables > 0) {
        out.push_back(detail::counted(pivot_tables, "pivot table", "pivot tables") +
                      not_kept_tail(pivot_tables));
    }
    // Formulas name another workbook by the link's number: "[1]Prices!A1".
    if (external_links == 1) {
        out.push_back(
            "1 link to another workbook is not kept; saving drops it, and formulas that use it "
            "name [1], which no longer exists");
    } else if (external_links > 1) {
        const std::string last = "[" + std::to_string(external_links) + "]";
        out.push_back(std::to_string(external_links) +
                      " links to other workbooks are not kept; saving drops them, and formulas "
                      "that use them name [1] " +
                      (external_links == 2 ? "and " : "to ") + last + ", which no longer exist");
    }
    if (macros) out.push_back("the workbook's macros are not kept; saving drops them");
    if (!outlines.empty()) {
        out.push_back("outline groups on " + sheets_named(outlines, "sheet", "sheets") +
                      not_kept_tail(2));
    }
    if (repeated_listings > 0) {
        // The kinds in their set's order: "drawings", "notes", "tables".
        std::vector<std::string> kinds;
        for (const auto& kind : repeated_kinds) kinds.push_back(kind + "s");
        out.push_back(detail::counted(repeated_listings, "repeated listing", "repeated listings") +
                      " of " + joined(kinds) + " on " +
                      sheets_named(repeated_sheets, "sheet", "sheets") + " (each read once)" +
                      not_kept_tail(repeated_listings));
    }
    return out;
}

}  // namespace xlsx_core::read
