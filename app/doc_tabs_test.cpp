#include "app/doc_tabs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/test_driver.hpp"
#include "app/test_platform.hpp"

namespace app {
namespace {

using testing::FrameDriver;
using ui_core::Rect;
using ui_core::rgba;

constexpr float kTop = 148;  // below the ribbon and the formula bar

// The centre of tab i's label and of its close button.
float body_x(std::size_t i) {
    return 168.0f * static_cast<float>(i) + 60;
}
float close_x(std::size_t i) {
    return 168.0f * static_cast<float>(i) + 152;
}

// An application with documents named by their paths; `modified` marks some.
FrameDriver with_documents(std::vector<const char*> names, std::vector<bool> modified = {}) {
    FrameDriver d;
    d.app.documents.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        Document doc = Document::blank();
        if (*names[i]) doc.path = names[i];
        doc.modified = i < modified.size() && modified[i];
        d.app.documents.push_back(std::move(doc));
    }
    return d;
}

std::vector<std::string> names(const App& app) {
    std::vector<std::string> out;
    for (const Document& doc : app.documents) out.push_back(doc.display_name());
    return out;
}

TEST(DocTabs, EachDocumentHasATabMarkedWhenModified) {
    FrameDriver d = with_documents({"", "a.xlsx", "dir/b.xlsx"}, {false, false, true});
    d.app.active = 1;
    d.frame();
    const auto& t = d.ctx.theme;
    ASSERT_TRUE(d.text("Untitled"));
    ASSERT_TRUE(d.text("a.xlsx"));
    ASSERT_TRUE(d.text("b.xlsx \u2022"));
    EXPECT_EQ(d.text("Untitled")->color, t.color(5));
    EXPECT_EQ(d.text("a.xlsx")->color, t.color(4));
    EXPECT_EQ(d.text("a.xlsx")->rect, (Rect{168 + 12, kTop, 128, 30}));
    EXPECT_EQ(d.text("a.xlsx")->size, 13.0f);
    EXPECT_TRUE(d.has_rect({0, kTop, 1100, 30}, t.color(0)));
    EXPECT_TRUE(d.has_rect({168, kTop, 168, 30}, t.color(1)));
    EXPECT_TRUE(d.has_rect({168, kTop, 168, 2}, t.color(7)));
    EXPECT_TRUE(d.has_rect({0, kTop, 168, 30}, t.color(2)));
    EXPECT_TRUE(d.has_rect({167, kTop + 4, 1, 22}, t.color(3)));
    EXPECT_TRUE(d.has_rect({3 * 168 + 6, kTop + 5, 26, 20}, t.color(0)));
    EXPECT_EQ(d.texts("\u00D7").size(), 3u);
    EXPECT_TRUE(d.text("+"));

    // Hovering an inactive tab's close button lights the tab and the cross.
    d.move(close_x(2), kTop + 15);
    EXPECT_TRUE(d.has_rect({336, kTop, 168, 30}, t.color(6)));
    EXPECT_EQ(d.texts("\u00D7")[2]->color, rgba(0xE05050));
}

TEST(DocTabs, ClicksSwitchAddAndClose) {
    struct Case {
        const char* name;
        std::vector<bool> modified;
        std::size_t active;
        float x;
        bool answer;
        std::vector<std::string> want_names;
        std::size_t want_active;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"a body switches", {}, 0, body_x(2), false, {"a", "b", "c"}, 2, false},
        {"a tab left of the active one", {}, 2, close_x(0), false, {"b", "c"}, 1, false},
        {"the active tab: the next moves in", {}, 1, close_x(1), false, {"a", "c"}, 1, false},
        {"the active last tab", {}, 2, close_x(2), false, {"a", "b"}, 1, false},
        {"right of the active one", {}, 0, close_x(1), false, {"a", "c"}, 0, false},
        {"unsaved, answered No", {false, true}, 0, close_x(1), false, {"a", "b", "c"}, 0, true},
        {"unsaved, answered Yes", {false, true}, 0, close_x(1), true, {"a", "c"}, 0, true},
        {"the new-document button",
         {},
         0,
         3 * 168 + 6 + 13,
         false,
         {"a", "b", "c", "Untitled"},
         3,
         false},
        {"between the label and the cross", {}, 0, 168 + 142, false, {"a", "b", "c"}, 0, false},
    };
    for (const Case& c : cases) {
        FrameDriver d = with_documents({"a", "b", "c"}, c.modified);
        d.app.active = c.active;
        d.platform().answer = c.answer;
        d.click(c.x, kTop + 15);
        EXPECT_EQ(names(d.app), c.want_names) << c.name;
        EXPECT_EQ(d.app.active, c.want_active) << c.name;
        ASSERT_EQ(d.platform().questions.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked) {
            const auto& q = d.platform().questions[0];
            EXPECT_EQ(q.level, platform::Level::Warning);
            EXPECT_EQ(q.title, "Unsaved changes");
            EXPECT_EQ(q.text, "You have unsaved changes. Discard them and close this file?");
            EXPECT_EQ(q.buttons, (std::vector<std::string>{"Yes", "No"}));
            // Return keeps the changes: only Yes itself discards them.
            EXPECT_EQ(q.default_button, "No");
        }
    }
}

