/*
 * Replaces the installed application bundle with a new one by way of a shell script that outlives
 * this process. `finish_swap` checks both bundles, writes the script to a temporary file and
 * starts it detached; the script waits for our pid to disappear before it moves anything, so the
 * application must quit after a successful call. Work folders are created under the temporary
 * directory and later recognised by their name and place alone, which decides what may be deleted.
 * This process and the script append to the same log.
 */
#include "app/update/swap.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/update/detail.hpp"
#include "app/update/process.hpp"
#include "sheet-model/unicode.hpp"

namespace app::update {

namespace fs = std::filesystem;
namespace unicode = sheet_model::unicode;

namespace {

// TMPDIR when set, even to a folder that does not exist yet (work
// directories are made with their parents), else /tmp.
fs::path temp_dir() {
    // An empty TMPDIR counts as unset; a relative one is resolved against the working directory.
    const char* env = std::getenv("TMPDIR");
    std::error_code ec;
    fs::path dir = fs::absolute(env && *env ? fs::path(env) : fs::path("/tmp"), ec);
    return ec ? fs::path("/tmp") : dir;
}

template <class Duration>
long long since_epoch() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    // Fractions are cut off, and a clock set before 1970 gives 0, so that names and log lines
    // never carry a minus sign.
    return std::max<long long>(0, std::chrono::duration_cast<Duration>(d).count());
}

// `symlink_status` does not follow links, so a link to a regular file is refused, and so is a
// missing path.
bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool marker_names_ledgra(const fs::path& marker) {
    if (!is_plain_file(marker)) return false;
    std::ifstream in(marker, std::ios::binary);
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Cuts the buffer to what was read, dropping the zero bytes after a short file. A longer file
    // is judged by its first 64 bytes.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return unicode::trim(text) == kBundleMarkerText;
}

// Advances the view past what was written until nothing is left. `write_script` reads `errno`
// right after a failure, so nothing here may disturb it.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string error_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Writes the script to a new file in the temporary directory, created
// exclusively under an unpredictable name; its path or the system's error.
std::expected<fs::path, std::string> write_script() {
    // `unique_temp_dir` serves only as the start of a file name here; no directory of that name is
    // made.
    std::string name = (unique_temp_dir("ledgra-swap").string() + "-XXXXXX.sh");
    // Fills in the six X's within `name` itself, which afterwards holds the real path. The 3 is
    // the length of the ".sh" suffix to keep.
    const int fd = ::mkstemps(name.data(), 3);
    if (fd < 0) return std::unexpected(error_text(errno));
    const bool written = write_all(fd, swap_script());
    // Saved before `close`, which may overwrite it.
    const int saved = errno;
    ::close(fd);
    if (!written) return std::unexpected(error_text(saved));
    return fs::path(name);
}

}  // namespace

// The name needs something before the extension: "A.app" passes, ".app" does not. A path with a
// trailing slash has an empty file name and fails as well, as does a symbolic link to a bundle.
bool is_bundle(const fs::path& dir) {
    std::error_code ec;
    const std::string name = dir.filename().string();
    if (name.size() <= 4 || !name.ends_with(".app")) return false;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) return false;
    return is_plain_file(dir / kBundleExecutable) && marker_names_ledgra(dir / kBundleMarker);
}

// Goes up two levels by name: "/opt/Ledgra.app/bin/ledgra" gives "/opt/Ledgra.app", provided that
// this passes `is_bundle`.
std::optional<fs::path> bundle_of(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    if (executable.filename() != "ledgra" || bin.filename() != "bin") return std::nullopt;
    fs::path bundle = bin.parent_path();
    if (!is_bundle(bundle)) return std::nullopt;
    return bundle;
}

SwapTarget SwapTarget::running() {
    SwapTarget target;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Stays unset when the link cannot be read; `finish_swap` then refuses to go on.
    if (!ec) target.executable = std::move(exe);
    target.pid = static_cast<int>(::getpid());
    return target;
}

