// The shared-strings, styles, comments and table part readers.
#include <gtest/gtest.h>

#include "sheet-model/richtext.hpp"
#include "xlsx-core/read.hpp"

// Designated initializers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace xlsx_core::read {
namespace {

using sheet_model::format::BorderStyle;
using sheet_model::format::Edge;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::ScriptPos;

// ---- shared strings ----

std::vector<RichString> sst(const std::string& items) {
    // A failed read is reported with its message but does not stop the calling test: the caller
    // gets an empty list instead. That is why the tests assert the size of the result before they
    // index into it.
    auto got = read_shared_strings("<sst xmlns=\"x\">" + items + "</sst>");
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().display());
    return got.value_or(std::vector<RichString>{});
}

// Texts longer than a cell holds are cut to the limit, their runs with
// them, and runs past the run limit join the last kept run; one line on
// standard error tells each kind of change.
TEST(SharedStrings, LongTextsAndManyRunsAreCut) {
    using sheet_model::richtext::kMaxRuns;
    using sheet_model::value::kMaxTextChars;
    // Limits on text are counted in characters. With a character of two bytes, a cut made by byte
    // count would give half the expected length, so the byte sizes checked below are twice the
    // character counts.
    const std::string e_acute = "\xC3\xA9";  // two bytes, one character
    std::string long_text;
    // Five characters over the limit, which is enough to need a cut while the kept part stays an
    // exact prefix of the text.
    for (size_t k = 0; k < kMaxTextChars + 5; ++k) long_text += e_acute;
    std::string many_runs;
    // Plain and bold runs alternate, so neighbours differ in formatting and cannot pass for one
    // run. Even positions are plain "p", odd ones bold "b", each one character long.
    for (size_t k = 0; k < 3 * kMaxRuns; ++k)
        many_runs += k % 2 ? "<r><rPr><b/></rPr><t>b</t></r>" : "<r><t>p</t></r>";

    // The capture has to start before the read, since the messages are written while the strings
    // are read, and it ends where the captured text is fetched.
    testing::internal::CaptureStderr();
    // Four entries: one plain text over the limit, one whose two runs are over it only when
    // joined, one with too many runs, and a short one that must come through untouched after the
    // others.
    const auto got = sst("<si><t>" + long_text + "</t></si>" +                     //
                         "<si><r><t>x</t></r><r><rPr><i/></rPr><t>" + long_text +  //
                         "</t></r></si>" +                                          //
                         "<si>" + many_runs + "</si><si><t>short</t></si>");
    const std::string told = testing::internal::GetCapturedStderr();

    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, long_text.substr(0, 2 * kMaxTextChars));
    EXPECT_TRUE(got[0].runs.empty());
    // The limit holds for the joined text, not for each run. The leading "x" uses one character,
    // so the second run keeps 32766 of its own, which is 65532 bytes, and the whole text is 65533
    // bytes long.
    EXPECT_EQ(got[1].text, "x" + long_text.substr(0, 2 * (kMaxTextChars - 1)));
    ASSERT_EQ(got[1].runs.size(), 2u);
    // The run is cut together with the text, so the run texts still join to exactly the entry's
    // text.
    EXPECT_EQ(got[1].runs[1].text.size(), 2 * (kMaxTextChars - 1));
    EXPECT_TRUE(got[1].runs[1].italic);
    ASSERT_EQ(got[2].runs.size(), kMaxRuns);
    // Too many runs cost formatting but no characters: the 3000 one-character texts are all still
    // there.
    EXPECT_EQ(got[2].text.size(), 3 * kMaxRuns);
    // With a limit of 1000, the first 999 runs keep one character each and the last kept one takes
    // the rest: 3000 - 999 = 2001, in general 2 * kMaxRuns + 1.
    EXPECT_EQ(got[2].runs.back().text.size(), 2 * kMaxRuns + 1);
    // The last kept run stands at index kMaxRuns - 1 and keeps its own formatting for everything
    // joined to it. For 1000 that is index 999, an odd one, hence bold.
    EXPECT_EQ(got[2].runs.back().bold, (kMaxRuns - 1) % 2 == 1);
    EXPECT_EQ(got[3], (RichString{"short", {}}));
    // Messages are counted per kind over the whole part, not written per entry: the first two
    // entries share one line, the third has the other. The wording also changes between "1 text"
    // and "2 texts".
    EXPECT_EQ(told,
              "xl/sharedStrings.xml: 2 texts longer than 32767 characters cut to that length\n"
              "xl/sharedStrings.xml: 1 text with more than 1000 runs; the runs past the last "
              "kept one take its formatting\n");
}

TEST(SharedStrings, EntriesAndRuns) {
    const auto got =
        sst("<si><t>abc</t></si>"
            "<si><r><t>a</t></r><r><rPr><b/><sz val=\"14\"/><color rgb=\"FFFF0000\"/><rFont "
            "val=\"Arial\"/></rPr><t>b</t></r></si>"
            "<si><r><rPr><b/></rPr><t>one run</t></r></si>"
            "<si/>"
            "<si><t xml:space=\"preserve\">  padded\t</t></si>"
            "<si><t>a &amp; &#66;</t></si>"
            "<si><x><t>nested</t></x></si>");
    // Cells refer to shared strings by position, so each si must yield an entry, the empty one
    // too. Dropping it would shift the strings after it.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], (RichString{"abc", {}}));
    ASSERT_EQ(got[1].runs.size(), 2u);
    EXPECT_EQ(got[1].text, "ab");
    EXPECT_EQ(got[1].runs[0], TextRun{.text = "a"});
    // The first two hex digits of the colour are its alpha and are left out of the Rgb value:
    // "FFFF0000" gives 255, 0, 0.
    EXPECT_EQ(
        got[1].runs[1],
        (TextRun{.text = "b", .bold = true, .color = Rgb{255, 0, 0}, .size = 14, .font = "Arial"}));
    EXPECT_EQ(got[2], (RichString{"one run", {}}));  // one run keeps no formatting
    EXPECT_EQ(got[3], RichString{});
    EXPECT_EQ(got[4].text, "  padded\t");
    EXPECT_EQ(got[5].text, "a & B");
    // A t element is found even inside an element the reader does not know, so unknown wrappers do
    // not lose text.
    EXPECT_EQ(got[6].text, "nested");
}

TEST(SharedStrings, PhoneticCdataEscapesAndMismatchedRuns) {
    const auto got =
        sst("<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" "
            "eb=\"2\"><t>\xE3\x81\xA8</t></rPh><phoneticPr fontId=\"1\"/></si>"
            "<si><t><![CDATA[<b> & c]]></t></si>"
            "<si><t>line_x000D_break _x005F_x0041_</t></si>"
            "<si><t>bare</t><r><t>x</t></r><r><t>y</t></r></si>"
            "<si><r><t>a_x000D_</t></r><r><rPr><i/></rPr><t>b</t></r></si>");
    ASSERT_EQ(got.size(), 5u);
    // The reading aid in rPh has a t element of its own, which must not be added to the text of
    // the entry.
    EXPECT_EQ(got[0].text, "\xE6\x9D\xB1\xE4\xBA\xAC");
    EXPECT_EQ(got[1].text, "<b> & c");
    // Escapes are decoded in one pass. "_x005F_" stands for an underscore, so "_x005F_x0041_"
    // becomes the literal "_x0041_"; decoding the result again would wrongly turn it into "A".
    EXPECT_EQ(got[2].text, "line\rbreak _x0041_");
    // The text gathers the t outside the runs as well as those in them: "bare" + "x" + "y". The
    // runs alone join to "xy", which is not the text, so they cannot be kept beside it.
    EXPECT_EQ(got[3].text, "barexy");
    EXPECT_TRUE(got[3].runs.empty());  // runs that do not join to the text are dropped
    ASSERT_EQ(got[4].runs.size(), 2u);
    // Escapes are decoded in the runs as in the whole text. If only one of the two were decoded,
    // the runs would no longer join to the text and would be dropped.
    EXPECT_EQ(got[4].runs[0].text, "a\r");
}

