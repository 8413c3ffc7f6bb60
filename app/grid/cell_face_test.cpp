// Cells drawn with the text engine measuring for the frame: numbers fitted,
// and text running over into its neighbours placed, by the widths the
// engine gives in the face, size, style and zoom the cell draws with, from
// the first frame on. The engine runs
// over a font configuration of the test's own: the DejaVu and Liberation
// faces the program's set-up installs, with the metric-compatible names
// files use (Arial, Times New Roman, Courier New) standing for the
// Liberation faces, as the system's configuration has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/grid/cell.hpp"
#include "app/grid/editor.hpp"
#include "app/print.hpp"
#include "app/sort.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/text.hpp"
#include "xlsx-core/read/test_zip.hpp"
#include "xlsx-core/write.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::format::NumberFormat;
using sheet_model::value::CellValue;
using ui_core::Rect;
namespace draw = ui_core::draw;
namespace fs = std::filesystem;

// The set-up's font directories that are present (Debian's fonts-dejavu-core
// and fonts-liberation2; older systems name the latter's directory
// "liberation").
std::vector<fs::path> font_dirs() {
    std::vector<fs::path> out;
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu",
                            "/usr/share/fonts/truetype/liberation2",
                            "/usr/share/fonts/truetype/liberation"}) {
        if (fs::is_directory(dir)) out.emplace_back(dir);
    }
    return out;
}

// The set-up's common document faces beyond those: Carlito (which files
// name Calibri) and a CJK face, each where it is installed.
constexpr const char* kCarlitoDir = "/usr/share/fonts/truetype/crosextra";
constexpr const char* kCjkDir = "/usr/share/fonts/truetype/wqy";

class CellFace : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::vector<fs::path> dirs = font_dirs();
        if (dirs.size() < 2) return;
        const fs::path root = fs::path(::testing::TempDir()) / "cell_face_fonts";
        fs::create_directories(root / "cache");
        std::ofstream conf(root / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n";
        for (const fs::path& d : dirs) conf << "  <dir>" << d.string() << "</dir>\n";
        for (const char* d : {kCarlitoDir, kCjkDir}) {
            if (fs::is_directory(d)) conf << "  <dir>" << d << "</dir>\n";
        }
        conf << "  <cachedir>" << (root / "cache").string() << "</cachedir>\n";
        for (const auto& [name, face] : {std::pair{"Arial", "Liberation Sans"},
                                         std::pair{"Calibri", "Carlito"},
                                         std::pair{"Times New Roman", "Liberation Serif"},
                                         std::pair{"Courier New", "Liberation Mono"}}) {
            conf << "  <alias binding=\"same\"><family>" << name << "</family><accept><family>"
                 << face << "</family></accept></alias>\n";
        }
        conf << "</fontconfig>\n";
        conf.close();
        // Read when the engine first sets the fonts up, below.
        ::setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);
        engine_ = new ui_gpu::text::TextEngine(std::make_unique<ui_gpu::text::MemoryAtlasTexture>());
    }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    void SetUp() override {
        if (!engine_) GTEST_SKIP() << "the DejaVu and Liberation fonts are not installed";
    }

    static ui_gpu::text::TextEngine* engine_;
};

ui_gpu::text::TextEngine* CellFace::engine_ = nullptr;

