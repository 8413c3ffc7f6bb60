// The styles part: number formats, fonts, fills and borders, the cell formats
// cells point to by index, and the named cell styles.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

using sheet_model::format::Borders;
using sheet_model::format::BorderStyle;
using sheet_model::format::Edge;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::ScriptPos;
using sheet_model::format::UnderlineKind;
using sheet_model::format::VAlign;
using sheet_model::style::CellStyle;
using sheet_model::style::StyleApplies;

namespace {

// The built-in number formats a file may use by id alone.
std::string_view builtin_code(uint32_t id) {
    switch (id) {
        case 1:
            return "0";
        case 2:
            return "0.00";
        case 3:
            return "#,##0";
        case 4:
            return "#,##0.00";
        case 5:
            return R"("$"#,##0_);("$"#,##0))";
        case 6:
            return R"("$"#,##0_);[Red]("$"#,##0))";
        case 7:
            return R"("$"#,##0.00_);("$"#,##0.00))";
        case 8:
            return R"("$"#,##0.00_);[Red]("$"#,##0.00))";
        case 9:
            return "0%";
        case 10:
            return "0.00%";
        case 11:
            return "0.00E+00";
        case 12:
            return "# ?/?";
        case 13:
            return "# ??/??";
        case 14:
            return "m/d/yyyy";
        case 15:
            return "d-mmm-yy";
        case 16:
            return "d-mmm";
        case 17:
            return "mmm-yy";
        case 18:
            return "h:mm AM/PM";
        case 19:
            return "h:mm:ss AM/PM";
        case 20:
            return "h:mm";
        case 21:
            return "h:mm:ss";
        case 22:
            return "m/d/yyyy h:mm";
        case 37:
            return "#,##0;(#,##0)";
        case 38:
            return "#,##0;[Red](#,##0)";
        case 39:
            return "#,##0.00;(#,##0.00)";
        case 40:
            return "#,##0.00;[Red](#,##0.00)";
        case 41:
            return R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))";
        case 42:
            return R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))";
        case 43:
            return R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))";
        case 44:
            return R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))";
        case 45:
            return "mm:ss";
        case 46:
            return "[h]:mm:ss";
        case 47:
            return "mm:ss.0";
        case 48:
            return "##0.0E+0";
        case 49:
            return "@";
        default:
            return {};
    }
}

// An unsigned index attribute: missing or not a number gives 0.
Result<uint64_t> index_attr(const xml::Reader& element, std::string_view name) {
    auto raw = detail::attr_raw(element, name);
    if (!raw) return std::unexpected(std::move(raw.error()));
    if (!*raw) return 0;
    std::string text;
    auto ok = detail::append_text(**raw, text);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return parse_u64(text).value_or(0);
}

// The edge an element of a border names: 0 top, 1 right, 2 bottom, 3 left,
// 4 the diagonal, -1 none. Files written with the bidirectional names say "start" for the
// left edge and "end" for the right one.
int edge_index(std::string_view local) {
    if (local == "top") return 0;
    if (local == "right" || local == "end") return 1;
    if (local == "bottom") return 2;
    if (local == "left" || local == "start") return 3;
    if (local == "diagonal") return 4;
    return -1;
}

Edge& edge_of(Borders& b, int index) {
    switch (index) {
        case 0:
            return b.top;
        case 1:
            return b.right;
        case 2:
            return b.bottom;
        case 3:
            return b.left;
        default:
            return b.diagonal;
    }
}

UnderlineKind underline_kind(std::string_view val) {
    if (val == "double") return UnderlineKind::Double;
    if (val == "singleAccounting") return UnderlineKind::SingleAccounting;
    if (val == "doubleAccounting") return UnderlineKind::DoubleAccounting;
    return UnderlineKind::Single;
}

// A table's length as a record notes it; a table never holds more than a
// 32-bit index reaches (indices past it stand at UINT32_MAX).
uint32_t seen_count(size_t n) {
    return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
}

// "true" or "1" sets a flag, any other value clears it.
bool on_text(std::string_view v) {
    return v == "true" || v == "1";
}