TEST(SharedStrings, RunProperties) {
    struct Case {
        std::string props;
        TextRun expected;
    };
    // Sizes are rounded and held within 1 to 255: 10.5 gives 11, 300 gives 255, 0 gives 1, and a
    // value that is no number sets nothing. Of a repeated element the last one counts, so a later
    // u with "none" takes the underline away again. For on/off properties "0" and "false" mean
    // off, while an unknown value such as "x" means on. A theme colour leaves the run without a
    // colour.
    const Case cases[] = {
        // A size or family a run names is kept, the default ones too: a
        // run without one is drawn in its cell's.
        {"<sz val=\"10.5\"/>", TextRun{.size = 11}},
        {"<sz val=\"11\"/>", TextRun{.size = 11}},
        {"<sz val=\"300\"/>", TextRun{.size = 255}},
        {"<sz val=\"0\"/>", TextRun{.size = 1}},
        {"<sz val=\"big\"/>", TextRun{}},
        {"<sz val=\"nan\"/>", TextRun{}},
        {"<rFont val=\"Calibri\"/>", TextRun{.font = "Calibri"}},
        {"<rFont val=\"Arial\"/><rFont val=\"Calibri\"/>", TextRun{.font = "Calibri"}},
        {"<u/>", TextRun{.underline = true}},
        {"<u val=\"double\"/>", TextRun{.underline = true}},
        {"<u/><u val=\"none\"/>", TextRun{}},
        {"<b val=\"0\"/><i val=\"false\"/><strike val=\"x\"/>", TextRun{.strike = true}},
        {"<color theme=\"1\"/>", TextRun{}},
        {"<color rgb=\"FF00FF00\"/>", TextRun{.color = Rgb{0, 255, 0}}},
        {"<vertAlign val=\"superscript\"/>", TextRun{.script = ScriptPos::Superscript}},
        {"<vertAlign val=\"baseline\"/>", TextRun{}},
    };
    for (const auto& c : cases) {
        // The properties under test go into a second run because an entry with a single run keeps
        // no formatting; the plain "x" run in front makes the reader keep both.
        const auto got = sst("<si><r><t>x</t></r><r><rPr>" + c.props + "</rPr><t>y</t></r></si>");
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].runs.size(), 2u) << c.props;
        // The table of cases leaves the text out, so it is filled in here before whole runs are
        // compared. Comparing the whole run also catches a property that was set without being
        // asked for.
        TextRun expected = c.expected;
        expected.text = "y";
        EXPECT_EQ(got[0].runs[1], expected) << c.props;
    }
}

TEST(SharedStrings, Failures) {
    // XML itself defines only five named entities, and nbsp is not among them, so the text cannot
    // be decoded and the read fails.
    EXPECT_EQ(read_shared_strings("<sst><si><t>&nbsp;</t></si></sst>").error().kind,
              XlsxError::Kind::Xml);
    // A repeated attribute gets an error kind of its own. The repeated one is x, while val stands
    // there once, so the fault is reported even though the value wanted is unambiguous.
    EXPECT_EQ(
        read_shared_strings("<sst><si><r><rPr><b x=\"1\" x=\"0\" val=\"1\"/></rPr></r></si></sst>")
            .error()
            .kind,
        XlsxError::Kind::XmlAttr);
    // The si element is closed by the wrong end tag, which is a fault of the XML structure and not
    // of an attribute.
    EXPECT_EQ(read_shared_strings("<sst><si></sst>").error().kind, XlsxError::Kind::Xml);
}

// ---- styles ----

const char* const STYLES_HEAD =
    R"(<styleSheet xmlns="x"><numFmts count="2"><numFmt numFmtId="164" formatCode="0.000"/>)"
    R"(<numFmt numFmtId="14" formatCode="yyyy-mm-dd"/></numFmts>)"
    R"(<fonts><font><sz val="11"/><name val="Calibri"/><scheme val="minor"/></font>)"
    R"(<font><b/><i val="0"/><u val="double"/><sz val="10.5"/><color theme="1"/><name val="Arial"/></font>)"
    R"(<font><sz val="500"/><scheme val="major"/><vertAlign val="subscript"/></font></fonts>)"
    R"(<fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"><fgColor rgb="FFFF0000"/></patternFill></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor theme="4" tint="0.4"/></patternFill></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor auto="1"/></patternFill></fill></fills>)"
    R"(<borders><border><left/><right/><top/><bottom/><diagonal/></border>)"
    R"(<border><left style="thin"/><right style="hair"/><top style="none"><color rgb="FFFF0000"/></top>)"
    R"(<bottom style="double"><color rgb="FF0000FF"/></bottom><diagonal><color rgb="FF00FF00"/></diagonal></border></borders>)"
    R"(<cellStyleXfs><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
    R"(<xf fontId="1" fillId="2" applyFill="1"/><xf fontId="1"/></cellStyleXfs>)";

// The tail is placed after the font, fill, border and style record tables of STYLES_HEAD, inside
// the same root element. That order matters, because an xf can use only what was read before it.
// The two theme fonts differ, so a test can tell the major one (Cambria) from the minor one.
StylesResult styles(const std::string& tail,
                    const Theme& theme = {default_theme(), "Cambria", "Calibri"}) {
    auto got = read_styles(std::string(STYLES_HEAD) + tail + "</styleSheet>", theme);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().display());
    return got.value_or(StylesResult{});
}