// Only composes a path from the prefix and the time in nanoseconds. Nothing is created or
// reserved, so callers that need exclusiveness add a random part through `mkstemps` or `mkdtemp`.
fs::path unique_temp_dir(std::string_view prefix) {
    return temp_dir() /
           (std::string(prefix) + "-" + std::to_string(since_epoch<std::chrono::nanoseconds>()));
}

std::expected<fs::path, std::string> make_work_dir(std::string_view prefix) {
    std::error_code ignored;
    // A failure here needs no report of its own, since `mkdtemp` then fails and supplies the
    // error.
    fs::create_directories(temp_dir(), ignored);
    // The folder belongs to the caller. `staged_work_dir` finds it again only if `prefix` makes
    // the name start with "ledgra-update-".
    std::string name = unique_temp_dir(prefix).string() + "-XXXXXX";
    if (!::mkdtemp(name.data())) return std::unexpected(error_text(errno));
    return fs::path(name);
}

// Guards a recursive delete, so each test must hold: the parent folder has the updater's name,
// sits directly in the temporary directory and is a real directory.
// "/tmp/ledgra-update-1-abcdef/Ledgra.app" yields its parent when the temporary directory is /tmp;
// a bundle in a download folder yields nothing.
std::optional<fs::path> staged_work_dir(const fs::path& bundle) {
    std::error_code ec;
    const fs::path dir = fs::absolute(bundle, ec).parent_path();
    if (ec || !dir.filename().string().starts_with("ledgra-update-")) return std::nullopt;
    // Compares the directories themselves, not their spelling, so a temporary directory reached
    // through a symbolic link still matches.
    if (!fs::equivalent(dir.parent_path(), temp_dir(), ec) || ec) return std::nullopt;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) return std::nullopt;
    return dir;
}

// Removes the whole work folder, not just the bundle. A bundle lying elsewhere is left untouched.
void discard_staged(const fs::path& bundle) {
    if (const auto dir = staged_work_dir(bundle)) {
        std::error_code ignored;
        fs::remove_all(*dir, ignored);
    }
}

fs::path log_path() {
    const char* home = std::getenv("HOME");
    // An empty HOME would put the log under the working directory.
    if (home && *home && unicode::is_valid_utf8(home)) {
        return fs::path(home) / "Library/Logs/Ledgra/update.log";
    }
    return temp_dir() / "ledgra-update.log";
}

// Logging is best effort: when the folder or file cannot be opened, the message is dropped and the
// caller is not told.
void log_line(std::string_view message) {
    // A message may carry texts from the feed or the archive: one line each,
    // whatever they hold, so that none can pass for a line of its own.
    const std::string line = "[" + std::to_string(since_epoch<std::chrono::seconds>()) + "] " +
                             detail::one_line(message) + "\n";
    const fs::path path = log_path();
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    // Not through a symbolic link: without HOME the log sits at a fixed name
    // in a directory everyone can write to.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    // One write, so that lines from the workers and the main thread do not
    // interleave within a line.
    (void)write_all(fd, line);
    ::close(fd);
}

// The script works next to the installed bundle: for "/opt/Ledgra.app" it uses
// "/opt/Ledgra.app.new" and "/opt/Ledgra.app.old", clearing leftovers of both first. Staging may
// be a slow copy between file systems, but the installed bundle is still in place then. Only after
// the old one is moved aside can a failure leave a gap, and that path moves it back. The old build
// is deleted last, once the new one is in position.
std::string_view swap_script() {
    // Every expansion is quoted and printed through printf, which, unlike
    // echo, leaves backslashes in paths alone.
    static constexpr std::string_view kScript = R"SH(#!/bin/sh
# Replaces the installed Ledgra bundle with a new one once Ledgra has quit.
# Arguments: Ledgra's process id, the installed bundle, the new bundle, the log
# and the work folder holding the new bundle.
PID=$1
CUR=$2
NEW=$3
LOG=$4
# The updater's work folder holding NEW (may be empty): removed with this
# script however the swap ends, so nothing of the update stays behind.
WORK=$5
SELF=$0
# Without a log it can write to, the swap goes ahead all the same.
if [ -n "$LOG" ] && (true >>"$LOG") 2>/dev/null; then
  exec >>"$LOG" 2>&1
fi
say() {
  printf '[helper] %s\n' "$1"
}
finish() {
  if [ -n "$WORK" ]; then
    rm -rf -- "$WORK"
  fi
  rm -f -- "$SELF"
  exit "$1"
}
say "started: waiting for pid $PID"
say "  current: $CUR"
say "  new:     $NEW"
case "$CUR" in
  *.app) ;;
  *) say "refusing: current is not a .app"; finish 1 ;;
