/*
 * Checks the built-in style table, the lookup of a style's gallery group, the flags derived from a
 * format, and what stamping writes to a cell format. Most tests take styles by name from
 * default_styles() and compare them with ids, colours and number codes written out by hand, so a
 * changed row in the table shows up here. The later tests build formats of their own to see how
 * single attributes map to groups. Stamping is checked on formats that already hold something,
 * because what a style leaves alone matters as much as what it sets.
 */
#include "sheet-model/style.hpp"

#include <gtest/gtest.h>

#include <set>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model::style {
namespace {

using format::CellFormat;
using format::NumberFormat;
using format::Rgb;

// Ties two separately kept lists together: the styles that builtin_styles() makes and the names in
// BUILTIN_GROUPS. Adding a style to one of them alone fails here.
TEST(BuiltinStyles, MatchTheGroups) {
    const auto styles = builtin_styles();
    ASSERT_EQ(styles.size(), 47u);
    std::vector<std::string> names;
    for (const auto& s : styles) names.push_back(s.name);
    std::vector<std::string> members;
    for (const auto& g : BUILTIN_GROUPS) {
        for (auto m : g.members) members.emplace_back(m);
    }
    // A set folds equal names, so a size of 47 shows that no two styles share a name.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 47u);
    // Multisets rather than sets: a name listed in two gallery groups would count twice on the
    // right and break the equality, where a set would hide it.
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              std::multiset<std::string>(members.begin(), members.end()));
    for (const auto& s : styles) EXPECT_TRUE(s.builtin_id.has_value()) << s.name;
}

TEST(BuiltinStyles, Rows) {
    const auto styles = default_styles();
    ASSERT_EQ(styles.size(), 47u);
    const CellStyle& currency0 = styles.at("Currency [0]");
    EXPECT_EQ(currency0.builtin_id, 7u);
    EXPECT_EQ(currency0.format.number_format, NumberFormat(NumberFormat::Accounting{0}));
    const CellStyle& h1 = styles.at("Heading 1");
    EXPECT_EQ(h1.builtin_id, 16u);
    EXPECT_TRUE(h1.format.bold);
    EXPECT_EQ(h1.format.size, 15);
    EXPECT_EQ(h1.format.borders.bottom,
              format::Edge(std::pair(format::BorderStyle::Thick, Rgb{0x44, 0x72, 0xC4})));
    EXPECT_TRUE(h1.applies.font && h1.applies.border && !h1.applies.fill);
    const CellStyle& accent = styles.at("40% - Accent3");
    EXPECT_EQ(accent.builtin_id, 39u);
    EXPECT_EQ(accent.format.fill, Rgb::from_hex("DBDBDB"));
    // The flags stand in declaration order: font, fill, border, number, alignment. So this accent
    // style sets the fill and leaves the cell's font as it was.
    EXPECT_EQ(accent.applies, (StyleApplies{false, true, false, false, false}));
    EXPECT_EQ(styles.at("Accent6").builtin_id, 49u);
    // Normal applies all five groups, which is what lets stamping it wipe a formatted cell back to
    // the default in the Stamp test below.
    EXPECT_EQ(styles.at("Normal").applies, (StyleApplies{true, true, true, true, true}));
    EXPECT_EQ(styles.at("Comma").format.number_format.code(),
              "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)");
}

// Names match exactly. A lower-case initial finds nothing, and neither does a number past the end
// of a series, such as Heading 5 or Accent7.
TEST(BuiltinGroupOf, Cases) {
    EXPECT_EQ(builtin_group_of("Heading 3"), "Titles and Headings");
    EXPECT_EQ(builtin_group_of("Normal"), "Good, Bad and Neutral");
    EXPECT_EQ(builtin_group_of("heading 3"), std::nullopt);
    EXPECT_EQ(builtin_group_of("Heading 5"), std::nullopt);
    EXPECT_EQ(builtin_group_of("Accent7"), std::nullopt);
    EXPECT_EQ(builtin_group_of("My Style"), std::nullopt);
}

TEST(StyleApplies, Of) {
    EXPECT_EQ(StyleApplies::of(CellFormat{}), StyleApplies{});
    CellFormat wrap;
    wrap.wrap = true;
    EXPECT_EQ(StyleApplies::of(wrap), (StyleApplies{false, false, false, false, true}));
    // A recorded style name belongs to no attribute group, so a format holding just a name gives
    // no flags.
    CellFormat named;
    named.style = "X";
    EXPECT_EQ(StyleApplies::of(named), StyleApplies{});
}

