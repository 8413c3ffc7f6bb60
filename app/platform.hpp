// The desktop services a command may block on: the file dialogs and the
// message boxes. Commands reach them through `Platform`, an object the
// application owns, so that tests put a fake in its place and never open a
// window. The system implementation runs zenity as a child process for the
// file dialogs and the message boxes alike, so that every dialog comes from
// one program in the desktop's own fonts; SDL's own box stands in only
// where zenity is missing. Afterwards it drops the keyboard and pointer
// input that queued up meanwhile, so that the click that closed a dialog
// does not reach the grid.
//
// A box shown by the window's own thread would stop its event loop until
// answered: closing the window or ending the program (SIGTERM, as a logout
// does) would wait for the user. So the window's boxes are shown by a
// process of their own, the ledgra executable run with kBoxArgument and
// handed the box through a pipe, while the window's thread goes on reading
// its events. A quit or a request to close the window then takes the box
// away (killing its process group if it does not go within half a second),
// answers it as closing it does, and is handed back to the event loop. A
// quit ends the loop, and the rest of that frame shows no more dialogs; a
// close goes to the loop, which asks about unsaved work itself, and no
// other box shows while it waits there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::platform {

// One entry of a file dialog's type menu: a name and the extensions it shows.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

// A file dialog's answer: the chosen path, nothing when it was cancelled, or
// why no dialog could be shown.
using DialogResult = std::expected<std::optional<std::filesystem::path>, std::string>;

enum class Level : uint8_t { Info, Warning, Error };

// The labels of a question's two buttons: the one that goes ahead, and the
// one that does not (also what closing the box or Escape answers).
struct Answers {
    std::string_view yes = "Yes";
    std::string_view no = "No";
    // Return gives the second answer instead of the first: for every
    // question whose first answer loses work (discards edits, replaces a
    // file), so that only choosing that answer itself loses it.
    bool no_by_default = false;
};

// The answers of a question whose Yes loses work: Yes and No, No on Return.
inline constexpr Answers kKeepByDefault{"Yes", "No", true};

class Platform {
  public:
    virtual ~Platform() = default;
    [[nodiscard]] virtual DialogResult open_file(std::span<const FileFilter> filters) = 0;
    // Asks for a file to write. The dialog does not ask about a file that
    // exists: `choose_save_path` does, with Return keeping the file (the
    // dialog's own question replaces it on Return).
    [[nodiscard]] virtual DialogResult save_file(std::span<const FileFilter> filters,
                                                 std::string_view default_name) = 0;
    // A message box with one OK button; returns when the user dismissed it.
    virtual void message(Level level, std::string_view title, std::string_view text) = 0;
    // A question with two buttons, Yes and No unless labelled otherwise;
    // true only for the first. Return gives the first (or, when the answers
    // say so, the second), Escape the second.
    [[nodiscard]] virtual bool ask(Level level, std::string_view title, std::string_view text,
                                   Answers answers = {}) = 0;
};

// The file dialogs through `zenity --file-selection`, found on PATH and run
// with an argument vector (no shell). Exit status 1 is a cancel, except when
// zenity could not open the display. The save dialog takes a file that
// exists without asking.
[[nodiscard]] DialogResult zenity_open(std::span<const FileFilter> filters);
[[nodiscard]] DialogResult zenity_save(std::span<const FileFilter> filters,
                                       std::string_view default_name);

// Drops keyboard, text, pointer-motion, button-press and wheel events that
// SDL has queued; releases stay, so no key or button is left held.
void drop_queued_input();

// The first argument that makes the ledgra executable a message box.
inline constexpr std::string_view kBoxArgument = "--message-box";

// From now on message boxes shown while SDL's video runs are shown by
// `program` (the ledgra executable) run with kBoxArgument, and only so: a
// box that cannot be shown that way is not shown in the window's thread,
// whose event loop it would stop. Until then, and without SDL's video, they
// are shown by the calling thread.
void show_boxes_apart(std::filesystem::path program);

// One button of a box: SDL's flags (Return, Escape), its id and its label.
struct BoxButton {
    std::uint32_t flags = 0;
    int id = 0;
    std::string label;

    friend bool operator==(const BoxButton&, const BoxButton&) = default;
};