esac
if [ ! -d "$NEW" ]; then
  say "refusing: new bundle is missing"
  finish 1
fi
while kill -0 "$PID" 2>/dev/null; do
  sleep 0.3
done
sleep 0.5
say "app exited; swapping"
OLD="$CUR.old"
STAGE="$CUR.new"
rm -rf -- "$OLD" "$STAGE"
# The new bundle first moves next to the installed one, so that the swap
# itself is two renames within one file system.
if ! mv -- "$NEW" "$STAGE"; then
  rm -rf -- "$STAGE"
  say "FAILED staging the new app next to the current one; nothing was changed"
  finish 1
fi
if ! mv -- "$CUR" "$OLD"; then
  rm -rf -- "$STAGE"
  say "FAILED moving the current app aside (permissions / App Management?)"
  finish 1
fi
# mv would move the new bundle into anything that appeared at $CUR meanwhile.
if [ ! -e "$CUR" ] && [ ! -L "$CUR" ] && mv -- "$STAGE" "$CUR"; then
  rm -rf -- "$OLD"
  say "swap complete: $CUR is now the new build"
  finish 0
fi
say "FAILED moving the new app into place; restoring the old build"
rm -rf -- "$CUR" "$STAGE"
if ! mv -- "$OLD" "$CUR"; then
  say "FAILED restoring the old build; it is at $OLD"
fi
finish 1
)SH";
    return kScript;
}

std::expected<void, std::string> finish_swap(const fs::path& new_bundle, const SwapTarget& target) {
    const auto current = target.executable ? bundle_of(*target.executable) : std::nullopt;
    if (!current) return std::unexpected("not running from a .app bundle (nothing to replace)");
    std::error_code ec;
    const fs::path fresh = fs::absolute(new_bundle, ec);
    if (!unicode::is_valid_utf8(current->string())) return std::unexpected("bad current path");
    if (ec || !unicode::is_valid_utf8(fresh.string())) return std::unexpected("bad new path");
    // `current` already passed the same test inside `bundle_of`. All checks come before the script
    // is written, so a refusal leaves no file behind.
    if (!is_bundle(fresh)) return std::unexpected("refusing to swap: paths are not app bundles");

    const auto script = write_script();
    if (!script) return std::unexpected("write helper: " + script.error());
    // Logged before the start, so that this line precedes those the script appends.
    log_line("staging swap: " + fresh.string() + " -> " + current->string());
    // The order is the script's $0 to $5. Naming the shell means the file needs no execute
    // permission, and $0 is the path the script deletes at the end. The last entry is empty when
    // the bundle is not in a work folder, and the script then skips that removal.
    const std::vector<std::string> argv = {"/bin/sh",
                                           script->string(),
                                           std::to_string(target.pid),
                                           current->string(),
                                           fresh.string(),
                                           log_path().string(),
                                           staged_work_dir(fresh).value_or(fs::path()).string()};
    if (auto started = spawn_detached(argv); !started) {
        return std::unexpected("spawn helper: " + started.error());
    }
    // Success means only that the script was started; how the swap ends is found in the log.
    return {};
}

}  // namespace app::update
