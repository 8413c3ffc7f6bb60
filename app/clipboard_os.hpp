// The system clipboard through SDL's clipboard text. SDL reaches the
// clipboard only while its video system runs, which the window loop starts;
// before that (and in screenshot mode) the clipboard reads as empty and
// writes are dropped. Without a display there is no system clipboard at
// all, and copy and paste work inside the program only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/clipboard.hpp"

namespace app {

namespace clipboard_os {

class OsClipboard final : public clipboard::SystemClipboard {
  public:
    explicit OsClipboard(bool connected) : connected_(connected) {}

    [[nodiscard]] std::optional<std::string> get_text() override;
    // The first refused write of the run is reported on standard error.
    void set_text(std::string_view text) override;

  private:
    bool connected_ = false;
    bool reported_ = false;
};

}  // namespace clipboard_os

// Connects to the system clipboard; without a display, says so once on
// standard error and returns a connection that holds nothing.
[[nodiscard]] std::unique_ptr<clipboard::SystemClipboard> default_system_clipboard();

}  // namespace app