TEST(Styles, CellFormatsFromTheirIds) {
    // Ids count from 0 in the tables of STYLES_HEAD: font 1 is the bold Arial, fill 2 the tinted
    // theme colour, border 1 the one with lines. The later formats use ids that do not exist or
    // are no number, and leave some out.
    const auto got = styles(
        R"(<cellXfs><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
        R"(<xf numFmtId="164" fontId="1" fillId="2" borderId="1" xfId="0"><alignment horizontal="center" wrapText="1"/></xf>)"
        R"(<xf numFmtId="14" fontId="2" fillId="1"/><xf numFmtId="30" fontId="7" fillId="3"/><xf numFmtId="3" fontId="x"/>)"
        R"(<xf numFmtId="44"><alignment horizontal="justify"/></xf></cellXfs>)");
    ASSERT_EQ(got.formats.size(), 6u);
    // Calibri 11 in the minor scheme, no fill and empty borders add up to the default format, so
    // an ordinary first xf must compare as default rather than carry its font explicitly.
    EXPECT_TRUE(got.formats[0].is_default());

    const CellFormat& f1 = got.formats[1];
    EXPECT_TRUE(f1.bold);
    EXPECT_FALSE(f1.italic);
    EXPECT_TRUE(f1.underline);
    EXPECT_EQ(f1.underline_kind, sheet_model::format::UnderlineKind::Double);
    // 11 is the default size of a cell and is held as no size at all. This differs from the runs
    // of a shared string, where a stated 11 is kept.
    EXPECT_EQ(f1.size, std::nullopt);  // 10.5 rounds to 11
    // Cell fonts do resolve theme colours, since read_styles is given the theme; a shared string
    // run with the same theme="1" gets no colour.
    EXPECT_EQ(f1.font_color, (Rgb{0, 0, 0}));
    EXPECT_EQ(f1.font, "Arial");
    // The theme colour and its tint of 0.4 are worked out during the read, so the format holds a
    // finished colour and needs no theme later.
    EXPECT_EQ(f1.fill->to_hex(), "8FAADC");
    EXPECT_EQ(f1.number_format.code(), "0.000");
    EXPECT_EQ(f1.h_align, HAlign::Center);
    EXPECT_TRUE(f1.wrap);
    // An edge is absent, or a pair of line style and optional colour. A line without a colour
    // element is therefore still an edge, with the colour left empty.
    EXPECT_EQ(f1.borders.left, Edge(std::pair{BorderStyle::Thin, std::nullopt}));  // automatic
    EXPECT_EQ(f1.borders.right->first, BorderStyle::Hair);
    // The style decides whether there is a line: "none" gives no edge although a colour is stated
    // inside it.
    EXPECT_EQ(f1.borders.top, std::nullopt);
    EXPECT_EQ(f1.borders.bottom, Edge(std::pair{BorderStyle::Double, Rgb{0, 0, 255}}));
    EXPECT_EQ(f1.borders.diagonal, std::nullopt);  // a colour without a line is none

    const CellFormat& f2 = got.formats[2];
    EXPECT_EQ(f2.size, 255);
    EXPECT_EQ(f2.font, "Cambria");  // the theme's major font
    EXPECT_EQ(f2.script, ScriptPos::Subscript);
    EXPECT_EQ(f2.fill, std::nullopt);  // gray125 is no solid fill, but kept as a pattern
    EXPECT_EQ(f2.pattern, (sheet_model::format::PatternFill{
                              sheet_model::format::Pattern::Gray125, Rgb{0xFF, 0, 0}, {}}));
    // The part defines id 14 itself, as yyyy-mm-dd, and that definition wins over the built-in
    // date format of the same id.
    EXPECT_EQ(f2.number_format.code(), NumberFormat::parse_code("yyyy-mm-dd").code());

    const CellFormat& f3 = got.formats[3];
    EXPECT_TRUE(f3.number_format.is_general());  // id 30 is not built in
    EXPECT_FALSE(f3.bold);                       // font 7 does not exist
    EXPECT_EQ(f3.fill, std::nullopt);            // an automatic colour is no fill
    EXPECT_EQ(f3.pattern, std::nullopt);

    // The fontId of this xf is "x". An unreadable id does not fail the read, and the number format
    // next to it is still taken.
    EXPECT_EQ(got.formats[4].number_format.code(), NumberFormat::parse_code("#,##0").code());
    // Id 44 is not defined in the part, so its code comes from the built-in list. Both sides go
    // through parse_code or its result, so the comparison is of codes as the model writes them.
    EXPECT_EQ(
        got.formats[5].number_format.code(),
        NumberFormat::parse_code(R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))")
            .code());
    EXPECT_EQ(got.formats[5].h_align, HAlign::Justify);
}

TEST(Styles, FontSizesAndBuiltInNumberFormats) {
    struct Case {
        std::string sz;
        std::optional<uint8_t> size;
    };
    // An empty size here covers two outcomes: a size that rounds to the default 11, and one that
    // cannot be used. Finite sizes out of range are moved to the nearest limit, so -3 gives 1 and
    // 500 gives 255, but 1e999 is beyond what a double holds and is ignored instead of becoming
    // 255.
    const Case cases[] = {
        {"10.4", 10},
        {"10.5", std::nullopt},
        {"0", 1},
        {"-3", 1},
        {"500", 255},
        {"big", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        // The xf elements name no font and still get the size under test: a missing fontId counts
        // as 0, the first font.
        const auto got = read_styles(
            R"(<styleSheet><fonts><font><sz val=")" + c.sz +
                R"("/></font></fonts><cellXfs><xf numFmtId="14"/><xf numFmtId="23"/></cellXfs></styleSheet>)",
            Theme{default_theme(), {}, {}});
        ASSERT_TRUE(got.has_value()) << c.sz;
        EXPECT_EQ(got->formats[0].size, c.size) << c.sz;
        // Nothing in this part defines id 14, so the built-in date format shows, unlike in the
        // test above where the part replaces it.
        EXPECT_EQ(got->formats[0].number_format.code(),
                  NumberFormat::parse_code("m/d/yyyy").code());
        EXPECT_TRUE(got->formats[1].number_format.is_general());
    }
}

