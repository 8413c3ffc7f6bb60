// The input snapshot: everything the user did between two frames, in the form
// widgets consume it. The window loop gathers any number of window events into
// one pending value and hands it to the widget context when it draws a frame,
// so widgets never see events one by one. Positions and distances are in
// logical points from the top-left corner of the content area.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ui_core::input {

// Button codes; other buttons are not recorded.
inline constexpr std::uint8_t kButtonLeft = 0;
inline constexpr std::uint8_t kButtonRight = 1;
inline constexpr std::uint8_t kButtonMiddle = 2;

// Key codes of the named keys the application reacts to. Other named keys
// (the space bar among them) have no code; a space arrives as typed text.
inline constexpr std::uint8_t kKeyEnter = 0;
inline constexpr std::uint8_t kKeyEscape = 1;
inline constexpr std::uint8_t kKeyTab = 2;
inline constexpr std::uint8_t kKeyBackspace = 3;
inline constexpr std::uint8_t kKeyDelete = 4;  // forward delete
inline constexpr std::uint8_t kKeyUp = 5;
inline constexpr std::uint8_t kKeyDown = 6;
inline constexpr std::uint8_t kKeyLeft = 7;
inline constexpr std::uint8_t kKeyRight = 8;
inline constexpr std::uint8_t kKeyHome = 9;
inline constexpr std::uint8_t kKeyEnd = 10;
inline constexpr std::uint8_t kKeyPageUp = 11;
inline constexpr std::uint8_t kKeyPageDown = 12;
inline constexpr std::uint8_t kKeyF2 = 13;
inline constexpr std::uint8_t kKeyF4 = 14;

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// The input of one frame. The held list, pointer and modifiers are the state
// when the frame starts; everything else covers the events since the previous
// frame. Copying makes a deep copy.
struct Input {
    std::vector<std::uint8_t> pressed{};   // one entry per press, in arrival order
    std::vector<std::uint8_t> held{};      // buttons down when the frame starts, each once
    std::vector<std::uint8_t> released{};  // one entry per release, in arrival order
    std::string text{};                    // typed text, concatenated (UTF-8)
    std::vector<std::uint8_t> keys{};      // named keys, repeats included
    // For every key press whose key is a character, its first character with
    // ASCII A..Z lowered; modifiers do not suppress it.
    std::vector<char32_t> chars{};
    Vec2 pointer{};
    // Summed wheel and trackpad scrolling; positive y reveals what lies above,
    // positive x what lies to the left.
    Vec2 scroll{};
    bool command = false;
    bool control = false;
    bool shift = false;
    bool option = false;
    float pinch = 0.0f;  // summed magnification; positive zooms in
    bool double_click = false;

    // True when the command modifier is held and `c` is among this frame's
    // chars. Other modifiers are not consulted: Command+Shift+Z passes for 'z'.
    [[nodiscard]] bool shortcut(char32_t c) const {
        return command && std::ranges::find(chars, c) != chars.end();
    }

    [[nodiscard]] bool was_pressed(std::uint8_t button) const {
        return std::ranges::find(pressed, button) != pressed.end();
    }
    [[nodiscard]] bool was_released(std::uint8_t button) const {
        return std::ranges::find(released, button) != released.end();
    }
    [[nodiscard]] bool is_held(std::uint8_t button) const {
        return std::ranges::find(held, button) != held.end();
    }
    [[nodiscard]] bool has_key(std::uint8_t key) const {
        return std::ranges::find(keys, key) != keys.end();
    }

    friend bool operator==(const Input&, const Input&) = default;
};

}  // namespace ui_core::input
