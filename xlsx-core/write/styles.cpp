// The style table of one save and the styles part written from it.
#include <algorithm>
#include <unordered_map>

#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::format::Borders;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::Edge;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::format::ScriptPos;
using sheet_model::format::UnderlineKind;
using sheet_model::format::VAlign;
using sheet_model::style::CellStyle;
using sheet_model::style::StyleApplies;

namespace {

using namespace detail;

// Custom number formats take the ids from 164 on, past the built-in ones.
constexpr size_t FIRST_CUSTOM_NUMFMT = 164;

// The position of `item` in `list`, found through `index` (or, for an entry
// the index lacks, by a scan of the list).
template <class T, class Index>
std::optional<size_t> position_of(const std::vector<T>& list, const Index& index, const T& item) {
    if (const auto it = index.find(item); it != index.end()) return it->second;
    const auto it = std::find(list.begin(), list.end(), item);
    // An absent item is reported as no position, and the callers decide what to use instead.
    if (it == list.end()) return std::nullopt;
    return static_cast<size_t>(it - list.begin());
}

// Appends an item unless the index already knows it. Position in the list is the id written to the
// file, so entries must not be reordered or removed once others refer to them.
template <class T, class Index>
void add_unique(std::vector<T>& list, Index& index, const T& item) {
    // The size is taken before the append, so it is the new item's position: with two entries
    // present the third is indexed as 2. For a duplicate the insertion fails, and both the list
    // and the index stay as they are.
    if (index.try_emplace(item, list.size()).second) list.push_back(item);
}

using sheet_model::format::hash_mix;

// Packs the colour as 0xRRGGBB, leaving the bits from 24 up free for the flags added by the
// callers.
size_t rgb_bits(Rgb c) {
    return (size_t{c.r} << 16) | (size_t{c.g} << 8) | c.b;
}

// Bit 24 marks that a colour is present, so black (0x1000000) does not hash like no colour (0).
size_t opt_rgb_bits(const std::optional<Rgb>& c) {
    return c ? (size_t{1} << 24) | rgb_bits(*c) : 0;
}

// The low 25 bits hold the optional colour, the line style starts at bit 25, and bit 32 marks that
// the edge exists. An edge whose style and colour bits are all zero therefore still differs from a
// missing edge.
size_t edge_bits(const sheet_model::format::Edge& e) {
    return e ? (size_t{1} << 32) | (static_cast<size_t>(e->first) << 25) | opt_rgb_bits(e->second)
             : 0;
}

// Stands in when the workbook has no style that can serve as Normal, because the style table needs
// one at position 0.
CellStyle made_up_normal() {
    CellStyle normal;
    normal.name = "Normal";
    normal.builtin_id = 0;
    normal.applies = {true, true, true, true, true};
    return normal;
}

// Whether a style is one of the built-in styles exactly as every workbook
// starts with it: such a style is written only where a cell uses it, since
// a reader knows it without being told.
bool is_stock_builtin(const CellStyle& style) {
    // Built on the first call and kept, as the check runs for each named style of a workbook.
    static const std::unordered_map<std::string, CellStyle> stock = [] {
        std::unordered_map<std::string, CellStyle> by_name;
        for (auto& s : sheet_model::style::builtin_styles()) by_name.emplace(s.name, std::move(s));
        return by_name;
    }();
    const auto it = stock.find(style.name);
    // The name alone does not decide: a style with a stock name that differs from the stock one
    // counts as changed and is written.
    return it != stock.end() && it->second == style;
}

// The workbook's Normal style. A file written in another language names its
// Normal style (built-in id 0) in that language ("Standard", "Normale"); that
// one is the Normal to write unless the workbook's own "Normal" was changed.
CellStyle normal_of(const sheet_model::Workbook& wb) {
    const auto named = wb.styles.find("Normal");
    // A changed "Normal" wins over everything else. An untouched one is held back, as a localized
    // Normal may still turn up in the loop below.
    if (named != wb.styles.end() && !is_stock_builtin(named->second)) return named->second;
    for (const auto& [name, style] : wb.styles) {
        // A style without a built-in id does not compare equal to 0, so ordinary custom styles are
        // passed over.
        if (style.builtin_id == 0u && name != "Normal") return style;
    }
    return named != wb.styles.end() ? named->second : made_up_normal();
}

std::string_view h_align_name(HAlign a) {
    switch (a) {
        case HAlign::Left:
            return "left";
        case HAlign::Center:
            return "center";
        case HAlign::Right:
            return "right";
        case HAlign::CenterContinuous:
            return "centerContinuous";
        case HAlign::Fill:
            return "fill";
        case HAlign::Justify:
            return "justify";
        case HAlign::Distributed:
            return "distributed";
    }
    // Reached only by a value outside the cases above.
    return "left";
}

std::string_view v_align_name(VAlign a) {
    switch (a) {
        case VAlign::Top:
            return "top";
        case VAlign::Center:
            return "center";
        case VAlign::Justify:
            return "justify";
        case VAlign::Distributed:
            return "distributed";
    }
    // Any value without a case of its own is written as bottom, which is also the format's
    // default.
    return "bottom";
}

// Returns an empty name for a single underline, which tells write_font to write a bare u element;
// the format reads that as single.
std::string_view underline_name(UnderlineKind k) {
    switch (k) {
        case UnderlineKind::Single:
            break;
        case UnderlineKind::Double:
            return "double";
        case UnderlineKind::SingleAccounting:
            return "singleAccounting";
        case UnderlineKind::DoubleAccounting:
            return "doubleAccounting";
    }
    return {};
}

void append_color(std::string& out, std::string_view element, Rgb c) {
    out += '<';
    out += element;
    out += " rgb=\"";
    append_argb(out, c);
    out += "\"/>";
}

void write_numfmts(std::string& out, const std::vector<NumberFormat>& formats) {
    out += "<numFmts count=\"";
    append_uint(out, formats.size());
    out += "\">";
    for (size_t i = 0; i < formats.size(); ++i) {
        out += "<numFmt numFmtId=\"";
        // The id is 164 plus the position, so the third custom format gets 166. xf_xml computes
        // the same sum to refer to it, and the two must stay in step.
        append_uint(out, FIRST_CUSTOM_NUMFMT + i);
        out += "\" formatCode=\"";
        // Format codes often hold quoted text, as in 0.0" kg", and a raw quote would end the
        // attribute.
        append_escaped_attribute(out, formats[i].code());
        out += "\"/>";
    }
    out += "</numFmts>";
}

// Missing size and name are filled in as 11 and Calibri, so the default key at position 0
// describes a complete font.
void write_font(std::string& out, const FontKey& font) {
    out += "<font><sz val=\"";
    append_uint(out, font.size.value_or(11));
    out += "\"/><name val=\"";
    if (font.name) {
        append_escaped_attribute(out, *font.name);
    } else {
        out += "Calibri";
    }
    out += "\"/>";
    if (font.bold) out += "<b/>";
    if (font.italic) out += "<i/>";
    if (font.strike) out += "<strike/>";
    if (font.underline) {
        const std::string_view kind = underline_name(font.underline_kind);
        if (kind.empty()) {
            out += "<u/>";
        } else {
            out += "<u val=\"";
            out += kind;
            out += "\"/>";
        }
    }
    // The number is the enum value cast in FontKey::of: 1 is superscript, 0 writes nothing and
    // anything else is subscript. Reordering that enum would change what is written here.
    if (font.script == 1) {
        out += "<vertAlign val=\"superscript\"/>";
    } else if (font.script != 0) {
        out += "<vertAlign val=\"subscript\"/>";
    }
    if (font.color) {
        out += "<color rgb=\"";
        append_argb(out, *font.color);
        out += "\"/>";
    }
    out += "</font>";
}

void write_fill(std::string& out, const FillKey& fill) {
    switch (fill.kind) {
        case FillKey::Kind::None:
            out += "<fill><patternFill patternType=\"none\"/></fill>";
            break;
        case FillKey::Kind::Gray125:
            out += "<fill><patternFill patternType=\"gray125\"/></fill>";
            break;
        case FillKey::Kind::Solid:
            out += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"";
            // In a solid pattern the foreground colour is the one that covers the cell, so the
            // fill colour goes there and no background is needed.
            append_argb(out, fill.color);
            out += "\"/></patternFill></fill>";
            break;
        case FillKey::Kind::Pattern: {
            const auto& p = fill.pattern;
            out += "<fill><patternFill patternType=\"";
            out += sheet_model::format::pattern_to_ooxml(p.pattern);
            out += '"';
            // Without colours the pattern element has no children and is closed at once, which
            // leaves the choice of colours to the reader.
            if (!p.fg && !p.bg) {
                out += "/></fill>";
                break;
            }
            out += '>';
            if (p.fg) append_color(out, "fgColor", *p.fg);
            if (p.bg) append_color(out, "bgColor", *p.bg);
            out += "</patternFill></fill>";
            break;
        }
    }
}

// Writes one of three shapes: an empty element for no edge, an element with just a style for an
// automatic colour, or one with a colour child.
void write_edge(std::string& out, std::string_view name, const Edge& edge) {
    out += '<';
    out += name;
    if (!edge) {
        out += "/>";
        return;
    }
    out += " style=\"";
    out += sheet_model::format::border_style_to_ooxml(edge->first);
    out += '"';
    // An automatic edge has no colour element: readers take their own
    // automatic colour.
    if (!edge->second) {
        out += "/>";
        return;
    }
    out += "><color rgb=\"";
    append_argb(out, *edge->second);
    out += "\"/></";
    out += name;
    out += '>';
}

void write_border(std::string& out, const Borders& b) {
    out += "<border";
    if (b.diagonal_up) out += " diagonalUp=\"1\"";
    if (b.diagonal_down) out += " diagonalDown=\"1\"";
    out += '>';
    // The format fixes this order of sides: left, right, top, bottom, diagonal. The diagonal's
    // line style is an element like the others, but its direction is given by the attributes
    // above.
    write_edge(out, "left", b.left);
    write_edge(out, "right", b.right);
    write_edge(out, "top", b.top);
    write_edge(out, "bottom", b.bottom);
    write_edge(out, "diagonal", b.diagonal);
    out += "</border>";
}

// Ties a style name to its format entry: xf_id is the style's position among the cellStyleXfs
// entries.
void write_cell_style(std::string& out, const CellStyle& style, size_t xf_id) {
    out += "<cellStyle name=\"";
    append_escaped_attribute(out, style.name);
    out += "\" xfId=\"";
    append_uint(out, xf_id);
    out += '"';
    if (style.builtin_id) {
        out += " builtinId=\"";
        append_uint(out, *style.builtin_id);
        out += '"';
    }
    out += "/>";
}

}  // namespace

