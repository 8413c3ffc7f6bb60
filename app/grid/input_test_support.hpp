// Frame inputs for the tests of the grid's keyboard step.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ui-core/input.hpp"

namespace app::grid::testing {

// A frame with these named keys, Shift held or not.
inline ui_core::input::Input keys(std::initializer_list<std::uint8_t> named, bool shift = false) {
    ui_core::input::Input in;
    in.keys = named;
    in.shift = shift;
    return in;
}

// A frame of typed text.
inline ui_core::input::Input typed(std::string text) {
    ui_core::input::Input in;
    in.text = std::move(text);
    return in;
}

// Command with a character key.
inline ui_core::input::Input command(char32_t c) {
    ui_core::input::Input in;
    in.command = true;
    in.chars.push_back(c);
    return in;
}

}  // namespace app::grid::testing