// An alignment element: each attribute present sets its part of the record.
Result<void> read_alignment(const xml::Reader& element, XfRecord& xf) {
    auto h = attr_str(element, "horizontal");
    if (!h) return std::unexpected(std::move(h.error()));
    if (*h) {
        static constexpr std::pair<std::string_view, HAlign> names[] = {
            {"left", HAlign::Left},
            {"center", HAlign::Center},
            {"right", HAlign::Right},
            {"centerContinuous", HAlign::CenterContinuous},
            {"fill", HAlign::Fill},
            {"justify", HAlign::Justify},
            {"distributed", HAlign::Distributed}};
        xf.h_align.reset();
        for (const auto& [name, a] : names) {
            if (**h == name) xf.h_align = a;
        }
    }
    auto v = attr_str(element, "vertical");
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v) {
        static constexpr std::pair<std::string_view, VAlign> names[] = {
            {"top", VAlign::Top},
            {"center", VAlign::Center},
            {"justify", VAlign::Justify},
            {"distributed", VAlign::Distributed}};
        // "bottom", the default, is the absence of a vertical alignment.
        xf.v_align.reset();
        for (const auto& [name, a] : names) {
            if (**v == name) xf.v_align = a;
        }
    }
    auto wrap = attr_str(element, "wrapText");
    if (!wrap) return std::unexpected(std::move(wrap.error()));
    if (*wrap) xf.wrap = on_text(**wrap);
    auto shrink = attr_str(element, "shrinkToFit");
    if (!shrink) return std::unexpected(std::move(shrink.error()));
    if (*shrink) xf.shrink = on_text(**shrink);
    auto indent = attr_str(element, "indent");
    if (!indent) return std::unexpected(std::move(indent.error()));
    if (*indent) {
        if (const auto n = parse_u64(**indent))
            xf.indent = static_cast<uint8_t>(std::min<uint64_t>(*n, 255));
    }
    auto rotation = attr_str(element, "textRotation");
    if (!rotation) return std::unexpected(std::move(rotation.error()));
    if (*rotation) {
        // 0 to 180 degrees, or 255 for stacked letters; anything else is no
        // rotation.
        const auto n = parse_u64(**rotation);
        xf.rotation = n && (*n <= 180 || *n == 255) ? static_cast<uint8_t>(*n) : 0;
    }
    return {};
}

}  // namespace

StyleParse::StyleParse(const Theme& theme)
    : theme_(theme.colors),
      major_font_(theme.major_font),
      minor_font_(theme.minor_font) {}

Result<XfRecord> StyleParse::make_xf(const xml::Reader& element) {
    auto num_fmt = index_attr(element, "numFmtId");
    auto font_id = index_attr(element, "fontId");
    auto fill_id = index_attr(element, "fillId");
    auto border_id = index_attr(element, "borderId");
    auto xf_id = index_attr(element, "xfId");
    for (auto* r : {&num_fmt, &font_id, &fill_id, &border_id, &xf_id}) {
        if (!*r) return std::unexpected(std::move(r->error()));
    }
    const auto index = [](uint64_t i) {
        return static_cast<uint32_t>(std::min<uint64_t>(i, UINT32_MAX));
    };
    XfRecord xf;
    xf.num_fmt = *num_fmt <= UINT32_MAX ? static_cast<uint32_t>(*num_fmt) : 0;
    xf.font = index(*font_id);
    xf.fill = index(*fill_id);
    xf.border = index(*border_id);
    xf.xf_id = *xf_id;
    return xf;
}

CellFormat make_format(const FormatTables& tables, const XfRecord& xf, const TablesSeen& seen) {
    CellFormat f;
    if (xf.font < seen.fonts) {
        const FontRec& font = tables.fonts[xf.font];
        f.font = font.name;
        f.font_color = font.color;
        f.size = font.size;
        f.bold = font.bold;
        f.italic = font.italic;
        f.underline = font.underline;
        f.underline_kind = font.underline ? font.underline_kind : UnderlineKind::Single;
        f.strike = font.strike;
        f.script = font.script;
    }
    if (xf.fill < seen.fills) {
        f.fill = tables.fills[xf.fill].solid;
        if (!f.fill) f.pattern = tables.fills[xf.fill].pattern;
    }
    if (xf.border < seen.borders) f.borders = tables.borders[xf.border];
    if (xf.num_fmt != 0) {
        const uint32_t id = xf.num_fmt;
        if (const std::string* code = tables.num_fmt_code(id, seen)) {
            f.number_format = NumberFormat::parse_code(*code);
        } else if (const auto builtin = builtin_code(id); !builtin.empty()) {
            f.number_format = NumberFormat::parse_code(builtin);
        }
    }
    f.h_align = xf.h_align;
    f.wrap = xf.wrap;
    f.v_align = xf.v_align;
    f.indent = xf.indent;
    f.rotation = xf.rotation;
    f.shrink = xf.shrink;
    return f;
}

