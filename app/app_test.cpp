// The application object and its files: opening through the open dialog,
// saving through the save dialog or to the known path, the error box, and
// workbooks made here, by the reader's fixtures and by another program
// surviving a save and a reopen.
#include "app/app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "app/test_platform.hpp"
#include "sheet-model/richtext_test_support.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_zip.hpp"
#include "xlsx-core/write.hpp"
#include "xlsx-core/write/sample_workbook.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using sheet_model::Coord;
using sheet_model::value::CellValue;
using testing::FakePlatform;
using testing::StubZenity;
using testing::TempDir;

// An application whose dialogs and clipboard are stand-ins.
struct TestApp {
    App app;
    // Non-owning. The constructor hands this object to app.platform, which deletes it with the
    // app, so the pointer is good only while app still holds this same platform.
    FakePlatform* platform;

    // The fake is allocated before the body runs, and reset then passes ownership to the app while
    // the raw pointer stays behind for setting answers and reading what was shown. Deleting
    // platform elsewhere would free it twice.
    TestApp() : platform(new FakePlatform) {
        app.platform.reset(platform);
        app.system_clipboard = std::make_unique<testing::FakeClipboard>();
    }
    // Collects the texts of the messages shown so far, in order, and clears nothing, so a later
    // call returns the earlier ones again. A message with another title or level, such as a
    // Warning, fails the test here but is still listed.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& m : platform->messages) {
            EXPECT_EQ(m.title, "Ledgra");
            EXPECT_EQ(m.level, platform::Level::Error);
            out.push_back(m.text);
        }
        return out;
    }
};

// Returns the path so that a call can stand inside another expression. gtest's ASSERT macros need
// a void function, so a failed write is only recorded and the path comes back regardless.
fs::path write_workbook(const fs::path& path, const sheet_model::Workbook& wb) {
    EXPECT_TRUE(xlsx_core::write::write_package(wb, path));
    return path;
}

// Puts the text into A1 as if typed, so "=6*7" becomes a formula and "1" a plain value. It relies
// on a new Workbook already having one sheet.
sheet_model::Workbook one_value(std::string_view typed) {
    sheet_model::Workbook wb;
    wb.sheets[0].set_value({0, 0}, CellValue::from_input(typed));
    return wb;
}

TEST(App, StartsWithOneUntouchedDocument) {
    TestApp t;
    ASSERT_EQ(t.app.documents.size(), 1u);
    EXPECT_EQ(t.app.active, 0u);
    EXPECT_TRUE(t.app.doc().untouched());
    EXPECT_FALSE(t.app.confirm);
    EXPECT_FALSE(t.app.clipboard);
    EXPECT_TRUE(t.app.font_families.empty());
    // Only the sum of the four heights is pinned, so they may shift among themselves as long as
    // the total stays 178. The comparison is exact, not approximate.
    EXPECT_EQ(t.app.layout.ribbon_tabs_height + t.app.layout.ribbon_height +
                  t.app.layout.formula_bar_height + t.app.layout.doc_tabs_height,
              178.0f);
    EXPECT_EQ(t.app.layout.sheet_tabs_height + t.app.layout.status_bar_height, 50.0f);
}

TEST(App, NewKeepsTheOtherDocuments) {
    TestApp t;
    // The flag marks the first document, so finding it set on documents[0] afterwards shows that
    // the new document was added behind the old one and did not take its place or its state.
    t.app.doc().modified = true;
    t.app.action_new();
    ASSERT_EQ(t.app.documents.size(), 2u);
    EXPECT_EQ(t.app.active, 1u);
    EXPECT_TRUE(t.app.documents[0].modified);
    EXPECT_EQ(t.app.doc().display_name(), "Untitled");
}

TEST(App, OpenAtStart) {
    TempDir dir("start");
    const auto path = write_workbook(dir.path() / "start.xlsx", one_value("=6*7"));
    auto opened = App::open(path.string());
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_EQ(opened->documents.size(), 1u);
    // The cell was written as "=6*7", so 42 here means that the formula was read and has a result
    // as soon as the open returns.
    EXPECT_EQ(opened->doc().workbook.sheets[0].cell({0, 0})->display_string(), "42");
    EXPECT_EQ(opened->doc().path, path);
    EXPECT_FALSE(opened->doc().modified);
    // No TestApp is involved here, so this shows that App::open fits the application with a
    // clipboard by itself.
    EXPECT_TRUE(opened->system_clipboard);

    // A path that leads nowhere gives an error in place of an application. The kind is checked
    // apart from the text, since the rest of the message after the prefix depends on the system.
    const auto missing = App::open((dir.path() / "missing.xlsx").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, XlsxError::Kind::Io);
    EXPECT_TRUE(missing.error().display().starts_with("i/o error: ")) << missing.error().display();
}

