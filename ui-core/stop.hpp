#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ui_core {

// Ends the program with `message` on standard error: for broken invariants,
// which no caller could recover from.
[[noreturn]] inline void stop(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace ui_core