TablesSeen FormatTables::seen_at(const SeenRuns& runs, size_t position) {
    const auto it =
        std::upper_bound(runs.begin(), runs.end(), position,
                         [](size_t p, const auto& run) { return p < size_t{run.first}; });
    // Every record is in a run: the first run starts at position 0.
    if (it == runs.begin()) return {};
    return std::prev(it)->second;
}

const std::string* FormatTables::num_fmt_code(uint32_t id, const TablesSeen& seen) const {
    const auto it = num_fmts.find(id);
    if (it == num_fmts.end()) return nullptr;
    if (it->second.order < seen.num_fmts) return &it->second.code;
    // Redefined after the record was read: the definition it saw, if any.
    const auto old = replaced_num_fmts.find(id);
    if (old == replaced_num_fmts.end()) return nullptr;
    const auto& defs = old->second;
    const auto after = std::partition_point(
        defs.begin(), defs.end(), [&](const NumFmt& d) { return d.order < seen.num_fmts; });
    return after == defs.begin() ? nullptr : &std::prev(after)->code;
}

const std::string* FormatTables::style_name(uint64_t xf_id) const {
    const auto it = std::lower_bound(style_of_xf.begin(), style_of_xf.end(), xf_id,
                                     [](const auto& entry, uint64_t id) { return entry.first < id; });
    if (it == style_of_xf.end() || it->first != xf_id) return nullptr;
    return &named[it->second].name;
}

CellFormat CellFormats::operator[](size_t i) const {
    if (!tables_) return ready_[i];
    const XfRecord& xf = tables_->cell_xfs[i];
    CellFormat f = make_format(*tables_, xf, FormatTables::seen_at(tables_->cell_xfs_seen, i));
    if (const std::string* name = tables_->style_name(xf.xf_id)) f.style = *name;
    return f;
}

CellStyle NamedStyles::operator[](size_t i) const {
    static const std::unordered_map<std::string, uint32_t> builtin_ids = [] {
        std::unordered_map<std::string, uint32_t> ids;
        for (const auto& b : sheet_model::style::builtin_styles()) {
            if (b.builtin_id) ids.emplace(b.name, *b.builtin_id);
        }
        return ids;
    }();
    const FormatTables::NamedStyle& rec = tables_->named[i];
    CellFormat format;
    StyleApplies applies;
    if (rec.xf_id < tables_->style_xfs.size()) {
        format = make_format(*tables_, tables_->style_xfs[rec.xf_id].first,
                             FormatTables::seen_at(tables_->style_xfs_seen, rec.xf_id));
        applies = tables_->style_xfs[rec.xf_id].second;
    }
    if (!applies.font && !applies.fill && !applies.border && !applies.number &&
        !applies.alignment) {
        applies = StyleApplies::of(format);
    }
    if (rec.name == "Normal") applies = StyleApplies{true, true, true, true, true};
    std::optional<uint32_t> builtin_id = rec.builtin_id;
    if (auto it = builtin_ids.find(rec.name); !builtin_id && it != builtin_ids.end())
        builtin_id = it->second;
    return CellStyle{rec.name, std::move(format), builtin_id, applies};
}