// Borders written with the bidirectional edge names ("start", "end") are the
// left and right edges; every other element of a border is none of the four.
TEST(Styles, StartAndEndBordersAreLeftAndRight) {
    struct Case {
        std::string border;
        sheet_model::format::Edge left, right;
    };
    const Rgb red{0xFF, 0, 0};
    // An empty colour stands for the automatic one, which is what a line without a color element
    // gets.
    const std::optional<Rgb> automatic;
    // Besides the two plain uses of the new names, one case mixes left with end in a single
    // border, and the last uses similar words that are no edge names and must leave both sides
    // empty.
    const Case cases[] = {
        {R"(<start style="thin"/><end style="medium"><color rgb="FFFF0000"/></end>)",
         std::pair{BorderStyle::Thin, automatic}, std::pair{BorderStyle::Medium, red}},
        {R"(<start style="double"><color rgb="FFFF0000"/></start><end/>)",
         std::pair{BorderStyle::Double, red}, std::nullopt},
        {R"(<left style="thin"/><end style="thick"/>)", std::pair{BorderStyle::Thin, automatic},
         std::pair{BorderStyle::Thick, automatic}},
        {R"(<begin style="thin"/><finish style="thin"/>)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The border under test is the second one and is asked for by borderId="1". The empty
        // border in front makes sure that a reader ignoring the id would find no lines.
        const auto got = read_styles(
            "<styleSheet><borders><border/><border>" + c.border +
                R"(</border></borders><cellXfs><xf borderId="1"/></cellXfs></styleSheet>)",
            Theme{default_theme(), {}, {}});
        ASSERT_TRUE(got.has_value()) << c.border;
        EXPECT_EQ(got->formats[0].borders.left, c.left) << c.border;
        EXPECT_EQ(got->formats[0].borders.right, c.right) << c.border;
        // Top and bottom are checked in each case so that an edge name matched to the wrong side
        // shows up.
        EXPECT_EQ(got->formats[0].borders.top, std::nullopt) << c.border;
        EXPECT_EQ(got->formats[0].borders.bottom, std::nullopt) << c.border;
    }
}

// Each cell format and style record refers to the tables as they stood when
// its xf element was read: later fonts, fills, borders and number formats
// are not seen, and a number format recorded later (in the differential
// formats too) does not change it.
TEST(Styles, EachXfSeesTheTablesAsTheyStoodWhenItWasRead) {
    // Size 20 is chosen because it differs from the default 11, which would be held as no size.
    // The size can then serve as a second sign that this font was taken.
    const std::string bold_font =
        R"(<fonts><font><b/><sz val="20"/><name val="Arial"/></font></fonts>)";
    const std::string red_fill =
        R"(<fills><fill><patternFill patternType="solid"><fgColor rgb="FFFF0000"/></patternFill></fill></fills>)";
    const std::string thick_border = R"(<borders><border><left style="thick"/></border></borders>)";
    struct Case {
        const char* name;
        std::string part;
        std::vector<std::string> codes;  // of each cell format
        bool bold = false;               // of the last cell format
        bool filled = false;
        bool bordered = false;
    };
    // An xf without ids takes entry 0 of each table, provided that entry has been read already. In
    // the case with several definitions, id 165 gives 0.0, 0.00 and 0.000 in turn, each xf using
    // the latest before it, and id 166 gives General because its definition follows the xf. These
    // numFmt elements stand outside numFmts, so the reader accepts them wherever they occur.
    const Case cases[] = {
        {"redefined by a differential format after the cell formats",
         R"(<numFmts><numFmt numFmtId="165" formatCode="0.0"/></numFmts><cellXfs><xf numFmtId="165"/></cellXfs>)"
         R"(<dxfs><dxf><numFmt numFmtId="165" formatCode="0.00000"/></dxf></dxfs>)",
         {"0.0"}},
        {"cell formats before the number formats and fonts",
         R"(<cellXfs><xf numFmtId="164" fontId="0" fillId="0" borderId="0"/></cellXfs>)"
         R"(<numFmts><numFmt numFmtId="164" formatCode="0.000"/></numFmts>)" +
             bold_font + red_fill + thick_border,
         {"General"}},
        {"tables first, as the standard orders them",
         R"(<numFmts><numFmt numFmtId="164" formatCode="0.000"/></numFmts>)" + bold_font +
             red_fill + thick_border + R"(<cellXfs><xf numFmtId="164"/></cellXfs>)",
         {"0.000"},
         true,
         true,
         true},
        {"redefined between two cell formats, twice",
         R"(<numFmt numFmtId="165" formatCode="0.0"/><cellXfs><xf numFmtId="165"/>)"
         R"(<numFmt numFmtId="165" formatCode="0.00"/><xf numFmtId="165"/>)"
         R"(<numFmt numFmtId="165" formatCode="0.000"/><xf numFmtId="165"/><xf numFmtId="166"/></cellXfs>)"
         R"(<numFmt numFmtId="166" formatCode="0.0000"/>)",
         {"0.0", "0.00", "0.000", "General"}},
        {"a built-in id redefined later keeps its built-in code",
         R"(<cellXfs><xf numFmtId="14"/></cellXfs><numFmts><numFmt numFmtId="14" formatCode="yyyy"/></numFmts>)",
         {"m/d/yyyy"}},
        {"a font between two cell formats",
         R"(<cellXfs><xf/>)" + bold_font + R"(<xf/></cellXfs>)",
         {"General", "General"},
         true},
    };
    for (const auto& c : cases) {
        const auto got =
            read_styles("<styleSheet>" + c.part + "</styleSheet>", Theme{default_theme(), {}, {}});
        ASSERT_TRUE(got.has_value()) << c.name;
        // The list of codes also states how many cell formats there must be, and this has to hold
        // before the loop below indexes both lists.
        ASSERT_EQ(got->formats.size(), c.codes.size()) << c.name;
        for (size_t i = 0; i < c.codes.size(); ++i) {
            EXPECT_EQ(got->formats[i].number_format.code(), c.codes[i]) << c.name << " " << i;
        }
        const CellFormat last = got->formats[c.codes.size() - 1];
        EXPECT_EQ(last.bold, c.bold) << c.name;
        // Bold and size come from the same font, so they must appear together or not at all.
        EXPECT_EQ(last.size.has_value(), c.bold) << c.name;
        EXPECT_EQ(last.fill.has_value(), c.filled) << c.name;
        EXPECT_EQ(last.borders.left.has_value(), c.bordered) << c.name;
        // With several formats the flags describe the last one, and the first must not have picked
        // up a font read after it. With a single format the first is the last, where bold may be
        // right.
        if (c.codes.size() > 1) {
            EXPECT_FALSE(got->formats[0].bold) << c.name;
        }
    }

    // Named styles the same: a style record read before the fonts and
    // number formats takes none of them, one read after takes both.
    const auto named = read_styles(
        R"(<styleSheet><cellStyleXfs><xf numFmtId="164" fontId="0"/>)" + bold_font +
            R"(<numFmt numFmtId="164" formatCode="0.0%"/><xf numFmtId="164" fontId="0"/></cellStyleXfs>)"
            R"(<numFmt numFmtId="164" formatCode="0.00%"/>)"
            R"(<cellStyles><cellStyle name="Early" xfId="0"/><cellStyle name="Late" xfId="1"/></cellStyles></styleSheet>)",
        Theme{default_theme(), {}, {}});
    ASSERT_TRUE(named.has_value());
    ASSERT_EQ(named->styles.size(), 2u);
    // The early record asks for number format 164 and font 0 when neither has been read, so both
    // requests come to nothing and a wholly default format is left.
    EXPECT_EQ(named->styles[0].format, CellFormat{});
    EXPECT_TRUE(named->styles[1].format.bold);
    // Id 164 is defined again, as 0.00%, after the record and before the cellStyle elements that
    // name it. Naming a style must not look the format up anew, so the code stays 0.0%.
    EXPECT_EQ(named->styles[1].format.number_format.code(), "0.0%");
}

TEST(Styles, AttributesKeptBeyondThoseDrawn) {
    using namespace sheet_model::format;
    const auto got = read_styles(
        R"(<styleSheet><fonts><font/><font><u/></font><font><u val="double"/></font>)"
        R"(<font><u val="singleAccounting"/></font><font><u val="doubleAccounting"/></font><font><u val="none"/></font></fonts>)"
        R"(<fills><fill/><fill><patternFill patternType="darkGrid"><fgColor rgb="FF112233"/><bgColor rgb="FF445566"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="lightTrellis"/></fill><fill><patternFill patternType="mystery"/></fill></fills>)"
        R"(<borders><border/><border diagonalUp="1" diagonalDown="true"><left style="mediumDashDot"/>)"
        R"(<diagonal style="hair"><color rgb="FF00FF00"/></diagonal></border></borders>)"
        R"(<cellXfs><xf fontId="1" fillId="1" borderId="1"><alignment horizontal="fill" vertical="center" )"
        R"(indent="3" textRotation="135" shrinkToFit="1"/></xf>)"
        R"(<xf fontId="2" fillId="2"><alignment horizontal="distributed" vertical="justify" textRotation="255"/></xf>)"
        R"(<xf fontId="3" fillId="3"><alignment vertical="middle" textRotation="200" indent="x" shrinkToFit="0"/></xf>)"
        R"(<xf fontId="4"/><xf fontId="5"/></cellXfs></styleSheet>)",
        Theme{default_theme(), {}, {}});
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->formats.size(), 5u);
    const CellFormat a = got->formats[0];
    EXPECT_TRUE(a.underline);
    EXPECT_EQ(a.underline_kind, UnderlineKind::Single);
    // A fill is either solid, held as fill, or patterned, held as pattern with its foreground and
    // background colours in that order. A patterned one leaves the solid fill empty.
    EXPECT_EQ(a.fill, std::nullopt);
    EXPECT_EQ(a.pattern,
              (PatternFill{Pattern::DarkGrid, Rgb{0x11, 0x22, 0x33}, Rgb{0x44, 0x55, 0x66}}));
    EXPECT_EQ(a.borders.left, Edge(std::pair{BorderStyle::MediumDashDot, std::nullopt}));
    EXPECT_EQ(a.borders.diagonal, Edge(std::pair{BorderStyle::Hair, Rgb{0, 0xFF, 0}}));
    // The two diagonal flags are written as "1" and "true" in the part, and both spellings must
    // count as set.
    EXPECT_TRUE(a.borders.diagonal_up);
    EXPECT_TRUE(a.borders.diagonal_down);
    EXPECT_EQ(a.h_align, HAlign::Fill);
    EXPECT_EQ(a.v_align, VAlign::Center);
    EXPECT_EQ(a.indent, 3);
    // The rotation is kept as the number the file uses and is not turned into a signed angle. The
    // same holds for the special value 255 below.
    EXPECT_EQ(a.rotation, 135);
    EXPECT_TRUE(a.shrink);

    const CellFormat b = got->formats[1];
    EXPECT_EQ(b.underline_kind, UnderlineKind::Double);
    // A pattern without colours is still a pattern: both colours stay empty instead of being
    // filled with black or white.
    EXPECT_EQ(b.pattern, (PatternFill{Pattern::LightTrellis, {}, {}}));
    EXPECT_EQ(b.h_align, HAlign::Distributed);
    EXPECT_EQ(b.v_align, VAlign::Justify);
    EXPECT_EQ(b.rotation, 255);

    // Values the file format does not have leave the defaults.
    const CellFormat c = got->formats[2];
    EXPECT_EQ(c.underline_kind, UnderlineKind::SingleAccounting);
    // An unknown pattern name, the alignment "middle", a rotation of 200 (the format has 0 to 180,
    // and 255) and an indent of "x" are each dropped on their own, while the valid underline of
    // the same xf is kept.
    EXPECT_EQ(c.pattern, std::nullopt);
    EXPECT_EQ(c.v_align, std::nullopt);
    EXPECT_EQ(c.rotation, 0);
    EXPECT_EQ(c.indent, 0);
    EXPECT_FALSE(c.shrink);

    EXPECT_EQ(got->formats[3].underline_kind, UnderlineKind::DoubleAccounting);
    EXPECT_FALSE(got->formats[4].underline);
    // Single is also the value of a format without an underline, so the kind says nothing by
    // itself; the underline flag has to be read with it.
    EXPECT_EQ(got->formats[4].underline_kind, UnderlineKind::Single);
}

