#include "sheet-model/format.hpp"

#include <gtest/gtest.h>

namespace sheet_model::format {
namespace {

using NF = NumberFormat;

TEST(Rgb, FromHex) {
    const struct {
        const char* text;
        std::optional<Rgb> want;
    } cases[] = {
        {"#1a2b3c", Rgb{0x1A, 0x2B, 0x3C}},
        {"FF4472C4", Rgb{0x44, 0x72, 0xC4}},
        {"4472C4", Rgb{0x44, 0x72, 0xC4}},
        {"##4472C4", Rgb{0x44, 0x72, 0xC4}},
        {"+ABCDE", Rgb{0x0A, 0xBC, 0xDE}},
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"GG0000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Rgb::from_hex(c.text), c.want) << c.text;
    EXPECT_EQ((Rgb{0, 99, 204}).to_hex(), "0063CC");
    EXPECT_EQ((Rgb{5, 99, 193}).to_hex(), "0563C1");
}

TEST(BorderStyle, FromOoxmlKeepsEveryNamedStyle) {
    const struct {
        const char* name;
        std::optional<BorderStyle> want;
    } cases[] = {{"thin", BorderStyle::Thin},
                 {"medium", BorderStyle::Medium},
                 {"thick", BorderStyle::Thick},
                 {"double", BorderStyle::Double},
                 {"dashed", BorderStyle::Dashed},
                 {"dotted", BorderStyle::Dotted},
                 {"hair", BorderStyle::Hair},
                 {"mediumDashed", BorderStyle::MediumDashed},
                 {"dashDot", BorderStyle::DashDot},
                 {"mediumDashDot", BorderStyle::MediumDashDot},
                 {"dashDotDot", BorderStyle::DashDotDot},
                 {"mediumDashDotDot", BorderStyle::MediumDashDotDot},
                 {"slantDashDot", BorderStyle::SlantDashDot},
                 {"none", std::nullopt},
                 {"", std::nullopt},
                 {"THICK", BorderStyle::Thin},
                 {"wavy", BorderStyle::Thin}};
    for (const auto& c : cases) {
        EXPECT_EQ(border_style_from_ooxml(c.name), c.want) << c.name;
        // Every style a name gives is written back under that name.
        if (c.want && c.want != BorderStyle::Thin) {
            EXPECT_EQ(border_style_to_ooxml(*c.want), c.name);
        }
    }
}

TEST(BorderStyle, DrawnAsTheNearestOfTheSixDrawnStyles) {
    using B = BorderStyle;
    const struct {
        B style;
        DrawnBorder want;
    } cases[] = {{B::Thin, {B::Thin, false}},           {B::Medium, {B::Medium, true}},
                 {B::Thick, {B::Thick, false}},         {B::Double, {B::Double, false}},
                 {B::Dashed, {B::Dashed, false}},       {B::Dotted, {B::Dotted, false}},
                 {B::Hair, {B::Thin, false}},           {B::DashDot, {B::Dashed, false}},
                 {B::DashDotDot, {B::Dashed, false}},   {B::MediumDashed, {B::Dashed, true}},
                 {B::MediumDashDot, {B::Dashed, true}}, {B::MediumDashDotDot, {B::Dashed, true}},
                 {B::SlantDashDot, {B::Dashed, true}}};
    for (const auto& c : cases) {
        const DrawnBorder got = drawn_border(c.style);
        EXPECT_EQ(got.style, c.want.style) << border_style_to_ooxml(c.style);
        EXPECT_EQ(got.medium, c.want.medium) << border_style_to_ooxml(c.style);
    }
}

TEST(Pattern, NamesBothWays) {
    for (uint8_t i = 0; i <= static_cast<uint8_t>(Pattern::LightTrellis); ++i) {
        const auto p = static_cast<Pattern>(i);
        EXPECT_EQ(pattern_from_ooxml(pattern_to_ooxml(p)), p);
    }
    EXPECT_EQ(pattern_from_ooxml("darkGrid"), Pattern::DarkGrid);
    EXPECT_EQ(pattern_from_ooxml("solid"), std::nullopt);
    EXPECT_EQ(pattern_from_ooxml("none"), std::nullopt);
    EXPECT_EQ(pattern_from_ooxml("DarkGrid"), std::nullopt);
}

TEST(Borders, Equality) {
    Borders a, b;
    EXPECT_EQ(a, b);
    a.top = std::pair{BorderStyle::Thin, Rgb{1, 2, 3}};
    b.top = std::pair{BorderStyle::Thin, Rgb{1, 2, 4}};
    EXPECT_NE(a, b);

    // An automatic edge is drawn grey but is not the explicit grey: the two
    // are different formats, each kept as it is.
    CellFormat automatic, grey;
    automatic.borders.top = std::pair{BorderStyle::Thin, std::nullopt};
    grey.borders.top = std::pair{BorderStyle::Thin, AUTOMATIC_BORDER};
    EXPECT_NE(automatic, grey);
    EXPECT_NE(std::hash<CellFormat>{}(automatic), std::hash<CellFormat>{}(grey));
    EXPECT_EQ(drawn_colour(automatic.borders.top->second), drawn_colour(grey.borders.top->second));
}

TEST(CellFormat, KeptAttributesTakePartInEqualityAndHash) {
    const std::vector<void (*)(CellFormat&)> changes = {
        [](CellFormat& f) { f.underline_kind = UnderlineKind::Double; },
        [](CellFormat& f) {
            f.pattern = PatternFill{Pattern::DarkGrid, Rgb{1, 2, 3}, {}};
        },
        [](CellFormat& f) {
            f.pattern = PatternFill{Pattern::DarkGrid, {}, Rgb{1, 2, 3}};
        },
        [](CellFormat& f) { f.v_align = VAlign::Top; },
        [](CellFormat& f) { f.indent = 2; },
        [](CellFormat& f) { f.rotation = 45; },
        [](CellFormat& f) { f.shrink = true; },
        [](CellFormat& f) { f.h_align = HAlign::Justify; },
        [](CellFormat& f) {
            f.borders.diagonal = std::pair{BorderStyle::Hair, Rgb{}};
        },
        [](CellFormat& f) { f.borders.diagonal_up = true; },
        [](CellFormat& f) { f.borders.diagonal_down = true; },
    };
    std::vector<size_t> hashes;
    for (const auto& change : changes) {
        CellFormat f;
        change(f);
        EXPECT_FALSE(f.is_default());
        EXPECT_NE(f, CellFormat{});
        CellFormat copy = f;
        EXPECT_EQ(copy, f);
        EXPECT_EQ(std::hash<CellFormat>{}(copy), std::hash<CellFormat>{}(f));
        hashes.push_back(std::hash<CellFormat>{}(f));
    }
    // Each attribute changes the hash of the default format.
    for (const size_t h : hashes) EXPECT_NE(h, std::hash<CellFormat>{}(CellFormat{}));
}

TEST(CellFormat, SettingAFillOrAnUnderlineLeavesNoKeptKindBehind) {
    CellFormat f;
    f.pattern = PatternFill{Pattern::LightTrellis, Rgb{1, 2, 3}, Rgb{4, 5, 6}};
    f.set_fill(Rgb{9, 9, 9});
    EXPECT_EQ(f.fill, (Rgb{9, 9, 9}));
    EXPECT_EQ(f.pattern, std::nullopt);
    f.underline = true;
    f.underline_kind = UnderlineKind::DoubleAccounting;
    f.set_underline(false);
    f.set_fill(std::nullopt);
    EXPECT_TRUE(f.is_default());
}

TEST(CellFormat, DefaultAndStyleOnly) {
    CellFormat f;
    EXPECT_TRUE(f.is_default());
    f.style = "Good";
    EXPECT_FALSE(f.is_default());
    CellFormat g = f;
    EXPECT_EQ(std::hash<CellFormat>{}(f), std::hash<CellFormat>{}(g));
}

TEST(StepFontSize, Ladder) {
    const struct {
        uint8_t size;
        bool up;
        uint8_t want;
    } cases[] = {{11, true, 12}, {12, true, 14},  {28, true, 36},  {72, true, 72}, {5, true, 8},
                 {8, false, 8},  {12, false, 11}, {11, false, 10}, {10, false, 9}, {0, false, 8},
                 {13, true, 14}, {13, false, 12}, {100, false, 72}};
    for (const auto& c : cases) EXPECT_EQ(step_font_size(c.size, c.up), c.want) << int{c.size};
}

TEST(NumberFormat, PresetCodes) {
    const struct {
        NF f;
        const char* code;
    } cases[] = {
        {NF::General{}, "General"},
        {NF::Number{true, 2}, "#,##0.00"},
        {NF::Number{false, 0}, "0"},
        {NF::Currency{2}, "\"$\"#,##0.00"},
        {NF::Accounting{0}, "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"??_)"},
        {NF::Percent{0}, "0%"},
        {NF::Scientific{2}, "0.00E+00"},
        {NF::Fraction{2}, "# ??/??"},
        {NF::ShortDate{}, "m/d/yyyy"},
        {NF::LongDate{}, "mmmm d, yyyy"},
        {NF::Time{}, "h:mm:ss AM/PM"},
        {NF::DateTime{}, "m/d/yyyy h:mm"},
        {NF::Text{}, "@"},
        {NF::Custom{"0.0;[Red]-0.0"}, "0.0;[Red]-0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.f.code(), c.code);
        EXPECT_EQ(NF::parse_code(c.code), c.f) << c.code;
    }
}

TEST(NumberFormat, PresetsRoundTripThroughTheirCodes) {
    for (uint8_t d = 0; d <= 30; ++d) {
        for (const NF& f : {NF(NF::Number{true, d}), NF(NF::Number{false, d}), NF(NF::Currency{d}),
                            NF(NF::Percent{d}), NF(NF::Scientific{d})}) {
            EXPECT_EQ(NF::parse_code(f.code()), f) << f.code();
        }
    }
    for (uint8_t d = 0; d <= 6; ++d)
        EXPECT_EQ(NF::parse_code(NF(NF::Accounting{d}).code()), NF(NF::Accounting{d}));
    EXPECT_EQ(NF::parse_code(NF(NF::Accounting{7}).code()),
              NF(NF::Custom{NF(NF::Accounting{7}).code()}));
}

TEST(NumberFormat, ParseCode) {
    const struct {
        const char* code;
        NF want;
    } cases[] = {
        {"  0.00  ", NF::Number{false, 2}},
        {"general", NF::Custom{"general"}},
        {"   ", NF::General{}},
        {"0.E+00", NF::Custom{"0.E+00"}},
        {"0.00E+", NF::Custom{"0.00E+"}},
        {"0.00E+0a", NF::Custom{"0.00E+0a"}},
        {"#0.00E+00", NF::Custom{"#0.00E+00"}},
        {"0E+0", NF::Scientific{0}},
        {"0.000E+000", NF::Scientific{3}},
        {"#,##0.0", NF::Number{true, 1}},
        {"#,##0.", NF::Custom{"#,##0."}},
        {"0.0a", NF::Custom{"0.0a"}},
        {"0.0%", NF::Percent{1}},
        {"#,##0%", NF::Custom{"#,##0%"}},
        {"%", NF::Custom{"%"}},
        {"0.%", NF::Custom{"0.%"}},
        {"# ???/???", NF::Fraction{3}},
    };
    for (const auto& c : cases) EXPECT_EQ(NF::parse_code(c.code), c.want) << c.code;
}

TEST(NumberFormat, Decimals) {
    EXPECT_EQ(NF(NF::Custom{"\"x.\"0.00"}).decimals(), 2);
    EXPECT_EQ(NF(NF::Custom{"@"}).decimals(), std::nullopt);
    EXPECT_EQ(NF(NF::Custom{"0"}).decimals(), 0);
    EXPECT_EQ(NF(NF::Custom{"\"a;0.0\"0.00"}).decimals(), 2);
    EXPECT_EQ(NF(NF::Percent{3}).decimals(), 3);
    EXPECT_EQ(NF(NF::ShortDate{}).decimals(), std::nullopt);
    const struct {
        std::optional<double> value;
        uint8_t want;
    } shown[] = {{0.125, 3}, {1e-20, 20}, {1e-40, 30}, {1.0 / 3, 15}, {std::nullopt, 0}, {5, 0}};
    for (const auto& c : shown) EXPECT_EQ(NF(NF::General{}).decimals_shown(c.value), c.want);
}

TEST(NumberFormat, WithDecimals) {
    const struct {
        NF f;
        uint8_t count;
        std::optional<NF> want;
    } cases[] = {
        {NF::General{}, 40, NF(NF::Number{false, 30})},
        {NF::Fraction{1}, 2, std::nullopt},
        {NF::Text{}, 2, std::nullopt},
        {NF::Number{true, 2}, 3, NF(NF::Number{true, 3})},
        {NF::Custom{"0.0;[Red]-0.0"}, 3, NF(NF::Custom{"0.000;[Red]-0.000"})},
        {NF::Custom{"0.0;[Red]-0.0"}, 0, NF(NF::Custom{"0;[Red]-0"})},
        {NF::Custom{"mm:ss"}, 2, std::nullopt},
        {NF::Custom{"#,##0_);(#,##0)"}, 2, NF(NF::Custom{"#,##0.00_);(#,##0.00)"})},
        // A rewrite that lands on a preset code becomes that preset.
        {NF::Custom{"0.0"}, 2, NF(NF::Number{false, 2})},
        {NF::Custom{"0.00E+00"}, 1, NF(NF::Scientific{1})},
        {NF::Custom{"0E+00x"}, 1, NF(NF::Custom{"0E+00.0x"})},
        // A ";" inside quotes splits nothing, so the quoted text is kept.
        {NF::Custom{"\"a;0.0\"0.00"}, 3, NF(NF::Custom{"\"a;0.0\"0.000"})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f.with_decimals(c.count), c.want) << c.f.code();
}

TEST(CodeTokens, EveryKind) {
    using K = CodeToken::Kind;
    const std::string_view code = "0\"a;b\"\\x_)*-[Red]GENERAL;€\"open";
    const struct {
        K kind;
        std::string_view raw;
        std::string_view body;
    } want[] = {
        {K::Char, "0", "0"},
        {K::Quoted, "\"a;b\"", "a;b"},
        {K::Escaped, "\\x", "x"},
        {K::Pad, "_)", ")"},
        {K::Fill, "*-", "-"},
        {K::Bracket, "[Red]", "Red"},
        {K::General, "GENERAL", "GENERAL"},
        {K::Separator, ";", ";"},
        {K::Char, "€", "€"},
        {K::Quoted, "\"open", "open"},
    };
    const auto toks = code_tokens(code);
    ASSERT_EQ(toks.size(), std::size(want));
    std::string joined;
    for (size_t i = 0; i < toks.size(); ++i) {
        EXPECT_EQ(toks[i].kind, want[i].kind) << i;
        EXPECT_EQ(toks[i].raw, want[i].raw) << i;
        EXPECT_EQ(toks[i].body, want[i].body) << i;
        EXPECT_EQ(code.substr(toks[i].pos, toks[i].raw.size()), toks[i].raw) << i;
        joined += toks[i].raw;
    }
    EXPECT_EQ(joined, code);
    // Unterminated brackets and a marker at the very end.
    EXPECT_EQ(code_tokens("[abc").front().body, "abc");
    EXPECT_EQ(code_tokens("0\\").back().body, "");
    EXPECT_EQ(code_tokens("_").back().kind, K::Pad);
}

TEST(CodeSections, SplitOnlyAtLiveSemicolons) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(code_sections("0;\"a;b\";[x;y]\\;z;"), (V{"0", "\"a;b\"", "[x;y]\\;z", ""}));
    EXPECT_EQ(code_sections(""), (V{""}));
    EXPECT_EQ(code_sections("\"open;"), (V{"\"open;"}));
    EXPECT_EQ(code_sections("[open;"), (V{"[open;"}));
    EXPECT_EQ(code_sections("0_;0"), (V{"0_;0"}));
}

TEST(LivePositions, SkipsQuotesEscapesAndBrackets) {
    const auto live = live_positions("[Red]\"a.\"0\\x_)*-.#");
    std::string chars;
    for (const auto& [pos, ch] : live) chars += ch;
    EXPECT_EQ(chars, "0.#");
    EXPECT_EQ(live.front().first, 9u);
}

}  // namespace
}  // namespace sheet_model::format
