// The system clipboard through SDL's clipboard text. SDL reaches the
// clipboard only while its video system runs, which the window loop starts;
// before that (and in screenshot mode) the clipboard reads as empty and
// writes are dropped. Without a display there is no system clipboard at
// all, and copy and paste work inside the program only: the first copy or
// paste says so on standard error. Nothing is said before, so that a run
// that never copies or pastes (a screenshot) says nothing about it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/clipboard.hpp"

namespace app {

namespace clipboard_os {

class OsClipboard final : public clipboard::SystemClipboard {
  public:
    // Connected, or not, for the reason given (said on first use).
    explicit OsClipboard(bool connected, std::string unavailable = {})
        : connected_(connected), unavailable_(std::move(unavailable)) {}

    [[nodiscard]] std::optional<std::string> get_text() override;
    // The first refused write of the run is reported on standard error.
    void set_text(std::string_view text) override;

  private:
    // False, having said why on standard error the first time, without a
    // system clipboard.
    bool usable();

    bool connected_ = false;
    std::string unavailable_;
    bool reported_ = false;
};

}  // namespace clipboard_os

// Connects to the system clipboard; without a display, a connection that
// holds nothing and says so once, when first used.
[[nodiscard]] std::unique_ptr<clipboard::SystemClipboard> default_system_clipboard();

}  // namespace app