// "bottom" is the default vertical alignment: stating it gives the same
// format as leaving it out, in a cell format and in a named style's.
TEST(Styles, BottomAlignmentIsTheDefault) {
    const auto got = read_styles(
        R"(<styleSheet><cellStyleXfs><xf applyAlignment="1"><alignment vertical="bottom"/></xf>)"
        R"(</cellStyleXfs><cellXfs><xf/><xf applyAlignment="1"><alignment vertical="bottom"/></xf>)"
        R"(<xf><alignment horizontal="left"/></xf>)"
        R"(<xf><alignment horizontal="left" vertical="bottom"/></xf>)"
        R"(</cellXfs><cellStyles><cellStyle name="Normal" xfId="0"/></cellStyles></styleSheet>)",
        Theme{default_theme(), {}, {}});
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->formats.size(), 4u);
    EXPECT_TRUE(got->formats[1].is_default());
    // Equality is what matters here: if a stated "bottom" were stored, two cells that look the
    // same would have unequal formats.
    EXPECT_EQ(got->formats[2], got->formats[3]);
    EXPECT_EQ(got->formats[2].v_align, std::nullopt);
    EXPECT_EQ(got->styles[0].format, CellFormat{});
}

TEST(Styles, NamedStyles) {
    const auto got = styles(
        R"(<cellXfs><xf xfId="0"/><xf xfId="1"/><xf xfId="2"/></cellXfs>)"
        R"(<cellStyles><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Good" xfId="1"/>)"
        R"(<cellStyle name="Mine" xfId="2"/><cellStyle name="Lost"/></cellStyles>)");
    // "Lost" names no style record through xfId and is left out, so three of the four styles
    // remain.
    ASSERT_EQ(got.styles.size(), 3u);
    EXPECT_EQ(got.styles[0].name, "Normal");
    // Normal applies every group of attributes although its record sets no apply flags and names
    // only entries 0.
    EXPECT_EQ(got.styles[0].applies,
              (sheet_model::style::StyleApplies{true, true, true, true, true}));
    EXPECT_EQ(got.styles[1].name, "Good");
    // The part gives "Good" no builtinId; the reader still finds 26, the id that belongs to the
    // built-in style of this name.
    EXPECT_EQ(got.styles[1].builtin_id, 26u);
    // The record behind "Good" states applyFill alone. Its font 1 is therefore not applied,
    // although the record names it.
    EXPECT_EQ(got.styles[1].applies, (sheet_model::style::StyleApplies{.fill = true}));
    EXPECT_TRUE(got.styles[1].format.bold);  // the format is kept whole; the flags choose
    EXPECT_EQ(got.styles[2].builtin_id, std::nullopt);
    // The record behind "Mine" states no flags at all. Its font applies because it names font 1,
    // and its fill does not, as it names none.
    EXPECT_TRUE(got.styles[2].applies.font);
    EXPECT_FALSE(got.styles[2].applies.fill);
    ASSERT_EQ(got.formats.size(), 3u);
    // A cell format of the Normal style carries no style name. The others get theirs through xfId,
    // which can be turned into a name only after the cellStyles further down the part have been
    // read.
    EXPECT_EQ(got.formats[0].style, std::nullopt);
    EXPECT_EQ(got.formats[1].style, "Good");
    EXPECT_EQ(got.formats[2].style, "Mine");
}

TEST(Styles, Failures) {
    const Theme theme{default_theme(), {}, {}};
    // The font is one the reader does look into, so a repeated attribute in it fails the read. The
    // dxf at the end of this test has the same fault and passes.
    EXPECT_EQ(
        read_styles("<styleSheet><fonts><font><b x='1' x='1' val='1'/></font></fonts></styleSheet>",
                    theme)
            .error()
            .kind,
        XlsxError::Kind::XmlAttr);
    EXPECT_EQ(
        read_styles("<styleSheet><numFmt numFmtId='1' formatCode='&bad;'/></styleSheet>", theme)
            .error()
            .kind,
        XlsxError::Kind::Xml);
    // Faults in elements the reader does not look at are no failures.
    EXPECT_TRUE(
        read_styles("<styleSheet><dxfs><dxf a='1' a='2'/></dxfs></styleSheet>", theme).has_value());
}

// ---- comments ----

TEST(Comments, NotesWithAuthors) {
    // Besides the ordinary notes, this part has an author index past the list, a missing one, one
    // with a space in front, a reference that is no cell, a comment without text, and a second
    // comment for B2.
    const auto got = parse_comments(
        R"(<comments><authors><author>Ann</author><author/><author>Bob</author></authors><commentList>)"
        R"(<comment ref="B2" authorId="2"><text><r><rPr><b/></rPr><t>Bob:</t></r><r><t xml:space="preserve">)"
        "\nnote one</t></r></text></comment>"
        R"(<comment ref="C3" authorId="5"><text><t>plain_x000D_</t>stray</text></comment>)"
        R"(<comment ref="D4"><text><t>first author</t></text></comment>)"
        R"(<comment ref="E5" authorId=" 1"><text><t>x</t></text></comment>)"
        R"(<comment ref="nowhere"><text><t>dropped</t></text></comment><comment ref="F6"/>)"
        R"(<comment ref="B2" authorId="0"><text><t>again</t></text></comment></commentList></comments>)");
    ASSERT_TRUE(got.has_value());
    // The result of parse_a1 is used without a check, so this helper is for literal, valid cell
    // names only.
    auto at = [](const char* a1) { return *Coord::parse_a1(a1); };
    // The later comment for B2 replaces the earlier one where it stood.
    const std::vector<std::pair<Coord, sheet_model::Note>> expected = {
        {at("B2"), {"Ann", "again"}},
        {at("C3"), {"", "plain\r"}},
        {at("D4"), {"Ann", "first author"}},
        {at("E5"), {"Ann", "x"}},
    };
    EXPECT_EQ(*got, expected);
    EXPECT_EQ(
        parse_comments("<comments><comment ref='A1'><text><t>&x;</t></text></comment></comments>")
            .error()
            .kind,
        XlsxError::Kind::Xml);
}

