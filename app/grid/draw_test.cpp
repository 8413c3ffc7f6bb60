// The grid's drawing, looked at in the pixels of a rendered frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/main.hpp"
#include "app/test_driver.hpp"
#include "ui-gpu/gpu.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace app::grid {
namespace {

using testing::FrameDriver;
using sheet_model::format::Rgb;
namespace fs = std::filesystem;

// The driver's frame once it has the measurements of the frame before, as
// the renderer draws it at `scale`: RGBA, rows top to bottom.
std::vector<uint8_t> settled_pixels(FrameDriver& d, float scale) {
    d.frame();
    d.frame();
    return ui_gpu::gpu::capture(d.cmds, static_cast<uint32_t>(d.width * scale),
                                static_cast<uint32_t>(d.height * scale), scale);
}

// Forty rows stored at a height that is no whole number of pixels at most
// zooms and scales are drawn each the same whole number of pixels high
// (the height rounded to pixels), so the gridlines between them are evenly
// apart; and a point in each row's band on screen is in that row.
TEST(GridPixels, RowsOfOneHeightAreEquallyTallOnScreen) {
    constexpr float kW = 400;
    constexpr float kH = 1500;
    for (const float points : {12.8f, 12.75f}) {
        for (const float scale : {1.0f, 2.0f}) {
            for (const float zoom : {0.75f, 1.0f, 1.5f}) {
                SCOPED_TRACE(::testing::Message()
                             << points << " points, scale " << scale << ", zoom " << zoom);
                FrameDriver d(testing::test_app(), kW, kH);
                auto& sheet = d.app.doc().workbook.active();
                for (uint32_t r = 0; r < 40; ++r) sheet.row_heights.set(r, points);
                GridState& g = d.app.doc().grid;
                g.zoom = zoom;
                d.ctx.pixel_scale = scale;
                const auto pw = static_cast<uint32_t>(kW * scale);
                const auto ph = static_cast<uint32_t>(kH * scale);
                const std::vector<uint8_t> rgba = settled_pixels(d, scale);
                ASSERT_EQ(rgba.size(), size_t{pw} * ph * 4);
                // Down the middle of column C, away from the selected A1.
                const float x = g.header_w * zoom + (64 * 2 + 32) * zoom;
                const auto px = static_cast<uint32_t>(x * scale);
                const auto pixel = [&](uint32_t y) {
                    const size_t i = (size_t{y} * pw + px) * 4;
                    return std::array{rgba[i], rgba[i + 1], rgba[i + 2]};
                };
                // The cells' top edge, then where each gridline starts; the
                // first cell's inside is the background.
                const float cells_top = g.top + g.header_h * zoom;
                const auto first = static_cast<uint32_t>(std::ceil(cells_top * scale)) + 4;
                const auto background = pixel(first + 1);
                std::vector<uint32_t> lines;
                bool on_line = true;  // the header's edge
                for (uint32_t y = static_cast<uint32_t>(cells_top * scale); y < ph; ++y) {
                    const bool line = pixel(y) != background;
                    if (line && !on_line) lines.push_back(y);
                    on_line = line;
                }
                ASSERT_GE(lines.size(), 40u);
                const float expected = std::round(points * 4 / 3 * zoom * scale);
                for (size_t k = 1; k < 40; ++k)
                    EXPECT_EQ(static_cast<float>(lines[k] - lines[k - 1]), expected) << "row " << k;
                for (uint32_t r = 0; r < 40; ++r) {
                    const float y = (static_cast<float>(lines[r]) - expected / 2) / scale;
                    const auto at = g.cell_at(sheet, x, y);
                    ASSERT_TRUE(at.has_value());
                    EXPECT_EQ(at->row, r) << "in the band above gridline " << r;
                }
            }
        }
    }
}

// Every pixel a row or a column is drawn on hits that row or column, its
// first and last pixel rows and columns included, at zooms whose cells'
// edge and sizes are no whole number of pixels, at both scales, with and
// without frozen panes scrolled by a fraction of a pixel. The cells of
// column A and of row 1 are filled each in a colour of its own (a fill
// covers what the cell's gridlines do), so the pixels of a real frame tell
// which row or column drew them; a point anywhere in such a pixel must hit
// that row or column.
TEST(GridPixels, EveryPixelOfARowOrColumnHitsIt) {
    constexpr float kW = 700;
    constexpr float kH = 900;
    // Row probes (column A) are blue 0x20, red the row + 1; column probes
    // (row 1) blue 0x40, green the column + 1.
    constexpr uint8_t kRowProbe = 0x20;
    constexpr uint8_t kColProbe = 0x40;
    for (const bool frozen : {false, true}) {
        for (const float scale : {1.0f, 2.0f}) {
            for (const float zoom : {0.51f, 0.75f, 1.0f, 1.46f, 2.85f}) {
                SCOPED_TRACE(::testing::Message() << (frozen ? "frozen, " : "") << "scale "
                                                  << scale << ", zoom " << zoom);
                FrameDriver d(testing::test_app(), kW, kH);
                auto& sheet = d.app.doc().workbook.active();
                // Rows and columns of sizes that are whole pixels at few
                // zooms.
                for (uint32_t r = 0; r < 200; r += 3)
                    sheet.row_heights.set(r, 12.75f + 0.37f * (r % 7));
                for (uint32_t c = 0; c < 60; c += 2) sheet.col_widths[c] = 3.3f + 0.61f * (c % 5);
                for (uint32_t r = 0; r < 200; ++r) {
                    auto f = sheet.format({r, 0});
                    f.fill = Rgb{static_cast<uint8_t>(r + 1), 0x10, kRowProbe};
                    sheet.set_format({r, 0}, f);
                }
                for (uint32_t c = 1; c < 60; ++c) {
                    auto f = sheet.format({0, c});
                    f.fill = Rgb{0x30, static_cast<uint8_t>(c + 1), kColProbe};
                    sheet.set_format({0, c}, f);
                }
                GridState& g = d.app.doc().grid;
                g.anchor = g.cursor = {180, 50};  // its outline off screen
                g.zoom = zoom;
                d.ctx.pixel_scale = scale;
                if (frozen) {
                    sheet.frozen_rows = 3;
                    sheet.frozen_cols = 2;
                    g.scroll_x = 131.37f * zoom;
                    g.scroll_y = 47.29f * zoom;
                }
                const auto pw = static_cast<uint32_t>(kW * scale);
                const auto ph = static_cast<uint32_t>(kH * scale);
                const std::vector<uint8_t> rgba = settled_pixels(d, scale);
                ASSERT_EQ(rgba.size(), size_t{pw} * ph * 4);
                const auto pixel = [&](uint32_t x, uint32_t y) {
                    const size_t i = (size_t{y} * pw + x) * 4;
                    return Rgb{rgba[i], rgba[i + 1], rgba[i + 2]};
                };
                const auto a1 = g.cell_rect(sheet, 0, 0, kW, kH);
                ASSERT_TRUE(a1);
                // A pixel column inside column A and a pixel row inside row 1.
                const auto px = static_cast<uint32_t>(std::ceil(a1->x * scale)) + 2;
                const auto py = static_cast<uint32_t>(std::ceil(a1->y * scale)) + 2;
                // Each band's pixels by the row or column that drew them.
                std::map<uint32_t, std::pair<uint32_t, uint32_t>> rows, cols;
                const auto note = [](auto& bands, uint32_t k, uint32_t p) {
                    auto [it, added] = bands.try_emplace(k, p, p);
                    it->second.first = std::min(it->second.first, p);
                    it->second.second = std::max(it->second.second, p);
                };
                for (uint32_t y = 0; y < ph; ++y) {
                    const Rgb c = pixel(px, y);
                    if (c.b == kRowProbe && c.g == 0x10) note(rows, c.r - 1u, y);
                }
                for (uint32_t x = 0; x < pw; ++x) {
                    const Rgb c = pixel(x, py);
                    if (c.b == kColProbe && c.r == 0x30) note(cols, c.g - 1u, x);
                    if (c.b == kRowProbe && c.g == 0x10) note(cols, 0, x);  // A1
                }
                ASSERT_GE(rows.size(), 10u);
                ASSERT_GE(cols.size(), 5u);
                // Both corners of the first and the last pixel of each band;
                // and the band is as many pixels as its row (column) is
                // tall (wide), unless the frozen panes, their edge's line
                // or the window's edge cut it.
                const float frozen_bottom = g.cells_top() + g.row_top(sheet, sheet.frozen_rows);
                const float frozen_right = g.cells_left() + g.col_left(sheet, sheet.frozen_cols);
                const auto whole = [&](uint32_t k, uint32_t frozen_count, float start, float size,
                                       float frozen_end, float end) {
                    const float from = k < frozen_count ? 0.0f : frozen_end;
                    return k + 1 != frozen_count && start >= from && start + size <= end;
                };
                const float x_in = (static_cast<float>(px) + 0.5f) / scale;
                const float y_in = (static_cast<float>(py) + 0.5f) / scale;
                const auto check = [&](const auto& bands, bool along_rows) {
                    for (const auto& [k, band] : bands) {
                        for (const uint32_t p : {band.first, band.second}) {
                            for (const float at : {static_cast<float>(p) / scale,
                                                   (static_cast<float>(p) + 0.99f) / scale}) {
                                const auto hit = along_rows ? g.cell_at(sheet, x_in, at)
                                                            : g.cell_at(sheet, at, y_in);
                                ASSERT_TRUE(hit.has_value());
                                EXPECT_EQ(along_rows ? hit->row : hit->col, k)
                                    << (along_rows ? "pixel row " : "pixel column ") << p;
                            }
                        }
                        const auto r = along_rows ? g.cell_rect(sheet, k, 0, kW, kH)
                                                  : g.cell_rect(sheet, 0, k, kW, kH);
                        ASSERT_TRUE(r);
                        const bool shown_whole =
                            along_rows ? whole(k, sheet.frozen_rows, r->y, r->h, frozen_bottom,
                                               kH - g.bottom_inset)
                                       : whole(k, sheet.frozen_cols, r->x, r->w, frozen_right, kW);
                        if (shown_whole) {
                            EXPECT_EQ(static_cast<float>(band.second - band.first + 1),
                                      std::round((along_rows ? r->h : r->w) * scale))
                                << (along_rows ? "row " : "column ") << k;
                        }
                    }
                };
                check(rows, true);
                check(cols, false);
            }
        }
    }
}

// A small workbook as other programs write it: a default row height of
// `height` points, no stored heights, Verdana 10 and 8 (not installed, so
// another face stands in), labels in column A, formulas with cached
// numbers, booleans and texts in column B, the selection at B2.
std::string small_workbook(const std::string& height) {
    namespace t = xlsx_core::read::testing;
    const std::string ns = t::NS_MAIN;
    std::string rows;
    const char* const labels[] = {"Sum", "Check", "Complex", "Ratio", "Note", "Total", "Done"};
    const char* const formulas[] = {
        R"(<f>1+1</f><v>2</v>)",
        R"(t="b"><f>1&gt;0</f><v>1</v>)",
        R"(t="str"><f>"2+4i"</f><v>2+4i</v>)",
        R"(s="1"><f>2/3</f><v>0.66666666666666663</v>)",
        R"(t="str"><f>"ok"</f><v>ok</v>)",
        R"(<f>SUM(B1,B4)</f><v>2.6666666666666665</v>)",
        R"(t="b"><f>FALSE()</f><v>0</v>)",
    };
    for (int r = 0; r < 7; ++r) {
        const std::string n = std::to_string(r + 1);
        std::string b = formulas[r];
        // A formula without a type or style opens its element here.
        b = b.starts_with("<") ? ">" + b : " " + b;
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r) +
                "</v></c><c r=\"B" + n + "\"" + b + "</c></row>";
    }
    std::string strings = "<sst xmlns=\"" + ns + "\">";
    for (const char* label : labels) strings += std::string("<si><t>") + label + "</t></si>";
    strings += "</sst>";
    const std::string sheet = t::sheet_xml(
        rows, "",
        R"(<sheetViews><sheetView workbookViewId="0"><selection activeCell="B2" sqref="B2"/>)"
        R"(</sheetView></sheetViews><sheetFormatPr baseColWidth="10" defaultRowHeight=")" +
            height + R"("/>)");
    t::Package p = t::Package::standard({{"Sheet1", sheet}});
    p.add("xl/sharedStrings.xml", strings)
        .add("xl/styles.xml",
             "<styleSheet xmlns=\"" + ns +
                 R"("><fonts count="2"><font><sz val="10"/><name val="Verdana"/></font>)"
                 R"(<font><sz val="8"/><name val="Verdana"/></font></fonts>)"
                 R"(<fills count="1"><fill><patternFill patternType="none"/></fill></fills>)"
                 R"(<borders count="1"><border/></borders>)"
                 R"(<cellStyleXfs count="1"><xf fontId="0"/></cellStyleXfs>)"
                 R"(<cellXfs count="2"><xf fontId="0"/><xf fontId="1" applyFont="1"/></cellXfs>)"
                 "</styleSheet>");
    return p.zip();
}