// Fields that take part in the hash must also take part in equality, or equal fonts could land in
// different buckets and be written twice. A collision merely costs a comparison.
size_t Styles::PartHash::operator()(const FontKey& k) const {
    size_t seed = k.name ? std::hash<std::string>{}(*k.name) : 0;
    hash_mix(seed, k.color ? (size_t{1} << 24) | rgb_bits(*k.color) : 0);
    // Adding 0x100 sets a given size apart from a missing one: 11 hashes as 0x10B, none as 0.
    hash_mix(seed, k.size ? 0x100u + *k.size : 0);
    // The four flags take bits 0 to 3, the script position starts at bit 4 and the underline kind
    // at bit 6.
    hash_mix(seed, (size_t{k.bold} << 0) | (size_t{k.italic} << 1) | (size_t{k.underline} << 2) |
                       (size_t{k.strike} << 3) | (size_t{k.script} << 4) |
                       (static_cast<size_t>(k.underline_kind) << 6));
    return seed;
}

size_t Styles::PartHash::operator()(const FillKey& k) const {
    size_t seed = (static_cast<size_t>(k.kind) << 24) | rgb_bits(k.color);
    // The pattern is mixed in for this kind alone, since FillKey::of leaves it at its default for
    // the others.
    if (k.kind == FillKey::Kind::Pattern) {
        hash_mix(seed, static_cast<size_t>(k.pattern.pattern));
        hash_mix(seed, opt_rgb_bits(k.pattern.fg));
        hash_mix(seed, opt_rgb_bits(k.pattern.bg));
    }
    return seed;
}