void StyleParse::push_xf() {
    if (!xf_) return;
    const auto note_seen = [&](FormatTables::SeenRuns& runs, size_t position) {
        if (runs.empty() || runs.back().second != xf_seen_)
            runs.emplace_back(static_cast<uint32_t>(position), xf_seen_);
    };
    if (in_style_xfs_) {
        note_seen(tables_.style_xfs_seen, tables_.style_xfs.size());
        tables_.style_xfs.emplace_back(*xf_, xf_applies_);
    } else {
        note_seen(tables_.cell_xfs_seen, tables_.cell_xfs.size());
        tables_.cell_xfs.push_back(*xf_);
    }
    xf_.reset();
}

Result<void> StyleParse::on_open(const xml::Reader& element) {
    const std::string_view local = element.local();
    auto fail = [](XlsxError e) -> Result<void> { return std::unexpected(std::move(e)); };
    auto val = [&] { return attr_str(element, "val"); };

    if (local == "fonts") in_fonts_ = true;
    if (local == "fills") in_fills_ = true;
    if (local == "borders") in_borders_ = true;
    if (local == "cellXfs") in_cell_xfs_ = true;
    if (local == "cellStyleXfs") in_style_xfs_ = true;

    // Each kind of record is counted as it opens, and a part stating more
    // than any program writes is refused there.
    const auto over = [&](uint64_t count, uint64_t cap, std::string_view records) {
        return count >= cap ? std::optional(detail::too_many("xl/styles.xml", cap, records))
                            : std::nullopt;
    };
    std::optional<XlsxError> beyond;
    if (local == "numFmt") {
        beyond = over(num_fmts_met_++, RecordCaps::num_fmts, "number formats");
    } else if (local == "cellStyle") {
        beyond = over(cell_styles_met_++, RecordCaps::cell_styles, "cell styles");
    } else if (local == "dxf") {
        beyond = over(dxfs_met_++, RecordCaps::dxfs, "differential formats");
    } else if (local == "font" && in_fonts_) {
        beyond = over(tables_.fonts.size(), RecordCaps::fonts, "fonts");
    } else if (local == "fill" && in_fills_) {
        beyond = over(tables_.fills.size(), RecordCaps::fills, "fills");
    } else if (local == "border" && in_borders_) {
        beyond = over(tables_.borders.size(), RecordCaps::borders, "borders");
    } else if (local == "xf" && in_style_xfs_) {
        beyond = over(tables_.style_xfs.size(), RecordCaps::style_xfs, "cell style formats");
    } else if (local == "xf" && in_cell_xfs_) {
        beyond = over(tables_.cell_xfs.size(), RecordCaps::cell_xfs, "cell formats");
    }
    if (beyond) return fail(std::move(*beyond));

    if (local == "numFmt") {
        auto id = attr_str(element, "numFmtId");
        if (!id) return fail(std::move(id.error()));
        auto code = attr_str(element, "formatCode");
        if (!code) return fail(std::move(code.error()));
        if (*id && *code) {
            if (const auto n = parse_u32(**id)) {
                FormatTables::NumFmt def{detail::decoded(std::move(**code)), tables_.num_fmt_count};
                const auto [it, added] = tables_.num_fmts.try_emplace(*n, std::move(def));
                if (!added) {
                    // Cell formats read before keep the code they saw.
                    tables_.replaced_num_fmts[*n].push_back(std::move(it->second));
                    it->second = std::move(def);
                }
                if (tables_.num_fmt_count < UINT32_MAX) ++tables_.num_fmt_count;
            }
        }
        return {};
    }
    if (local == "cellStyle") {
        auto name = attr_str(element, "name");
        if (!name) return fail(std::move(name.error()));
        auto xf_id = attr_str(element, "xfId");
        if (!xf_id) return fail(std::move(xf_id.error()));
        auto builtin = attr_str(element, "builtinId");
        if (!builtin) return fail(std::move(builtin.error()));
        const auto id = *xf_id ? parse_u64(**xf_id) : std::nullopt;
        if (*name && id) {
            tables_.named.push_back({detail::decoded(std::move(**name)), *id,
                                     *builtin ? parse_u32(**builtin) : std::nullopt});
        }
        return {};
    }

    if (in_fonts_) {
        if (local == "font") {
            font_ = FontRec{};
        } else if (local == "b" || local == "i" || local == "strike") {
            auto on = ooxml_bool(element);
            if (!on) return fail(std::move(on.error()));
            (local == "b" ? font_.bold : local == "i" ? font_.italic : font_.strike) = *on;
        } else if (local == "u") {
            auto v = val();
            if (!v) return fail(std::move(v.error()));
            font_.underline = *v != "none";
            font_.underline_kind = underline_kind(v->value_or(""));
        } else if (local == "sz") {
            auto v = val();
            if (!v) return fail(std::move(v.error()));
            if (*v) {
                // NaN and infinities are no size; finite values are clamped
                // before they become an integer.
                if (const auto x = parse_finite(**v)) {
                    const double size = std::min(std::clamp(std::round(*x), 1.0, 409.0), 255.0);
                    font_.size = size == 11 ? std::nullopt
                                            : std::optional<uint8_t>(static_cast<uint8_t>(size));
                }
            }
        } else if (local == "color") {
            auto c = resolve_color(element, theme_);
            if (!c) return fail(std::move(c.error()));
            if (*c) font_.color = *c;
        } else if (local == "name") {
            auto v = val();
            if (!v) return fail(std::move(v.error()));
            if (*v)
                font_.name = **v == "Calibri" ? std::nullopt
                                              : std::optional(detail::decoded(std::move(**v)));
        } else if (local == "scheme") {
            if (!font_.name) {
                auto v = val();
                if (!v) return fail(std::move(v.error()));
                const std::optional<std::string>* face = *v == "major"   ? &major_font_
                                                         : *v == "minor" ? &minor_font_
                                                                         : nullptr;
                if (face && *face && **face != "Calibri") font_.name = *face;
            }
        } else if (local == "vertAlign") {
            auto v = val();
            if (!v) return fail(std::move(v.error()));
            font_.script = *v == "superscript" ? ScriptPos::Superscript
                           : *v == "subscript" ? ScriptPos::Subscript
                                               : ScriptPos::Baseline;
        }
    }

    if (in_fills_) {
        if (local == "fill") {
            fill_color_.reset();
            fill_bg_.reset();
            fill_solid_ = false;
            fill_pattern_.reset();
        } else if (local == "patternFill") {
            auto type = attr_str(element, "patternType");
            if (!type) return fail(std::move(type.error()));
            if (*type) {
                fill_solid_ = **type == "solid";
                fill_pattern_ = sheet_model::format::pattern_from_ooxml(**type);
            }
        } else if (local == "fgColor" || local == "bgColor") {
            auto c = resolve_color(element, theme_);
            if (!c) return fail(std::move(c.error()));
            (local == "fgColor" ? fill_color_ : fill_bg_) = *c;
        }
    }

    if (in_borders_) {
        if (local == "border") {
            border_ = Borders{};
            edge_ = -1;
            auto up = attr_flag(element, "diagonalUp");
            if (!up) return fail(std::move(up.error()));
            auto down = attr_flag(element, "diagonalDown");
            if (!down) return fail(std::move(down.error()));
            border_.diagonal_up = *up;
            border_.diagonal_down = *down;
        } else if (const int index = edge_index(local); index >= 0) {
            auto style = attr_str(element, "style");
            if (!style) return fail(std::move(style.error()));
            const auto line =
                *style ? sheet_model::format::border_style_from_ooxml(**style) : std::nullopt;
            edge_ = -1;
            if (line) {
                // Without a colour element the edge stays automatic.
                edge_of(border_, index) = std::pair{*line, std::optional<Rgb>{}};
                edge_ = index;
            }
        } else if (local == "color") {
            if (edge_ >= 0) {
                auto c = resolve_color(element, theme_);
                if (!c) return fail(std::move(c.error()));
                if (*c) edge_of(border_, edge_)->second = **c;
            }
        } else if (local == "vertical" || local == "horizontal") {
            // Lines between the cells of a range, which a cell format does
            // not hold; their colour belongs to no edge.
            edge_ = -1;
        }
    }

    if ((in_cell_xfs_ || in_style_xfs_) && local == "xf") {
        auto f = make_xf(element);
        if (!f) return fail(std::move(f.error()));
        xf_ = *f;
        xf_seen_ = TablesSeen{seen_count(tables_.fonts.size()), seen_count(tables_.fills.size()),
                              seen_count(tables_.borders.size()), tables_.num_fmt_count};
        bool* flags[] = {&xf_applies_.font, &xf_applies_.fill, &xf_applies_.border,
                         &xf_applies_.number, &xf_applies_.alignment};
        const char* names[] = {"applyFont", "applyFill", "applyBorder", "applyNumberFormat",
                               "applyAlignment"};
        for (size_t k = 0; k < 5; ++k) {
            auto flag = attr_flag(element, names[k]);
            if (!flag) return fail(std::move(flag.error()));
            *flags[k] = *flag;
        }
    } else if (local == "alignment" && xf_) {
        return read_alignment(element, *xf_);
    }
    return {};
}

