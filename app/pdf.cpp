#include "app/pdf.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "sheet-model/stop.hpp"
#include "sheet-model/unicode.hpp"

namespace app::pdf {

namespace {

// ---- numbers ----

void put_int(std::string& out, uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

// Fixed point with exactly `decimals` digits, rounded from the float's exact
// value with ties to even. PDF has no words for infinity or NaN; such a
// coordinate (from absurd sizes in a file) is written as 0 so the file stays
// readable.
void put_fixed(std::string& out, float v, int decimals) {
    if (!std::isfinite(v)) v = 0.0f;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) {
        sheet_model::stop("a float's fixed-point text fits 64 bytes");
    }
    out.append(buf, res.ptr);
}

void put_2dp(std::string& out, float v) {
    put_fixed(out, v, 2);
}

// A colour component, byte ÷ 255 to three decimals; the 256 texts are made once.
const std::string& component_text(uint8_t byte) {
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> t;
        for (size_t i = 0; i < t.size(); ++i) {
            put_fixed(t[i], static_cast<float>(i) / 255.0f, 3);
        }
        return t;
    }();
    return texts[byte];
}

// "r g b" of a colour, then the operator ("rg" fill, "RG" stroke) and LF.
void put_color(std::string& out, Color color, std::string_view op) {
    out += component_text(static_cast<uint8_t>(color));
    out += ' ';
    out += component_text(static_cast<uint8_t>(color >> 8));
    out += ' ';
    out += component_text(static_cast<uint8_t>(color >> 16));
    out += ' ';
    out += op;
    out += '\n';
}

// ---- text strings ----

// The characters WinAnsi places at 128 to 159, by byte.
constexpr std::array<char32_t, 32> kHighBlock = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The inside of a literal string: the text's characters as WinAnsi bytes,
// with the string delimiters and the escape character escaped.
void put_string_body(std::string& out, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = sheet_model::unicode::next_code_point(text, pos);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '(':
                out += "\\(";
                continue;
            case ')':
                out += "\\)";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        const std::optional<uint8_t> byte = win_ansi_byte(c);
        out += byte ? static_cast<char>(*byte) : '?';
    }
}

}  // namespace

std::optional<uint8_t> win_ansi_byte(char32_t c) {
    if (c >= 32 && c < 127) return static_cast<uint8_t>(c);
    if (c >= 160 && c <= 255) return static_cast<uint8_t>(c);
    if (c < 256) return std::nullopt;
    for (size_t i = 0; i < kHighBlock.size(); ++i) {
        if (kHighBlock[i] == c) return static_cast<uint8_t>(128 + i);
    }
    return std::nullopt;
}

// ---- content entries ----

void Page::text_styled(std::string_view text, Color color, uint8_t style, float x, float y,
                       float size) {
    if (text.empty()) return;
    static constexpr std::array<std::string_view, 4> kSlots = {"F1", "F2", "F3", "F4"};
    put_color(content, color, "rg");
    content += "BT /";
    content += kSlots[style & 3];
    content += ' ';
    put_2dp(content, size);
    content += " Tf ";
    put_2dp(content, x);
    content += ' ';
    put_2dp(content, height - (y + size));
    content += " Td (";
    put_string_body(content, text);
    content += ") Tj ET\n";
}

void Page::fill_rect(Color color, float x, float top, float w, float h) {
    put_color(content, color, "rg");
    put_2dp(content, x);
    content += ' ';
    put_2dp(content, height - top - h);
    content += ' ';
    put_2dp(content, w);
    content += ' ';
    put_2dp(content, h);
    content += " re f\n";
}

void Page::line(Color color, float line_width, float x1, float y1, float x2, float y2) {
    put_color(content, color, "RG");
    put_2dp(content, line_width);
    content += " w\n";
    put_2dp(content, x1);
    content += ' ';
    put_2dp(content, height - y1);
    content += " m ";
    put_2dp(content, x2);
    content += ' ';
    put_2dp(content, height - y2);
    content += " l S\n";
}

// ---- the file ----

