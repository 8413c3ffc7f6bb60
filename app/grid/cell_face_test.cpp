// Cells drawn with the text engine measuring for the frame: numbers fitted,
// and text running over into its neighbours placed, by the widths the
// engine gives in the face, size, style and zoom the cell draws with, from
// the first frame on. The engine runs
// over a font configuration of the test's own: the DejaVu and Liberation
// faces the program's set-up installs, with the metric-compatible names
// files use (Arial, Times New Roman, Courier New) standing for the
// Liberation faces, as the system's configuration has them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/grid/cell.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/text.hpp"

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
        conf << "  <cachedir>" << (root / "cache").string() << "</cachedir>\n";
        for (const auto& [name, face] : {std::pair{"Arial", "Liberation Sans"},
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
                sheet.row_heights[r] = stored;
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
                EXPECT_FLOAT_EQ(g.row_h(sheet, r), stored * 4 / 3) << r;
            }
            const float title_box =
                engine_->line_metrics(20 * 13.0f / 11 * scale, false, false, "Arial").box / scale;
            EXPECT_GT(g.row_h(sheet, 41), stored * 4 / 3);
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
            EXPECT_FLOAT_EQ(stored * 4 / 3, g.row_h(sheet, row)) << row;
        }
    }
}

}  // namespace
}  // namespace app::grid