TEST(Open, ThroughTheDialog) {
    TempDir dir("open");
    const auto first = write_workbook(dir.path() / "first.xlsx", one_value("1"));
    const auto second = write_workbook(dir.path() / "second.xlsx", one_value("2"));
    StubZenity zenity;
    TestApp t;
    // From here the answers come from the StubZenity above, through the code that runs the zenity
    // program, and not from the fake's open_answers.
    t.platform->use_zenity = true;

    // Cancelling is not a failure: it adds no document, and the check for no errors at the end of
    // the test covers this call too.
    zenity.cancel();
    t.app.action_open();
    EXPECT_EQ(t.app.documents.size(), 1u);
    EXPECT_TRUE(t.app.doc().untouched());

    // The untouched blank document is replaced.
    zenity.choose(first);
    t.app.action_open();
    ASSERT_EQ(t.app.documents.size(), 1u);
    EXPECT_EQ(t.app.doc().display_name(), "first.xlsx");

    // Another file opens in a new tab.
    zenity.choose(second);
    t.app.action_open();
    ASSERT_EQ(t.app.documents.size(), 2u);
    EXPECT_EQ(t.app.active, 1u);
    EXPECT_EQ(t.app.doc().display_name(), "second.xlsx");
    EXPECT_TRUE(t.errors().empty());
}

TEST(Open, AfterTypingIntoTheBlankDocumentAddsATab) {
    TempDir dir("typed");
    const auto file = write_workbook(dir.path() / "f.xlsx", one_value("1"));
    TestApp t;
    // The cell is set directly on the sheet and the test leaves the modified flag alone, so
    // untouched() has to notice the content itself. If it went by the flag only, Open would throw
    // the 3 away.
    t.app.doc().workbook.active().set_value({0, 0}, CellValue::number(3));
    t.platform->open_answers = {file};
    t.app.action_open();
    EXPECT_EQ(t.app.documents.size(), 2u);
    EXPECT_EQ(t.app.active, 1u);
}

// Module text is work too: Open does not replace its document. An empty
// module (the module editor's first) leaves the document untouched.
TEST(Open, AfterTypingAModuleAddsATab) {
    TempDir dir("typedmodule");
    const auto file = write_workbook(dir.path() / "f.xlsx", one_value("1"));
    // The empty source must leave one document, with the file in place of the blank one at index
    // 0. The function source must leave two, with the file at index 1 and the module still in
    // documents[0].
    for (const char* source : {"", "def f():\n    return 1\n"}) {
        TestApp t;
        t.app.doc().scripts.modules = {{"Module1", source}};
        t.platform->open_answers = {file};
        t.app.action_open();
        const bool kept = *source != '\0';
        ASSERT_EQ(t.app.documents.size(), kept ? 2u : 1u) << source;
        EXPECT_EQ(t.app.active, kept ? 1u : 0u) << source;
        EXPECT_EQ(t.app.doc().display_name(), "f.xlsx");
        if (kept) {
            EXPECT_EQ(t.app.documents[0].scripts.modules[0].source, source);
        }
    }
}

TEST(Open, FailuresShowTheErrorBoxAndChangeNothing) {
    TempDir dir("badopen");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before Open reads it.
    std::ofstream(dir.path() / "not.xlsx") << "plain text, no zip";
    TestApp t;
    // The 3 keeps the document from counting as untouched and gives the last check something to
    // find: after three failed opens the same single document must still hold it.
    t.app.doc().workbook.active().set_value({0, 0}, CellValue::number(3));
    // The answers are used up one for each action_open, in this order. The first two are files
    // that fail to open, while the third is the dialog itself failing before there is a file at
    // all.
    t.platform->open_answers = {dir.path() / "not.xlsx", dir.path() / "gone.xlsx",
                                std::unexpected(std::string("the file dialog cannot open the "
                                                            "display"))};
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) t.app.action_open();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto errors = t.errors();
    ASSERT_EQ(errors.size(), 3u);
    // In the user's words; the reader's detail goes to standard error.
    EXPECT_EQ(errors[0],
              "Could not open file:\n\u201cnot.xlsx\u201d is not an .xlsx workbook or is damaged");
    EXPECT_EQ(errors[1], "Could not open file:\n\u201cgone.xlsx\u201d does not exist");
    EXPECT_EQ(errors[2], "Could not open file:\nthe file dialog cannot open the display");
    // The whole of standard error is compared, and it holds two entries for three failures: when
    // the dialog fails, its reason goes into the box and nothing is logged.
    EXPECT_EQ(err, "could not open " + (dir.path() / "not.xlsx").string() +
                       ": zip container error: invalid Zip archive: Could not find EOCD\n"
                       "could not open " + (dir.path() / "gone.xlsx").string() +
                       ": i/o error: No such file or directory\n");
    ASSERT_EQ(t.app.documents.size(), 1u);
    EXPECT_EQ(t.app.doc().workbook.active().cell({0, 0})->display_string(), "3");
}

TEST(Open, WithoutZenityTheErrorBoxSaysWhy) {
    TempDir empty("nozenity");
    // Copied into a string at once, because the pointer from getenv may no longer be good after
    // setenv. The null check matters too, since building a string from a null pointer is
    // undefined.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    TestApp t;
    // PATH now names an existing directory without programs, so the search for zenity fails both
    // for opening and for saving. The two boxes give the same reason and differ only in their
    // first line.
    t.platform->use_zenity = true;
    t.app.action_open();
    t.app.action_save_as();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(t.errors(),
              (std::vector<std::string>{
                  "Could not open file:\nthe file dialog needs the program zenity, which was not "
                  "found; install the zenity package",
                  "Could not save file:\nthe file dialog needs the program zenity, which was not "
                  "found; install the zenity package"}));
}