TEST(Stamp, Cases) {
    const auto styles = default_styles();
    CellFormat f;
    f.bold = true;
    f.font_color = Rgb{255, 0, 0};
    f.fill = Rgb{1, 1, 1};
    styles.at("Normal").stamp(f);
    EXPECT_TRUE(f.is_default());

    CellFormat red_bold;
    red_bold.bold = true;
    red_bold.font_color = Rgb{255, 0, 0};
    styles.at("Percent").stamp(red_bold);
    EXPECT_TRUE(red_bold.bold);
    EXPECT_EQ(red_bold.font_color, (Rgb{255, 0, 0}));
    EXPECT_EQ(red_bold.number_format, NumberFormat(NumberFormat::Percent{0}));
    EXPECT_EQ(red_bold.style, "Percent");

    // A group is replaced whole. The accent style applies the fill alone, so the italic stays;
    // Heading 4 applies the font group, so its unset italic and unset font name overwrite the
    // cell's italic and Arial.
    CellFormat g;
    g.italic = true;
    g.font = "Arial";
    styles.at("20% - Accent1").stamp(g);
    EXPECT_EQ(g.fill, Rgb::from_hex("D9E2F3"));
    EXPECT_TRUE(g.italic);
    styles.at("Heading 4").stamp(g);
    EXPECT_FALSE(g.italic);
    EXPECT_FALSE(g.font.has_value());
    EXPECT_EQ(g.style, "Heading 4");
}

// A format kept from a file: what a style's groups carry beyond the
// attributes the application sets itself.
CellFormat kept_format() {
    using namespace sheet_model::format;
    // Sets something in the font, fill, border and alignment groups but leaves the number format
    // at its default, matching the flags of the "Kept" style below.
    CellFormat f;
    f.underline = true;
    f.underline_kind = UnderlineKind::Double;
    f.pattern = PatternFill{Pattern::DarkGrid, Rgb{1, 2, 3}, Rgb{4, 5, 6}};
    f.borders.diagonal = std::pair{BorderStyle::DashDot, Rgb{7, 8, 9}};
    f.borders.diagonal_up = true;
    f.h_align = HAlign::Fill;
    f.v_align = VAlign::Top;
    f.indent = 3;
    f.rotation = 90;
    f.shrink = true;
    return f;
}

TEST(StyleApplies, KeptAttributesBelongToTheirGroups) {
    // The lambdas capture nothing, so they convert to plain function pointers, and each row sets
    // one attribute. The first row shows that the mere presence of a pattern, even a default one,
    // counts as a fill.
    const struct {
        void (*set)(CellFormat&);
        StyleApplies want;
    } cases[] = {
        {[](CellFormat& f) { f.pattern = format::PatternFill{}; },
         {false, true, false, false, false}},
        {[](CellFormat& f) { f.v_align = format::VAlign::Center; },
         {false, false, false, false, true}},
        {[](CellFormat& f) { f.indent = 1; }, {false, false, false, false, true}},
        {[](CellFormat& f) { f.rotation = 255; }, {false, false, false, false, true}},
        {[](CellFormat& f) { f.shrink = true; }, {false, false, false, false, true}},
        {[](CellFormat& f) { f.borders.diagonal_down = true; }, {false, false, true, false, false}},
    };
    for (const auto& c : cases) {
        CellFormat f;
        c.set(f);
        EXPECT_EQ(StyleApplies::of(f), c.want);
    }
}

TEST(Stamp, CarriesKeptAttributesWithTheirGroups) {
    CellStyle style{"Kept", kept_format(), std::nullopt, {true, true, true, false, true}};
    CellFormat target;
    // kept_format() sets a pattern but no `fill`, so the final equality holds only if stamping the
    // fill group also removes this colour.
    target.fill = Rgb{9, 9, 9};
    style.stamp(target);
    CellFormat want = kept_format();
    want.style = "Kept";
    EXPECT_EQ(target, want);

    // A style that applies nothing of these leaves them on the cell.
    CellStyle numbers{"Numbers", CellFormat{}, std::nullopt, {false, false, false, true, false}};
    numbers.stamp(target);
    want.style = "Numbers";
    EXPECT_EQ(target, want);
}

}  // namespace
}  // namespace sheet_model::style