TEST(DocTabs, ClosingTheOnlyDocumentLeavesABlankOne) {
    FrameDriver d = with_documents({"only.xlsx"});
    d.app.doc().workbook.sheets[0].set_value({0, 0}, sheet_model::value::CellValue::number(1));
    d.click(close_x(0), kTop + 15);
    ASSERT_EQ(d.app.documents.size(), 1u);
    EXPECT_EQ(d.app.doc().display_name(), "Untitled");
    EXPECT_EQ(d.app.doc().workbook.sheets[0].cells.size(), 0u);
    EXPECT_EQ(d.app.active, 0u);
}

TEST(DocTabs, ResultsAreCarriedOutLaterInTheFrame) {
    FrameDriver d = with_documents({"a", "b"});
    // Press on one tab and release on the other: neither is clicked.
    d.press(body_x(0), kTop + 15);
    d.release(body_x(1), kTop + 15);
    EXPECT_EQ(d.app.active, 0u);
    // The switch is drawn from the next frame on.
    d.press(body_x(1), kTop + 15);
    d.release(body_x(1), kTop + 15);
    EXPECT_EQ(d.app.active, 1u);
    EXPECT_EQ(d.text("b")->color, d.ctx.theme.color(5));
    d.frame();
    EXPECT_EQ(d.text("b")->color, d.ctx.theme.color(4));
    // An index past the end switches to the last document.
    doc_tabs::apply(d.app, {doc_tabs::Result::Kind::Switch, 9});
    EXPECT_EQ(d.app.active, 1u);
    doc_tabs::apply(d.app, {doc_tabs::Result::Kind::Close, 9});
    EXPECT_EQ(d.app.documents.size(), 2u);
}

// Closing the window asks once, whatever number of documents have unsaved
// changes, and only Yes lets it close; No leaves every document as it was,
// its edits, modified mark and undo steps. Nothing unsaved closes at once.
TEST(DocTabs, ClosingTheWindowAsksOnceWhenWorkWouldBeLost) {
    struct Case {
        const char* name;
        std::vector<bool> modified;
        bool answer;
        bool closes;
        bool asked;
    };
    const Case cases[] = {
        {"nothing unsaved", {false, false, false}, false, true, false},
        {"one unsaved, No", {false, true, false}, false, false, true},
        {"two unsaved, No", {true, false, true}, false, false, true},
        {"two unsaved, Yes", {true, false, true}, true, true, true},
    };
    for (const Case& c : cases) {
        FrameDriver d = with_documents({"a", "b", "c"});
        // Real edits, each an undo step, in the documents to be modified.
        for (std::size_t i = 0; i < c.modified.size(); ++i) {
            if (!c.modified[i]) continue;
            d.app.active = i;
            d.click(84, 212);
            d.type("5");
            d.key(ui_core::input::kKeyEnter);
        }
        d.app.active = 1;
        for (std::size_t i = 0; i < c.modified.size(); ++i)
            ASSERT_EQ(d.app.documents[i].modified, c.modified[i]) << c.name;
        d.platform().answer = c.answer;
        EXPECT_EQ(doc_tabs::may_close_window(d.app), c.closes) << c.name;
        ASSERT_EQ(d.platform().questions.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked) {
            const auto& q = d.platform().questions[0];
            EXPECT_EQ(q.level, platform::Level::Warning);
            EXPECT_EQ(q.title, "Unsaved changes");
            EXPECT_EQ(q.text, "You have unsaved changes. Discard them and quit?");
            EXPECT_EQ(q.buttons, (std::vector<std::string>{"Yes", "No"}));
            EXPECT_EQ(q.default_button, "No");
        }
        EXPECT_EQ(names(d.app), (std::vector<std::string>{"a", "b", "c"})) << c.name;
        EXPECT_EQ(d.app.active, 1u) << c.name;
        for (std::size_t i = 0; i < c.modified.size(); ++i) {
            const Document& doc = d.app.documents[i];
            EXPECT_EQ(doc.modified, c.modified[i]) << c.name;
            EXPECT_EQ(doc.workbook.active().value({0, 0}),
                      c.modified[i] ? sheet_model::value::CellValue::number(5)
                                    : sheet_model::value::CellValue{})
                << c.name;
            EXPECT_EQ(doc.history.undo_stack.size(), c.modified[i] ? 1u : 0u) << c.name;
        }
    }
}

// ---- module code ----
// The module editor's text is work the workbook does not hold: typed into
// the editor and not in a module file, it is asked about like unsaved
// changes, in the same one question.