// Each case is drawn as the grid draws it, with the engine measuring for the
// frame at the renderer's scale; what shows is never wider than the cell's
// inner width by the engine's own measure of it as drawn, and the whole text
// shows whenever it fits. The faces: the proportional, serif and monospaced
// faces files name, the set-up's faces by their own names and the default.
TEST_F(CellFace, ShownTextFitsTheCellInTheFaceItIsDrawnIn) {
    const NumberFormat general;
    const NumberFormat two_places = NumberFormat::parse_code("0.00");
    const NumberFormat dollars = NumberFormat::parse_code("\"$\"#,##0.00");
    const NumberFormat thousands = NumberFormat::parse_code("#,##0.00");
    const NumberFormat date_time = NumberFormat::parse_code("dd/mm/yyyy hh:mm");
    const NumberFormat long_date = NumberFormat::parse_code("mmmm d, yyyy");
    const NumberFormat weekday = NumberFormat::parse_code("dddd");
    const NumberFormat currency = NumberFormat{NumberFormat::Currency{2}};
    const double june_30 = 46203.614583333336;  // Tuesday 30/06/2026 14:45
    const double sept_30 = 46295;               // Wednesday 30 September 2026
    struct Case {
        std::optional<std::string> family;  // none: the default face
        int points;
        bool bold;
        float zoom;
        double value;
        const NumberFormat& format;
        float width;  // characters
        const char* shown;
    };
    const Case cases[] = {
        // Proportional: Arial as files name it, and the face itself.
        {"Arial", 10, false, 1, 12345.67, two_places, 8.43f, "12345.67"},
        {"Arial", 10, false, 1, 1234.56, dollars, 8.43f, "$1,234.56"},
        {"Arial", 10, false, 1, 98765.43, thousands, 8.43f, "98,765.43"},
        {"Arial", 11, false, 1, 1234567, general, 8.43f, "1234567"},
        {"Arial", 11, false, 1, 123456789, general, 8.43f, "1.2E+08"},
        {"Arial", 11, false, 1, june_30, date_time, 17, "30/06/2026 14:45"},
        {"Arial", 11, false, 1, sept_30, long_date, 16, "###############"},
        {"Arial", 11, false, 1, sept_30, long_date, 18, "September 30, 2026"},
        {"Arial", 11, false, 1, sept_30, weekday, 8.43f, "#######"},
        {"Arial", 11, false, 1, sept_30, weekday, 11, "Wednesday"},
        {"Arial", 10, false, 1, -1234.5, currency, 9, "-$1,234.50"},
        {"Arial", 11, false, 1, -1234.5, currency, 8.43f, "#######"},
        {"Arial", 11, true, 1, 1234567, general, 8.43f, "1234567"},
        {"Arial", 11, true, 0.5f, 12345.67, two_places, 8.43f, "12345.67"},
        {"Arial", 11, false, 2, 12345.67, two_places, 8.43f, "12345.67"},
        {"Arial", 20, false, 2, 12345.67, two_places, 8.43f, "####"},
        {"Liberation Sans", 11, false, 1, -1.0 / 7, general, 8.43f, "-0.14286"},
        {"Liberation Sans", 11, true, 2, 1e20, general, 8.43f, "1E+20"},
        // Serif.
        {"Times New Roman", 11, false, 1, 12345.67, two_places, 8.43f, "12345.67"},
        {"Times New Roman", 11, false, 1, 1234.5, currency, 8.43f, "$1,234.50"},
        {"Times New Roman", 11, true, 0.5f, 98765.43, thousands, 8.43f, "98,765.43"},
        {"Liberation Serif", 11, false, 2, june_30, date_time, 17, "30/06/2026 14:45"},
        // Monospaced: too wide for the estimate's sans-serif advances.
        {"Courier New", 11, false, 1, june_30, date_time, 17.3f, "###############"},
        {"Courier New", 11, false, 1, june_30, date_time, 19, "30/06/2026 14:45"},
        {"Courier New", 11, false, 1, -1.0 / 7000000, general, 8.43f, "-1E-07"},
        {"Courier New", 11, true, 2, 1234567, general, 8.43f, "1234567"},
        {"DejaVu Sans Mono", 11, false, 0.5f, 1234567, general, 8.43f, "1234567"},
        {"Liberation Mono", 10, false, 1, 12345.67, two_places, 8.43f, "#######"},
        // The default face.
        {std::nullopt, 11, false, 1, 12345.67, two_places, 8.43f, "#####"},
        {std::nullopt, 11, false, 1, 1234567, general, 8.43f, "1E+06"},
        {std::nullopt, 10, false, 1, 1234567, general, 8.43f, "1234567"},
        {std::nullopt, 11, false, 2, -1.0 / 7000000, general, 8.43f, "-1.4E-07"},
    };
    for (const float scale : {1.0f, 2.0f}) {
        ui_gpu::gpu::EngineTextMeasure measure(*engine_, scale);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.family.value_or("default") << " " << c.points
                         << (c.bold ? " bold" : "") << " zoom " << c.zoom << " scale " << scale
                         << " " << c.format.code() << " " << c.value);
            Sheet sheet;
            sheet.set_value({0, 0}, CellValue::number(c.value));
            auto f = sheet.format({0, 0});
            f.font = c.family;
            f.size = static_cast<std::uint8_t>(c.points);
            f.bold = c.bold;
            f.number_format = c.format;
            sheet.set_format({0, 0}, f);
            const Rect r{52, 24, (c.width * 7 + 5) * c.zoom, 20 * c.zoom};
            const float inner = r.w - 8 * c.zoom;

            ui_core::Context ctx;
            ctx.text_measure = &measure;
            GridState g;
            std::vector<LineCount> lines;
            draw_cell(ctx, g, sheet, 0, 0, r, c.zoom, 4 * c.zoom, 1100, lines,
                      -std::numeric_limits<float>::infinity());
            const draw::TextCmd* text = nullptr;
            for (const auto& cmd : ctx.draw.cmds) {
                if (const auto* t = std::get_if<draw::TextCmd>(&cmd)) text = t;
            }
            ASSERT_NE(text, nullptr);
            const float size = static_cast<float>(c.points) * 13 / 11 * c.zoom;
            EXPECT_FLOAT_EQ(text->size, size);
            // The engine's own measure, as the renderer draws at the scale.
            const auto drawn = [&](std::string_view s) {
                return engine_->measure(s, size * scale, c.bold, false, c.family) / scale;
            };
            const std::string whole = sheet.cell({0, 0})->display_formatted().first;
            EXPECT_EQ(text->text, c.shown) << "whole text " << drawn(whole) << " in " << inner;
            EXPECT_LE(drawn(text->text), inner) << text->text;
            if (drawn(whole) <= inner) {
                EXPECT_EQ(text->text, whole);
            }
            if (!text->text.empty() && text->text.front() == '#') {
                EXPECT_GT(drawn(text->text + "#"), inner) << "one more '#' fits";
            }
        }
    }
}

// Text that runs on into empty neighbours ends, for the gridlines it
// crosses, where the engine measures it: a row of narrow letters crosses
// fewer columns than a row of wide ones of the same count.
TEST_F(CellFace, OverflowingTextEndsWhereTheEngineMeasuresIt) {
    ui_gpu::gpu::EngineTextMeasure measure(*engine_, 2.0f);
    for (const char* family : {"Arial", "Times New Roman", "Courier New"}) {
        for (const char letter : {'i', 'W', '0'}) {
            SCOPED_TRACE(testing::Message() << family << " " << letter);
            const std::string text(30, letter);
            Sheet sheet;
            sheet.set_value({0, 0}, CellValue::text(text));
            auto f = sheet.format({0, 0});
            f.font = family;
            sheet.set_format({0, 0}, f);
            ui_core::Context ctx;
            ctx.text_measure = &measure;
            GridState g;
            std::vector<LineCount> lines;
            const Rect r{52, 24, 64.01f, 20};
            const float reach = draw_cell(ctx, g, sheet, 0, 0, r, 1, 4, 2000, lines,
                                          -std::numeric_limits<float>::infinity());
            const float width = engine_->measure(text, 12.999999f * 2, false, false, family) / 2;
            EXPECT_NEAR(reach, 56 + width, 0.01f);
        }
    }
}

// Puts a text in Arial of `points` points into the cell, wrapped or not.
void set_arial(Sheet& sheet, Coord at, std::string text, std::uint8_t points, bool wrap) {
    sheet.set_value(at, CellValue::text(std::move(text)));
    auto f = sheet.format(at);
    f.font = "Arial";
    f.size = points;
    f.wrap = wrap;
    sheet.set_format(at, f);
}

// A stored height as the grid draws it at zoom 1: whole logical points, the
// grid's pixels when it knows no other scale.
float drawn(float points) {
    return std::round(points * 4 / 3);
}