size_t Styles::PartHash::operator()(const Borders& b) const {
    size_t seed = edge_bits(b.top);
    hash_mix(seed, edge_bits(b.right));
    hash_mix(seed, edge_bits(b.bottom));
    hash_mix(seed, edge_bits(b.left));
    // Most borders have no diagonal, and they are hashed from their four sides alone.
    if (b.diagonal || b.diagonal_up || b.diagonal_down) {
        // The edge's presence flag sits at bit 32, so the two direction flags at bits 40 and 41
        // stay clear of it.
        hash_mix(seed, edge_bits(b.diagonal) | size_t{b.diagonal_up} << 40 |
                           size_t{b.diagonal_down} << 41);
    }
    return seed;
}

// The underline kind is reset to Single when underlining is off. Two formats that differ just in
// that unused setting then share one font entry.
FontKey FontKey::of(const CellFormat& f) {
    return {f.font,
            f.font_color,
            f.size,
            f.bold,
            f.italic,
            f.underline,
            f.strike,
            static_cast<uint8_t>(f.script),
            f.underline ? f.underline_kind : UnderlineKind::Single};
}

FillKey FillKey::of(const CellFormat& f) {
    // A plain fill colour takes precedence when a pattern is set as well.
    if (f.fill) return {Kind::Solid, *f.fill, {}};
    // With neither a colour nor a pattern the default key is returned, which intern_parts does not
    // add and xf_xml maps to fill 0.
    if (!f.pattern) return {};
    // A plain gray125 is the entry every styles part holds.
    if (*f.pattern == sheet_model::format::PatternFill{}) return {Kind::Gray125, {}, {}};
    return {Kind::Pattern, {}, *f.pattern};
}