// What a box shows, as the window hands it to the box process on its
// standard input: a box text has no bound (a command line has). A box has
// one button (a message's OK) or two (a question's answers).
struct BoxRequest {
    Level level = Level::Info;
    std::string title;
    std::string text;
    std::vector<BoxButton> buttons;

    friend bool operator==(const BoxRequest&, const BoxRequest&) = default;
};

// The request as bytes: each field its length in decimal, a colon and its
// bytes; the level, the title, the text, then flags, id and label for each
// button. `decode_box_request` reads it back, nothing for bytes that are not
// such a request or whose box has no button or more than two.
[[nodiscard]] std::string encode_box_request(const BoxRequest& request);
[[nodiscard]] std::optional<BoxRequest> decode_box_request(std::string_view bytes);

// The text as it fits a box on the screen: lines wrapped at spaces (a word
// wider than the line is cut between characters) so that none is wider
// than `width` columns of a fixed-width font, and at most `lines` lines; a
// text that goes on is cut at the end of the last, which then ends in "…".
// Line breaks in the text stay; trailing spaces of a wrapped line go.
// Combining marks and other characters of no width (zero-width spaces and
// joiners) take no column and stay with the character before them; wide
// East Asian characters take two. A NUL, which would end the text where
// the program drawing the box reads it, and bytes that are not UTF-8 show
// as U+FFFD, the mark of a character that cannot be shown. Only the text's
// first kBoxTextBytes (after those replacements) are fitted, the rest cut
// as past the last line: characters of no width put no bound on a line's
// bytes, and the box's text is a command-line argument.
inline constexpr std::size_t kBoxTextBytes = 64 * 1024;
[[nodiscard]] std::string fit_box_text(std::string_view text, int width, int lines);

// Why zenity drew no box: it could not be started (not on PATH, say), or
// it failed with the message it gave.
struct ZenityBoxFailure {
    bool started = false;
    std::string why;
};

// The box drawn by zenity, found on PATH and run with an argument vector
// (no shell): one button makes an info, warning or error box with that
// label, two a question whose Cancel is the button with the Escape flag,
// else the second (Return gives Cancel when it has the Return flag). The
// id of the button chosen; a box closed, or left by Escape, answers its
// Escape button's id, -1 without one. The text is shown as it is (no
// markup, no wrapping of zenity's own). Stops the program for a request
// without one or two buttons.
[[nodiscard]] std::expected<int, ZenityBoxFailure> zenity_box(const BoxRequest& request);

// The box process: reads a box request on standard input to its end, shows
// that box with its text fitted to the screen, by zenity or, only where
// zenity cannot be started, by SDL's own box; writes the id of the button
// chosen (as `zenity_box` answers) on standard output and returns 0; 1
// when the request is wrong or no box could be shown. It ends with the
// program that started it, and takes with it the process that draws the
// box.
[[nodiscard]] int run_box();

// zenity for files and, through the box process, for messages.
class SystemPlatform : public Platform {
  public:
    [[nodiscard]] DialogResult open_file(std::span<const FileFilter> filters) override;
    [[nodiscard]] DialogResult save_file(std::span<const FileFilter> filters,
                                         std::string_view default_name) override;
    void message(Level level, std::string_view title, std::string_view text) override;
    [[nodiscard]] bool ask(Level level, std::string_view title, std::string_view text,
                           Answers answers) override;
};

// The path whose file name ends in "." and `extension`: kept when its
// extension (the text after the last dot that is not the name's first
// character) is exactly that, else replaced, else added. "report.txt" gives
// "report.xlsx", "Report.XLSX" "Report.xlsx", ".hidden" ".hidden.xlsx".
[[nodiscard]] std::filesystem::path with_extension(const std::filesystem::path& path,
                                                   std::string_view extension);

// The save dialog, then the chosen name forced to `extension`. When a file
// of that name exists, the user is asked before it is replaced; No (also
// what Return, Escape and closing the question answer) is a cancel.
[[nodiscard]] DialogResult choose_save_path(Platform& platform, std::span<const FileFilter> filters,
                                            std::string_view default_name,
                                            std::string_view extension);

}  // namespace app::platform