// A workbook whose reading changes it: `sheets` sheets, each holding a
// merged range that overlaps another, which the reader drops with a line
// naming the sheet.
fs::path overlapping_merges(const fs::path& path, size_t sheets) {
    sheet_model::Workbook wb;
    for (size_t i = 0; i < sheets; ++i) {
        // A new workbook already has its first sheet, so only the further ones are added: for i =
        // 1 the name is "S2", for i = 2 "S3". The first keeps its default name, which the expected
        // texts give as Sheet1.
        if (i > 0) wb.sheets.push_back(sheet_model::Sheet::new_sheet("S" + std::to_string(i + 1)));
        // Rows and columns count from zero, so these are A1:B2 and B2:C3, which share the cell B2.
        // The reader keeps the first and drops the second, which makes one line for each sheet.
        wb.sheets[i].merges = {{{0, 0}, {1, 1}}, {{1, 1}, {2, 2}}};
    }
    return write_workbook(path, wb);
}

// Must match the reader's line word for word, as the message texts are compared whole. The wording
// is the singular one, since overlapping_merges causes one drop per sheet.
std::string dropped_merge(std::string_view sheet) {
    return "sheet " + std::string(sheet) +
           ": 1 merged range dropped that repeats or overlaps an earlier one";
}

// What reading a file changed in it is said once, in a message box like the
// error box, listing the reader's lines: five, then how many more. Through
// the open dialog at once; for the workbook named on the command line when
// the entry point asks (once the window shows it).
TEST(Open, WhatTheReadChangedIsToldOnce) {
    TempDir dir("changes");
    const std::string lead =
        "Opening \u201cbook.xlsx\u201d changed what the file holds; saving keeps these changes:\n";
    struct Case {
        size_t sheets;
        std::string text;  // empty: no message
    };
    // The counts sit around the limit of five lines. With 5 sheets the list is complete and has no
    // closing line; with 7 it shows Sheet1 to S5 and then counts the remaining 7 - 5 = 2.
    const Case cases[] = {
        {0, ""},
        {2, lead + dropped_merge("Sheet1") + "\n" + dropped_merge("S2")},
        {5, lead + dropped_merge("Sheet1") + "\n" + dropped_merge("S2") + "\n" +
                dropped_merge("S3") + "\n" + dropped_merge("S4") + "\n" + dropped_merge("S5")},
        {7, lead + dropped_merge("Sheet1") + "\n" + dropped_merge("S2") + "\n" +
                dropped_merge("S3") + "\n" + dropped_merge("S4") + "\n" + dropped_merge("S5") +
                "\n\u2026and 2 more"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.path() / "book.xlsx";
        if (c.sheets == 0) {
            write_workbook(file, one_value("1"));
        } else {
            overlapping_merges(file, c.sheets);
        }
        // Used for both ways of opening. A failed ASSERT inside a lambda leaves only the lambda,
        // so the rest of the case still runs.
        const auto expect_told = [&](const FakePlatform& p) {
            if (c.text.empty()) {
                EXPECT_TRUE(p.messages.empty()) << c.sheets;
                return;
            }
            ASSERT_EQ(p.messages.size(), 1u) << c.sheets;
            EXPECT_EQ(p.messages[0].title, "Ledgra");
            EXPECT_EQ(p.messages[0].level, platform::Level::Warning);
            EXPECT_EQ(p.messages[0].buttons, std::vector<std::string>{"OK"});
            EXPECT_EQ(p.messages[0].text, c.text);
        };

        // Through the open dialog: told at once, and only once.
        TestApp t;
        t.platform->open_answers = {file};
        t.app.action_open();
        ASSERT_EQ(t.app.doc().display_name(), "book.xlsx");
        // action_open has already shown the message by now, so this call must find nothing left to
        // tell. A second message would break the count of one.
        t.app.tell_open_changes();
        expect_told(*t.platform);
        // The box has a single OK button and is logged as a message; it must not be put to the
        // user as a question that waits for a choice.
        EXPECT_TRUE(t.platform->questions.empty());

        // From the command line: nothing before the entry point asks.
        auto opened = App::open(file.string());
        ASSERT_TRUE(opened);
        auto* fake = new FakePlatform;
        // App::open came with its own platform, so the fake goes in before tell_open_changes is
        // called. The lines to be told are kept in the application from the open until then, which
        // is why the swap loses none of them.
        opened->platform.reset(fake);
        EXPECT_TRUE(fake->messages.empty());
        opened->tell_open_changes();
        opened->tell_open_changes();
        expect_told(*fake);
    }
}

// What the file holds that the workbook does not keep is told in the same
// box, every kind on a line of its own before the changes: under a heading
// of its own when there are no changes, under theirs when there are. From
// the open dialog and from the command line alike, once.
TEST(Open, WhatIsNotKeptIsToldWithTheChanges) {
    TempDir dir("notkept");
    std::vector<std::string> not_kept;
    // The call also fills not_kept with the lines the reader is expected to give, so the expected
    // text follows the helper when kinds are added there.
    const auto package = xlsx_core::read::testing::holding_one_of_each(not_kept);
    std::string kinds;
    // The newline goes in front of each line, so the string can be put straight after a heading's
    // colon and can be followed by a further line that brings its own newline.
    for (const auto& line : not_kept) kinds += "\n" + line;
    auto with_change = package;
    // The relationship ties the new table part to sheet2.xml, the sheet that the expected message
    // calls "Notes". Without it nothing in the package would lead the reader from the sheet to the
    // table.
    with_change.add("xl/worksheets/_rels/sheet2.xml.rels",
                    "<Relationships><Relationship Id=\"rId1\" Type=\"" +
                        xlsx_core::read::testing::REL_TYPE +
                        "table\" Target=\"../tables/table1.xml\"/></Relationships>");
    // Row 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
    // The range must be refused as outside the grid, not wrapped round to a small row.
    with_change.add("xl/tables/table1.xml", R"(<table name="Big" ref="A1:C4294967296"/>)");
    struct Case {
        const xlsx_core::read::testing::Package* package;
        std::string text;
    };
    // Both cases list the same kinds. The table left out in the second is a change, so its heading
    // takes over and the change comes last, after the kinds.
    const Case cases[] = {
        {&package, "\u201cbook.xlsx\u201d holds what Ledgra does not keep:" + kinds},
        {&with_change,
         "Opening \u201cbook.xlsx\u201d changed what the file holds; saving keeps these changes:" +
             kinds +
             "\ntable \"Big\" on sheet \"Notes\" left out: its range A1:C4294967296 lies "
             "outside the grid"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.path() / "book.xlsx";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.package->zip();
        ::testing::internal::CaptureStderr();
        TestApp t;
        t.platform->open_answers = {file};
        t.app.action_open();
        t.app.tell_open_changes();
        // This second, separate open of the same file stands for the command line. It happens
        // while standard error is still captured, and the capture ends before the ASSERT that
        // could leave the test early.
        auto opened = App::open(file.string());
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened);
        auto* fake = new FakePlatform;
        opened->platform.reset(fake);
        opened->tell_open_changes();
        opened->tell_open_changes();
        for (const FakePlatform* p : {t.platform, fake}) {
            ASSERT_EQ(p->messages.size(), 1u);
            EXPECT_EQ(p->messages[0].level, platform::Level::Warning);
            EXPECT_EQ(p->messages[0].text, c.text);
        }
    }
}

// A workbook as other programs save it, with their default headers and
// footers and print areas that refer to nothing, opens without a box.
TEST(Open, WhatOtherProgramsWriteIntoEveryFileOpensWithoutABox) {
    TempDir dir("others");
    const fs::path file = dir.path() / "book.xlsx";
    std::ofstream(file, std::ios::binary)
        << xlsx_core::read::testing::as_other_programs_write().zip();
    ::testing::internal::CaptureStderr();
    TestApp t;
    t.platform->open_answers = {file};
    t.app.action_open();
    t.app.tell_open_changes();
    // Stricter than the box alone: the reader must not even log a line about such a file.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(t.app.doc().display_name(), "book.xlsx");
    EXPECT_TRUE(t.platform->messages.empty());
}

// A password-protected workbook is refused saying what it is, by name, in
// the error box and in the text the command line prints.
TEST(Open, AnEncryptedWorkbookIsNamed) {
    TempDir dir("encrypted");
    // The bytes are a compound file with the two entries that mark an encrypted workbook, not a
    // zip. The name ends in .xlsx all the same, so only the content can tell the reader what it
    // is.
    const fs::path file = dir.path() / "secret.xlsx";
    std::ofstream(file, std::ios::binary)
        << xlsx_core::read::testing::compound_file({"EncryptionInfo", "EncryptedPackage"});
    const std::string why =
        "\u201csecret.xlsx\u201d is encrypted (protected with a password); Ledgra cannot open "
        "encrypted workbooks";
    TestApp t;
    t.platform->open_answers = {file};
    t.app.action_open();
    EXPECT_EQ(t.errors(), std::vector<std::string>{"Could not open file:\n" + why});
    // A refused file does not use up the blank document, which is still there under its first
    // name.
    EXPECT_EQ(t.app.doc().display_name(), "Untitled");
    const auto opened = App::open(file.string());
    ASSERT_FALSE(opened);
    // open_failure gives the bare reason. The error box shows the same text below its "Could not
    // open file:" line, so the wording is shared by both ways of opening.
    EXPECT_EQ(open_failure(file, opened.error()), why);
}

// Every way opening fails, told in the user's words by the file's name.
TEST(Open, FailuresAreToldInTheUsersWords) {
    TempDir dir("failures");
    std::ofstream(dir.path() / "text.xlsx") << "plain text, no zip";
    // A directory with the extension of a workbook, for the folder case. The name gone.xlsx is
    // deliberately never created.
    fs::create_directory(dir.path() / "folder.xlsx");
    struct Case {
        fs::path path;
        XlsxError error;  // what the reader gave
        std::string want;
    };
    // These errors are made by hand and go straight to open_failure, so kinds that are hard to
    // cause with a real file are covered. Zip, xml, attribute and malformed errors share one
    // sentence, while running out of memory and exceeding the bound have their own. Sizes are in
    // decimal units: 2'000'000 bytes read as 2.0 MB.
    const Case cases[] = {
        {dir.path() / "gone.xlsx", XlsxError::io("No such file or directory"),
         "\u201cgone.xlsx\u201d does not exist"},
        {dir.path() / "folder.xlsx", XlsxError::io("Is a directory"),
         "\u201cfolder.xlsx\u201d is a folder, not a workbook"},
        {dir.path() / "text.xlsx", XlsxError::io("Permission denied"),
         "\u201ctext.xlsx\u201d could not be read: Permission denied"},
        {dir.path() / "text.xlsx", xlsx_core::read::out_of_memory(),
         "there is not enough memory to open \u201ctext.xlsx\u201d"},
        {dir.path() / "text.xlsx", XlsxError::zip("invalid Zip archive: Could not find EOCD"),
         "\u201ctext.xlsx\u201d is not an .xlsx workbook or is damaged"},
        {dir.path() / "text.xlsx", XlsxError::xml("unexpected end of input"),
         "\u201ctext.xlsx\u201d is not an .xlsx workbook or is damaged"},
        {dir.path() / "text.xlsx", XlsxError::xml_attr("bad value"),
         "\u201ctext.xlsx\u201d is not an .xlsx workbook or is damaged"},
        {dir.path() / "text.xlsx", XlsxError::malformed("missing xl/workbook.xml"),
         "\u201ctext.xlsx\u201d is not an .xlsx workbook or is damaged"},
        {dir.path() / "text.xlsx", xlsx_core::read::beyond_file_bound(2'000'000),
         "\u201ctext.xlsx\u201d is damaged or made to be too large: the workbook would take "
         "more than 268.4 MB of memory, more than parts of 2.0 MB make of real content"},
    };
    for (const Case& c : cases) EXPECT_EQ(open_failure(c.path, c.error), c.want) << c.want;
    // The real files, as the reader fails on them.
    const std::pair<const char*, const char*> files[] = {
        {"gone.xlsx", "\u201cgone.xlsx\u201d does not exist"},
        {"folder.xlsx", "\u201cfolder.xlsx\u201d is a folder, not a workbook"},
        {"text.xlsx", "\u201ctext.xlsx\u201d is not an .xlsx workbook or is damaged"},
    };
    // The table above supplies its own errors; this loop takes them from App::open, so it also
    // shows that the reader reports these three files with kinds that lead to the same sentences.
    for (const auto& [name, want] : files) {
        const auto opened = App::open((dir.path() / name).string());
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(open_failure(dir.path() / name, opened.error()), want)
            << opened.error().display();
    }
}

// A file another program replaced or rewrote since the document last read
// or wrote it is not replaced by Save without asking: Cancel (what Return
// presses) leaves the other version, Replace writes. An unchanged file, one
// the document itself saved, and a file that is gone are saved without a
// question.
TEST(Save, AsksBeforeReplacingAFileAnotherProgramChanged) {
    TempDir dir("changed");
    const fs::path other = write_workbook(dir.path() / "other.xlsx", one_value("other"));
    // Kept in memory for two uses: rewrite puts these bytes into the document's file, and after
    // Cancel the file is compared with them.
    const std::string other_bytes = testing::read_file(other);
    struct Case {
        const char* name;
        // Runs between the edit and the save, in the place of the other program.
        std::function<void(const fs::path&)> meanwhile;
        bool asked;
    };
    // Puts a different file under the same name, as programs do that write a new file and move it
    // over the old one. The copy is made first so that other.xlsx itself is still there for later
    // use.
    const auto replace = [&](const fs::path& f) {
        fs::copy_file(other, dir.path() / "new.xlsx", fs::copy_options::overwrite_existing);
        fs::rename(dir.path() / "new.xlsx", f);
    };
    // Truncates and refills the existing file, so unlike with replace it remains the same file on
    // disk and only its content and time differ.
    const auto rewrite = [&](const fs::path& f) {
        std::ofstream(f, std::ios::binary | std::ios::trunc) << other_bytes;
        // Stamped a second later, as a write by a person would be: this
        // one may fall within the clock's last tick.
        fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(1));
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, false},
        {"replaced", replace, true},
        {"rewritten in place", rewrite, true},
        {"removed", [](const fs::path& f) { fs::remove(f); }, false},
    };
    for (const Case& c : cases) {
        const fs::path file = write_workbook(dir.path() / "book.xlsx", one_value("mine"));
        TestApp t;
        t.platform->open_answers = {file};
        t.app.action_open();
        t.app.doc().workbook.active().set_value({0, 0}, CellValue::text("edited"));
        // Set by hand next to the direct cell edit, so that the checks below can tell a save,
        // which clears it, from a refused one, which leaves it set.
        t.app.doc().modified = true;
        c.meanwhile(file);

        // For "unchanged" and "removed" this answer is not used: the save goes through at once and
        // the block below is skipped. For the other two it refuses the first save.
        t.platform->answer = false;  // Cancel
        t.app.action_save();
        ASSERT_EQ(t.platform->questions.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked) {
            const auto& q = t.platform->questions[0];
            EXPECT_EQ(q.title, "Ledgra");
            EXPECT_EQ(q.buttons, (std::vector<std::string>{"Replace", "Cancel"}));
            EXPECT_EQ(q.default_button, "Cancel");
            EXPECT_NE(q.text.find("\u201cbook.xlsx\u201d was changed by another program"),
                      std::string::npos)
                << q.text;
            EXPECT_EQ(testing::read_file(file), other_bytes) << c.name;
            EXPECT_TRUE(t.app.doc().modified) << c.name;
            t.platform->answer = true;  // Replace
            t.app.action_save();
            // Two in total, because the refusal settled nothing: the file still differs from what
            // the document last read, so the next Save asks again and this time gets Replace.
            EXPECT_EQ(t.platform->questions.size(), 2u) << c.name;
        }
        EXPECT_FALSE(t.app.doc().modified) << c.name;
        EXPECT_TRUE(t.errors().empty()) << c.name;
        auto back = xlsx_core::read::read(file);
        ASSERT_TRUE(back) << c.name;
        // Reached by the four cases alike, with or without a question: the edit is in the file, so
        // neither the other program's version nor the removal has cost the user's work.
        EXPECT_EQ(back->sheets[0].value({0, 0}), CellValue::text("edited")) << c.name;

        // The document's own save is no change by another program.
        const size_t asked = t.platform->questions.size();
        t.app.doc().workbook.active().set_value({0, 0}, CellValue::text("again"));
        t.app.doc().modified = true;
        t.app.action_save();
        // The count stays at 2 where Save had asked and at 0 where it had not. The save just
        // before must therefore have renewed what the document remembers of its file; otherwise
        // the question would come up on each save.
        EXPECT_EQ(t.platform->questions.size(), asked) << c.name;
        EXPECT_FALSE(t.app.doc().modified) << c.name;
        fs::remove(file);
    }
}