// Rows stored at the height their font needs, as other programs store an
// Arial 10 sheet (12.75 or 12.8 points, not custom), stay that height
// whether they hold text or not, at either scale, with the engine giving
// each line's height from the face: the rows are even down the sheet. A
// 20-point title and a text wrapped over 12 lines still get rows that show
// them whole: the face's ascent and descent for the title's one line,
// which the renderer centres in the row, and every laid-out line for the
// wrapped text, which starts at the row's top.
TEST_F(CellFace, RowsStoredAtTheirFontsHeightStayEven) {
    const std::string wrapped = "one two three four five six seven eight nine ten eleven twelve";
    for (const float stored : {12.75f, 12.8f}) {
        for (const float scale : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << stored << " points, scale " << scale);
            ui_gpu::gpu::EngineTextMeasure measure(*engine_, scale);
            Sheet sheet;
            sheet.default_row_height = 12.75f;
            const auto arial = [&](Coord at, std::string text, std::uint8_t points, bool wrap) {
                set_arial(sheet, at, std::move(text), points, wrap);
            };
            for (std::uint32_t r = 0; r < 40; ++r) {
                sheet.row_heights.set(r, stored);
                if (r % 2 == 0) arial({r, 0}, "Account " + std::to_string(r), 10, false);
                if (r % 4 == 0) arial({r, 3}, std::to_string(r * 1.5), 10, false);
            }
            arial({41, 0}, "Quarterly figures", 20, false);
            arial({43, 1}, wrapped, 10, true);
            sheet.col_widths[1] = 4;
            GridState g;
            // The wrapped text's lines, as the renderer lays it out in its
            // cell (33 points less the insets) and reports them to the grid.
            const float size = 10 * 13.0f / 11;
            const float width = g.col_w(sheet, 1) - 8;
            const ui_gpu::text::Layout laid = engine_->layout_wrapped(
                wrapped, size * scale, false, false, "Arial", width * scale);
            ASSERT_GE(laid.line_count, 12u);
            g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
            g.set_wrapped_lines({43, 1}, laid.line_count);
            g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);

            for (std::uint32_t r = 0; r < 40; ++r) {
                EXPECT_FLOAT_EQ(g.row_h(sheet, r), drawn(stored)) << r;
            }
            const float title_box =
                engine_->line_metrics(20 * 13.0f / 11 * scale, false, false, "Arial").box / scale;
            EXPECT_GT(g.row_h(sheet, 41), drawn(stored));
            EXPECT_GE(g.row_h(sheet, 41), title_box);
            EXPECT_GE(g.row_h(sheet, 43),
                      static_cast<float>(laid.line_count) * laid.line_height / scale);
        }
    }
}

// A row fitted to its content with the engine measuring is stored at the
// height the grid shows an untouched row of that content at, at either
// scale: an Arial 10 row at the sheet's 12.75 points, a 20-point title at
// its face's line, a wrapped text at its laid-out lines.
TEST_F(CellFace, AutofitStoresTheHeightTheGridShows) {
    const std::string wrapped = "one two three four five six seven eight nine ten eleven twelve";
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        ui_gpu::gpu::EngineTextMeasure measure(*engine_, scale);
        Sheet sheet;
        sheet.default_row_height = 12.75f;
        const auto arial = [&](Coord at, std::string text, std::uint8_t points, bool wrap) {
            set_arial(sheet, at, std::move(text), points, wrap);
        };
        arial({0, 0}, "Account 12", 10, false);
        arial({2, 0}, "Quarterly figures", 20, false);
        arial({4, 1}, wrapped, 10, true);
        sheet.col_widths[1] = 4;
        GridState g;
        const float width = g.col_w(sheet, 1) - 8;
        const ui_gpu::text::Layout laid = engine_->layout_wrapped(
            wrapped, 10 * 13.0f / 11 * scale, false, false, "Arial", width * scale);
        ASSERT_GE(laid.line_count, 2u);
        g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
        g.set_wrapped_lines({4, 1}, laid.line_count);
        g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
        for (const std::uint32_t row : {0u, 2u, 4u}) {
            const float stored = app::autofit_row_height(sheet, row, &measure, g.wrapped_lines());
            Sheet fitted = sheet;
            fitted.row_heights.set(row, stored);
            EXPECT_FLOAT_EQ(g.row_h(fitted, row), g.row_h(sheet, row)) << row;
        }
    }
}

// Puts a text in `family` of `points` points into the cell, wrapped or not.
void set_text(Sheet& sheet, Coord at, std::string text, const char* family, std::uint8_t points,
              bool wrap) {
    sheet.set_value(at, CellValue::text(std::move(text)));
    auto f = sheet.format(at);
    f.font = family;
    f.size = points;
    f.wrap = wrap;
    sheet.set_format(at, f);
}

// The rows of the drawn cell (`rect`, logical points at `scale`) that
// hold dark ink of its text: the pixels that differ plainly between the
// cell drawn with its text and without it. Returns the first and the last pixel row
// inside the row's gridlines (the row's own gridline is its last logical
// point) on which ink lies, as a pair of flags.
struct EdgeInk {
    bool top = false;
    bool bottom = false;
    int rows_inked = 0;
};
EdgeInk edge_ink(ui_gpu::gpu::Capturer& capturer, const std::vector<draw::DrawCmd>& cmds,
                 Rect rect, float scale, std::uint32_t width, std::uint32_t height) {
    std::vector<draw::DrawCmd> bare;
    for (const auto& cmd : cmds) {
        if (!std::holds_alternative<draw::TextCmd>(cmd)) bare.push_back(cmd);
    }
    const std::vector<std::uint8_t> with = capturer.capture(cmds, width, height, scale);
    const std::vector<std::uint8_t> without = capturer.capture(bare, width, height, scale);
    const auto inked = [&](int y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int{with[i + c]} - int{without[i + c]}) > 96) return true;
            }
        }
        return false;
    };
    const int first = static_cast<int>(std::round(rect.y * scale));
    const int last = static_cast<int>(std::round((rect.y + rect.h - 1) * scale)) - 1;
    EdgeInk out;
    out.top = inked(first);
    out.bottom = inked(last);
    for (int y = first; y <= last; ++y) out.rows_inked += inked(y) ? 1 : 0;
    return out;
}

