/*
 * Checks the picker's state and its constant tables without drawing a frame: the starting hex
 * text, the captions of each target and the order of the swatches.
 */
#include "app/color_picker.hpp"

#include <gtest/gtest.h>

namespace app::color_picker {
namespace {

TEST(ColorPickerState, TheHexTextShowsTheStartingColour) {
    const ColorPickerState some(ColorTarget::Fill, 0, Rgb{0x1F, 0x77, 0xB4});
    EXPECT_EQ(some.hex, "1F77B4");
    EXPECT_EQ(some.colour, (Rgb{0x1F, 0x77, 0xB4}));
    // No starting colour must give an empty hex text, not the digits of black.
    const ColorPickerState none(ColorTarget::SheetTab, 4, std::nullopt);
    EXPECT_EQ(none.hex, "");
    EXPECT_FALSE(none.colour);
    EXPECT_EQ(none.sheet, 4u);
}

TEST(ColorPickerState, CaptionsFollowTheTarget) {
    EXPECT_EQ(captions(ColorTarget::Fill).title, "Fill color");
    EXPECT_EQ(captions(ColorTarget::Fill).no_colour, "No fill");
    EXPECT_EQ(captions(ColorTarget::Text).no_colour, "Automatic");
    EXPECT_EQ(captions(ColorTarget::SheetTab).title, "Tab color");
    EXPECT_EQ(captions(ColorTarget::SheetTab).no_colour, "No color");
}

TEST(ColorPickerState, SwatchesRunLeftToRightRowByRow) {
    EXPECT_EQ(swatch(0).to_hex(), "FFFFFF");
    // Indices 9 and 10 straddle the end of the first row of ten; 39 is the last entry.
    EXPECT_EQ(swatch(9).to_hex(), "000000");
    EXPECT_EQ(swatch(10).to_hex(), "C00000");
    EXPECT_EQ(swatch(39).to_hex(), "7B7B7B");
}

}  // namespace
}  // namespace app::color_picker