// A literal carriage return and line feed, or a carriage return alone, is
// one line feed in shared strings and notes, as XML reads them; one written
// "&#13;" or "_x000D_" is a carriage return and stays.
TEST(Comments, LineBreaksReadAsXmlReadsThem) {
    const auto notes = parse_comments(
        "<comments><authors><author>A\r\nB</author></authors><commentList>"
        "<comment ref=\"A1\" authorId=\"0\"><text><r><t>one\r\ntwo\rthree</t></r>"
        "<r><t>&#13;\n_x000D_</t></r></text></comment></commentList></comments>");
    ASSERT_TRUE(notes.has_value());
    ASSERT_EQ(notes->size(), 1u);
    // The second run holds a carriage return written as "&#13;", a literal line feed and an
    // escaped carriage return, giving "\r\n\r". Line breaks must be joined before references are
    // decoded; in the other order the first two would collapse into a single line feed.
    EXPECT_EQ(notes->at(0).second, (sheet_model::Note{"A\nB", "one\ntwo\nthree\r\n\r"}));

    const auto strings = sst(
        "<si><t>a\r\nb\r</t></si><si><t><![CDATA[c\r\nd]]>&#xD;</t></si>"
        "<si><r><t>e\r\n</t></r><r><rPr><b/></rPr><t>f_x000D_</t></r></si>");
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_EQ(strings[0].text, "a\nb\n");
    // The same rule holds inside CDATA, where the literal pair becomes one line feed, and the
    // "&#xD;" after the section stays a carriage return.
    EXPECT_EQ(strings[1].text, "c\nd\r");
    EXPECT_EQ(strings[2].text, "e\nf\r");
    ASSERT_EQ(strings[2].runs.size(), 2u);
    // Runs go through the same line break handling as the joined text, so they still match it and
    // are kept.
    EXPECT_EQ(strings[2].runs[0].text, "e\n");
    EXPECT_EQ(strings[2].runs[1].text, "f\r");
}

// ---- tables ----

TEST(Tables, ParsesTheTablePart) {
    const auto got = parse_table(
        R"(<table xmlns="x" id="1" name="T" displayName="Sales" ref="B1:C5" totalsRowCount="1">)"
        R"(<autoFilter ref="B1:C4"><filterColumn colId="0"><filters blank="1"><filter val="East"/><filter val="W&amp;st"/></filters></filterColumn>)"
        R"(<filterColumn colId="1"><customFilters><customFilter operator="greaterThan" val="3"/></customFilters></filterColumn>)"
        R"(<filterColumn colId="x"><filters><dateGroupItem year="2024" dateTimeGrouping="year"/></filters></filterColumn></autoFilter>)"
        R"(<tableColumns count="2"/><tableStyleInfo name="TableStyleMedium2" showRowStripes="TRUE"/></table>)");
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    // The outer result tells whether the XML could be read and the optional inside it whether the
    // part holds a usable table. Both have to be checked before the double dereference.
    const auto& [table, filters, outside] = **got;
    EXPECT_TRUE(outside.empty());
    // displayName is preferred to name when a part has both; the name alone serves in the tests
    // below.
    EXPECT_EQ(table.name, "Sales");
    EXPECT_EQ(table.start, *Coord::parse_a1("B1"));
    EXPECT_EQ(table.end, *Coord::parse_a1("C5"));
    // The part says nothing about a header row, and a table has one unless headerRowCount turns it
    // off. A totals row is the other way round and must be asked for.
    EXPECT_TRUE(table.header_row);
    EXPECT_TRUE(table.totals_row);
    EXPECT_TRUE(table.banded_rows);
    EXPECT_EQ(table.style_name, "TableStyleMedium2");
    EXPECT_FALSE(table.first_column || table.last_column || table.banded_columns);
    // A raw filter holds the column offset, the listed values, whether blanks are shown, and
    // whether it is a list of values at all. A custom filter is no such list, and neither is one
    // with only a date group; both are kept with the last flag false. The unreadable colId "x"
    // becomes 0.
    const std::vector<RawFilter> expected = {
        {0, {"East", "W&st"}, true, true}, {1, {}, false, false}, {0, {}, false, false}};
    EXPECT_EQ(filters, expected);
}