// The faces whose rows must show every glyph, those of them installed, each
// with a text of stacked accents and descenders (and CJK for the CJK face).
struct ClearanceFace {
    const char* face;
    std::string text;
};
std::vector<ClearanceFace> clearance_faces() {
    std::vector<ClearanceFace> out;
    for (const char* face : {"Arial", "Liberation Sans", "DejaVu Sans", "Carlito",
                             "WenQuanYi Micro Hei"}) {
        if (std::string_view(face) == "Carlito" && !fs::is_directory(kCarlitoDir)) continue;
        const bool cjk = std::string_view(face).starts_with("WenQuanYi");
        if (cjk && !fs::is_directory(kCjkDir)) continue;
        out.push_back({face, cjk ? "\u6570\u636E\u00C5gy" : "\u00C5gjpqy \u00C9\u1EAA"});
    }
    return out;
}

// A row that grows for its text shows every glyph of it: at 8 to 36
// points, at 50, 100 and 200 % and both scales, in each face, no ink of a
// text of stacked accents and descenders lies on the first or the last
// pixel row inside the row's gridlines. Also a wrapped text of three
// lines. The pixels are the renderer's own, drawn offscreen.
TEST_F(CellFace, GrownRowsShowEveryGlyphClearOfTheirGridlines) {
    ui_gpu::gpu::Capturer capturer;
    for (const auto& [face, text] : clearance_faces()) {
        for (const int points : {8, 14, 20, 36}) {
            for (const bool wrap : {false, true}) {
                for (const float scale : {1.0f, 2.0f}) {
                    ui_gpu::gpu::EngineTextMeasure measure(capturer.text(), scale);
                    for (const float zoom : {0.5f, 1.0f, 2.0f}) {
                        SCOPED_TRACE(testing::Message() << face << " " << points << " points"
                                                        << (wrap ? " wrapped" : "") << " zoom "
                                                        << zoom << " scale " << scale);
                        Sheet sheet;
                        const std::string shown = wrap ? text + "\n" + text + "\n" + text : text;
                        set_text(sheet, {1, 0}, shown, face, static_cast<std::uint8_t>(points),
                                 wrap);
                        sheet.col_widths[0] = 60;
                        GridState g;
                        g.zoom = zoom;
                        g.pixel_scale = scale;
                        g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
                        if (wrap) g.set_wrapped_lines({1, 0}, 3);
                        g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
                        const std::uint32_t width = static_cast<std::uint32_t>(500 * zoom * scale);
                        const std::uint32_t height = static_cast<std::uint32_t>(
                            (g.row_top(sheet, 2) + 40 * zoom) * scale);
                        const auto rect = g.cell_rect(sheet, 1, 0, 500 * zoom, height / scale);
                        ASSERT_TRUE(rect);
                        ui_core::Context ctx;
                        ctx.text_measure = &measure;
                        std::vector<LineCount> lines;
                        draw_cell(ctx, g, sheet, 1, 0, *rect, zoom, 4 * zoom, 500 * zoom, lines,
                                  -std::numeric_limits<float>::infinity());
                        const EdgeInk ink = edge_ink(capturer, ctx.draw.cmds, *rect, scale,
                                                     width, height);
                        EXPECT_GT(ink.rows_inked, 0) << "no text drawn";
                        EXPECT_FALSE(ink.top) << "row " << rect->h << " high";
                        EXPECT_FALSE(ink.bottom) << "row " << rect->h << " high";
                    }
                }
            }
        }
    }
}

// A workbook of one sheet whose rows 1 to 4 hold `text` in `face` at 8,
// 14, 20 and 36 points, wrapped or not, in a column wide enough for one
// line of it, with no stored heights, as another program writes it.
std::string clearance_book(const char* face, const std::string& text, bool wrap) {
    namespace t = xlsx_core::read::testing;
    const std::string ns = t::NS_MAIN;
    std::string fonts, xfs, rows;
    const int sizes[] = {8, 14, 20, 36};
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k + 1);
        fonts += "<font><sz val=\"" + std::to_string(sizes[k]) + "\"/><name val=\"" + face +
                 "\"/></font>";
        xfs += "<xf fontId=\"" + std::to_string(k + 1) + "\" applyFont=\"1\"" +
               (wrap ? R"( applyAlignment="1"><alignment wrapText="1"/></xf>)" : "/>");
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"" + n +
                "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text +
                "</t></is></c></row>";
    }
    const std::string sheet = t::sheet_xml(
        rows, "", R"(<sheetFormatPr defaultRowHeight="15"/><cols><col min="1" max="1" width="60" customWidth="1"/></cols>)");
    t::Package p = t::Package::standard({{"Sheet1", sheet}});
    p.add("xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\"><fonts count=\"5\"><font><sz val=\"11\"/>" +
                               "<name val=\"Calibri\"/></font>" + fonts +
                               "</fonts><cellXfs count=\"5\"><xf fontId=\"0\"/>" + xfs +
                               "</cellXfs></styleSheet>");
    return p.zip();
}