TEST(Save, SaveAsOffersTheNameAndForcesTheExtension) {
    TempDir dir("saveas");
    StubZenity zenity;
    TestApp t;
    t.platform->use_zenity = true;
    t.app.doc().workbook.active().set_value({0, 0}, CellValue::text("kept"));
    t.app.doc().modified = true;

    // Chosen without an extension, which the save completes to Budget.xlsx. The document's path
    // and name take the completed form, not the one the dialog returned.
    zenity.choose(dir.path() / "Budget");
    t.app.action_save();  // no path yet: behaves as Save As
    // The offered name is the display name "Untitled" with the extension added. Further down,
    // "Budget.xlsx" already has it and is offered without a second one.
    EXPECT_EQ(zenity.args().at(2), "--filename=Untitled.xlsx");
    EXPECT_EQ(t.app.doc().path, dir.path() / "Budget.xlsx");
    EXPECT_EQ(t.app.doc().display_name(), "Budget.xlsx");
    EXPECT_FALSE(t.app.doc().modified);
    ASSERT_TRUE(fs::exists(dir.path() / "Budget.xlsx"));

    // Now the dialog offers the document's own name.
    zenity.choose(dir.path() / "copy.txt");
    t.app.action_save_as();
    EXPECT_EQ(zenity.args().at(2), "--filename=Budget.xlsx");
    // The extension is replaced, not appended: copy.txt becomes copy.xlsx and not copy.txt.xlsx.
    EXPECT_EQ(t.app.doc().path, dir.path() / "copy.xlsx");

    zenity.cancel();
    t.app.action_save_as();
    EXPECT_EQ(t.app.doc().path, dir.path() / "copy.xlsx");
    EXPECT_TRUE(t.errors().empty());
}

