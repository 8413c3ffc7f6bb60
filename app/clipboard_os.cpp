/*
 * Passes text between the program and SDL's clipboard. Reads and writes first ask whether there is
 * a connection, which also gives the one-time notice, and then whether SDL's video is running.
 */
#include "app/clipboard_os.hpp"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace app {

namespace clipboard_os {

namespace {

bool video_running() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

}  // namespace

bool OsClipboard::usable() {
    if (connected_) return true;
    if (!unavailable_.empty()) {
        std::fprintf(stderr,
                     "clipboard unavailable (%s); copy/paste will work within Ledgra only\n",
                     unavailable_.c_str());
        // The emptied reason marks the notice as given, so later calls stay silent.
        unavailable_.clear();
    }
    return false;
}

std::optional<std::string> OsClipboard::get_text() {
    // The connection is asked first, so the notice appears even when video is not running.
    if (!usable() || !video_running() || !SDL_HasClipboardText()) return std::nullopt;
    char* raw = SDL_GetClipboardText();
    if (!raw) return std::nullopt;
    std::string text(raw);
    // SDL allocated the text, so SDL must free it, after the copy is made.
    SDL_free(raw);
    if (text.empty()) return std::nullopt;
    return text;
}

void OsClipboard::set_text(std::string_view text) {
    if (!usable() || !video_running()) return;
    // A string_view need not end in a null character, which SDL's C string needs.
    const std::string owned(text);
    if (SDL_SetClipboardText(owned.c_str()) == 0 || reported_) return;
    reported_ = true;
    std::fprintf(stderr, "clipboard write failed: %s\n", SDL_GetError());
}

}  // namespace clipboard_os

std::unique_ptr<clipboard::SystemClipboard> default_system_clipboard() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
        return std::make_unique<clipboard_os::OsClipboard>(true);
    }
    return std::make_unique<clipboard_os::OsClipboard>(
        false, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
}

}  // namespace app