// Rows grown for their text show every glyph clear of their gridlines in
// the window: the workbook read from its file, its rows fitted and the
// whole frame drawn with gridlines by the window's frames until they
// settle, as the window and screenshot mode draw it, at 100 % and both
// scales. For each face of the table above, at 8 to 36 points, one line or
// three wrapped, no dark ink lies on the first pixel row under a row's top
// gridline or the last above its bottom one.
TEST_F(CellFace, GrownRowsInTheWindowShowEveryGlyphClearOfTheirGridlines) {
    ui_gpu::gpu::Capturer capturer;
    const fs::path dir = fs::path(::testing::TempDir()) / "clearance_books";
    fs::create_directories(dir);
    constexpr float kW = 900;
    constexpr float kH = 1100;
    for (const auto& [face, line] : clearance_faces()) {
        for (const bool wrap : {false, true}) {
            const std::string text = wrap ? line + "&#10;" + line + "&#10;" + line : line;
            const fs::path path = dir / (std::string(face) + (wrap ? " wrapped" : "") + ".xlsx");
            std::ofstream(path, std::ios::binary) << clearance_book(face, text, wrap);
            for (const float scale : {1.0f, 2.0f}) {
                SCOPED_TRACE(testing::Message() << face << (wrap ? " wrapped" : "") << ", scale "
                                                << scale);
                auto opened = App::open(path.string());
                ASSERT_TRUE(opened.has_value());
                App& a = *opened;
                ui_gpu::gpu::EngineTextMeasure measure(capturer.text(), scale);
                ui_core::Context ctx;
                ctx.text_measure = &measure;
                ctx.pixel_scale = scale;
                const auto pw = static_cast<std::uint32_t>(kW * scale);
                const auto ph = static_cast<std::uint32_t>(kH * scale);
                // The window's frames: each frame's measurements reach the
                // next, until none changes.
                for (int frame = 0; frame < 8; ++frame) {
                    ctx.begin_frame(ui_core::input::Input{}, kW, kH);
                    a.frame(ctx);
                    const bool repaint = ctx.repaint;
                    const auto& list = ctx.end_frame();
                    bool changed = repaint;
                    for (auto& [key, m] : capturer.measure(list.cmds, pw, ph, scale)) {
                        const auto cached = ctx.text_metrics.find(key);
                        if (cached != ctx.text_metrics.end() && cached->second == m) continue;
                        ctx.set_text_metrics(key, std::move(m));
                        changed = true;
                    }
                    if (!changed) break;
                }
                ctx.text_measure = nullptr;
                const std::vector<draw::DrawCmd> cmds = ctx.draw.cmds;
                std::vector<draw::DrawCmd> bare;
                for (const auto& cmd : cmds) {
                    if (!std::holds_alternative<draw::TextCmd>(cmd)) bare.push_back(cmd);
                }
                const std::vector<std::uint8_t> with = capturer.capture(cmds, pw, ph, scale);
                const std::vector<std::uint8_t> without = capturer.capture(bare, pw, ph, scale);
                const auto& sheet = a.doc().workbook.active();
                const GridState& g = a.doc().grid;
                for (std::uint32_t row = 0; row < 4; ++row) {
                    SCOPED_TRACE(testing::Message() << "row " << row + 1);
                    const auto rect = g.cell_rect(sheet, row, 0, kW, kH);
                    ASSERT_TRUE(rect);
                    const auto y0 = static_cast<std::uint32_t>(std::round(rect->y * scale));
                    const auto y1 = static_cast<std::uint32_t>(std::round((rect->y + rect->h) * scale));
                    const auto x0 = static_cast<std::uint32_t>(std::round(rect->x * scale)) + 4;
                    const auto x1 =
                        static_cast<std::uint32_t>(std::round((rect->x + rect->w) * scale)) - 4;
                    ASSERT_LT(y1, ph);
                    const auto at = [&](const std::vector<std::uint8_t>& px, std::uint32_t x,
                                        std::uint32_t y) {
                        const std::size_t i = (std::size_t{y} * pw + x) * 4;
                        return std::array{px[i], px[i + 1], px[i + 2]};
                    };
                    // The row's inside: between the pixel rows its gridlines
                    // are drawn on, as the frame without text shows them.
                    const auto background = at(without, x0, (y0 + y1) / 2);
                    std::uint32_t first = y0;
                    while (first < y1 && at(without, x0, first) != background) ++first;
                    std::uint32_t last = y1 - 1;
                    while (last > first && at(without, x0, last) != background) --last;
                    ASSERT_LT(first + 4, last);
                    const auto inked = [&](std::uint32_t y) {
                        for (std::uint32_t x = x0; x < x1; ++x) {
                            const auto p = at(with, x, y);
                            const auto q = at(without, x, y);
                            for (int c = 0; c < 3; ++c) {
                                if (std::abs(int{p[c]} - int{q[c]}) > 96) return true;
                            }
                        }
                        return false;
                    };
                    int rows_inked = 0;
                    for (std::uint32_t y = first; y <= last; ++y) rows_inked += inked(y) ? 1 : 0;
                    EXPECT_GT(rows_inked, 0) << "no text drawn";
                    EXPECT_FALSE(inked(first)) << "row " << rect->h << " high";
                    EXPECT_FALSE(inked(last)) << "row " << rect->h << " high";
                }
            }
        }
    }
}

// Rows stored at what the common programs store for their default face
// (not custom) keep that height with a text of that face in them.
TEST_F(CellFace, RowsStoredAtTheDefaultFacesHeightDoNotGrow) {
    struct Case {
        const char* family;
        int points;
        float stored;
    };
    std::vector<Case> cases{{"Arial", 10, 12.75f},
                            {"Arial", 10, 12.8f},
                            {"Liberation Sans", 10, 12.8f}};
    if (fs::is_directory(kCarlitoDir)) {
        cases.push_back({"Calibri", 11, 15});
        cases.push_back({"Carlito", 11, 15});
    }
    for (const float scale : {1.0f, 2.0f}) {
        ui_gpu::gpu::EngineTextMeasure measure(*engine_, scale);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.family << " " << c.points << " at " << c.stored
                                            << ", scale " << scale);
            Sheet sheet;
            sheet.default_row_height = c.stored;
            sheet.row_heights.set(0, c.stored);
            set_text(sheet, {0, 0}, "Quarterly gjpqy (AZ) 1234", c.family,
                     static_cast<std::uint8_t>(c.points), false);
            set_text(sheet, {1, 0}, "Quarterly gjpqy (AZ) 1234", c.family,
                     static_cast<std::uint8_t>(c.points), false);
            GridState g;
            g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
            EXPECT_FLOAT_EQ(g.row_h(sheet, 0), drawn(c.stored));
            EXPECT_FLOAT_EQ(g.row_h(sheet, 1), drawn(c.stored));
        }
    }
}