// A file of the completed name is not overwritten without asking.
TEST(Save, AsksBeforeOverwritingTheCompletedName) {
    TempDir dir("overwrite");
    // The content is no workbook, so any write by the application changes it and the comparison
    // with "precious" tells whether the file was touched.
    std::ofstream(dir.path() / "report.xlsx") << "precious";
    TestApp t;
    // The dialog returns "report", a name under which no file exists. Only after the extension is
    // added does it meet report.xlsx, so the check for an existing file has to come after the
    // completion.
    t.platform->save_answers = {dir.path() / "report"};
    t.app.action_save_as();
    ASSERT_EQ(t.platform->questions.size(), 1u);
    EXPECT_EQ(testing::read_file(dir.path() / "report.xlsx"), "precious");
    // A refused overwrite must not leave the document tied to the file, or the next plain Save
    // would go straight to it.
    EXPECT_FALSE(t.app.doc().path);

    // The first question was left to the fake's default answer, which refuses. The dialog's answer
    // is given again because each one serves a single dialog.
    t.platform->answer = true;
    t.platform->save_answers = {dir.path() / "report"};
    t.app.action_save_as();
    EXPECT_EQ(t.app.doc().path, dir.path() / "report.xlsx");
    EXPECT_NE(testing::read_file(dir.path() / "report.xlsx"), "precious");
}

