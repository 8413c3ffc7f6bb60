// Cell access from scripts. The engine knows nothing of workbooks: while the
// module editor's Run executes main, the caller hands a snapshot of cell
// values to begin(), the script reads it with get_cell and records writes
// with set_cell, and end() hands the writes back. The state is per thread;
// only the thread that called begin() has access.
//
// A snapshot may also be read on demand: a reader given to begin() answers
// for every address the map does not hold, so a caller whose cells stay
// unchanged during the run need not copy them all up front.
//
// The writes are held until the run ends, so they are bounded: a run may
// make at most max_pending_writes of them, holding at most
// max_pending_bytes of addresses and values; one more fails with
// RuntimeError "too many cell writes".
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyengine/value.hpp"

namespace pyengine::host {

using CellMap = std::unordered_map<std::string, value::PyValue>;
using Writes = std::vector<std::pair<std::string, value::PyValue>>;
// The value of the cell at a normalized address, or nothing when there is no
// such cell (get_cell then gives None).
using CellReader = std::function<std::optional<value::PyValue>(std::string_view)>;

// Half a million writes hold about 25 MB and take a runaway loop a fraction
// of a second to reach; the bytes bound the addresses and values they keep.
inline constexpr std::size_t max_pending_writes = 500'000;
inline constexpr std::size_t max_pending_bytes = 100'000'000;

// The per-thread exchange state.
struct Sink {
    Writes writes;      // set_cell calls since begin(), addresses as the script passed them
    CellMap cells;      // snapshot keyed by normalized address
    CellReader reader;  // asked for what `cells` does not hold; may be empty
    bool active = false;
    // Normalized address to the index of its newest write, so reading back
    // stays constant-time however many writes a script makes.
    std::unordered_map<std::string, std::size_t> newest;
    // What the writes and their entries in newest hold, counted as
    // max_pending_bytes counts it.
    std::size_t pending_bytes = 0;
};

// This thread's state, created empty on first use on the thread.
inline thread_local Sink SINK;

// SINK of the calling thread.
[[nodiscard]] Sink& sink();

// Opens cell access on this thread with a snapshot keyed by normalized
// address and, for the addresses it lacks, a reader; drops any earlier
// snapshot, reader and writes. What the reader sees must not change until
// end().
void begin(CellMap cells, CellReader reader = {});
// Closes access and returns the writes in the order they were made.
[[nodiscard]] Writes end();
// True while access is open on this thread.
[[nodiscard]] bool active();

// True for "get_cell" and "set_cell" (exact text).
[[nodiscard]] bool is_function(std::string_view name);

// Runs get_cell or set_cell. Nothing when the name is neither (exact text);
// otherwise the call's result, its TypeError, or for a write beyond the
// bounds RuntimeError "too many cell writes".
[[nodiscard]] std::optional<std::expected<value::PyValue, value::PyError>> call(
    std::string_view name, std::span<value::PyValue> args);

// What a get_cell or set_cell call with these arguments costs, in the
// interpreter's steps. Matching an address lower-cases it, which costs
// several steps a byte for non-ASCII text, so the interpreter charges this
// before the call and a loop over long addresses ends at its step budget.
[[nodiscard]] std::size_t call_cost(std::span<const value::PyValue> args);

// The one form addresses are matched in: white space trimmed, lower case,
// "sheet!cell" split at the last "!", a quoted sheet name unquoted
// ('It''s' becomes it's). "Sheet 1!$B$3" gives "sheet 1!$b$3".
[[nodiscard]] std::string normalize(std::string_view address);

}  // namespace pyengine::host
