// The ledgra executable's command line, run as a child process: screenshot
// mode's output line, file and pixels, its failures, and the window mode's
// start-up messages where no window system can start.
//
// The demo screenshot is also compared with a golden image, pixel by pixel
// within a small tolerance. Like every test, it draws with the fonts the
// project installs and no other (the tests' own font configuration). When
// the look changes on purpose, regenerate it from the repository root with
// this command (one line) and look at it before committing:
//     FONTCONFIG_FILE=build/test/test-fonts/fonts.conf build/test/app/ledgra
//         --screenshot app/screenshot_golden.png

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main.hpp"
#include "app/test_platform.hpp"
#include "ui-gpu/png_check.hpp"
#include "ui-gpu/window.hpp"
#include "xlsx-core/read/test_cgroup.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace {

namespace fs = std::filesystem;
using ui_gpu::testing::decode_png;
using ui_gpu::testing::DecodedPng;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    int signal = 0;        // the signal that ended the run, if one did
    bool stopped = false;  // killed for taking too long
};

// True when one line of `text` starts with `start`. Other lines may come
// first (the graphics libraries' own).
bool has_line(const std::string& text, std::string_view start) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs ledgra in `dir` with these arguments; no display, no release feed,
// HOME inside the directory. SDL is held to the X11 driver unless another
// driver is named; an empty name leaves the choice to SDL. A run that has
// not ended after `patience` is killed and reported as stopped; one that a
// signal ended has status -1. With a group, ledgra runs inside it (status
// 125 when the kernel keeps it out).
Outcome run_ledgra(const fs::path& dir, const std::vector<std::string>& args,
                   const std::string& video_driver = "x11",
                   xlsx_core::read::testing::ChildGroup* group = nullptr,
                   std::chrono::seconds patience = std::chrono::seconds(60)) {
    const fs::path out = dir / ".stdout";
    const fs::path err = dir / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
        // Freed blocks the sanitizer holds back are the group's memory too,
        // yet no part of the program's heap: kept small, so that the limit
        // is the program's.
        if (group) {
            const char* options = std::getenv("ASAN_OPTIONS");
            const std::string more = std::string(options ? options : "") + ":quarantine_size_mb=16";
            setenv("ASAN_OPTIONS", more.c_str(), 1);
        }
#endif
        if (group && !group->enter()) _exit(125);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (video_driver.empty()) {
            unsetenv("SDL_VIDEODRIVER");
        } else {
            setenv("SDL_VIDEODRIVER", video_driver.c_str(), 1);
        }
        setenv("HOME", dir.c_str(), 1);
        setenv("LEDGRA_UPDATE_URL", "https://127.0.0.1:9/latest.json", 1);
        std::vector<char*> argv{const_cast<char*>(LEDGRA_EXE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LEDGRA_EXE, argv.data());
        _exit(127);
    }
    int status = 0;
    Outcome r;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.stopped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

class Screenshot : public ::testing::Test {
  protected:
    app::testing::TempDir dir{"shot"};
};

const std::regex kWroteLine(R"(Wrote (.*) \(1600x1040\) — (\d+) draw commands\n)");

// The pixel at logical point (x, y) of a scale-2 screenshot.
std::uint32_t at(const DecodedPng& png, float x, float y) {
    return png.at(static_cast<std::uint32_t>(x * 2), static_cast<std::uint32_t>(y * 2));
}

// True when every channel of two 0xAABBGGRR pixels is within `tolerance`.
bool near(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

TEST_F(Screenshot, WithoutAPathWritesLedgraPngAndOneLine) {
    const Outcome r = run_ledgra(dir.path(), {"--screenshot"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, kWroteLine)) << r.out;
    EXPECT_EQ(m[1], "ledgra.png");
    EXPECT_GT(std::stoul(m[2]), 100u);
    // A screenshot uses no clipboard, so its absence goes unsaid.
    EXPECT_FALSE(has_line(r.err, "clipboard")) << r.err;
    const auto bytes = ui_gpu::testing::read_file((dir.path() / "ledgra.png").string());
    // The header, image data in one or more chunks, the end; nothing else.
    const auto chunks = ui_gpu::testing::png_chunks(bytes);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
}

// The demo as a user sees it: the blue header row over A1:E1, E2 selected
// with the fill handle on its corner, three document tabs.
TEST_F(Screenshot, DemoShowsItsHeaderRowSelectionAndTabs) {
    const Outcome r = run_ledgra(dir.path(), {"--screenshot", "demo.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, kWroteLine)) << r.out;
    EXPECT_EQ(m[1], "demo.png");
    const DecodedPng png = decode_png((dir.path() / "demo.png").string());
    ASSERT_EQ(png.width, 1600u);
    ASSERT_EQ(png.height, 1040u);
    EXPECT_EQ(png.colour_type, 6);
    EXPECT_EQ(png.bit_depth, 8);

    // Grid: top 178, column letters 24 high, row numbers 52 wide. Columns
    // A 117, B to D 64.01, E 89 points wide; row 1 29.33, others 20 high.
    const float top = 178 + 24;
    const float lefts[] = {52, 169, 233.01f, 297.02f, 361.03f, 450.03f};
    const std::uint32_t blue = ui_core::rgba(0x2A63D0);
    for (int c = 0; c < 5; ++c) {
        // Corners of each header cell, clear of its centred caption.
        EXPECT_TRUE(near(at(png, lefts[c] + 2, top + 2), blue)) << "header cell " << c;
        EXPECT_TRUE(near(at(png, lefts[c + 1] - 3, top + 27), blue)) << "header cell " << c;
    }
    const float e2_top = top + 29.333f;
    // E2's 2-point outline, and the tint inside it left of its number.
    EXPECT_TRUE(near(at(png, lefts[4] + 1, e2_top + 10), blue));
    EXPECT_TRUE(near(at(png, lefts[4] + 45, e2_top + 0.5f), blue));
    EXPECT_TRUE(near(at(png, lefts[4] + 5, e2_top + 10), ui_core::rgba(0xE3EAF9), 3));
    // Fill handle, 6 points square on E2's bottom-right corner.
    EXPECT_TRUE(near(at(png, lefts[5] + 2, e2_top + 20 + 2), blue));
    // A plain cell: white with its gridline.
    EXPECT_TRUE(near(at(png, 600, 400), ui_core::rgba(0xFFFFFF)));  // H10
    // Tabs: the demo's (active, 2B2F38 with the blue accent), then two
    // inactive ones (21252D), then the strip (1A1D24).
    EXPECT_TRUE(near(at(png, 100, 149), blue));
    EXPECT_TRUE(near(at(png, 150, 170), ui_core::rgba(0x2B2F38)));
    EXPECT_TRUE(near(at(png, 168 + 150, 170), ui_core::rgba(0x21252D)));
    EXPECT_TRUE(near(at(png, 336 + 150, 170), ui_core::rgba(0x21252D)));
    EXPECT_TRUE(near(at(png, 560, 175), ui_core::rgba(0x1A1D24)));
    // Status bar.
    EXPECT_TRUE(near(at(png, 400, 500), ui_core::rgba(0x2B2F38)));
}

TEST_F(Screenshot, DemoMatchesTheGoldenImage) {
    const Outcome r = run_ledgra(dir.path(), {"--screenshot", "demo.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const DecodedPng png = decode_png((dir.path() / "demo.png").string());
    const DecodedPng golden = decode_png(LEDGRA_GOLDEN);
    ASSERT_EQ(golden.width, png.width) << "regenerate " << LEDGRA_GOLDEN << " (see above)";
    ASSERT_EQ(golden.height, png.height);
    std::size_t differing = 0;
    std::uint32_t first_x = 0, first_y = 0;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            if (near(png.at(x, y), golden.at(x, y), 8)) continue;
            if (differing++ == 0) first_x = x, first_y = y;
        }
    }
    EXPECT_EQ(differing, 0u) << "first at pixel (" << first_x << ", " << first_y << ")";
}

TEST_F(Screenshot, AWorkbookIsDrawnAloneAndLaterArgumentsAreIgnored) {
    app::Document doc = app::Document::blank();
    doc.workbook.sheets[0].set_value({0, 0}, sheet_model::value::CellValue::text("hello"));
    ASSERT_TRUE(doc.write_to(dir.path() / "book.xlsx"));
    const Outcome r = run_ledgra(dir.path(), {"--screenshot", "shot.png", "book.xlsx", "ignored"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, kWroteLine)) << r.out;
    EXPECT_FALSE(has_line(r.err, "clipboard")) << r.err;
    const DecodedPng png = decode_png((dir.path() / "shot.png").string());
    ASSERT_EQ(png.width, 1600u);
    // One tab only: the strip shows right of it.
    EXPECT_TRUE(near(at(png, 168 + 100, 170), ui_core::rgba(0x1A1D24)));
}

TEST_F(Screenshot, FailuresStopWithTheirMessageAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    const Case cases[] = {
        {{"--screenshot", "x.png", "missing.xlsx"}, "open file for screenshot: i/o error"},
        {{"--screenshot", "no-such-dir/x.png"}, "write png: "},
        {{"--screenshot", "\xFF.png"}, "argument is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const Outcome r = run_ledgra(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_TRUE(has_line(r.err, c.err_start)) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "x.png"));
    }
}

// Workbooks whose rich texts ask each cell for a thousand fonts: 20 x 10
// cells (more than the picture shows) of 1,000 runs each, every run at its own size (1 to 255
// points, as many as a file can give), or naming its own family that no font has. Their first frame
// is drawn, and it shows the text as the runs say where it can: runs at their sizes, so ink far
// taller than a line of the cell's size; the unknown families in the face they fall back to, a line
// of text in every cell of a row of the default height.
TEST_F(Screenshot, TextsAskingEachCellForAThousandFontsAreDrawn) {
    // Dark pixels of the grid, and the logical y of the highest and the
    // lowest, in the columns from logical x `left` to `right`.
    struct Ink {
        std::size_t pixels = 0;
        float top = 1e9f, bottom = -1;
    };
    const auto ink = [](const DecodedPng& png, float left, float right, float top, float bottom) {
        Ink out;
        for (auto y = static_cast<std::uint32_t>(top * 2); y < bottom * 2; ++y) {
            for (auto x = static_cast<std::uint32_t>(left * 2); x < right * 2; ++x) {
                const std::uint32_t p = png.at(x, y);
                if ((p & 0xFF) > 0x50 || ((p >> 8) & 0xFF) > 0x50 || ((p >> 16) & 0xFF) > 0x50)
                    continue;
                ++out.pixels;
                out.top = std::min(out.top, static_cast<float>(y) / 2);
                out.bottom = std::max(out.bottom, static_cast<float>(y) / 2);
            }
        }
        return out;
    };
    constexpr float kGridTop = 178 + 24, kGridLeft = 52, kColumn = 64.01f;
    for (const bool sizes : {true, false}) {
        SCOPED_TRACE(sizes ? "sizes" : "families");
        app::Document doc = app::Document::blank();
        auto& sheet = doc.workbook.sheets[0];
        for (std::uint32_t k = 0; k < 200; ++k) {
            std::vector<sheet_model::TextRun> runs;
            std::string text;
            for (std::uint32_t j = 0; j < 1000; ++j) {
                sheet_model::TextRun run;
                run.text = "w" + std::to_string(j) + " ";
                if (sizes) {
                    run.size = static_cast<std::uint8_t>(1 + (j * 97 + k) % 255);
                } else {
                    run.font = "Family" + std::to_string(k) + "x" + std::to_string(j);
                }
                text += run.text;
                runs.push_back(std::move(run));
            }
            sheet.set_value_rich({k / 10, k % 10}, sheet_model::value::CellValue::text(text),
                                 std::move(runs));
        }
        ASSERT_TRUE(doc.write_to(dir.path() / "runs.xlsx"));
        const Outcome r = run_ledgra(dir.path(), {"--screenshot", "shot.png", "runs.xlsx"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, kWroteLine)) << r.out;
        const DecodedPng png = decode_png((dir.path() / "shot.png").string());
        ASSERT_EQ(png.width, 1600u);
        if (sizes) {
            const Ink all = ink(png, kGridLeft, kGridLeft + 10 * kColumn, kGridTop, 510);
            EXPECT_GT(all.pixels, 1000u);
            EXPECT_GT(all.bottom - all.top, 60.0f);
            continue;
        }
        for (int c = 0; c < 10; ++c) {
            SCOPED_TRACE(c);
            const float left = kGridLeft + static_cast<float>(c) * kColumn;
            for (const float top : {kGridTop, kGridTop + 20}) {
                const Ink cell = ink(png, left + 2, left + kColumn - 2, top + 1, top + 19);
                EXPECT_GT(cell.pixels, 50u);
                EXPECT_LT(cell.bottom - cell.top, 16.0f);
            }
        }
    }
}

// A workbook of 1,500 fonts, each named by 100,005 characters that no font
// has and each the font of one cell, all 1,500 cells on screen (75 columns
// half a character wide, 20 rows of 9 points): in control groups of 512 MiB, 768 MiB and 1 GiB its
// first frame is drawn, or ledgra ends with the message that memory ran
// out; the kernel never ends it. A name no font has costs the drawing what
// a short one does: the text lands in the default family.
TEST_F(Screenshot, FontsOfLongNamesNoFontHasAreDrawnInEveryGroup) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    std::vector<std::unique_ptr<xlsx_core::read::testing::ChildGroup>> groups;
    for (const std::uint64_t limit : {512 * MiB, 768 * MiB, 1024 * MiB}) {
        auto group = xlsx_core::read::testing::ChildGroup::make(limit);
        if (!group) GTEST_SKIP() << "no control group for the test: " << group.error();
        groups.push_back(std::move(*group));
    }
    {
        app::Document doc = app::Document::blank();
        auto& sheet = doc.workbook.sheets[0];
        constexpr std::uint32_t kFonts = 1500, kColumns = 75;
        for (std::uint32_t c = 0; c < kColumns; ++c) sheet.col_widths[c] = 0.5f;
        sheet.row_heights.set(0, kFonts / kColumns - 1, 9.0f);
        sheet.custom_row_heights.insert(0, kFonts / kColumns - 1);
        for (std::uint32_t k = 0; k < kFonts; ++k) {
            const sheet_model::coord::Coord at{k / kColumns, k % kColumns};
            sheet.set_value(at, sheet_model::value::CellValue::text("Ab"));
            auto format = sheet.format(at);
            format.font = std::string(100'000, 'F') + std::to_string(10'000 + k);
            format.size = 6;
            sheet.set_format(at, std::move(format));
        }
        ASSERT_TRUE(doc.write_to(dir.path() / "names.xlsx"));
    }
    for (const auto& group : groups) {
        fs::remove(dir.path() / "shot.png");
        // A sanitized build reads the workbook's 150 MB of names slowly.
        const Outcome r = run_ledgra(dir.path(), {"--screenshot", "shot.png", "names.xlsx"}, "x11",
                                     group.get(), std::chrono::seconds(600));
        if (r.status == 125) GTEST_SKIP() << "the kernel kept ledgra out of the group";
        ASSERT_FALSE(r.stopped) << "no end after 10 minutes";
        ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal << "; " << r.err;
        if (r.status != 0) {
            EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_TRUE(std::regex_match(r.out, kWroteLine)) << r.out;
        // The cells' text is drawn: dark pixels across the grid.
        const DecodedPng png = decode_png((dir.path() / "shot.png").string());
        std::size_t dark = 0;
        for (std::uint32_t y = 2 * 210; y < 2 * 400; ++y)
            for (std::uint32_t x = 2 * 60; x < 2 * 600; ++x)
                if ((png.at(x, y) & 0xFF) < 0x50) ++dark;
        EXPECT_GT(dark, 2000u);
    }
}

// Rich text as another program saves it, drawn as it names it: in a cell
// of DejaVu Sans 20 points bold, a run naming 11 points is drawn at 11, as
// a cell of 11 points draws that text, not at its cell's 20; in a cell of
// Liberation Serif 16, a run naming Calibri (the default font's name in
// files) is drawn in the face a cell of the default font is, not the
// cell's serif. Each run has a colour of its own, so its ink is told from
// the rest by its pixels, and is compared with cells holding its text alone
// in the fonts in question.
TEST_F(Screenshot, RunsAreDrawnInTheSizeAndFamilyTheyName) {
    namespace t = xlsx_core::read::testing;
    const std::string ns = t::NS_MAIN;
    const std::string usd = "(in USD, 11 pt)";
    const std::string blue = "Calibri 16 blue";
    const auto r = [](const std::string& props, const std::string& text) {
        return "<r>" + (props.empty() ? "" : "<rPr>" + props + "</rPr>") +
               "<t xml:space=\"preserve\">" + text + "</t></r>";
    };
    // A2 and A3 the rich texts; A4 to A7 their colourful runs alone, each in
    // its own cell's font. A1, the active cell, stays empty: the selection
    // tints what it covers.
    const std::string strings =
        std::string(t::DECL) + "<sst xmlns=\"" + ns + "\"><si>" +
        r("<b/><sz val=\"20\"/>", "Budget ") +
        r("<b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/>", usd) + "</si><si>" + r("", "Serif ") +
        r("<rFont val=\"Calibri\"/><sz val=\"16\"/><color rgb=\"FF0000FF\"/>", blue) +
        "</si><si><t>" + usd + "</t></si><si><t>" + blue + "</t></si></sst>";
    // Cell formats 1 to 6: DejaVu Sans 20 bold, Liberation Serif 16, then
    // DejaVu Sans 11 and 20 bold in red, the default font at 16 and
    // Liberation Serif 16 in blue.
    const std::string styles =
        "<styleSheet xmlns=\"" + ns +
        "\"><fonts count=\"7\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
        "<font><b/><sz val=\"20\"/><name val=\"DejaVu Sans\"/></font>"
        "<font><sz val=\"16\"/><name val=\"Liberation Serif\"/></font>"
        "<font><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><name val=\"DejaVu Sans\"/></font>"
        "<font><b/><sz val=\"20\"/><color rgb=\"FFFF0000\"/><name val=\"DejaVu Sans\"/></font>"
        "<font><sz val=\"16\"/><color rgb=\"FF0000FF\"/><name val=\"Calibri\"/></font>"
        "<font><sz val=\"16\"/><color rgb=\"FF0000FF\"/><name val=\"Liberation Serif\"/></font>"
        "</fonts><cellXfs count=\"7\"><xf fontId=\"0\"/><xf fontId=\"1\" applyFont=\"1\"/>"
        "<xf fontId=\"2\" applyFont=\"1\"/><xf fontId=\"3\" applyFont=\"1\"/>"
        "<xf fontId=\"4\" applyFont=\"1\"/><xf fontId=\"5\" applyFont=\"1\"/>"
        "<xf fontId=\"6\" applyFont=\"1\"/></cellXfs></styleSheet>";
    // Rows 30 points high (40 logical) whatever their fonts, but for the
    // empty first one, so that all show above the sheet tabs.
    std::string rows = R"(<row r="1" ht="10" customHeight="1"/>)";
    const int entries[] = {0, 1, 2, 2, 3, 3};
    for (int k = 0; k < 6; ++k) {
        const std::string n = std::to_string(k + 2);
        rows += "<row r=\"" + n + "\" ht=\"30\" customHeight=\"1\"><c r=\"A" + n + "\" s=\"" +
                std::to_string(k + 1) + "\" t=\"s\"><v>" + std::to_string(entries[k]) +
                "</v></c></row>";
    }
    t::Package p = t::Package::standard(
        {{"Sheet1",
          t::sheet_xml(rows, "",
                       R"(<cols><col min="1" max="1" width="60" customWidth="1"/></cols>)")}});
    p.add("xl/sharedStrings.xml", strings);
    p.add("xl/styles.xml", styles);
    std::ofstream(dir.path() / "runs.xlsx", std::ios::binary) << p.zip();
    const Outcome o = run_ledgra(dir.path(), {"--screenshot", "shot.png", "runs.xlsx"});
    ASSERT_EQ(o.status, 0) << o.err;
    const DecodedPng png = decode_png((dir.path() / "shot.png").string());
    ASSERT_EQ(png.width, 1600u);

    // The logical extent of the pixels of one pure colour in row `row`
    // (0-based).
    struct Ink {
        std::size_t pixels = 0;
        float left = 1e9f, right = -1, top = 1e9f, bottom = -1;
        [[nodiscard]] float width() const { return right - left; }
        [[nodiscard]] float height() const { return bottom - top; }
    };
    constexpr float kGridTop = 178 + 24, kGridLeft = 52, kRow = 40, kColumn = 60 * 7 + 5;
    constexpr float kFirstRow = 10 * 4.0f / 3;
    const auto ink = [&](int row, bool red) {
        Ink out;
        const float top = kGridTop + kFirstRow + static_cast<float>(row - 1) * kRow;
        for (auto y = static_cast<std::uint32_t>((top + 2) * 2); y < (top + kRow - 2) * 2; ++y) {
            for (auto x = static_cast<std::uint32_t>((kGridLeft + 2) * 2);
                 x < (kGridLeft + kColumn - 2) * 2; ++x) {
                const std::uint32_t px = png.at(x, y);
                const std::uint32_t rc = px & 0xFF, gc = (px >> 8) & 0xFF, bc = (px >> 16) & 0xFF;
                const std::uint32_t own = red ? rc : bc;
                const std::uint32_t other = red ? bc : rc;
                // The text's own colour where it is solid; not the
                // spell-check underline's red (E02424).
                if (own < 0xF0 || other > 0x20 || gc > 0x20) continue;
                ++out.pixels;
                const float lx = static_cast<float>(x) / 2, ly = static_cast<float>(y) / 2;
                out.left = std::min(out.left, lx);
                out.right = std::max(out.right, lx);
                out.top = std::min(out.top, ly);
                out.bottom = std::max(out.bottom, ly);
            }
        }
        return out;
    };
    const Ink run11 = ink(1, true), alone11 = ink(3, true), alone20 = ink(4, true);
    ASSERT_GT(run11.pixels, 50u);
    ASSERT_GT(alone20.pixels, 50u);
    EXPECT_NEAR(run11.height(), alone11.height(), 1.5f);
    EXPECT_NEAR(run11.width(), alone11.width(), 2.0f);
    EXPECT_LT(run11.height(), 0.75f * alone20.height());

    const Ink calibri = ink(2, false), sans = ink(5, false), serif = ink(6, false);
    ASSERT_GT(calibri.pixels, 50u);
    EXPECT_NEAR(calibri.width(), sans.width(), 2.0f);
    EXPECT_GT(std::abs(calibri.width() - serif.width()), 10.0f)
        << "sans " << sans.width() << ", serif " << serif.width();
}

// Window mode where no window system can start: the workbook's failure, a
// blank document, then the window error and status 1. A first argument that
// only resembles the screenshot switch names a workbook.
TEST_F(Screenshot, WindowModeWithoutADisplayReportsAndFails) {
    for (const std::string arg : {"--Screenshot", "-screenshot", "missing.xlsx"}) {
        const Outcome r = run_ledgra(dir.path(), {arg});
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_EQ(r.out, "");
        const std::string first = "could not open " + arg + ": i/o error";
        EXPECT_EQ(r.err.rfind(first, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; starting empty\n"), std::string::npos) << r.err;
        EXPECT_TRUE(has_line(r.err, "window error: ")) << r.err;
    }
}

// With neither X nor Wayland there, SDL picks a headless driver by itself
// (offscreen, dummy); a window made with it shows nowhere, so the window mode
// must report it and end rather than run on unseen.
TEST_F(Screenshot, WindowModeWithoutAWindowSystemEndsWhateverDriverSdlPicks) {
    for (const std::string driver : {"", "offscreen", "dummy"}) {
        const Outcome r = run_ledgra(dir.path(), {}, driver);
        EXPECT_EQ(r.status, 1) << "driver '" << driver << "'";
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(has_line(r.err, "window error: no display to open a window on")) << r.err;
    }
}

TEST(ShowsWindows, HeadlessDriversDoNot) {
    for (const char* driver : {"offscreen", "dummy", "evdev", "OFFSCREEN"}) {
        EXPECT_FALSE(ui_gpu::window::shows_windows(driver)) << driver;
    }
    for (const char* driver : {"x11", "wayland", "KMSDRM"}) {
        EXPECT_TRUE(ui_gpu::window::shows_windows(driver)) << driver;
    }
    EXPECT_FALSE(ui_gpu::window::shows_windows(nullptr));
}

}  // namespace