TEST(Tables, DeclinedParts) {
    struct Case {
        std::string part;
        bool table;
    };
    // A missing name, a missing range or a malformed range is no error: the read succeeds and the
    // optional inside it is empty.
    const Case cases[] = {
        {R"(<table name="T" ref="A1:B2"/>)", true},
        {R"(<table ref="A1:B2"/>)", false},
        {R"(<table name="T"/>)", false},
        {R"(<table name="T" ref="A1:B"/>)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_table(c.part).value().has_value(), c.table) << c.part;
    // Well-formed references beyond the grid are reported, not dropped
    // unseen: the table comes back marked with its range.
    for (const char* part : {R"(<table name="T" ref="A1:XFE2"/>)",
                             R"(<table name="T" ref="A1:C4294967296"/>)",
                             R"(<table name="T" ref="A1048577"/>)"}) {
        // Each range is just past a limit: XFE follows the last column XFD, row 1048577 follows
        // the last row 1048576, and 4294967296 is 2 to the power of 32, which would wrap to 0 in a
        // 32-bit row number.
        const auto outside = parse_table(part).value();
        ASSERT_TRUE(outside.has_value()) << part;
        EXPECT_FALSE(outside->outside_grid.empty()) << part;
        EXPECT_EQ(outside->table.name, "T");
    }
    EXPECT_EQ(parse_table(R"(<table name="T" ref="A1:B2"/>)").value()->outside_grid, "");
    // Filter values and blank flags before any filter column belong to none.
    const auto stray =
        parse_table(R"(<table name="T" ref="A1:B2"><filters blank="1"><filter val="x"/></filters>)"
                    R"(<filterColumn colId=" +1 "/></table>)");
    // The one filter comes from the filterColumn, whose colId " +1 " is read as 1 despite the
    // spaces and the sign. The value "x" and the blank flag before it must not end up in it.
    EXPECT_EQ((*stray)->filters, (std::vector<RawFilter>{{1, {}, false, false}}));
    const auto flags =
        parse_table(R"(<table name="T" ref="A1:B2" headerRowCount="0" totalsRowCount="0"/>)");
    EXPECT_FALSE((*flags)->table.header_row);
    EXPECT_FALSE((*flags)->table.totals_row);
    EXPECT_FALSE((*flags)->table.banded_rows);
    // A part without a table style names none.
    EXPECT_EQ((*flags)->table.style_name, std::nullopt);
}

TEST(Tables, TheTableStyleAndItsOptions) {
    struct Case {
        std::string info;
        std::optional<std::string> name;
        bool first, last, rows, columns;
    };
    // An option that is left out is off. The last case has options but no style name, and the
    // options must be kept all the same.
    const Case cases[] = {
        {R"(<tableStyleInfo name="TableStyleLight9" showFirstColumn="1" showLastColumn="0" )"
         R"(showRowStripes="0" showColumnStripes="1"/>)",
         "TableStyleLight9", true, false, false, true},
        {R"(<tableStyleInfo name="My &amp; style" showLastColumn="true"/>)", "My & style", false,
         true, false, false},
        {R"(<tableStyleInfo showFirstColumn="0" showRowStripes="1"/>)", std::nullopt, false, false,
         true, false},
    };
    for (const auto& c : cases) {
        const auto got =
            parse_table(R"(<table name="T" ref="A1:B2">)" + c.info + "</table>").value();
        ASSERT_TRUE(got.has_value()) << c.info;
        const sheet_model::Table& t = got->table;
        EXPECT_EQ(t.style_name, c.name) << c.info;
        EXPECT_EQ(t.first_column, c.first) << c.info;
        EXPECT_EQ(t.last_column, c.last) << c.info;
        EXPECT_EQ(t.banded_rows, c.rows) << c.info;
        EXPECT_EQ(t.banded_columns, c.columns) << c.info;
    }
}

// Other programs put extensions of their own in a table part, in
// namespaces of their own (alternative text in an element also named
// "table"): the table reads as without them, wherever the prefix is
// declared.
TEST(Tables, ExtensionsOfOtherNamespacesAreSkipped) {
    // The closing tag is left off so that each variant can append an extension list, and the plain
    // table closes it directly.
    const std::string head =
        R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="T" )"
        R"(displayName="Sales" ref="A1:B4" totalsRowCount="1"><autoFilter ref="A1:B3"><filterColumn colId="1">)"
        R"(<filters><filter val="East"/></filters></filterColumn></autoFilter><tableColumns count="2">)"
        R"(<tableColumn id="1" name="Month"/><tableColumn id="2" name="Region"/></tableColumns>)"
        R"(<tableStyleInfo name="TableStyleMedium9" showRowStripes="1"/>)";
    const auto plain = parse_table(head + "</table>");
    ASSERT_TRUE(plain.has_value() && plain->has_value());
    const std::string x14 = R"(xmlns:x14="http://example.com/2009/9/main")";
    // The prefix is declared on the ext element, on the root element, or not used at all, with the
    // inner table redeclaring the default namespace. Two variants carry column names or a filter
    // column which, matched by local name alone, would change the table.
    const std::string extended[] = {
        head + R"(<extLst><ext uri="{504A1905}" )" + x14 +
            R"(><x14:table altText="Sales by month" altTextSummary="Per region"/></ext></extLst></table>)",
        head + R"(<extLst><ext uri="{1}" )" + x14 +
            R"(><x14:table altText="x"><x14:tableColumns><x14:tableColumn name="Other"/></x14:tableColumns>)"
            R"(<x14:filterColumn colId="0"/></x14:table></ext></extLst></table>)",
        head.substr(0, head.find(" id=")) + " " + x14 + head.substr(head.find(" id=")) +
            R"(<extLst><ext uri="{2}"><x14:table altText="x"/></ext></extLst></table>)",
        head + R"(<extLst><ext uri="{3}"><table xmlns="http://example.com/2009/9/main" )"
               R"(altText="x"><tableColumns><tableColumn name="Other"/></tableColumns></table>)"
               R"(</ext></extLst></table>)",
    };
    for (const auto& part : extended) {
        const auto got = parse_table(part);
        ASSERT_TRUE(got.has_value()) << part;
        ASSERT_TRUE(got->has_value()) << part;
        // Comparing whole tables with the plain one covers each field at once, the column names
        // included.
        EXPECT_EQ((*got)->table, (*plain)->table) << part;
        EXPECT_EQ((*got)->filters, (*plain)->filters) << part;
    }
    // Two equally wrong results would also compare equal, so the plain table is checked against
    // known values too.
    EXPECT_EQ((*plain)->table.name, "Sales");
    EXPECT_EQ((*plain)->table.style_name, "TableStyleMedium9");
}

// Column names are kept as the part writes them, untrimmed and with the
// characters it escapes, one per column of the range at most.
TEST(Tables, ColumnNamesAsThePartWritesThem) {
    const auto got = parse_table(
        R"(<table name="T" ref="A1:C3"><tableColumns count="4"><tableColumn id="1" name=" Sales "/>)"
        R"(<tableColumn id="2"/><tableColumn id="3" name="Line_x000a_break &amp; more"/>)"
        R"(<tableColumn id="4" name="past the range"/></tableColumns></table>)");
    ASSERT_TRUE(got.has_value() && got->has_value());
    // The range A1:C3 has three columns, so the fourth name is dropped whatever count says. The
    // column without a name keeps an empty place, or the name after it would move to the wrong
    // column.
    const std::vector<std::string> expected = {" Sales ", "", "Line\nbreak & more"};
    // Line breaks in a name as XML reads them.
    const auto breaks = parse_table(
        "<table name=\"T\" ref=\"A1:B3\"><tableColumns count=\"2\"><tableColumn id=\"1\" "
        "name=\"a\r\nb\rc\"/><tableColumn id=\"2\" name=\"d&#13;&#10;e\"/></tableColumns></table>");
    ASSERT_TRUE(breaks.has_value() && breaks->has_value());
    ASSERT_EQ((*breaks)->table.column_names.size(), 2u);
    EXPECT_EQ((*breaks)->table.column_names[0].name, "a\nb\nc");
    // Written as character references, the carriage return and line feed both stay. The literal
    // ones in the first name were each turned into a single line feed.
    EXPECT_EQ((*breaks)->table.column_names[1].name, "d\r\ne");
    std::vector<std::string> names;
    for (const auto& kept : (*got)->table.column_names) {
        names.push_back(kept.name);
        EXPECT_EQ(kept.header, "");  // the header cells are the package reader's
    }
    EXPECT_EQ(names, expected);
}

// A file's column name is kept up to 255 characters, as other programs
// accept one, counted as characters once its escapes are read; a longer one
// leaves the column to its header cell. So does a header cell showing a
// longer text, whose text is then not copied beside the name.
TEST(Tables, ColumnNamesLongerThanANameMayBeAreNotKept) {
    // Each of these tells one way of counting from another. The first is 255 characters in 510
    // bytes, and the escaped one is 1785 characters as written but 255 once decoded, so both are
    // just allowed; 256 plain letters are one too many.
    std::string e255;
    for (int k = 0; k < 255; ++k) e255 += "\xc3\xa9";  // two bytes each
    std::string escaped255;
    for (int k = 0; k < 255; ++k) escaped255 += "_x0041_";
    const std::string a256(256, 'a'), x60k(60000, 'x');
    const auto got = parse_table(
        "<table name=\"T\" ref=\"A1:E3\"><tableColumns count=\"5\">"
        "<tableColumn id=\"1\" name=\"" + e255 + "\"/><tableColumn id=\"2\" name=\"" + a256 +
        "\"/><tableColumn id=\"3\" name=\"" + x60k + "\"/><tableColumn id=\"4\" name=\"" +
        escaped255 + "\"/><tableColumn id=\"5\" name=\"Short\"/></tableColumns></table>");
    ASSERT_TRUE(got.has_value() && got->has_value());
    std::vector<std::string> names;
    for (const auto& kept : (*got)->table.column_names) names.push_back(kept.name);
    EXPECT_EQ(names, (std::vector<std::string>{e255, "", "", std::string(255, 'A'), "Short"}));

    sheet_model::Table table = (*got)->table;
    sheet_model::Sheet sheet("S");
    const std::string long_header(300, 'h');
    // The null entry marks the column whose header cell gets the 300-character text.
    const char* headers[] = {"One", "Two", "Three", "Four", nullptr};
    for (uint32_t c = 0; c < 5; ++c) {
        sheet.set_value({0, c}, sheet_model::CellValue::text(headers[c] ? headers[c] : long_header));
    }
    // This notes the text of each header cell beside the name kept for that column, so it needs
    // the cells to be in the sheet first.
    note_column_headers(table, sheet);
    // The kept name wins where there is one; columns two and three lost theirs and show their
    // header cells. "Short" was kept by the parser but gives way here, because its header cell
    // holds more than 255 characters.
    EXPECT_EQ(sheet.table_column_names(table),
              (std::vector<std::string>{e255, "Two", "Three", std::string(255, 'A'), long_header}));
    ASSERT_EQ(table.column_names.size(), 5u);
    EXPECT_EQ(table.column_names[0].header, "One");
    // Name and header are both cleared for that column, yet its entry stays so that the list still
    // has one per column.
    EXPECT_EQ(table.column_names[4], sheet_model::Table::KeptName{});
}

TEST(Tables, ConvertsValueListsToHiddenTexts) {
    sheet_model::Sheet sheet("S");
    auto put = [&](const char* a1, sheet_model::CellValue v, CellFormat f = {}) {
        sheet.set(*Coord::parse_a1(a1), sheet_model::Cell{std::move(v), f, {}});
    };
    // Under this format 0.5 is displayed as "50%" while its own text is "0.5", which lets the
    // cases list the same cell in either way.
    CellFormat percent;
    percent.number_format = NumberFormat::parse_code("0%");
    put("B1", sheet_model::CellValue::text("Region"));
    put("B2", sheet_model::CellValue::text("East"));
    put("B3", sheet_model::CellValue::text("West"));
    put("B5", sheet_model::CellValue::number(0.5), percent);
    put("B6", sheet_model::CellValue::number(0.25));
    put("B7", sheet_model::CellValue::text("Total"));
    // Row 1 is the header and row 7 the totals, leaving B2 to B6 as data, which are rows 1 to 5
    // counted from 0. B4 is never set and stands for the blank.
    sheet_model::Table table{
        .name = "T", .start = *Coord::parse_a1("B1"), .end = *Coord::parse_a1("C7")};
    table.header_row = true;
    table.totals_row = true;

    // The file lists texts as displayed, or as the value's own text; the
    // model hides by the value's text, which is what apply_filters compares.
    struct Case {
        RawFilter filter;
        std::set<std::string> hidden;  // empty: no filter entry
        std::set<uint32_t> rows;       // filter-hidden rows afterwards
    };
    // The part lists what is shown, the model what is hidden, so each case is a complement.
    // Listing "East" without blanks hides "", "0.25", "0.5" and "West", found in rows 2 to 5.
    // "Total" never appears among the hidden texts, as its row is no data. When everything is
    // listed nothing is left to hide, and no filter is stored.
    const Case cases[] = {
        {{0, {"East"}, false, true}, {"", "0.25", "0.5", "West"}, {2, 3, 4, 5}},
        {{0, {}, true, true}, {"0.25", "0.5", "East", "West"}, {1, 2, 4, 5}},
        {{0, {"East", "West", "50%", "0.25"}, true, true}, {}, {}},
        // Listed as the value's own text, as Ledgra writes it: shown too.
        {{0, {"East", "West", "0.5", "0.25"}, true, true}, {}, {}},
        {{0, {"East", "0.5"}, false, true}, {"", "0.25", "West"}, {2, 3, 5}},
        {{0, {}, false, false}, {}, {}},  // not a list of values: left to the file's hidden rows
    };
    for (const auto& c : cases) {
        sheet_model::Table t = table;
        convert_filters(t, {c.filter}, sheet);
        if (c.hidden.empty()) {
            EXPECT_TRUE(t.filters.empty());
        } else {
            ASSERT_EQ(t.filters.size(), 1u);
            EXPECT_EQ(t.filters.at(0).hidden_values, c.hidden);
        }
        // The converted filter is also applied to a copy of the sheet, to show that the stored
        // texts are the ones apply_filters matches against the cells.
        sheet_model::Sheet filtered = sheet;
        filtered.tables.push_back(t);
        filtered.apply_filters();
        EXPECT_EQ(filtered.filter_hidden_rows, c.rows);
    }
    // One value shown under two formats, once listed and once not: its rows
    // stay visible rather than hide a row the file shows.
    {
        sheet_model::Sheet both = sheet;
        // B5 shows "50%" and B6 now shows "0.5", but both have the value text "0.5". Hidden texts
        // are compared by that value text, so an entry would hide both rows or neither.
        both.set(*Coord::parse_a1("B6"),
                 sheet_model::Cell{sheet_model::CellValue::number(0.5), {}, {}});
        sheet_model::Table t = table;
        convert_filters(t, {{0, {"East", "West", "0.5"}, true, true}}, both);
        EXPECT_TRUE(t.filters.empty());
    }
    // A table of only its header row (or header and totals rows) has no data
    // rows to hide, and a filter column past the grid's last column none.
    for (const char* last : {"C1", "C2"}) {
        sheet_model::Table t = table;
        t.end = *Coord::parse_a1(last);
        convert_filters(t, {{0, {"East"}, false, true}}, sheet);
        EXPECT_TRUE(t.filters.empty()) << last;
    }
    sheet_model::Table wide = table;
    // The offset is the largest 32-bit number. Added to the table's first column, 1, it would wrap
    // around to column 0, so the range has to be checked without such an overflow.
    convert_filters(wide, {{4294967295u, {"East"}, false, true}}, sheet);
    EXPECT_TRUE(wide.filters.empty());
    // A later filter of a column replaces an earlier one only when it hides
    // something itself.
    sheet_model::Table twice = table;
    // The first filter hides "0.25", "0.5" and "West"; blanks are shown. The second lists every
    // value and hides nothing, so it leaves the first in place instead of clearing it.
    convert_filters(twice,
                    {{0, {"East"}, true, true}, {0, {"East", "West", "50%", "0.25"}, true, true}},
                    sheet);
    EXPECT_EQ(twice.filters.at(0).hidden_values, (std::set<std::string>{"0.25", "0.5", "West"}));
}

TEST(Tables, WholeGridTableWithEveryColumnFiltered) {
    // A hostile part filters every column of a table over the whole grid:
    // the conversion costs the stored cells, not the grid.
    sheet_model::Sheet sheet("S");
    // The two stored cells lie far apart in one column, so walking the rows between them, for each
    // of the filtered columns, would be very slow.
    sheet.set(Coord{5, 3}, sheet_model::Cell{sheet_model::CellValue::text("drop"), {}, {}});
    sheet.set(Coord{900000, 3}, sheet_model::Cell{sheet_model::CellValue::text("keep"), {}, {}});
    sheet_model::Table table{
        .name = "Big",
        .start = Coord{0, 0},
        .end = Coord{sheet_model::coord::MAX_ROWS - 1, sheet_model::coord::MAX_COLS - 1},
        .header_row = true};
    std::vector<RawFilter> filters;
    for (uint32_t c = 0; c < sheet_model::coord::MAX_COLS; ++c)
        filters.push_back({c, {"keep"}, true, true});
    convert_filters(table, filters, sheet);
    // The other columns hold nothing but blanks, which these filters show, so they hide nothing
    // and store no entry. Column 3 alone has a text that is not listed.
    ASSERT_EQ(table.filters.size(), 1u);
    EXPECT_EQ(table.filters.at(3).hidden_values, (std::set<std::string>{"drop"}));
}

}  // namespace
}  // namespace xlsx_core::read