// A workbook whose default row height is below what its face needs, with
// no stored heights, opens and settles as the window and the screenshot
// draw it: at default heights around the face's need (so that some grown
// rows come out exactly as many pixels tall as the default) and both
// scales; the grid's offsets past its first rows then agree with its rows'
// sizes.
TEST(GridPixels, ASheetWhoseDefaultHeightIsBelowItsFacesNeedOpensAndDraws) {
    ui_gpu::gpu::Capturer capturer;
    const fs::path dir = fs::path(::testing::TempDir()) / "small_workbooks";
    fs::create_directories(dir);
    for (const float scale : {1.0f, 2.0f}) {
        ui_gpu::gpu::EngineTextMeasure measure(capturer.text(), scale);
        for (int eighths = 96; eighths <= 112; ++eighths) {
            char text[16];
            std::snprintf(text, sizeof text, "%.3f", eighths / 8.0);
            const std::string height = text;
            SCOPED_TRACE(::testing::Message() << height << " points, scale " << scale);
            const fs::path path = dir / ("default_" + height + ".xlsx");
            std::ofstream(path, std::ios::binary) << small_workbook(height);
            auto opened = App::open(path.string());
            ASSERT_TRUE(opened.has_value());
            App& a = *opened;
            ui_core::Context ctx;
            ctx.text_measure = &measure;
            ctx.pixel_scale = scale;
            const auto w = static_cast<uint32_t>(ledgra::kShotWidth * scale);
            const auto h = static_cast<uint32_t>(ledgra::kShotHeight * scale);
            ledgra::settle_frames(a, ctx, [&](std::span<const ui_core::draw::DrawCmd> cmds) {
                return capturer.measure(cmds, w, h, scale);
            });
            ctx.text_measure = nullptr;
            const auto& sheet = a.doc().workbook.active();
            const GridState& g = a.doc().grid;
            double sum = 0;
            for (uint32_t r = 0; r <= 1000; ++r) {
                if (r == 7 || r == 64 || r == 65 || r == 1000) {
                    EXPECT_FLOAT_EQ(g.row_top(sheet, r), static_cast<float>(sum)) << "row " << r;
                }
                sum += g.row_h(sheet, r);
            }
            EXPECT_EQ(g.cell_at(sheet, g.cells_left() + 1, g.cells_top() + 1)->row, 0u);
        }
    }
}

}  // namespace
}  // namespace app::grid