namespace {

// Objects 1 to 6 come first; page k is object 7 + 2k, its content 8 + 2k.
constexpr uint64_t kCatalog = 1;
constexpr uint64_t kPageTree = 2;
constexpr uint64_t kFirstFont = 3;
constexpr uint64_t kFirstPage = 7;
constexpr std::array<std::string_view, 4> kFaces = {"Helvetica", "Helvetica-Bold",
                                                    "Helvetica-Oblique", "Helvetica-BoldOblique"};

uint64_t page_object(size_t k) {
    return kFirstPage + 2 * k;
}

// The file being written and the offset of every object so far, which the
// cross-reference table lists in object order.
struct Writer {
    std::string out;
    std::vector<size_t> offsets;

    void open_object() {
        offsets.push_back(out.size());
        put_int(out, offsets.size());
        out += " 0 obj\n";
    }
    void close_object() { out += "\nendobj\n"; }
};

void write_header(Writer& w) {
    // The comment's four high bytes tell transfer tools the file is binary.
    w.out += "%PDF-1.4\n%\xC3\xA2\xC3\xA3\xC3\x8F\xC3\x93\n";
}

void write_catalog(Writer& w) {
    w.open_object();
    w.out += "<< /Type /Catalog /Pages ";
    put_int(w.out, kPageTree);
    w.out += " 0 R >>";
    w.close_object();
}

void write_page_tree(Writer& w, size_t page_count) {
    w.open_object();
    w.out += "<< /Type /Pages /Count ";
    put_int(w.out, page_count);
    w.out += " /Kids [";
    for (size_t k = 0; k < page_count; ++k) {
        if (k > 0) w.out += ' ';
        put_int(w.out, page_object(k));
        w.out += " 0 R";
    }
    w.out += "] >>";
    w.close_object();
}

void write_font(Writer& w, std::string_view face) {
    w.open_object();
    w.out += "<< /Type /Font /Subtype /Type1 /BaseFont /";
    w.out += face;
    w.out += " /Encoding /WinAnsiEncoding >>";
    w.close_object();
}

void write_page(Writer& w, const Page& page, size_t k) {
    w.open_object();
    w.out += "<< /Type /Page /Parent ";
    put_int(w.out, kPageTree);
    w.out += " 0 R /MediaBox [0 0 ";
    put_2dp(w.out, page.width);
    w.out += ' ';
    put_2dp(w.out, page.height);
    w.out += "] /Resources << /Font << ";
    for (size_t slot = 0; slot < kFaces.size(); ++slot) {
        w.out += "/F";
        put_int(w.out, slot + 1);
        w.out += ' ';
        put_int(w.out, kFirstFont + slot);
        w.out += " 0 R ";
    }
    w.out += ">> >> /Contents ";
    put_int(w.out, page_object(k) + 1);
    w.out += " 0 R >>";
    w.close_object();
}

void write_content(Writer& w, const Page& page) {
    w.open_object();
    w.out += "<< /Length ";
    put_int(w.out, page.content.size());
    w.out += " >>\nstream\n";
    w.out += page.content;
    w.out += "endstream";
    w.close_object();
}

void write_xref(Writer& w) {
    w.out += "xref\n0 ";
    put_int(w.out, w.offsets.size() + 1);
    w.out += "\n0000000000 65535 f \n";
    for (const size_t offset : w.offsets) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", offset);
        w.out += buf;
    }
}

void write_trailer(Writer& w, size_t xref_at) {
    w.out += "trailer\n<< /Size ";
    put_int(w.out, w.offsets.size() + 1);
    w.out += " /Root ";
    put_int(w.out, kCatalog);
    w.out += " 0 R >>\nstartxref\n";
    put_int(w.out, xref_at);
    w.out += "\n%%EOF\n";
}

}  // namespace

std::string Pdf::to_bytes() const {
    static const Page kBlank;
    const std::span<const Page> list = pages.empty() ? std::span(&kBlank, 1) : std::span(pages);

    Writer w;
    size_t content_bytes = 0;
    for (const Page& page : list) content_bytes += page.content.size();
    // About 300 bytes of objects and cross-reference lines per page.
    w.out.reserve(content_bytes + 300 * list.size() + 1024);
    w.offsets.reserve(6 + 2 * list.size());

    write_header(w);
    write_catalog(w);
    write_page_tree(w, list.size());
    for (const std::string_view face : kFaces) write_font(w, face);
    for (size_t k = 0; k < list.size(); ++k) {
        write_page(w, list[k], k);
        write_content(w, list[k]);
    }
    const size_t xref_at = w.out.size();
    write_xref(w);
    write_trailer(w, xref_at);
    return std::move(w.out);
}

}  // namespace app::pdf
