/*
 * Checks the variant that carries the ribbon's commands: the numbers of its cases, that a copy
 * holds its own text, and that an absent colour stays absent. It works on values alone through
 * number(), is and get_if, with no context and no drawn frame. The ribbon's own tests build on
 * this numbering, since they compare two commands by number before looking at the payload.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/ribbon/action.hpp"

namespace app::ribbon {
namespace {

using A = RibbonAction;
using sheet_model::format::NumberFormat;

TEST(RibbonAction, CasesAreNumberedInDeclarationOrder) {
    struct Case {
        RibbonAction action;
        size_t number;
    };
    // A sample in rising order: a case inserted or moved in RibbonAction shifts the numbers behind
    // it, so the next row listed here fails.
    const Case cases[] = {
        {A::Tab{RibbonTab::Table}, 0},
        {A::Redo{}, 6},
        {A::Bold{}, 7},
        {A::FontShrink{}, 14},
        {A::FontMenu{{1, 2, 3, 4}}, 15},
        {A::Align{sheet_model::format::HAlign::Right}, 16},
        {A::CenterAcross{}, 19},
        {A::EditNote{}, 21},
        {A::Border{BorderPreset::Outline}, 24},
        {A::NumberFormat{NumberFormat::Percent{2}}, 26},
        {A::DecimalsDown{}, 28},
        {A::ApplyStyle{"Good"}, 31},
        {A::Fill{}, 32},
        {A::FontColor{sheet_model::format::Rgb{1, 2, 3}}, 33},
        {A::ColorPicker{ColorTarget::SheetTab, 3}, 34},
        {A::FormatPainter{}, 45},
        {A::Sort{false}, 48},
        {A::InsertTable{}, 49},
        {A::TableHeader{}, 56},
        {A::ModuleEditor{}, 60},
    };
    for (const Case& c : cases) EXPECT_EQ(c.action.number(), c.number);
}

TEST(RibbonAction, CopiesOwnTheirTexts) {
    RibbonAction style = A::ApplyStyle{"Heading 1"};
    RibbonAction custom = A::NumberFormat{NumberFormat::Custom{"0.0\"kg\""}};
    const RibbonAction style_copy = style;
    const RibbonAction custom_copy = custom;
    // Assigning over the originals ends their strings, so a copy that merely referred to them
    // would no longer read "Heading 1".
    style = A::Bold{};
    custom = A::Bold{};
    ASSERT_TRUE(style_copy.is<A::ApplyStyle>());
    EXPECT_EQ(style_copy.get_if<A::ApplyStyle>()->name, "Heading 1");
    ASSERT_TRUE(custom_copy.is<A::NumberFormat>());
    EXPECT_EQ(custom_copy.get_if<A::NumberFormat>()->format.code(), "0.0\"kg\"");
}

TEST(RibbonAction, AnAbsentColourIsKeptAsAbsent) {
    const RibbonAction fill = A::Fill{};
    const RibbonAction font = A::FontColor{std::nullopt};
    EXPECT_FALSE(fill.get_if<A::Fill>()->color.has_value());
    EXPECT_FALSE(font.get_if<A::FontColor>()->color.has_value());
}

}  // namespace
}  // namespace app::ribbon