// A wrapped text of 2 to 4 lines grows its row to its lines and the
// margin, within a tenth of the height another spreadsheet program fits
// the same text to, and a stored height that covers the lines is kept.
// The figures: a flat ODS file of these texts (lines "Quay 1" to "Quay n",
// one paragraph each, in a wrapped cell of a 3-inch column, rows at their
// optimal height) converted with LibreOffice 7 to xlsx, and the rows'
// stored heights read from the sheet.
TEST_F(CellFace, WrappedRowsGrowToTheirLinesAtTheFacesPitch) {
    struct Case {
        const char* family;
        int points;
        std::uint32_t lines;
        float other;  // points
    };
    const Case cases[] = {
        {"Arial", 8, 2, 19.4f},         {"Arial", 8, 3, 28.35f},
        {"Arial", 8, 4, 37.3f},         {"Arial", 10, 2, 23.85f},
        {"Arial", 10, 3, 35.05f},       {"Arial", 10, 4, 46.25f},
        {"Arial", 11, 2, 26.85f},       {"Arial", 11, 3, 39.55f},
        {"Arial", 11, 4, 52.2f},        {"DejaVu Sans", 8, 2, 20.85f},
        {"DejaVu Sans", 8, 3, 30.55f},  {"DejaVu Sans", 8, 4, 40.25f},
        {"DejaVu Sans", 10, 2, 23.85f}, {"DejaVu Sans", 10, 3, 35.05f},
        {"DejaVu Sans", 10, 4, 46.25f}, {"DejaVu Sans", 11, 2, 28.35f},
        {"DejaVu Sans", 11, 3, 41.75f}, {"DejaVu Sans", 11, 4, 55.2f},
    };
    ui_gpu::gpu::Capturer capturer;
    for (const float scale : {1.0f, 2.0f}) {
        ui_gpu::gpu::EngineTextMeasure measure(capturer.text(), scale);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.family << " " << c.points << ", " << c.lines
                                            << " lines, scale " << scale);
            std::string text = "Quay 1";
            for (std::uint32_t i = 2; i <= c.lines; ++i) text += "\nQuay " + std::to_string(i);
            Sheet sheet;
            set_text(sheet, {0, 0}, text, c.family, static_cast<std::uint8_t>(c.points), true);
            sheet.col_widths[0] = 30;
            // A stored height that covers the lines stays.
            set_text(sheet, {1, 0}, text, c.family, static_cast<std::uint8_t>(c.points), true);
            sheet.row_heights.set(1, c.other * 1.5f);
            GridState g;
            // The renderer's count of the lines, from the frame that draws them.
            ui_core::Context ctx;
            ctx.text_measure = &measure;
            const auto rect = g.cell_rect(sheet, 0, 0, 800, 600);
            ASSERT_TRUE(rect);
            std::vector<LineCount> lines;
            draw_cell(ctx, g, sheet, 0, 0, *rect, 1, 4, 800, lines,
                      -std::numeric_limits<float>::infinity());
            for (auto& [key, m] : capturer.measure(ctx.draw.cmds, static_cast<std::uint32_t>(800 * scale),
                                                   static_cast<std::uint32_t>(600 * scale), scale))
                ctx.set_text_metrics(key, m);
            lines.clear();
            draw_cell(ctx, g, sheet, 0, 0, *rect, 1, 4, 800, lines,
                      -std::numeric_limits<float>::infinity());
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].lines, c.lines);
            g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
            g.set_wrapped_lines({0, 0}, c.lines);
            g.set_wrapped_lines({1, 0}, c.lines);
            g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
            EXPECT_NEAR(g.row_needs().at(0), c.other, c.other * 0.1f);
            EXPECT_GE(g.row_h(sheet, 0), g.row_needs().at(0) * 4 / 3);
            EXPECT_FLOAT_EQ(g.row_h(sheet, 1), drawn(c.other * 1.5f));
        }
    }
}

// The engine's measure, counting the texts laid out for their ink.
class CountingMeasure final : public ui_core::TextMeasure {
  public:
    explicit CountingMeasure(ui_core::TextMeasure& inner) : inner_(&inner) {}
    float width(const draw::TextCmd& style, std::string_view text) override {
        return inner_->width(style, text);
    }
    Line line(const draw::TextCmd& style) override { return inner_->line(style); }
    float shown(const draw::TextCmd& style, std::string_view text) override {
        ++inked;
        return inner_->shown(style, text);
    }
    int inked = 0;

  private:
    ui_core::TextMeasure* inner_;
};

