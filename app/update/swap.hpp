// Replacing the installed application, and the update log.
//
// Ledgra is installed as a bundle: a directory whose name ends in ".app",
// holding the executable at bin/ledgra and a marker file "ledgra-bundle" whose
// text is "Ledgra". A running bundle cannot replace itself, so once a verified
// new bundle is staged, `finish_swap` writes a POSIX shell script to the
// temporary directory and starts it detached: it waits for Ledgra's process
// to end, moves the new bundle next to the installed one, swaps the two by
// renaming, and puts the old one back when the swap fails half-way. Then it
// removes the staged bundle's work directory and itself.
//
// Every step of the updater goes to one log, one line each: "[<unix seconds>]
// <message>"; the script adds its own lines, starting "[helper]". The log is
// only appended to; failing to write it is not an error.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::update {

inline constexpr std::string_view kBundleExecutable = "bin/ledgra";
inline constexpr std::string_view kBundleMarker = "ledgra-bundle";
inline constexpr std::string_view kBundleMarkerText = "Ledgra";

// True for a directory laid out as a Ledgra bundle (not a symbolic link to
// one): its name ends in ".app", bin/ledgra is a file and the marker names it.
[[nodiscard]] bool is_bundle(const std::filesystem::path& dir);

// The bundle an executable runs from: the executable must be the bundle's
// bin/ledgra. Ancestors that merely end in ".app" do not count.
[[nodiscard]] std::optional<std::filesystem::path> bundle_of(
    const std::filesystem::path& executable);

// The process whose bundle a swap replaces, and which the script waits for.
struct SwapTarget {
    std::optional<std::filesystem::path> executable;
    int pid = 0;

    // This process: its executable as /proc/self/exe names it.
    [[nodiscard]] static SwapTarget running();
};

// The system's temporary directory joined with "<prefix>-<nanoseconds since
// the Unix epoch>"; nothing is created.
[[nodiscard]] std::filesystem::path unique_temp_dir(std::string_view prefix);

// Creates a fresh private directory (mode 0700) in the temporary directory,
// named from `unique_temp_dir` with a random suffix, so that nobody else can
// have put anything there. The error is the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> make_work_dir(
    std::string_view prefix);

// The work directory a staged bundle was unpacked into: the bundle's parent
// when it is a "ledgra-update-" directory directly in the temporary
// directory; none for a bundle anywhere else.
[[nodiscard]] std::optional<std::filesystem::path> staged_work_dir(
    const std::filesystem::path& bundle);

// Removes a staged bundle's work directory, bundle and all; a bundle
// anywhere else is left alone.
void discard_staged(const std::filesystem::path& bundle);

// $HOME/Library/Logs/Ledgra/update.log when HOME is set to a non-empty UTF-8
// text, else ledgra-update.log in the temporary directory.
[[nodiscard]] std::filesystem::path log_path();

// Appends "[<seconds>] <message>" and a line feed to the log, creating its
// folders; never fails.
void log_line(std::string_view message);

// The swap script's text. Its arguments: the process id to wait for, the
// installed bundle, the new bundle, the log file and the work directory to
// remove at the end (may be empty). However the swap ends, the script
// removes that directory and itself.
[[nodiscard]] std::string_view swap_script();

// Checks that both the running and the new bundle are bundles, writes the
// swap script and starts it. Nothing on success, else the reason:
// "not running from a .app bundle (nothing to replace)", "bad current path",
// "bad new path", "refusing to swap: paths are not app bundles",
// "write helper: <error>" or "spawn helper: <error>".
[[nodiscard]] std::expected<void, std::string> finish_swap(
    const std::filesystem::path& new_bundle, const SwapTarget& target = SwapTarget::running());

}  // namespace app::update