// Saving the workbook saves none of its modules: their text stays unsaved
// work, and the file read back has no modules.
TEST(Save, ModulesStayUnsavedWork) {
    TempDir dir("savemodules");
    TestApp t;
    t.app.doc().workbook.active().set_value({0, 0}, CellValue::number(1));
    t.app.doc().modified = true;
    t.app.doc().scripts.modules = {{"Module1", "def f():\n    return 1\n"}};
    ASSERT_TRUE(t.app.doc().unsaved_work());
    t.platform->save_answers = {dir.path() / "with-modules.xlsx"};
    t.app.action_save_as();
    EXPECT_FALSE(t.app.doc().modified);
    // Modified has been cleared by the save, so only the module text can still make this true.
    // Code that asks whether a document may be dropped has to use unsaved_work(), as modified
    // alone would miss the modules.
    EXPECT_TRUE(t.app.doc().unsaved_work());
    const auto back = Document::from_path(dir.path() / "with-modules.xlsx");
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(back->scripts.modules.empty());
    EXPECT_FALSE(back->unsaved_work());
}

TEST(Save, ToTheKnownPathWithoutADialog) {
    TempDir dir("known");
    TestApp t;
    // save() never turns to a dialog by itself: without a path it returns this error. Going over
    // to Save As is done by action_save, one level above.
    EXPECT_EQ(t.app.save().error(), XlsxError::malformed("no path set; use save_as"));
    EXPECT_EQ(t.app.save().error().display(), "malformed workbook: no path set; use save_as");
    t.app.doc().path = dir.path() / "known.xlsx";
    t.app.doc().modified = true;
    t.app.action_save();
    EXPECT_TRUE(t.platform->save_defaults.empty());
    EXPECT_TRUE(fs::exists(dir.path() / "known.xlsx"));
    EXPECT_FALSE(t.app.doc().modified);
}