// Adds the parts of a format that the lists lack. An empty fill, the general number format and an
// empty border are skipped because they already have a fixed meaning as id 0, while the font
// always goes through the lookup.
void Styles::intern_parts(const CellFormat& f) {
    add_unique(fonts, font_index, FontKey::of(f));
    if (const FillKey fill = FillKey::of(f); fill.kind != FillKey::Kind::None)
        add_unique(fills, fill_index, fill);
    if (!f.number_format.is_general()) {
        add_unique(number_formats, number_format_index, f.number_format);
    }
    if (!f.borders.is_none()) add_unique(borders, border_index, f.borders);
}

void Styles::intern_style(const CellStyle& style) {
    // Styles are told apart by name, so the first one entered under a name stays. This is also
    // what keeps Normal from being added a second time when the workbook's styles are walked.
    if (style_index.contains(style.name)) return;
    intern_parts(style.format);
    style_index.emplace(style.name, named_styles.size());
    named_styles.push_back(style);
}

// Fills the lists in an order that decides the ids: defaults first, then Normal, then the
// workbook's named styles, and last the formats of the cells. The lookups during writing rely on
// this being complete.
Styles Styles::build(const sheet_model::Workbook& wb) {
    Styles t;
    CellStyle normal = normal_of(wb);

    // Position 0 of these lists is the default that other code falls back to. The format also
    // reserves the first two fills for none and gray125, in that order, so custom fills start at
    // 2.
    t.cell_formats = {CellFormat{}};
    t.fonts = {FontKey{}};
    t.fills = {FillKey{FillKey::Kind::None, {}}, FillKey{FillKey::Kind::Gray125, {}}};
    t.borders = {Borders{}};
    // The seeded entries must be in the indexes too, or add_unique would append a second copy of
    // each default.
    t.format_index.emplace(CellFormat{}, 0);
    t.font_index.emplace(FontKey{}, 0);
    t.fill_index.emplace(t.fills[0], 0);
    t.fill_index.emplace(t.fills[1], 1);
    t.border_index.emplace(Borders{}, 0);
    // Normal's own parts go in too, so its entry never refers to a font,
    // fill, border or number format that does not describe it.
    t.intern_parts(normal.format);
    // Normal has to be style 0, because cells without a named style refer to 0. The name is read
    // here before the style is moved away on the next step.
    t.style_index.emplace(normal.name, 0);
    t.named_styles.push_back(std::move(normal));

    // Every named style the workbook keeps is written, under its own name
    // and built-in id, except the stock built-in styles no cell uses.
    for (const auto& [name, style] : wb.styles) {
        // A stock style left out here can still be added below, once a cell is found to use it.
        if (!is_stock_builtin(style)) t.intern_style(style);
    }

    // Cells mostly share a few format blocks: a block met before needs no
    // lookup of its format.
    detail::FormatCache met;
    for (const auto& sheet : wb.sheets) {
        for (const auto& [coord, cell] : sheet.cells) {
            const CellFormat& f = *cell.format;
            if (met.find(f)) continue;
            // The stored number is not used here; the cache just records that the block has been
            // handled.
            met.put(f, 0);
            if (f.style) {
                // A cell may name a style the workbook does not hold. Nothing is added then, and
                // to_xml points the cell at Normal.
                if (const auto it = wb.styles.find(*f.style); it != wb.styles.end()) {
                    t.intern_style(it->second);
                }
            }
            // Separate blocks can hold equal formats, so the cache does not replace this lookup by
            // value.
            if (!t.format_index.contains(f)) {
                t.intern_parts(f);
                t.format_index.emplace(f, t.cell_formats.size());
                t.cell_formats.push_back(f);
            }
        }
    }
    return t;
}

size_t Styles::cell_format_index(const CellFormat& f) const {
    const auto it = format_index.find(f);
    // A format that build did not meet gets 0, the default format, rather than an error.
    return it == format_index.end() ? 0 : it->second;
}

