/*
 * Checks how the menu's family list is built and filtered, and the state a menu opens with; no
 * frame is drawn, so no context is needed.
 */
#include "app/font_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace app::font_menu {
namespace {

using ::testing::ElementsAre;

TEST(FontMenu, FixedEntriesComeFirstAndRepeatsGo) {
    // Monospace and Serif repeat fixed entries and the second Arial repeats the first, so five
    // installed names add only two rows.
    EXPECT_THAT(family_list({"Arial", "Monospace", "Serif", "Times", "Arial"}),
                ElementsAre("Default", "Sans-Serif", "Serif", "Monospace", "Arial", "Times"));
    EXPECT_THAT(family_list({}), ElementsAre("Default", "Sans-Serif", "Serif", "Monospace"));
    // Only byte-equal names repeat: another letter case is another family.
    EXPECT_THAT(family_list({"serif"}),
                ElementsAre("Default", "Sans-Serif", "Serif", "Monospace", "serif"));
}

TEST(FontMenu, TheFilterMatchesAnywhereIgnoringCase) {
    // The fixed entries take positions 0 to 3 and the installed families 4 to 6, so "serif" gives
    // 1 and 2 (Sans-Serif, Serif) and 5 (Liberation Serif).
    const std::vector<std::string> families =
        family_list({"DejaVu Sans Mono", "Liberation Serif", "Noto Sans"});
    struct Case {
        std::string_view filter;
        std::vector<size_t> expected;
    };
    const Case cases[] = {
        {"", {0, 1, 2, 3, 4, 5, 6}}, {"MONO", {3, 4}}, {"serif", {1, 2, 5}},
        {"sans", {1, 4, 6}},         {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(matches(families, c.filter), c.expected);
    }
}

TEST(FontMenu, AMenuOpensWithAnEmptyFilterAtTheTop) {
    const FontMenuState s(ui_core::Rect{10, 20, 150, 22});
    EXPECT_EQ(s.filter, "");
    EXPECT_EQ(s.anchor, (ui_core::Rect{10, 20, 150, 22}));
    EXPECT_EQ(s.scroll, 0u);
    EXPECT_EQ(s.highlight, 0u);
    EXPECT_EQ(s.wheel, 0.0f);
}

}  // namespace
}  // namespace app::font_menu