TEST(Save, FailuresKeepTheDocumentAsItWas) {
    TempDir dir("failsave");
    fs::create_directories(dir.path() / "ro");
    const auto good = write_workbook(dir.path() / "good.xlsx", one_value("1"));
    // The first target lacks its parent directories, which a save does not create. The second lies
    // in /proc, where the kernel lets nobody create files, so these two fail for the superuser as
    // well.
    std::vector<fs::path> targets{dir.path() / "missing" / "sub" / "x.xlsx", "/proc/ledgra.xlsx"};
    // Permissions do not stop the superuser.
    if (::geteuid() != 0) {
        // Without the owner's write permission no file can be created in the directory, though it
        // can still be listed and entered.
        fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        targets.push_back(dir.path() / "ro" / "x.xlsx");
    }
    for (const auto& target : targets) {
        TestApp t;
        t.app.doc().path = good;
        t.app.doc().modified = true;
        t.app.doc().workbook.active().set_value({0, 0}, CellValue::text("unsaved"));

        t.platform->save_answers = {target};
        t.app.action_save_as();
        // The list is indexed right after this, so the test has to stop here if the box was not
        // shown.
        ASSERT_EQ(t.errors().size(), 1u) << target;
        EXPECT_TRUE(t.errors()[0].starts_with("Could not save file:\ni/o error: "))
            << t.errors()[0];
        // The path moves to the new target only once the write has succeeded. Were it set before,
        // a failed Save As would send the next plain Save to a place that cannot be written.
        EXPECT_EQ(t.app.doc().path, good);
        EXPECT_TRUE(t.app.doc().modified);
        EXPECT_EQ(t.app.doc().workbook.active().cell({0, 0})->display_string(), "unsaved");
        // The failed save must not leave an empty or partial file behind either.
        EXPECT_FALSE(fs::exists(target));

        // The second half goes through plain Save with the same bad target as the known path. The
        // messages add up within this TestApp, so the new one is at index 1.
        t.app.doc().path = target;
        t.app.action_save();
        ASSERT_EQ(t.errors().size(), 2u);
        EXPECT_TRUE(t.errors()[1].starts_with("Could not save file:\ni/o error: "));
        EXPECT_EQ(t.app.doc().path, target);
        EXPECT_TRUE(t.app.doc().modified);
    }
}

// ---- nothing lost ----

// Opens, saves elsewhere and opens again: the workbook comes back the same,
// its rich text drawn as it was.
void expect_round_trip(const fs::path& file, const fs::path& dir) {
    auto first = Document::from_path(file);
    ASSERT_TRUE(first) << file << ": " << first.error().display();
    const auto copy = dir / ("copy-" + file.filename().string());
    ASSERT_TRUE(first->write_to(copy));
    // write_to also makes the copy the document's own file, which is why the path is compared
    // here. The source file is left as it was, since the copy has another name.
    EXPECT_EQ(first->path, copy);
    auto second = Document::from_path(copy);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_TRUE(sheet_model::testing::with_runs_as_drawn(second->workbook) ==
                sheet_model::testing::with_runs_as_drawn(first->workbook))
        << file;
}