// Serves both lists of xf entries. Named styles pass no xf_id and give their own apply flags; cell
// formats pass the id of their style and let the flags be worked out from the format.
std::string Styles::xf_xml(const CellFormat& f, std::optional<size_t> xf_id,
                           const std::optional<StyleApplies>& applies) const {
    // General is built-in id 0; the second custom format, at position 1, becomes 165.
    const size_t num_fmt_id =
        f.number_format.is_general()
            ? 0
            : FIRST_CUSTOM_NUMFMT +
                  position_of(number_formats, number_format_index, f.number_format).value_or(0);
    const size_t font_id = position_of(fonts, font_index, FontKey::of(f)).value_or(0);
    const FillKey fill = FillKey::of(f);
    const size_t fill_id =
        fill.kind == FillKey::Kind::None ? 0 : position_of(fills, fill_index, fill).value_or(0);
    const size_t border_id = position_of(borders, border_index, f.borders).value_or(0);

    // Without given flags, a part counts as applied when its id is not the default 0. A cell with
    // a custom font and nothing else gets just applyFont.
    const StyleApplies apply = applies ? *applies
                                       : StyleApplies{font_id != 0, fill_id != 0, border_id != 0,
                                                      num_fmt_id != 0, f.has_alignment()};

    std::string out = "<xf numFmtId=\"";
    append_uint(out, num_fmt_id);
    out += "\" fontId=\"";
    append_uint(out, font_id);
    out += "\" fillId=\"";
    append_uint(out, fill_id);
    out += "\" borderId=\"";
    append_uint(out, border_id);
    out += '"';
    if (xf_id) {
        out += " xfId=\"";
        append_uint(out, *xf_id);
        out += '"';
    }
    if (apply.number) out += " applyNumberFormat=\"1\"";
    if (apply.font) out += " applyFont=\"1\"";
    if (apply.fill) out += " applyFill=\"1\"";
    if (apply.border) out += " applyBorder=\"1\"";
    // Alignment is the sole child element, so without it the entry closes itself.
    if (!apply.alignment) {
        out += "/>";
        return out;
    }
    out += " applyAlignment=\"1\"><alignment";
    // Settings at their default are left out. If the flag is on but nothing is set, as with the
    // made-up Normal, an empty alignment element is written.
    if (f.h_align) {
        out += " horizontal=\"";
        out += h_align_name(*f.h_align);
        out += '"';
    }
    if (f.v_align) {
        out += " vertical=\"";
        out += v_align_name(*f.v_align);
        out += '"';
    }
    if (f.rotation != 0) {
        out += " textRotation=\"";
        append_uint(out, f.rotation);
        out += '"';
    }
    if (f.wrap) out += " wrapText=\"1\"";
    if (f.indent != 0) {
        out += " indent=\"";
        append_uint(out, f.indent);
        out += '"';
    }
    if (f.shrink) out += " shrinkToFit=\"1\"";
    out += "/></xf>";
    return out;
}

// Writes the lists in the order the format prescribes for the part. Entries carry no ids of their
// own apart from number formats, so a reader finds fonts, fills, borders and xf entries by
// counting.
std::string Styles::to_xml() const {
    std::string out(XML_DECL);
    out += "<styleSheet xmlns=\"";
    out += NS_MAIN;
    out += "\">";
    // The element is left out when there are no custom formats; the lists below always have at
    // least one entry after build.
    if (!number_formats.empty()) write_numfmts(out, number_formats);

    out += "<fonts count=\"";
    append_uint(out, fonts.size());
    out += "\">";
    for (const auto& font : fonts) write_font(out, font);
    out += "</fonts><fills count=\"";
    append_uint(out, fills.size());
    out += "\">";
    for (const auto& fill : fills) write_fill(out, fill);
    out += "</fills><borders count=\"";
    append_uint(out, borders.size());
    out += "\">";
    for (const auto& b : borders) write_border(out, b);
    out += "</borders>";

    out += "<cellStyleXfs count=\"";
    append_uint(out, named_styles.size());
    out += "\">";
    for (const auto& style : named_styles) out += xf_xml(style.format, std::nullopt, style.applies);
    out += "</cellStyleXfs><cellXfs count=\"";
    append_uint(out, cell_formats.size());
    out += "\">";
    for (const auto& f : cell_formats) {
        // Stays 0, which is Normal, for a cell with no style or with one that was not entered.
        size_t xf_id = 0;
        if (f.style) {
            if (const auto it = style_index.find(*f.style); it != style_index.end())
                xf_id = it->second;
        }
        out += xf_xml(f, xf_id, std::nullopt);
    }
    out += "</cellXfs><cellStyles count=\"";
    append_uint(out, named_styles.size());
    out += "\">";
    // The loop index works as the xfId because the cellStyleXfs entries were written from the same
    // list in the same order.
    for (size_t i = 0; i < named_styles.size(); ++i) write_cell_style(out, named_styles[i], i);
    out += "</cellStyles></styleSheet>";
    return out;
}

}  // namespace xlsx_core::write