void StyleParse::on_empty(std::string_view local_name) {
    // An empty element closes as soon as it opens; an empty section this way
    // leaves no flag set behind it.
    on_close(local_name);
}

void StyleParse::on_close(std::string_view local_name) {
    if (local_name == "fonts") in_fonts_ = false;
    if (local_name == "fills") in_fills_ = false;
    if (local_name == "borders") in_borders_ = false;
    if (local_name == "cellXfs") in_cell_xfs_ = false;
    if (local_name == "cellStyleXfs") in_style_xfs_ = false;

    if (local_name == "font" && in_fonts_) {
        tables_.fonts.push_back(std::move(font_));
        font_ = FontRec{};
    } else if (local_name == "fill" && in_fills_) {
        FillRec fill;
        if (fill_solid_) {
            fill.solid = fill_color_;
        } else if (fill_pattern_) {
            fill.pattern = sheet_model::format::PatternFill{*fill_pattern_, fill_color_, fill_bg_};
        }
        tables_.fills.push_back(fill);
    } else if (local_name == "border" && in_borders_) {
        tables_.borders.push_back(border_);
        border_ = Borders{};
        edge_ = -1;
    } else if (local_name == "xf" && (in_cell_xfs_ || in_style_xfs_)) {
        push_xf();
    }
}