// After a sort every sorted row is fitted again, but only the rows shown by
// the ink of their texts: those off screen by their faces' lines, laying
// out nothing. A row off screen grows by its ink when it is first shown, to
// what a sheet fitted afresh there gives, and the rows then stay as they
// are. Accented capitals (Ẫ) reach above the ascent of these faces.
TEST_F(CellFace, RowsASortFitsOffScreenGrowByTheirInkWhenShown) {
    constexpr uint32_t kRows = 3'000;
    for (const char* family : {"Arial", "DejaVu Sans"}) {
        SCOPED_TRACE(family);
        ui_gpu::gpu::EngineTextMeasure engine(*engine_, 1.0f);
        CountingMeasure measure(engine);
        Sheet sheet;
        sheet_model::format::CellFormat f;
        f.font = family;
        f.size = 20;
        const sheet_model::FormatRef big(f);
        std::vector<std::pair<sheet_model::Coord, sheet_model::Cell>> cells;
        for (uint32_t r = 0; r < kRows; ++r) {
            const std::string n = std::to_string(r);
            cells.emplace_back(sheet_model::Coord{r, 0},
                               sheet_model::Cell{CellValue::text(r % 2 ? "Tromsø " + n
                                                                       : "Ålesund Ẫ " + n),
                                                 big,
                                                 {}});
            cells.emplace_back(sheet_model::Coord{r, 1},
                               sheet_model::Cell{CellValue::number(r), big, {}});
        }
        sheet.set_many(std::move(cells));
        const auto page = [](uint32_t first) {
            std::vector<Band> rows;
            for (uint32_t r = first; r < first + 30; ++r) rows.push_back({r, 0.0f, 0.0f});
            return rows;
        };
        // The rows a sheet fitted afresh at `first` shows.
        const auto fresh = [&](uint32_t first) {
            GridState g;
            g.fit_rows(sheet, page(first), &engine);
            std::vector<float> out;
            for (const Band& b : page(first)) out.push_back(g.row_h(sheet, b.index));
            return out;
        };
        const auto shown = [&](const GridState& g, uint32_t first) {
            std::vector<float> out;
            for (const Band& b : page(first)) out.push_back(g.row_h(sheet, b.index));
            return out;
        };

        GridState g;
        g.fit_rows(sheet, page(0), &measure);
        // Z to A by column A: the rows reversed, as the sort moves them.
        std::vector<uint32_t> permutation(kRows);
        for (uint32_t k = 0; k < kRows; ++k) permutation[k] = kRows - 1 - k;
        app::sort::apply_permutation(sheet, 0, 0, 1, permutation);
        g.rows_sorted(0, 0, 1, permutation);
        measure.inked = 0;
        g.fit_rows(sheet, page(0), &measure);
        EXPECT_LE(measure.inked, 2 * 30);  // the cells shown, each once
        EXPECT_EQ(shown(g, 0), fresh(0));
        // Off screen, by the face's line; never more than by the ink.
        for (const uint32_t r : {1'000u, 1'001u, 2'998u}) {
            const float face = row_need(sheet, r, {}, &engine, std::nullopt, LineBy::Face);
            EXPECT_FLOAT_EQ(g.row_needs().at(r), face) << r;
            EXPECT_LE(face, row_need(sheet, r, {}, &engine)) << r;
        }

        // Scrolled there: the rows grow as they are first shown, and a
        // frame after that changes nothing.
        measure.inked = 0;
        g.fit_rows(sheet, page(1'000), &measure);
        EXPECT_LE(measure.inked, 2 * 30);
        EXPECT_EQ(shown(g, 1'000), fresh(1'000));
        measure.inked = 0;
        EXPECT_FALSE(g.fit_rows(sheet, page(1'000), &measure));
        EXPECT_FALSE(g.fit_rows(sheet, page(0), &measure));
        EXPECT_EQ(measure.inked, 0);
        EXPECT_EQ(shown(g, 0), fresh(0));
    }
}

// A row of a text whose runs ask for a thousand fonts (each its own
// family, none installed, and size) is fitted by the fonts the cell is
// drawn in: the first few of the runs' fonts, and the cell's own for the
// rest of its runs. It grows as the row of that text does, and the ink of
// each of those fonts is measured once.
TEST_F(CellFace, ARowOfManyRunFontsIsFittedByTheFontsItsCellIsDrawnIn) {
    ui_gpu::gpu::EngineTextMeasure engine(*engine_, 1.0f);
    CountingMeasure measure(engine);
    std::vector<sheet_model::TextRun> runs;
    std::string text;
    for (int j = 0; j < 1000; ++j) {
        sheet_model::TextRun run;
        run.text = "\u1EAA" + std::to_string(j) + " ";
        run.font = "Nowhere " + std::to_string(j);
        run.size = static_cast<std::uint8_t>(8 + (j * 7) % 40);
        text += run.text;
        runs.push_back(std::move(run));
    }
    std::vector<sheet_model::TextRun> drawn(runs.begin(), runs.begin() + kMaxRunFonts);
    sheet_model::TextRun rest;
    for (std::size_t j = kMaxRunFonts; j < runs.size(); ++j) rest.text += runs[j].text;
    drawn.push_back(rest);
    Sheet sheet;
    sheet.set_value_rich({0, 0}, CellValue::text(text), runs);
    sheet.set_value_rich({1, 0}, CellValue::text(text), drawn);
    ASSERT_EQ(sheet.cell({0, 0})->runs.get().size(), runs.size());
    GridState g;
    g.fit_rows(sheet, g.visible_rows(sheet, 4000), &measure);
    EXPECT_GT(g.row_needs().at(0), 20.0f);
    EXPECT_EQ(g.row_needs().at(0), g.row_needs().at(1));
    EXPECT_LE(measure.inked, 2 * static_cast<int>(kMaxRunFonts + 2));
}

// A workbook as another program writes it, each rich text a shared string
// whose runs name what the table below says they name: A1 and A3 in DejaVu
// Sans 20 points bold, A2 in Liberation Serif 16, A4 in the default font
// (Calibri 11), and A5 a plain text in Calibri 16 to be formatted in the
// cell editor.
std::string named_runs_book() {
    namespace t = xlsx_core::read::testing;
    const std::string ns = t::NS_MAIN;
    const auto r = [](const char* props, const char* text) {
        return std::string("<r>") + (*props ? std::string("<rPr>") + props + "</rPr>" : "") +
               "<t xml:space=\"preserve\">" + text + "</t></r>";
    };
    const std::string strings =
        std::string(t::DECL) + "<sst xmlns=\"" + ns + "\"><si>" +
        r("<b/><sz val=\"20\"/>", "Budget ") + r("<b/><sz val=\"11\"/>", "(in USD, 11 pt)") +
        "</si><si>" + r("", "Serif ") +
        r("<rFont val=\"Calibri\"/><sz val=\"16\"/><color rgb=\"FF0000FF\"/>", "Calibri 16 blue") +
        "</si><si>" + r("<b/><sz val=\"20\"/>", "Total ") + r("<b/><sz val=\"10.5\"/>", "10.5 pt") +
        "</si><si>" + r("<rFont val=\"Calibri\"/><sz val=\"11\"/>", "Calibri ") +
        r("<rFont val=\"Arial\"/><sz val=\"9\"/>", "Arial 9") +
        "</si><si><t>editor bold</t></si></sst>";
    std::string rows;
    const int styles[] = {1, 2, 1, 0, 3};
    for (int k = 0; k < 5; ++k) {
        const std::string n = std::to_string(k + 1);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"" + std::to_string(styles[k]) +
                "\" t=\"s\"><v>" + std::to_string(k) + "</v></c></row>";
    }
    t::Package p = t::Package::standard(
        {{"Sheet1",
          t::sheet_xml(rows, "",
                       R"(<cols><col min="1" max="1" width="80" customWidth="1"/></cols>)")}});
    p.add("xl/sharedStrings.xml", strings);
    p.add("xl/styles.xml",
          "<styleSheet xmlns=\"" + ns +
              "\"><fonts count=\"4\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
              "<font><b/><sz val=\"20\"/><name val=\"DejaVu Sans\"/></font>"
              "<font><sz val=\"16\"/><name val=\"Liberation Serif\"/></font>"
              "<font><sz val=\"16\"/><name val=\"Calibri\"/></font></fonts>"
              "<cellXfs count=\"4\"><xf fontId=\"0\"/><xf fontId=\"1\" applyFont=\"1\"/>"
              "<xf fontId=\"2\" applyFont=\"1\"/><xf fontId=\"3\" applyFont=\"1\"/></cellXfs>"
              "</styleSheet>");
    return p.zip();
}

// A run of a cell as the grid draws it: its size in points and the family
// the text engine lays it out in.
struct DrawnRun {
    std::string text;
    int points = 0;
    std::string face;
};

std::vector<DrawnRun> drawn_runs(const ui_gpu::text::TextEngine& engine, const Sheet& sheet,
                                 std::uint32_t row) {
    ui_core::Context ctx;
    GridState g;
    std::vector<LineCount> lines;
    draw_cell(ctx, g, sheet, row, 0, Rect{52, 24, 600, 40}, 1, 4, 2000, lines,
              -std::numeric_limits<float>::infinity());
    std::vector<DrawnRun> out;
    for (const auto& cmd : ctx.draw.cmds) {
        const auto* t = std::get_if<draw::TextCmd>(&cmd);
        if (!t) continue;
        for (const draw::TextSpan& span : t->spans) {
            const float size = span.size.value_or(t->size) * 11 / 13;
            const auto& family = span.family ? span.family : t->family;
            out.push_back({span.text, static_cast<int>(std::lround(size)),
                           engine.resolve_family(family ? std::optional<std::string_view>(*family)
                                                        : std::nullopt)});
        }
    }
    return out;
}

// The properties a save writes for the run whose text is `text`.
std::string saved_props(const std::string& strings, const std::string& text) {
    const std::size_t t = strings.find("<t xml:space=\"preserve\">" + text + "</t>");
    if (t == std::string::npos) return "<no run " + text + ">";
    const std::size_t r = strings.rfind("<r>", t);
    return strings.substr(r + 3, t - r - 3);
}

// Runs are drawn, printed and saved at the size and in the family they
// name, whatever their cell's font: 11 points at 11, a size of 10.5 at 11,
// and "Calibri" (the default font's name in files) in the face a cell of
// that font is drawn in, the default one, not the cell's nor the face the
// name itself would find. A run naming neither, and runs made in the cell
// editor, are drawn in their cell's, and saved naming it, so that other
// programs draw them alike. Read from another program's file, drawn,
// saved, read back and drawn again: the same each time.
TEST_F(CellFace, RunsAreDrawnAndSavedInTheSizeAndFamilyTheyName) {
    const std::string deflt = engine_->resolve_family(std::nullopt);
    // Where the set-up's Carlito is installed, the name itself would find it.
    if (fs::is_directory(kCarlitoDir)) {
        EXPECT_EQ(engine_->resolve_family("Calibri"), "Carlito");
    }
    struct Case {
        std::uint32_t row;
        const char* text;
        int points;
        std::string face;
        const char* saved;
    };
    const Case cases[] = {
        // DejaVu Sans 20 bold: a run naming 20, one naming 11 (and bold).
        {0, "Budget ", 20, "DejaVu Sans",
         "<rPr><rFont val=\"DejaVu Sans\"/><b/><sz val=\"20\"/></rPr>"},
        {0, "(in USD, 11 pt)", 11, "DejaVu Sans",
         "<rPr><rFont val=\"DejaVu Sans\"/><b/><sz val=\"11\"/></rPr>"},
        // Liberation Serif 16: a run naming nothing, one naming Calibri.
        {1, "Serif ", 16, "Liberation Serif",
         "<rPr><rFont val=\"Liberation Serif\"/><sz val=\"16\"/></rPr>"},
        {1, "Calibri 16 blue", 16, deflt,
         "<rPr><rFont val=\"Calibri\"/><color rgb=\"FF0000FF\"/><sz val=\"16\"/></rPr>"},
        // DejaVu Sans 20 bold: a run naming 10.5 points.
        {2, "10.5 pt", 11, "DejaVu Sans",
         "<rPr><rFont val=\"DejaVu Sans\"/><b/><sz val=\"11\"/></rPr>"},
        // The default font: runs naming it and Arial 9.
        {3, "Calibri ", 11, deflt, "<rPr><rFont val=\"Calibri\"/><sz val=\"11\"/></rPr>"},
        {3, "Arial 9", 9, "Liberation Sans", "<rPr><rFont val=\"Arial\"/><sz val=\"9\"/></rPr>"},
        // Calibri 16: "bold" made bold in the cell editor.
        {4, "editor ", 16, deflt, "<rPr><rFont val=\"Calibri\"/><sz val=\"16\"/></rPr>"},
        {4, "bold", 16, deflt, "<rPr><rFont val=\"Calibri\"/><b/><sz val=\"16\"/></rPr>"},
    };
    const fs::path dir = fs::path(::testing::TempDir()) / "named_runs";
    fs::create_directories(dir);
    std::ofstream(dir / "other.xlsx", std::ios::binary) << named_runs_book();
    auto opened = App::open((dir / "other.xlsx").string());
    ASSERT_TRUE(opened.has_value());
    {
        Document& d = opened->doc();
        d.grid.anchor = d.grid.cursor = {4, 0};
        begin_edit(d.grid, d.workbook.active(), std::nullopt);
        d.grid.editing->sel_anchor = 7;
        d.grid.editing->caret = 11;
        opened->apply_format(ribbon::RibbonAction(ribbon::RibbonAction::Bold{}));
        commit_edit(d.grid, d.workbook.active());
    }
    const std::string strings =
        xlsx_core::write::SharedStrings::build(opened->doc().workbook.sheets).to_xml();
    ASSERT_TRUE(opened->doc().write_to(dir / "saved.xlsx"));
    auto reopened = App::open((dir / "saved.xlsx").string());
    ASSERT_TRUE(reopened.has_value());

    for (const auto& [when, app] : {std::pair<const char*, const App*>{"read", &*opened},
                                    std::pair<const char*, const App*>{"read again", &*reopened}}) {
        const Sheet& sheet = app->doc().workbook.active();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << when << ": A" << c.row + 1 << " " << c.text);
            const std::vector<DrawnRun> runs = drawn_runs(*engine_, sheet, c.row);
            const auto run = std::ranges::find(runs, std::string(c.text), &DrawnRun::text);
            ASSERT_NE(run, runs.end());
            EXPECT_EQ(run->points, c.points);
            EXPECT_EQ(run->face, c.face);
            const sheet_model::Cell& cell = *sheet.cell({c.row, 0});
            const auto printed = print::print_runs(cell, cell.display_string(), 1.0f);
            const auto in_print =
                std::ranges::find(printed, std::string(c.text), &print::PrintRun::text);
            ASSERT_NE(in_print, printed.end());
            EXPECT_FLOAT_EQ(in_print->size, static_cast<float>(c.points));
        }
    }
    for (const Case& c : cases) EXPECT_EQ(saved_props(strings, c.text), c.saved) << c.text;
}

}  // namespace
}  // namespace app::grid
