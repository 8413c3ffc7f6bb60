// Whole-file reading and writing for the files a user picks in a dialog
// (module files), and the identity of a file on disk. A file is opened,
// used and closed within one call; errors are texts for the error box,
// naming the file and what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::files {

// What tells one state of a file from another: where it lives (device and
// inode), its size and its last modification. Another program that replaces
// the file, or writes it in place, changes at least one of them.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of the file at `path` (a symbolic link followed), or nothing
// when there is no such file or it cannot be examined.
[[nodiscard]] std::optional<Identity> identify(const std::filesystem::path& path);

// The file's bytes. Refuses a file larger than `max_bytes` ("{path}: the
// file is larger than 16 MB" for a limit of 16 MiB) without reading it
// whole, since everything read is held in memory at once.
[[nodiscard]] std::expected<std::string, std::string> read_whole(const std::filesystem::path& path,
                                                                 std::size_t max_bytes);

// Replaces the file's contents (creating it when missing). The bytes go to a
// new file beside it that is then renamed over it, so a failure part-way
// leaves the old file as it was. A symbolic link is followed; a replaced
// file keeps its permissions; a file the user may not write is refused.
[[nodiscard]] std::expected<void, std::string> replace_contents(const std::filesystem::path& path,
                                                                std::string_view bytes);

}  // namespace app::files
