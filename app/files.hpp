// Whole-file reading and writing for the files a user picks in a dialog
// (module files). A file is opened, used and closed within one call; errors
// are texts for the error box, naming the file and what went wrong.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app::files {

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
