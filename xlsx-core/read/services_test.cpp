// Attribute access, paths, relationships, defined names, numbers, colours,
// the theme part and the moving of shared formulas.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>

#include "sheet-model/value.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/shared_formula.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace xlsx_core::read {
namespace {

// A reader positioned on the first element of `doc`.
struct At {
    explicit At(std::string text) : doc(std::move(text)), r(doc) {
        // One step is taken, so the text has to begin with the element itself, without a
        // declaration or blanks before it. The reader stays on that element for the attribute
        // calls.
        auto ev = r.next();
        EXPECT_TRUE(ev.has_value());
    }
    // Declared ahead of r because members are initialised in declaration order and r is built from
    // doc. Swapped, r would be given a string that is not yet constructed.
    std::string doc;
    xml::Reader r;
};

// Flattens the three outcomes of a lookup into one string, so that a case table can hold a fault,
// a missing value and a value in a single column.
std::string show(const Result<std::optional<std::string>>& v) {
    if (!v) return "error:" + v.error().display();
    return *v ? **v : "absent";
}

// Names are compared as written: "id" skips r:id and finds the plain attribute after it. The two
// rows with a doubled x show that the position of the fault relative to the match decides between
// an error and a value.
TEST(Services, AttrStr) {
    struct Case {
        std::string doc, name, expected;
    };
    const Case cases[] = {
        {R"(<a x="a &amp; b"/>)", "x", "a & b"},
        {R"(<a x="1"/>)", "y", "absent"},
        {R"(<a r:id="rId1" id="2"/>)", "r:id", "rId1"},
        {R"(<a r:id="rId1" id="2"/>)", "id", "2"},
        // A fault before the match fails; one after it is never reached.
        {R"(<a x="1" x="2" y="3"/>)", "y", "error:xml attribute error: duplicated attribute `x`"},
        {R"(<a y="3" x="1" x="2"/>)", "y", "3"},
        {R"(<a y="&nbsp;"/>)", "y", "error:xml error: unrecognized entity `nbsp`"},
    };
    for (const auto& c : cases) {
        At at(c.doc);
        EXPECT_EQ(show(attr_str(at.r, c.name)), c.expected) << c.doc;
    }
}

// Runs the same elements through both helpers to pin where they differ: "TRUE", a missing val, an
// empty one and "yes" are off as a flag but on as an element's value.
TEST(Services, AttrFlagAndOoxmlBool) {
    struct Case {
        std::string doc;
        bool flag, on;
    };
    const Case cases[] = {
        {R"(<a val="1"/>)", true, true},       {R"(<a val="true"/>)", true, true},
        {R"(<a val="TRUE"/>)", false, true},   {R"(<a val="0"/>)", false, false},
        {R"(<a val="false"/>)", false, false}, {R"(<a/>)", false, true},
        {R"(<a val=""/>)", false, true},       {R"(<a val="yes"/>)", false, true},
    };
    for (const auto& c : cases) {
        At at(c.doc);
        EXPECT_EQ(attr_flag(at.r, "val").value(), c.flag) << c.doc;
        EXPECT_EQ(ooxml_bool(at.r).value(), c.on) << c.doc;
    }
}

TEST(Services, PartPaths) {
    EXPECT_EQ(normalize_part_path("worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(normalize_part_path("/xl/worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(normalize_part_path("//xl/a.xml"), "xl/a.xml");
    // The folder name is matched by case, so an upper-case XL counts as an ordinary folder below
    // xl.
    EXPECT_EQ(normalize_part_path("XL/a.xml"), "xl/XL/a.xml");
    // An empty target is no fault here; it gives the bare folder prefix.
    EXPECT_EQ(normalize_part_path(""), "xl/");

    struct Case {
        std::string base, target, expected;
    };
    // The row with three ".." has two base segments to remove, so the third finds an empty stack
    // and changes nothing. "./sub//x.xml" loses both its dot and its empty segment.
    const Case cases[] = {
        {"xl/worksheets", "../comments1.xml", "xl/comments1.xml"},
        {"xl/worksheets", "../tables/sales.xml", "xl/tables/sales.xml"},
        {"xl/worksheets", "./sub//x.xml", "xl/worksheets/sub/x.xml"},
        {"xl/worksheets", "../../../x.xml", "x.xml"},
        // A leading "/" names the entry from the package root.
        {"xl/worksheets", "/xl/comments1.xml", "xl/comments1.xml"},
        {"", "tables/sales.xml", "tables/sales.xml"},
        {"", "../x.xml", "x.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_relative(c.base, c.target), c.expected) << c.target;
}

TEST(Services, RelationshipLookups) {
    // The rows are near misses on purpose of the lookups below: rId2 has a prefix and a reference
    // in its target, rId4 ends in pivotTable, rId5 lacks a target, rId6 repeats the target of
    // rId3, and rId7 differs from rId2's type by a capital.
    const std::string rels =
        R"(<Relationships xmlns="p"><Relationship Id="rId1" Type="http://x/relationships/vmlDrawing" Target="../d.vml"/>)"
        R"(<p:Relationship Id="rId2" Type="http://x/relationships/comments" Target="../c&amp;1.xml"/>)"
        R"(<Relationship Id="rId3" Type="http://x/relationships/table" Target="../tables/t1.xml"/>)"
        R"(<Relationship Id="rId4" Type="http://x/relationships/pivotTable" Target="../p.xml"/>)"
        R"(<Relationship Id="rId5" Type="http://x/relationships/table"/>)"
        R"(<Relationship Id="rId6" Type="http://x/relationships/table" Target="../tables/t1.xml"/>)"
        R"(<Relationship Id="rId7" Type="http://x/relationships/Comments" Target="../C.xml"/></Relationships>)";
    // Found through the local name despite the p: prefix, with &amp; resolved in the returned
    // target.
    EXPECT_EQ(find_rel_target(rels, "/comments").value(), "../c&1.xml");
    // These are rId3 and rId6. Equal targets are not merged, and rId5 adds no entry because it has
    // no Target.
    const std::vector<std::string> tables = {"../tables/t1.xml", "../tables/t1.xml"};
    EXPECT_EQ(find_rel_targets(rels, "/table").value(), tables);
    EXPECT_EQ(find_rel_target("<Relationships/>", "/comments").value(), std::nullopt);
    // An empty part is no XML document, not a part without relationships.
    EXPECT_EQ(find_rel_target("", "/comments").error().kind, XlsxError::Kind::Xml);
    EXPECT_EQ(find_rel_targets("", "/table").error().kind, XlsxError::Kind::Xml);
    // A well-formed document without relationships is an empty list, in contrast to the empty text
    // above.
    EXPECT_TRUE(find_rel_targets("<Relationships/>", "/table").value().empty());
    // The first match decides, even without a target.
    const std::string first_bare =
        R"(<R><Relationship Type="a/comments"/><Relationship Type="a/comments" Target="x"/></R>)";
    EXPECT_EQ(find_rel_target(first_bare, "/comments").value(), std::nullopt);
    // The text ends inside the tag. Its Type and Target are complete, yet the reader reports a
    // fault instead of delivering the element, so no target is returned.
    EXPECT_EQ(find_rel_target("<R><Relationship Type=\"a/comments\" Target=\"x\"", "/comments")
                  .error()
                  .kind,
              XlsxError::Kind::Xml);
}

// A text is gathered up to MAX_GATHERED_TEXT_BYTES, references resolved
// and line breaks read as XML reads them, whatever pieces it comes in;
// what comes past the bound is dropped unread.
TEST(Services, TextsGatheredUpToTheBound) {
    constexpr size_t MAX = MAX_GATHERED_TEXT_BYTES;
    struct Case {
        std::string what;
        std::vector<std::string> pieces;
        std::string text;     // as gathered
        // Compared with the results of gather joined by "and" over the pieces.
        bool whole = true;    // every piece kept
        // When this is set, the text and whole columns of the row are not compared.
        std::string failure;  // else
    };
    // The rows sit on both sides of the bound. Exactly MAX bytes still take the short path of
    // gather. One byte more finds text already full and is dropped at once. For the line break,
    // the carriage return at byte MAX is held back, so "\r\nzz" is read as one piece, becomes
    // "\nzz" and is trimmed to "\n".
    const Case cases[] = {
        {"a short text", {"a &amp; b", "\r\nc"}, "a & b\nc", true, ""},
        {"exactly the bound",
         {std::string(MAX - 1, 'x'), "y"},
         std::string(MAX - 1, 'x') + "y",
         true,
         ""},
        {"one byte past", {std::string(MAX, 'x'), "y"}, std::string(MAX, 'x'), false, ""},
        {"references across the bound",
         {std::string(MAX - 3, 'x') + "&amp;&lt;&gt;&quot;"},
         std::string(MAX - 3, 'x') + "&<>",
         false,
         ""},
        {"a line break across the bound",
         {std::string(MAX - 1, 'x') + "\r\nzz"},
         std::string(MAX - 1, 'x') + "\n",
         false,
         ""},
        {"a bad reference before the bound", {"a &bogus; b"}, "", true,
         "xml error: unrecognized entity `bogus`"},
        {"a bad reference past the bound is not read",
         {std::string(MAX + 10, 'x') + "&bogus;"},
         std::string(MAX, 'x'),
         false,
         ""},
    };
    for (const auto& c : cases) {
        // Shared by all pieces of a case, because gather works out the remaining room from what
        // text already holds.
        std::string text;
        bool whole = true;
        std::string failure;
        for (const auto& piece : c.pieces) {
            auto kept = detail::gather(piece, text);
            if (!kept) {
                failure = kept.error().display();
                break;
            }
            // One shortened piece makes the whole text count as cut, whatever the pieces after it
            // return.
            whole = whole && *kept;
        }
        EXPECT_EQ(failure, c.failure) << c.what;
        // After a fault the contents of text are not part of what is checked.
        if (!c.failure.empty()) continue;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(whole, c.whole) << c.what;
    }
}

// The elements of a part read as it inflates, its texts, comments,
// instructions and blanks left out; its faults those of the part.
TEST(Services, MarkupOfAPart) {
    // The first part mixes a declaration, a comment, an instruction, blanks and text among its
    // elements. The second inflates without trouble but closes R while a is still open, so its
    // fault is one of the markup and not of the entry.
    const std::string zip = testing::make_zip(
        {{"rels", "<?xml version=\"1.0\"?>\n<R xmlns=\"p\">\n  <!-- c --><?pi x?>\n"
                  "  <Relationship Id=\"rId1\" Target=\"a&amp;b\"/>text<x:e>t</x:e></R>\n"},
         {"broken", "<R><a></R>"}});
    auto archive = Archive::open_memory(zip);
    ASSERT_TRUE(archive.has_value());
    // The reference in Target stays "a&amp;b", since attributes are copied unresolved. The x:e
    // element keeps its separate start and end tags after losing its text.
    EXPECT_EQ(show(read_markup(*archive, "rels")),
              "<R xmlns=\"p\"><Relationship Id=\"rId1\" Target=\"a&amp;b\"/><x:e></x:e></R>");
    EXPECT_EQ(show(read_markup(*archive, "none")), "absent");
    // Position 6 is the zero-based offset of </R>: <R> takes bytes 0 to 2 and <a> bytes 3 to 5.
    EXPECT_EQ(show(read_markup(*archive, "broken")),
              "error:xml error: mismatched end tag: expected </a>, found </R> at position 6");
}

// Results stand in the order of the input. A name that is valid as it is keeps its spelling even
// against an earlier one that had to be repaired: "a/b" yields to the later "a_b" and becomes "a_b
// (2)". Between valid names that differ by case alone, the first one wins.
TEST(Services, SheetNamesMadeValidAndUnique) {
    struct Case {
        std::vector<std::string> names, want;
    };
    // The suffix counts towards the limit of 31 characters. 31 x's followed by "yz" are cut to 31
    // x's, which the second name already holds, so the repaired name is 27 x's plus the four
    // characters of " (2)".
    const Case cases[] = {
        {{"Data", "Summary"}, {"Data", "Summary"}},
        {{"a:b", "c\\d", "e/f", "g?h", "i*j", "[k]"}, {"a_b", "c_d", "e_f", "g_h", "i_j", "_k_"}},
        {{"", "Sheet1"}, {"Sheet1 (2)", "Sheet1"}},
        {{"Data", "DATA", "data"}, {"Data", "DATA (2)", "data (3)"}},
        {{"a/b", "a_b"}, {"a_b (2)", "a_b"}},
        {{std::string(31, 'x') + "yz", std::string(31, 'x')},
         {std::string(27, 'x') + " (2)", std::string(31, 'x')}},
        // Characters, not bytes, count: 31 two-byte letters fit.
        {{[] {
             // 32 rounds make 64 bytes but 32 characters, one more than fits. The expected name
             // drops a single letter and keeps 62 bytes, so a limit counted in bytes would fail
             // this row.
             std::string s;
             for (int k = 0; k < 32; ++k) s += "\xC3\xA9";
             return s;
         }()},
         {[] {
             std::string s;
             for (int k = 0; k < 31; ++k) s += "\xC3\xA9";
             return s;
         }()}},
        // A quote may not begin or end a name; a cut that leaves one at the
        // end is repaired too.
        {{"'lead", "trail'", "''", "'", "mid'dle"}, {"_lead", "trail_", "__", "_", "mid'dle"}},
        {{std::string(30, 'x') + "'yz"}, {std::string(30, 'x') + "_"}},
        // Letter case beyond ASCII.
        {{"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
         {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9 (2)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(unique_sheet_names(c.names), c.want) << c.names[0];
    // Quotes inside a name, blanks and parentheses are allowed; it is a quote at either end that
    // is not.
    EXPECT_TRUE(valid_sheet_name("Q1 'Data' (old)"));
    EXPECT_FALSE(valid_sheet_name(""));
}

// Sheet names are replaced where they qualify a reference. Text in string literals, references
// into another workbook such as [1]Old!A1, longer names such as ax or Old.x, and a bare Old
// without "!" have to come through unchanged.
TEST(Services, FormulasFollowRenamedSheets) {
    SheetRenames renames;
    renames.exact = {{"a/b", "a_b"}, {"Old", "New Name"}, {"x", "y"}};
    // The same three renames as in exact, keyed by the upper-case form. The row with old!A1
    // depends on this table, as that spelling is not a key of the other.
    renames.folded = {{"A/B", "a_b"}, {"OLD", "New Name"}, {"X", "y"}};
    struct Case {
        std::string in, out;
    };
    // Quotes follow the new name, not the old one: 'a/b' loses them as a_b needs none, and Old
    // gains them because New Name contains a blank. The untouched 'It''s' keeps its doubled quote.
    const Case cases[] = {
        {"'a/b'!A1+Old!B2:C3", "a_b!A1+'New Name'!B2:C3"},
        {"old!A1+'OLD'!A1", "'New Name'!A1+'New Name'!A1"},
        {"\"Old!A1\"&[1]Old!A1&x!A1&ax!A1&#REF!", "\"Old!A1\"&[1]Old!A1&y!A1&ax!A1&#REF!"},
        {"SUM(Old)+Old+Old.x!A1", "SUM(Old)+Old+Old.x!A1"},
        {"'It''s'!A1+'Old'!A1", "'It''s'!A1+'New Name'!A1"},
    };
    for (const auto& c : cases) EXPECT_EQ(rename_sheets_in_formula(c.in, renames), c.out) << c.in;
}

TEST(Services, DefinedReferences) {
    struct Case {
        std::string text;
        std::optional<DefinedRef> expected;
    };
    // Dereferences without a check, so it is meant for valid cell texts in the table below.
    auto at = [](const char* a1) { return *Coord::parse_a1(a1); };
    // "#REF!" divides at its final "!" and leaves an empty reference, which is refused. XFE is one
    // column past XFD, the last of an Excel sheet, so one bad end refuses the whole range. A lone
    // closing quote, as in Sheet1', belongs to the name.
    const Case cases[] = {
        {"Sheet1!$A$1:$B$5", DefinedRef{"Sheet1", at("A1"), at("B5")}},
        {"'My Sheet'!A1", DefinedRef{"My Sheet", at("A1"), at("A1")}},
        {"'It''s'!C3", DefinedRef{"It's", at("C3"), at("C3")}},
        // One pair of quotes goes; the quotes of the name itself stay.
        {"'''lead'!A1", DefinedRef{"'lead", at("A1"), at("A1")}},
        {"'trail'''!B2", DefinedRef{"trail'", at("B2"), at("B2")}},
        {"''''''!C3", DefinedRef{"''", at("C3"), at("C3")}},
        {"Sheet1'!A1", DefinedRef{"Sheet1'", at("A1"), at("A1")}},
        {"Sheet1!B5:A1", DefinedRef{"Sheet1", at("B5"), at("A1")}},
        {"A1:B2", std::nullopt},
        {"Sheet1!", std::nullopt},
        {"#REF!", std::nullopt},
        {"Sheet1!$A$1:$XFE$1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_defined_ref(c.text), c.expected) << c.text;
}

TEST(Services, NumberTexts) {
    EXPECT_EQ(parse_u32("+42"), 42u);
    // The largest value that fits, followed by the next one, which has to be refused and not wrap
    // to zero.
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
    // Blanks are not trimmed, and a lone "+" has no digits to read.
    for (const char* bad : {"", "+", "-1", " 1", "1 ", "1.0", "0x1"})
        EXPECT_EQ(parse_u32(bad), std::nullopt) << bad;
    // The overflow test runs in the type asked for, so the 64-bit maximum is read in full.
    EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_finite("-1.5e3"), -1500.0);
    for (const char* bad : {"nan", "inf", "-Infinity", "1e999", " 1", "abc"}) {
        EXPECT_EQ(parse_finite(bad), std::nullopt) << bad;
    }
}

// Whole numbers of a few digits take a shorter way than other numbers: both
// ways give the same double, to the sign of a zero and the rounding past
// 15 digits, and refuse the same texts.
TEST(Services, NumberTextsOfEveryShape) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The rows straddle the limits of the short way. Fifteen zeros take it and sixteen digits do
    // not; "-999999999999999" still does, as its 16 bytes include the sign. 9007199254740993 is
    // 2^53 + 1, halfway between two doubles, and goes to the even one below.
    const Case cases[] = {
        {"0", 0.0},
        {"-0", -0.0},
        {"+7", 7.0},
        {"-7", -7.0},
        {"007", 7.0},
        {"-007", -7.0},
        {"000000000000000", 0.0},
        {"0000000000000001", 1.0},
        {"999999999999999", 999999999999999.0},
        {"-999999999999999", -999999999999999.0},
        {"9007199254740993", 9007199254740992.0},  // 16 digits, rounded to even
        {"9999999999999999", 1e16},
        {"-12345678901234567", -12345678901234568.0},
        {"12345678901234567890", 1.2345678901234567e19},
        {"1e5", 1e5},
        {"1E+2", 100.0},
        {"-2.5e-3", -0.0025},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"0.1", 0.1},
        {"1e-400", 0.0},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"e5", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1-", std::nullopt},
        {"1 ", std::nullopt},
        {"1,000", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {"1.2.3", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // a digit of another script
    };
    for (const auto& c : cases) {
        const auto got = parse_finite(c.text);
        // An assertion that ends the test, as the lines below dereference both values.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(*got, *c.expected) << c.text;
        // Needed beside the comparison above, which takes 0.0 and -0.0 as equal.
        EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.text;
        const auto general = sheet_model::value::parse_decimal(c.text);
        ASSERT_TRUE(general.has_value()) << c.text;
        // Compares all 64 bits with the general parser's result. This carries weight for the short
        // whole numbers, which parse_finite reads itself; for the other texts it returns that
        // parser's own value.
        EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(*general)) << c.text;
    }
}

TEST(Theme, OrderAndDefaults) {
    // Index 4 is accent1, as the replaced slot below shows.
    EXPECT_EQ(default_theme()[4].to_hex(), "4472C4");
    EXPECT_EQ(build_theme_order({}), default_theme());
    const auto order = build_theme_order({{"accent1", Rgb{1, 2, 3}}});
    EXPECT_EQ(order[4], (Rgb{1, 2, 3}));
    // Slots that are not named in the input keep their default colours.
    EXPECT_EQ(order[0], default_theme()[0]);
    EXPECT_TRUE(scheme_slot("folHlink"));
    // Slot names are matched by case.
    EXPECT_FALSE(scheme_slot("FolHlink"));
}

TEST(Theme, ReadsColourSchemeAndFonts) {
    // Holds one example of each way a slot can be filled: system colours, a reference to another
    // scheme colour, a plain colour with a modifier inside it, and a slot with two colours. The
    // minor font lists an empty typeface ahead of two real ones.
    const std::string part =
        R"(<a:theme xmlns:a="x"><a:themeElements><a:clrScheme name="Office">)"
        R"(<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1>)"
        R"(<a:lt1><a:sysClr val="window" lastClr="FEFEFE"/></a:lt1>)"
        R"(<a:dk2><a:schemeClr val="tx1"/></a:dk2>)"
        R"(<a:accent1><a:srgbClr val="1F4E79"><a:lumMod val="50000"/></a:srgbClr></a:accent1>)"
        R"(<a:accent2><a:srgbClr val="111111"/><a:srgbClr val="222222"/></a:accent2>)"
        R"(</a:clrScheme><a:fontScheme name="Office"><a:majorFont><a:latin typeface="Calibri Light"/>)"
        R"(</a:majorFont><a:minorFont><a:latin typeface=""/><a:latin typeface="Aptos"/>)"
        R"(<a:latin typeface="Other"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>)";
    const auto theme = read_theme(part);
    ASSERT_TRUE(theme.has_value());
    // The light colour comes first in the result although dk1 precedes lt1 in the part, so the
    // order of the list is not that of the document. For system colours the value is taken from
    // lastClr, not val.
    EXPECT_EQ(theme->colors[0].to_hex(), "FEFEFE");
    EXPECT_EQ(theme->colors[1].to_hex(), "000000");
    EXPECT_EQ(theme->colors[3].to_hex(), "44546A");  // a scheme colour keeps the default
    // The lumMod inside the colour has no effect on the value read.
    EXPECT_EQ(theme->colors[4].to_hex(), "1F4E79");
    EXPECT_EQ(theme->colors[5].to_hex(), "111111");  // the first colour of a slot wins
    EXPECT_EQ(theme->major_font, "Calibri Light");
    // The empty typeface is passed over, and the first one with a name wins against "Other".
    EXPECT_EQ(theme->minor_font, "Aptos");
}

// Puts attrs into a color element as markup and reduces the outcome to one string: "error" for a
// fault, "none" when no colour results, and the hex digits otherwise.
std::string colour(const std::string& attrs, std::span<const Rgb> theme) {
    At at("<color " + attrs + "/>");
    const auto c = resolve_color(at.r, theme);
    if (!c) return "error";
    return *c ? (*c)->to_hex() : "none";
}

TEST(Theme, ResolvesColours) {
    const auto& t = default_theme();
    struct Case {
        std::string attrs, expected;
    };
    // A source that is present but unusable does not fall through to the next: the five-digit rgb
    // gives none despite theme="4". Positive tints move towards white and negative ones towards
    // black. For black with 0.4, 255 * 0.4 is 102, or 66 in hex; for white with -0.25, 255 * 0.75
    // is 191.25, rounded to BF. A tint of 5 ends at white as 1 does, and unreadable or non-finite
    // tints leave the colour alone.
    const Case cases[] = {
        {R"(theme="4")", "4472C4"},
        {R"(theme="1")", "000000"},
        {R"(theme="12")", "none"},
        {R"(theme="x")", "none"},
        {R"(indexed="64")", "none"},
        {R"(indexed="10")", "FF0000"},
        {R"(indexed="8")", "000000"},
        {R"(rgb="FF4472C4")", "4472C4"},
        {R"(rgb="4472C4")", "4472C4"},
        {R"(rgb="12345" theme="4")", "none"},
        {R"(auto="1" rgb="FF0000")", "none"},
        {R"(auto="0" rgb="FF0000")", "FF0000"},
        {R"(theme="4" tint="0.4")", "8FAADC"},
        {R"(theme="4" tint="0.59999389629810485")", "B4C7E7"},
        {R"(theme="4" tint="-0.25")", "2F5597"},
        {R"(rgb="FF0000" tint="-0.5")", "800000"},
        {R"(rgb="FFFFFF" tint="-0.25")", "BFBFBF"},
        {R"(rgb="000000" tint="0.4")", "666666"},
        {R"(rgb="123456" tint="1")", "FFFFFF"},
        {R"(rgb="123456" tint="-1")", "000000"},
        {R"(rgb="123456" tint="0")", "123456"},
        {R"(rgb="123456" tint="nan")", "123456"},
        {R"(rgb="123456" tint="inf")", "123456"},
        {R"(rgb="123456" tint="5")", "FFFFFF"},
        {R"(rgb="123456" tint="x")", "123456"},
    };
    for (const auto& c : cases) EXPECT_EQ(colour(c.attrs, t), c.expected) << c.attrs;
    // With an empty theme the index finds no colour, and the default theme is not used in its
    // place.
    EXPECT_EQ(colour(R"(theme="4")", {}), "none");
}

TEST(SharedFormula, MovesRelativeParts) {
    struct Case {
        std::string source;
        // Signed, since copies may lie above or to the left of the anchor.
        int64_t drow, dcol;
        std::string expected;
    };
    // Parts marked with $ stay put. Moved by 2 rows and 3 columns, A$1 becomes D$1 and $A1 becomes
    // $A3. A range that leaves the grid is replaced together with its sheet name, so Sheet2!A2:B3
    // moved up by two is a plain #REF!, while C3 beside it still fits as C1.
    const Case cases[] = {
        {"A1+B2", 1, 0, "A2+B3"},
        {"$A$1+A$1+$A1", 2, 3, "$A$1+D$1+$A3"},
        {"SUM(A1:B2)*2", 1, 1, "SUM(B2:C3)*2"},
        {"Sheet2!A1&\"A1\"", 1, 0, "Sheet2!A2&\"A1\""},
        {"A2", -5, -5, "#REF!"},  // moved off the grid, as a copy does
        {"Sheet2!A2:B3+'My Sheet'!C3", -2, 0, "#REF!+'My Sheet'!C1"},
    };
    for (const auto& c : cases) {
        using sheet_model::coord::Coord;
        // Far enough from the origin that the largest move, -5, leaves the cell at 5,5. A negative
        // sum would wrap in the casts to uint32_t below. The formula moves by the distance between
        // anchor and cell, so where the anchor lies does not show in the result.
        const Coord anchor{10, 10};
        const Coord cell{static_cast<uint32_t>(anchor.row + c.drow),
                         static_cast<uint32_t>(anchor.col + c.dcol)};
        detail::SharedFormula group(anchor, c.source);
        uint64_t made = 0;
        EXPECT_EQ(group.moved_to(cell, made), c.expected) << c.source;
        // The first copy makes the group's pattern; each copy counts its
        // own bytes.
        const uint64_t pattern = made - c.expected.size();
        EXPECT_GT(pattern, c.source.size()) << c.source;
        EXPECT_EQ(group.moved_to(cell, made), c.expected) << c.source;
        // The second call reuses the pattern and adds the copy alone. For "A1+B2" the total goes
        // from pattern + 5 to pattern + 10.
        EXPECT_EQ(made, pattern + 2 * c.expected.size()) << c.source;
    }
    // Text the engine does not read moves token by token, and no pattern
    // is made for it.
    detail::SharedFormula group({0, 0}, "SUM(B:B)+((");
    uint64_t made = 0;
    EXPECT_EQ(group.moved_to({0, 1}, made), "SUM(C:C)+((");
    // The 11 bytes of "SUM(C:C)+((" and nothing more, which shows that no pattern was counted.
    EXPECT_EQ(made, 11u);
}

}  // namespace
}  // namespace xlsx_core::read
