/*
 * Checks how a style map becomes gallery rows, and the state a gallery opens with. Small builders
 * turn name lists into style maps and expected rows, so a case reads as input beside output. Rows
 * compare by value, so a wrong heading, tile or order fails the case.
 */
#include "app/style_gallery.hpp"

#include <gtest/gtest.h>

#include "sheet-model/sheet_model.hpp"

namespace app::style_gallery {
namespace {

using Styles = std::map<std::string, sheet_model::style::CellStyle>;
using Names = std::vector<std::string>;

Row header(std::string title) {
    return Row{Row::Header{std::move(title)}};
}
Row tiles(Names names) {
    return Row{std::move(names)};
}
Styles with(const Names& names) {
    Styles out;
    // The map sorts the names, so the order written in a case has no effect. "Good" sorts before
    // "Normal", yet the tiles expect "Normal" first: that order must come from the group.
    for (const std::string& n : names) out[n] = sheet_model::style::CellStyle{n, {}, {}, {}};
    return out;
}

TEST(StyleGalleryRows, GroupsHoldOnlyTheStylesTheWorkbookHas) {
    struct Case {
        Styles styles;
        std::vector<Row> expected;
    };
    // Seven custom names at six to a row give a full row and a row of one.
    const Case cases[] = {
        {{}, {}},
        {with({"Normal"}), {header("Good, Bad and Neutral"), tiles({"Normal"})}},
        // A custom style named like a built-in one stays in its built-in group.
        {with({"Good", "Normal", "Total"}),
         {header("Good, Bad and Neutral"), tiles({"Normal", "Good"}), header("Titles and Headings"),
          tiles({"Total"})}},
        {with({"b1", "b2", "b3", "b4", "b5", "b6", "b7", "Normal"}),
         {header("Good, Bad and Neutral"), tiles({"Normal"}), header("Custom"),
          tiles({"b1", "b2", "b3", "b4", "b5", "b6"}), tiles({"b7"})}},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.styles), c.expected);
}

TEST(StyleGalleryRows, TheBuiltInStylesFillFiveGroups) {
    const auto r = rows(sheet_model::Workbook().styles);
    Names headings;
    size_t names = 0;
    for (const Row& row : r) {
        if (const auto* h = std::get_if<Row::Header>(&row.v)) headings.push_back(h->title);
        if (const auto* n = std::get_if<Names>(&row.v)) names += n->size();
    }
    // "Custom" is absent, so each default style must belong to a built-in group.
    EXPECT_EQ(headings, (Names{"Good, Bad and Neutral", "Data and Model", "Titles and Headings",
                               "Themed Cell Styles", "Number Format"}));
    // Summed over tile rows, since a group may span several.
    EXPECT_EQ(names, 47u);
}

TEST(StyleGallery, OpensOnTheGivenStyleNotNamingAtTheTop) {
    const StyleGallery g("Good");
    EXPECT_EQ(g.selected, "Good");
    EXPECT_FALSE(g.new_name);
    EXPECT_EQ(g.scroll, 0.0f);
}

}  // namespace
}  // namespace app::style_gallery