constexpr float kEditorButtonsY = 615;  // the module editor's bottom buttons
constexpr float kEditorLoadX = 700;
constexpr float kEditorSaveX = 770;
constexpr float kEditorCloseX = 930;

void type_module(FrameDriver& d, std::string_view code) {
    d.app.open_module_editor();
    d.frame();
    d.type(code);
}

std::string module_text(const Document& doc) {
    return doc.scripts.modules.empty() ? "" : doc.scripts.modules[0].source;
}

std::vector<std::string> question_texts(FrameDriver& d) {
    std::vector<std::string> out;
    for (const auto& q : d.platform().questions) {
        EXPECT_EQ(q.title, "Unsaved changes");
        EXPECT_EQ(q.default_button, "No");
        out.push_back(q.text);
    }
    return out;
}

TEST(DocTabs, ModuleCodeIsAskedAboutOnceWithTheWorkbooksChanges) {
    const std::string quit = "You have unsaved changes. Discard them and quit?";
    const std::string close_file = "You have unsaved changes. Discard them and close this file?";
    FrameDriver d = with_documents({"a", "b"});
    // The second document's module, typed with its editor still open.
    d.app.active = 1;
    type_module(d, "x = 41");
    EXPECT_FALSE(d.app.doc().modified);
    EXPECT_TRUE(d.app.doc().unsaved_work());
    EXPECT_FALSE(doc_tabs::may_close_window(d.app));
    EXPECT_TRUE(d.app.script_panel);
    EXPECT_EQ(module_text(d.app.doc()), "x = 41");

    // The first document's workbook changed too: still one question.
    d.click(kEditorCloseX, kEditorButtonsY);
    d.app.active = 0;
    d.click(84, 212);
    d.type("5");
    d.key(ui_core::input::kKeyEnter);
    ASSERT_TRUE(d.app.documents[0].modified);
    EXPECT_FALSE(doc_tabs::may_close_window(d.app));
    EXPECT_EQ(question_texts(d), (std::vector{quit, quit}));

    // The tab with the module asks; No keeps it, Yes closes it.
    d.click(close_x(1), kTop + 15);
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(module_text(d.app.documents[1]), "x = 41");
    d.platform().answer = true;
    d.click(close_x(1), kTop + 15);
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"a"}));
    EXPECT_EQ(question_texts(d), (std::vector{quit, quit, close_file, close_file}));
}

// Module text as a module file holds it, written by Save… or read by
// Load…, or typed and taken out again, closes without a question; running
// it changes nothing of that.
TEST(DocTabs, ModuleCodeInAModuleFileClosesAtOnce) {
    testing::TempDir dir("tabmodules");
    std::ofstream(dir.path() / "load.ledmod") << "# Ledgra modules v1\n#>>> module: M\nx = 1\n";
    struct Case {
        const char* name;
        void (*act)(FrameDriver&, const std::filesystem::path& dir);
    };
    const Case cases[] = {
        {"saved, run, and the workbook saved",
         [](FrameDriver& d, const std::filesystem::path& dir) {
             type_module(d, "def main():");
             d.key(ui_core::input::kKeyEnter);
             d.type("    set_cell(\"A1\", 1)");
             d.platform().save_answers = {dir / "saved.ledmod"};
             d.click(kEditorSaveX, kEditorButtonsY);
             d.command = true;
             d.key(ui_core::input::kKeyEnter);
             d.command = false;
             EXPECT_EQ(d.app.doc().workbook.active().value({0, 0}),
                       sheet_model::value::CellValue::number(1));
             EXPECT_TRUE(d.app.save());
         }},
        {"loaded over typed code",
         [](FrameDriver& d, const std::filesystem::path& dir) {
             type_module(d, "typed");
             d.platform().open_answers = {dir / "load.ledmod"};
             d.click(kEditorLoadX, kEditorButtonsY);
         }},
        {"typed and deleted",
         [](FrameDriver& d, const std::filesystem::path&) {
             type_module(d, "xy");
             d.key(ui_core::input::kKeyBackspace);
             d.key(ui_core::input::kKeyBackspace);
         }},
    };
    const std::string workbook = (dir.path() / "b.xlsx").string();
    for (const Case& c : cases) {
        FrameDriver d = with_documents({"a.xlsx", workbook.c_str()});
        d.app.active = 1;
        c.act(d, dir.path());
        EXPECT_TRUE(d.platform().messages.empty()) << c.name;
        EXPECT_FALSE(d.app.doc().unsaved_work()) << c.name;
        EXPECT_TRUE(doc_tabs::may_close_window(d.app)) << c.name;
        d.click(kEditorCloseX, kEditorButtonsY);
        d.click(close_x(1), kTop + 15);
        EXPECT_EQ(names(d.app), (std::vector<std::string>{"a.xlsx"})) << c.name;
        EXPECT_TRUE(d.platform().questions.empty()) << c.name;
    }
}

}  // namespace
}  // namespace app
