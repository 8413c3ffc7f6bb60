#include "app/main.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "app/test_driver.hpp"
#include "app/test_platform.hpp"
#include "ui-gpu/window.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace ledgra {
namespace {

using sheet_model::value::CellValue;

TEST(Demo, APricedTableWithItsTotalsAlreadyComputed) {
    app::App a = demo_app();
    ASSERT_EQ(a.documents.size(), 3u);
    EXPECT_EQ(a.active, 0u);
    const auto& sheet = a.documents[0].workbook.sheets[0];
    EXPECT_EQ(sheet.value({0, 3}), CellValue::text("Unit $"));
    EXPECT_EQ(sheet.value({4, 0}), CellValue::text("Doohickey"));
    EXPECT_EQ(sheet.value({5, 2}), CellValue::number(31));
    EXPECT_EQ(sheet.value({1, 4}).formula_source(), "C2*D2");
    EXPECT_EQ(sheet.value({5, 4}).formula_source(), "C6*D6");
    // Shown at once, without a recalculation.
    EXPECT_EQ(sheet.cell({1, 4})->display_string(), "$419.58");
    EXPECT_EQ(sheet.cell({1, 3})->display_string(), "$9.99");
    EXPECT_EQ(sheet.cell({1, 2})->display_string(), "42");
    const auto header = sheet.format({0, 4});
    EXPECT_TRUE(header.bold);
    EXPECT_EQ(header.fill, (sheet_model::format::Rgb{0x2A, 0x63, 0xD0}));
    EXPECT_EQ(header.font_color, (sheet_model::format::Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(header.h_align, sheet_model::format::HAlign::Center);
    EXPECT_EQ(sheet.col_widths.at(0), 16.0f);
    EXPECT_EQ(sheet.col_widths.at(4), 12.0f);
    EXPECT_EQ(sheet.row_heights.at(0), 22.0f);
    const auto& g = a.documents[0].grid;
    EXPECT_EQ(g.anchor, (sheet_model::coord::Coord{1, 4}));
    EXPECT_EQ(g.cursor, g.anchor);
    EXPECT_EQ(a.documents[1].display_name(), "Q3-forecast.xlsx");
    EXPECT_FALSE(a.documents[1].modified);
    EXPECT_EQ(a.documents[2].display_name(), "budget-2026.xlsx");
    EXPECT_TRUE(a.documents[2].modified);
}

TEST(Demo, ItsFrameShowsTheTabsTheTableAndTheStatistics) {
    app::testing::FrameDriver d(demo_app(), kShotWidth, kShotHeight);
    d.frame();
    EXPECT_TRUE(d.text("Untitled"));
    EXPECT_TRUE(d.text("Q3-forecast.xlsx"));
    EXPECT_TRUE(d.text("budget-2026.xlsx \u2022"));
    EXPECT_TRUE(d.text("$1,480.25"));
    EXPECT_TRUE(d.text("Count: 1      Sum: 419.58      Average: 419.58"));
    EXPECT_TRUE(d.text("Sheet1      E2"));
}

// A frame's commands written out, to compare two frames.
std::string describe(const std::vector<ui_core::draw::DrawCmd>& cmds) {
    namespace draw = ui_core::draw;
    std::ostringstream out;
    const auto rect = [&](ui_core::Rect r) {
        out << r.x << ',' << r.y << ',' << r.w << ',' << r.h << ' ';
    };
    for (const auto& cmd : cmds) {
        out << cmd.index() << ' ';
        if (const auto* c = std::get_if<draw::RectCmd>(&cmd)) rect(c->rect), out << c->color;
        if (const auto* c = std::get_if<draw::BorderCmd>(&cmd)) rect(c->rect), out << c->color;
        if (const auto* c = std::get_if<draw::TextCmd>(&cmd)) rect(c->rect), out << c->text;
        if (const auto* c = std::get_if<draw::PushClipCmd>(&cmd)) rect(c->rect);
        out << '\n';
    }
    return out.str();
}

// The screenshot's frame is the one the window settles on: a row whose
// wrapped text needs more lines than its height holds has grown to them,
// text running over into its neighbours ends where the engine measures it,
// and the frame the window would draw next, with the renderer's
// measurements of this one, is the same.
TEST(Screenshot, SettlesOnTheFrameTheWindowDrawsNext) {
    const std::string wrapped = "Wrapped text that needs several lines in a narrow column";
    const auto fill = [&](app::App& a) {
        sheet_model::Sheet& sheet = a.doc().workbook.sheets[0];
        sheet.set_value({1, 0}, CellValue::text(wrapped));
        auto f = sheet.format({1, 0});
        f.wrap = true;
        sheet.set_format({1, 0}, f);
        sheet.set_value({1, 2}, CellValue::number(42));
        sheet.set_value({3, 0}, CellValue::text(std::string(60, 'i')));
        sheet.set_value({4, 0}, CellValue::text(std::string(20, 'W')));
    };
    const auto wrapped_height = [&](const ui_core::Context& ctx) {
        for (const auto& cmd : ctx.draw.cmds) {
            if (const auto* t = std::get_if<ui_core::draw::TextCmd>(&cmd); t && t->wrap_width) {
                if (t->text == wrapped) return t->rect.h;
            }
        }
        ADD_FAILURE() << "no wrapped text drawn";
        return 0.0f;
    };
    ui_gpu::gpu::Capturer capturer;
    ui_gpu::gpu::EngineTextMeasure engine(capturer.text(), kShotScale);
    const auto measure = [&](std::span<const ui_core::draw::DrawCmd> cmds) {
        return capturer.measure(cmds, 1600, 1040, kShotScale);
    };

    app::App once;
    fill(once);
    ui_core::Context first;
    first.text_measure = &engine;
    first.begin_frame({}, kShotWidth, kShotHeight);
    once.frame(first);
    first.end_frame();

    app::App a;
    fill(a);
    ui_core::Context ctx;
    ctx.text_measure = &engine;
    const int frames = settle_frames(a, ctx, measure);
    EXPECT_GT(frames, 1);
    EXPECT_LT(frames, kMostShotFrames);
    EXPECT_GT(wrapped_height(ctx), wrapped_height(first) * 2);

    const std::string settled = describe(ctx.draw.cmds);
    for (auto& [key, metrics] : measure(ctx.draw.cmds)) ctx.set_text_metrics(key, metrics);
    ctx.begin_frame({}, kShotWidth, kShotHeight);
    a.frame(ctx);
    EXPECT_EQ(describe(ctx.end_frame().cmds), settled);
}

TEST(WindowTitle, NamesThePathAsTyped) {
    EXPECT_EQ(window_title(std::nullopt), "Ledgra \u2014 Untitled");
    EXPECT_EQ(window_title("./books/Q3.xlsx"), "Ledgra \u2014 ./books/Q3.xlsx");
    EXPECT_EQ(window_title(""), "Ledgra \u2014 ");
}

// A workbook given on the command line that cannot be opened starts a blank
// one, with a line on standard error, and the window then shows the box
// that opening the same file with Ctrl+O shows, once.
TEST(Start, AWorkbookThatCannotBeOpenedIsToldInTheBoxOpeningShows) {
    namespace fs = std::filesystem;
    app::testing::TempDir dir("start");
    const fs::path encrypted = dir.path() / "secret.xlsx";
    std::ofstream(encrypted, std::ios::binary)
        << xlsx_core::read::testing::compound_file({"EncryptionInfo", "EncryptedPackage"});
    const fs::path broken = dir.path() / "broken.xlsx";
    std::ofstream(broken, std::ios::binary) << "not a workbook";
    for (const fs::path& file : {encrypted, broken, dir.path() / "missing.xlsx"}) {
        app::App by_ctrl_o = app::testing::test_app();
        auto& asked = dynamic_cast<app::testing::FakePlatform&>(*by_ctrl_o.platform);
        asked.open_answers = {file};
        by_ctrl_o.action_open();
        ASSERT_EQ(asked.messages.size(), 1u) << file;
        const auto& want = asked.messages[0];

        ::testing::internal::CaptureStderr();
        Start start = open_at_start(file.string());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(start.app->doc().display_name(), "Untitled") << file;
        EXPECT_FALSE(start.app->doc().path) << file;
        // Standard error keeps the reader's detail.
        const auto failed = app::App::open(file.string());
        ASSERT_FALSE(failed);
        EXPECT_EQ(err, "could not open " + file.string() + ": " + failed.error().display() +
                           "; starting empty\n");

        start.app->platform = std::make_unique<app::testing::FakePlatform>();
        auto& shown = dynamic_cast<app::testing::FakePlatform&>(*start.app->platform);
        EXPECT_TRUE(has_news(start));
        tell_at_start(start);
        tell_at_start(start);
        ASSERT_EQ(shown.messages.size(), 1u) << file;
        EXPECT_EQ(shown.messages[0].level, want.level);
        EXPECT_EQ(shown.messages[0].title, want.title);
        EXPECT_EQ(shown.messages[0].text, want.text);
        EXPECT_FALSE(has_news(start));
    }
    // A name from the file of any length is cut in the box and on standard
    // error alike.
    namespace zip = xlsx_core::read::testing;
    const std::string long_name(200000, 'N');
    const fs::path unrelated = dir.path() / "unrelated.xlsx";
    std::ofstream(unrelated, std::ios::binary) << zip::make_zip(
        {{"[Content_Types].xml", "<Types/>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
          "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
          "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
          "</Relationships>"},
         {"xl/workbook.xml",
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
          "<sheets><sheet name=\"" + long_name + "\" sheetId=\"1\" r:id=\"rId9\"/></sheets>"
          "</workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
          "relationships\"/>"}});
    ::testing::internal::CaptureStderr();
    Start cut = open_at_start(unrelated.string());
    const std::string cut_err = ::testing::internal::GetCapturedStderr();
    const std::string shown_name = "\"" + long_name.substr(0, 100) + "\u2026\"";
    EXPECT_EQ(cut_err, "could not open " + unrelated.string() + ": malformed workbook: sheet " +
                           shown_name + " has no matching relationship; starting empty\n");
    EXPECT_EQ(cut.failure, "Could not open file:\n\u201cunrelated.xlsx\u201d is not an .xlsx "
                           "workbook or is damaged");

    // Without a workbook nothing is told.
    ::testing::internal::CaptureStderr();
    Start none = open_at_start(std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(has_news(none));
}

// The window loop around the application's frame, without a window: a
// platform and a renderer that only count.
class QuietPlatform final : public ui_gpu::window::Platform {
  public:
    bool create_window(std::string_view, float, float) override { return true; }
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {1100, 720}; }
    float scale_factor() const override { return 1.0f; }
    bool light_appearance() const override { return false; }
    std::unique_ptr<ui_gpu::window::FrameRenderer> create_renderer() override;
    void request_redraw() override {}
    void set_cursor(std::uint8_t) override {}
    void exit() override { ++exits; }
    int exits = 0;
};

class QuietRenderer final : public ui_gpu::window::FrameRenderer {
  public:
    bool render(std::span<const ui_core::draw::DrawCmd>) override { return true; }
    void resize(std::uint32_t w, std::uint32_t h, float) override {
        w_ = w;
        h_ = h;
    }
    std::uint32_t width() const override { return w_; }
    std::uint32_t height() const override { return h_; }
    std::vector<ui_gpu::window::Measured>& metrics() override { return metrics_; }

  private:
    std::uint32_t w_ = 0;
    std::uint32_t h_ = 0;
    std::vector<ui_gpu::window::Measured> metrics_;
};

std::unique_ptr<ui_gpu::window::FrameRenderer> QuietPlatform::create_renderer() {
    return std::make_unique<QuietRenderer>();
}

// Input a loaded machine gathers into one batch reaches the application
// whole and in order: a chord pressed and released within it still acts,
// and a click acts before the typing that followed it.
TEST(WindowInput, ABatchActsOnEveryEventInOrder) {
    namespace ev = ui_gpu::window::event;
    using ui_gpu::window::Event;
    app::App a = app::testing::test_app();
    ui_gpu::window::WindowApp window([&a](ui_core::Context& ctx) { a.frame(ctx); }, "test");
    QuietPlatform platform;
    window.resumed(platform);
    const auto batch = [&](std::vector<Event> events) {
        for (const Event& e : events) window.window_event(platform, e);
        window.window_event(platform, ev::RedrawRequested{});
    };
    const auto key = [](char32_t c, std::string text = {}) {
        return ev::KeyPressed{{}, c, std::move(text)};
    };
    const ev::KeyPressed enter{ui_core::input::kKeyEnter, {}, ""};
    const ev::MouseButton press{0, true};
    const ev::MouseButton release{0, false};
    batch({});

    // "5" into A1, then Ctrl+Z pressed and released before the next frame.
    batch({ev::PointerMoved{84, 212}, press, release, key(U'5', "5"), enter});
    ASSERT_EQ(a.doc().workbook.active().value({0, 0}), CellValue::number(5));
    batch({ev::ModifiersChanged{.command = true}, key(U'z'), ev::KeyReleased{},
           ev::ModifiersChanged{}});
    EXPECT_EQ(a.doc().workbook.active().value({0, 0}), CellValue{});

    // A click on "+" (a second document), then "7" and Enter: the new
    // document gets the 7.
    batch({ev::PointerMoved{187, 163}, press, release, key(U'7', "7"), enter});
    ASSERT_EQ(a.documents.size(), 2u);
    EXPECT_EQ(a.active, 1u);
    EXPECT_EQ(a.doc().workbook.active().value({0, 0}), CellValue::number(7));
    EXPECT_EQ(a.documents[0].workbook.active().value({0, 0}), CellValue{});
    window.exiting();
}

// The window's own handler: closing the window asks the application's
// platform when a document has unsaved changes and closes only on Yes; No
// leaves the documents as they were. With nothing unsaved it closes at
// once, and a quit (SIGTERM) ends it at once whatever is unsaved.
TEST(WindowClose, AsksFirstWhenWorkWouldBeLost) {
    namespace ev = ui_gpu::window::event;
    struct Case {
        const char* name;
        ui_gpu::window::Event event;
        bool unsaved;
        bool answer;
        bool asked;
        bool closes;
    };
    const Case cases[] = {
        {"close, nothing unsaved", ev::CloseRequested{}, false, false, false, true},
        {"close, unsaved, No", ev::CloseRequested{}, true, false, true, false},
        {"close, unsaved, Yes", ev::CloseRequested{}, true, true, true, true},
        {"quit, unsaved", ev::QuitRequested{}, true, false, false, true},
    };
    for (const Case& c : cases) {
        Start start{std::make_unique<app::App>(app::testing::test_app()), {}};
        app::App& a = *start.app;
        auto& asked = dynamic_cast<app::testing::FakePlatform&>(*a.platform);
        asked.answer = c.answer;
        a.documents.push_back(app::Document::blank());
        a.documents[1].modified = c.unsaved;
        const auto window = window_handler(std::move(start), "Ledgra \u2014 close");
        QuietPlatform platform;
        window->window_event(platform, c.event);
        EXPECT_EQ(platform.exits, c.closes ? 1 : 0) << c.name;
        ASSERT_EQ(asked.questions.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked) {
            EXPECT_EQ(asked.questions[0].text, "You have unsaved changes. Discard them and quit?");
            EXPECT_EQ(asked.questions[0].default_button, "No");
        }
        EXPECT_EQ(a.documents.size(), 2u) << c.name;
        EXPECT_EQ(a.documents[1].modified, c.unsaved) << c.name;
        window->exiting();
    }
}

}  // namespace
}  // namespace ledgra
