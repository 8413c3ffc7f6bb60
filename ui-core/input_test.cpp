/*
 * Checks the input snapshot's shortcut rule, its empty defaults and its copying. The shortcut
 * cases run from a table, each on a fresh Input, so no state carries over between them.
 */
#include "ui-core/input.hpp"

#include <gtest/gtest.h>

namespace ui_core::input {
namespace {

TEST(Input, ShortcutNeedsCommandAndTheCharacter) {
    struct Case {
        const char* name;
        bool command, control, shift, option;
        std::vector<char32_t> chars;
        char32_t asked;
        bool want;
    };
    // Only the command flag and the asked character decide: extra modifiers do not block a match,
    // control does not stand in for command, and the character may be anywhere in the list.
    const Case cases[] = {
        {"plain typing", false, false, false, false, {U'c'}, U'c', false},
        {"command", true, false, false, false, {U'c'}, U'c', true},
        {"command+shift", true, false, true, false, {U'z'}, U'z', true},
        {"all modifiers", true, true, true, true, {U'v'}, U'v', true},
        {"control alone", false, true, false, false, {U'c'}, U'c', false},
        {"other character", true, false, false, false, {U'x'}, U'c', false},
        {"second of several", true, false, false, false, {U'a', U's'}, U's', true},
    };
    for (const auto& c : cases) {
        Input in;
        in.command = c.command;
        in.control = c.control;
        in.shift = c.shift;
        in.option = c.option;
        in.chars = c.chars;
        EXPECT_EQ(in.shortcut(c.asked), c.want) << c.name;
    }
}

TEST(Input, DefaultIsEmptyAndCopiesAreDeep) {
    const Input empty;
    EXPECT_TRUE(empty.pressed.empty() && empty.held.empty() && empty.released.empty());
    EXPECT_TRUE(empty.text.empty() && empty.keys.empty() && empty.chars.empty());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(empty.pointer, (Vec2{0, 0}));
    EXPECT_EQ(empty.scroll, (Vec2{0, 0}));
    EXPECT_FALSE(empty.command || empty.control || empty.shift || empty.option);
    EXPECT_EQ(empty.pinch, 0.0f);
    EXPECT_FALSE(empty.double_click);

    Input a;
    a.pressed = {kButtonLeft};
    a.text = "x";
    // Changing the copy must leave the original's vector and string untouched.
    Input b = a;
    b.pressed.push_back(kButtonRight);
    b.text += "y";
    EXPECT_EQ(a.pressed.size(), 1u);
    EXPECT_EQ(a.text, "x");
    EXPECT_TRUE(b.was_pressed(kButtonRight));
    EXPECT_FALSE(a.was_pressed(kButtonRight));
}

}  // namespace
}  // namespace ui_core::input