StylesResult StyleParse::finish() {
    // The last style naming a record names it, unless that one is "Normal".
    auto& index = tables_.style_of_xf;
    index.clear();
    index.reserve(tables_.named.size());
    for (size_t i = 0; i < tables_.named.size(); ++i)
        index.emplace_back(tables_.named[i].xf_id, static_cast<uint32_t>(i));
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < index.size(); ++i) {
        if (i + 1 < index.size() && index[i + 1].first == index[i].first) continue;
        if (tables_.named[index[i].second].name == "Normal") continue;
        index[kept++] = index[i];
    }
    index.resize(kept);
    index.shrink_to_fit();
    auto tables = std::make_shared<const FormatTables>(std::move(tables_));
    return StylesResult{CellFormats(tables), NamedStyles(tables)};
}

namespace {

Result<StylesResult> read_styles(xml::Reader& r, const Theme& theme) {
    StyleParse parse(theme);
    while (true) {
        auto ev = r.next();
        if (!ev) return std::unexpected(std::move(ev.error()));
        switch (*ev) {
            case xml::Event::Start: {
                auto ok = parse.on_open(r);
                if (!ok) return std::unexpected(std::move(ok.error()));
                break;
            }
            case xml::Event::Empty: {
                auto ok = parse.on_open(r);
                if (!ok) return std::unexpected(std::move(ok.error()));
                parse.on_empty(r.local());
                break;
            }
            case xml::Event::End:
                parse.on_close(r.local());
                break;
            case xml::Event::Eof:
                return parse.finish();
            default:
                break;
        }
    }
}

}  // namespace

Result<StylesResult> read_styles(std::string_view text, const Theme& theme) {
    xml::Reader r(text);
    return read_styles(r, theme);
}

Result<StylesResult> read_styles(Archive::PartStream& part, const Theme& theme) {
    xml::Reader r(part);
    r.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES);
    auto read = read_styles(r, theme);
    if (!read) {
        // A fault of the entry itself further on is the one to tell, as
        // when the part is inflated whole before it is read.
        if (auto rest = part.drain(); !rest) return std::unexpected(std::move(rest.error()));
    }
    return read;
}

}  // namespace xlsx_core::read