TEST(RoundTrip, ReaderFixtures) {
    TempDir dir("fixtures");
    // The path is relative, so the tests have to run from a directory that lies next to xlsx-core.
    for (const char* name : {"openpyxl_basic.xlsx", "openpyxl_1904.xlsx", "handmade_rich.xlsx"})
        expect_round_trip(fs::path("../xlsx-core/fixtures") / name, dir.path());
}

TEST(RoundTrip, WorkbookWithEverything) {
    TempDir dir("sample");
    expect_round_trip(
        write_workbook(dir.path() / "sample.xlsx", xlsx_core::write::sample::sample_workbook()),
        dir.path());
}

// A package another program wrote, without cached formula results.
TEST(RoundTrip, PackageMadeByAnotherProgram) {
    TempDir dir("openpyxl");
    const auto script = dir.path() / "make.py";
    // The delimiter "py" is needed: the script contains a closing bracket followed by a quote, as
    // in "=SUM(Sales[Amount])", which would end a plain raw string early.
    std::ofstream(script) << R"py(import sys
from openpyxl import Workbook
from openpyxl.comments import Comment
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table
wb = Workbook()
ws = wb.active
ws.title = "Sales"
ws.append(["Region", "Amount"])
for region, amount in [("East", 10), ("West", 32), ("North", 0.5)]:
    ws.append([region, amount])
ws["D1"] = "=SUM(Sales[Amount])"
ws["D2"] = "=SUM(Total)*2"
ws["D3"] = "=B2&\" units\""
ws["A1"].font = Font(bold=True, color="FF0000")
ws["B1"].fill = PatternFill("solid", fgColor="FFFF00")
ws["A2"].comment = Comment("check this", "auditor")
ws.merge_cells("F1:G2")
ws.freeze_panes = "A2"
ws.column_dimensions["A"].width = 20
ws.row_dimensions[3].hidden = True
ws.add_table(Table(displayName="Sales", ref="A1:B4"))
wb.defined_names.append(DefinedName("Total", attr_text="Sales!$B$2:$B$4"))
other = wb.create_sheet("Other")
other["A1"] = "=Sales!B2+1"
wb.save(sys.argv[1])
)py";
    const auto file = dir.path() / "made.xlsx";
    // Takes the system's own interpreter where there is one and otherwise whatever python3 the
    // PATH leads to. Whichever runs needs openpyxl installed, or the test fails rather than being
    // skipped.
    const std::string command = (fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3") +
                                std::string(" ") + script.string() + " " + file.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 with openpyxl is needed";

    TestApp t;
    t.platform->open_answers = {file};
    t.app.action_open();
    ASSERT_TRUE(t.errors().empty()) << t.errors()[0];
    const auto& sales = t.app.doc().workbook.sheets.at(0);
    // The file holds no results, so these were calculated on opening. D1 is 10 + 32 + 0.5 = 42.5
    // through the table column, D2 doubles the same cells through the defined name to 85, D3 joins
    // B2 with text, and A1 on the other sheet is 10 + 1 = 11.
    EXPECT_EQ(sales.cell({0, 3})->display_string(), "42.5");
    EXPECT_EQ(sales.cell({1, 3})->display_string(), "85");
    EXPECT_EQ(sales.cell({2, 3})->display_string(), "10 units");
    EXPECT_EQ(t.app.doc().workbook.sheets.at(1).cell({0, 0})->display_string(), "11");
    // Freezing at A2 holds the one row above it. The script counts rows from 1 and the sheet from
    // 0, so its hidden row 3 is index 2 here, and its comment on A2 is the note at {1, 0}.
    EXPECT_EQ(sales.frozen_rows, 1u);
    EXPECT_TRUE(sales.hidden_rows.contains(2));
    EXPECT_EQ(sales.tables.size(), 1u);
    EXPECT_EQ(sales.merges.size(), 1u);
    EXPECT_TRUE(sales.note({1, 0}));
    expect_round_trip(file, dir.path());
}

// Scripts in a workbook's cells run under a step budget: a cell that loops
// forever shows "#PY!" and the workbook still opens.
TEST(RoundTrip, PythonCellsThatNeverEndDoNotHangTheOpen) {
    TempDir dir("loops");
    sheet_model::Workbook wb;
    wb.sheets[0].set_value({0, 0}, CellValue::from_input("=py while True: pass"));
    wb.sheets[0].set_value({1, 0}, CellValue::from_input("=PY(\"while 1:\n  x = 1\")"));
    wb.sheets[0].set_value({2, 0}, CellValue::from_input("=PY(\"6*7\")"));
    const auto file = write_workbook(dir.path() / "loops.xlsx", wb);
    // Started after the file is written, so only the open and the calculation in it are timed. The
    // steady clock does not jump when the system time is set.
    const auto start = std::chrono::steady_clock::now();
    auto doc = Document::from_path(file);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(doc);
    const auto& sheet = doc->workbook.sheets[0];
    EXPECT_EQ(sheet.cell({0, 0})->display_string(), "#PY!");
    EXPECT_EQ(sheet.cell({1, 0})->display_string(), "#PY!");
    // A wide margin for slow machines: the bound is there to show that both endless loops are cut
    // off, not to measure how fast the open is.
    EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace app
