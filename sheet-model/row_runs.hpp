// Values kept by runs of rows: a sheet's row heights, and the rows it marks
// (custom heights, hidden rows). Formatting whole rows, or a file that gives
// every row of the grid a height, stores something for each of 1,048,576
// rows; kept as runs of equal neighbours, such a sheet costs what one run
// costs. Neighbouring runs never hold equal values, so two of these that
// give every row the same value hold the same runs.
//
// Runs live in shared storage: copying one (every undo step copies its
// sheets) shares them, and a change first copies them when another copy
// shares them. Finding, setting or erasing a row costs O(log k) for k runs,
// and setting rows past the last run, as a file's rows come, O(1).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "sheet-model/stop.hpp"

namespace sheet_model {

namespace detail {

// Values are equal as runs compare them: floating values by their bits, so
// that neighbours holding one NaN still join.
template <class T>
[[nodiscard]] bool same_value(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    } else {
        return a == b;
    }
}

// A number never handed out before, for RowRuns::revision. Each thread
// takes numbers from a block of its own, so that threads reading sheets
// side by side, a change per row, do not contend for one counter.
[[nodiscard]] inline uint64_t next_revision() {
    constexpr uint64_t kBlock = uint64_t{1} << 16;
    static std::atomic<uint64_t> blocks{0};
    thread_local uint64_t next = 0;
    thread_local uint64_t end = 0;
    if (next == end) {
        next = blocks.fetch_add(kBlock, std::memory_order_relaxed) + 1;  // 0 is never given
        end = next + kBlock;
    }
    return next++;
}

}  // namespace detail

// What a row marked without a value holds: RowRuns<Marked> is a set of rows.
struct Marked {
    friend bool operator==(Marked, Marked) = default;
};

template <class T>
class RowRuns {
  public:
    // Rows first..last, inclusive, all hold `value`.
    struct Run {
        uint32_t first = 0;
        uint32_t last = 0;
        T value{};
        friend bool operator==(const Run& a, const Run& b) {
            return a.first == b.first && a.last == b.last && detail::same_value(a.value, b.value);
        }
    };
    // A set of rows rather than values by row.
    static constexpr bool kMarks = std::is_empty_v<T>;

  private:
    using Map = std::map<uint32_t, Run>;  // keyed by each run's first row

  public:
    // The runs in row order.
    class const_iterator {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Run;
        using difference_type = std::ptrdiff_t;
        using pointer = const Run*;
        using reference = const Run&;

        const_iterator() = default;
        reference operator*() const { return it_->second; }
        pointer operator->() const { return &it_->second; }
        const_iterator& operator++() {
            ++it_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++it_;
            return was;
        }
        const_iterator& operator--() {
            --it_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --it_;
            return was;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

      private:
        friend class RowRuns;
        explicit const_iterator(typename Map::const_iterator it) : it_(it) {}
        typename Map::const_iterator it_{};
    };

    // The rows from `first` that one value holds: the run's value (null
    // between runs) and one past the last of those rows (2^32 past the last
    // run).
    struct Stretch {
        uint32_t first = 0;
        uint64_t end = 0;
        const T* value = nullptr;
    };

    RowRuns() = default;
    RowRuns(const RowRuns&) = default;
    RowRuns& operator=(const RowRuns&) = default;
    // A moved-from value is empty, at revision 0.
    RowRuns(RowRuns&& other) noexcept
        : runs_(std::move(other.runs_)), revision_(std::exchange(other.revision_, 0)) {}
    RowRuns& operator=(RowRuns&& other) noexcept {
        runs_ = std::move(other.runs_);
        revision_ = std::exchange(other.revision_, 0);
        return *this;
    }
    ~RowRuns() = default;
    // Runs set in the order given.
    RowRuns(std::initializer_list<Run> runs) {
        for (const Run& r : runs) set(r.first, r.last, r.value);
    }
    // A set of rows.
    RowRuns(std::initializer_list<uint32_t> rows) requires kMarks {
        for (const uint32_t row : rows) insert(row);
    }

    // ---- reading ----
    [[nodiscard]] bool empty() const { return !runs_ || runs_->empty(); }
    [[nodiscard]] size_t run_count() const { return runs_ ? runs_->size() : 0; }
    // The rows that hold a value, counted over the runs.
    [[nodiscard]] uint64_t row_count() const {
        uint64_t n = 0;
        for (const Run& r : *this) n += uint64_t{r.last} - r.first + 1;
        return n;
    }
    [[nodiscard]] const_iterator begin() const { return const_iterator(map().begin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(map().end()); }
    // The first run that ends at or after `row`.
    [[nodiscard]] const_iterator lower_bound(uint32_t row) const {
        const Map& m = map();
        auto it = m.upper_bound(row);
        if (it != m.begin() && std::prev(it)->second.last >= row) --it;
        return const_iterator(it);
    }
    // The value at `row`; null when no run holds it.
    [[nodiscard]] const T* find(uint32_t row) const {
        const Map& m = map();
        auto it = m.upper_bound(row);
        if (it == m.begin()) return nullptr;
        --it;
        return row <= it->second.last ? &it->second.value : nullptr;
    }
    [[nodiscard]] bool contains(uint32_t row) const { return find(row) != nullptr; }
    [[nodiscard]] T value_or(uint32_t row, T fallback) const {
        const T* v = find(row);
        return v ? *v : fallback;
    }
    // The value at a row that holds one.
    [[nodiscard]] const T& at(uint32_t row) const {
        const T* v = find(row);
        if (!v) stop("RowRuns::at: the row holds no value");
        return *v;
    }
    // The last row that holds a value.
    [[nodiscard]] std::optional<uint32_t> last_row() const {
        if (empty()) return std::nullopt;
        return std::prev(runs_->end())->second.last;
    }
    [[nodiscard]] Stretch stretch(uint32_t row) const {
        const Map& m = map();
        const auto next = m.upper_bound(row);
        Stretch s;
        if (next != m.begin()) {
            const Run& before = std::prev(next)->second;
            if (row <= before.last) return {before.first, uint64_t{before.last} + 1, &before.value};
            s.first = before.last + 1;
        }
        s.end = next != m.end() ? uint64_t{next->first} : uint64_t{1} << 32;
        return s;
    }
    // A number that changes with every change: values of one revision hold
    // the same runs (a copy keeps its original's until either changes).
    // Revision 0 is an empty value made so.
    [[nodiscard]] uint64_t revision() const { return revision_; }

    // ---- writing ----
    // Gives rows first..last the value (nothing when first > last).
    void set(uint32_t row, T value) { set(row, row, std::move(value)); }
    void set(uint32_t first, uint32_t last, T value) {
        if (first > last) return;
        if (past_last(first)) {
            append(own(), first, last, std::move(value));
            return;
        }
        if (const Stretch s = stretch(first);
            s.value && s.end > last && detail::same_value(*s.value, value)) {
            return;  // already so: nothing to copy
        }
        Map& m = own();
        cut(m, first);
        if (last < UINT32_MAX) cut(m, last + 1);
        auto next = m.erase(m.lower_bound(first), m.upper_bound(last));
        uint32_t to = last;
        if (next != m.end() && uint64_t{last} + 1 == next->first &&
            detail::same_value(next->second.value, value)) {
            to = next->second.last;
            next = m.erase(next);
        }
        if (next != m.begin()) {
            Run& before = std::prev(next)->second;
            if (uint64_t{before.last} + 1 == first && detail::same_value(before.value, value)) {
                before.last = to;
                return;
            }
        }
        m.emplace_hint(next, first, Run{first, to, std::move(value)});
    }
    // Marks a row; true when it was not marked.
    bool insert(uint32_t row) requires kMarks {
        if (!past_last(row) && contains(row)) return false;
        set(row, row, T{});
        return true;
    }
    void insert(uint32_t first, uint32_t last) requires kMarks { set(first, last, T{}); }
    // Takes the rows' values away; returns how many rows held one.
    size_t erase(uint32_t row) { return static_cast<size_t>(erase(row, row)); }
    uint64_t erase(uint32_t first, uint32_t last) {
        if (first > last) return 0;
        const auto hit = lower_bound(first);
        if (hit == end() || hit->first > last) return 0;  // nothing to copy
        Map& m = own();
        cut(m, first);
        if (last < UINT32_MAX) cut(m, last + 1);
        const auto from = m.lower_bound(first);
        const auto to = m.upper_bound(last);
        uint64_t rows = 0;
        for (auto it = from; it != to; ++it) rows += uint64_t{it->second.last} - it->first + 1;
        m.erase(from, to);
        if (m.empty()) runs_.reset();
        return rows;
    }
    void clear() {
        if (empty()) return;
        runs_.reset();
        revision_ = detail::next_revision();
    }
    // Moves the values of rows at or after `at` by `by` rows. Moving up
    // (by < 0) first takes away the values of the rows moved onto, from
    // at + by to at; a value that would go below row 0 or past row
    // 4,294,967,295 is dropped.
    void shift(uint32_t at, int64_t by) {
        const int64_t kept_below = by < 0 ? std::max<int64_t>(int64_t{at} + by, 0) : at;
        if (by == 0 || empty() || std::prev(runs_->end())->second.last < kept_below) return;
        Map out;
        for (const Run& r : *this) {
            if (r.first < kept_below) {
                append(out, r.first,
                       static_cast<uint32_t>(std::min<int64_t>(r.last, kept_below - 1)), r.value);
            }
            if (r.last < at) continue;
            const int64_t first = std::max<int64_t>(int64_t{std::max(r.first, at)} + by, 0);
            const int64_t last = std::min<int64_t>(int64_t{r.last} + by, UINT32_MAX);
            if (first <= last) {
                append(out, static_cast<uint32_t>(first), static_cast<uint32_t>(last), r.value);
            }
        }
        runs_ = out.empty() ? nullptr : std::make_shared<Map>(std::move(out));
        revision_ = detail::next_revision();
    }

    friend bool operator==(const RowRuns& a, const RowRuns& b) {
        if (a.runs_ == b.runs_ || (a.revision_ != 0 && a.revision_ == b.revision_)) return true;
        return a.run_count() == b.run_count() && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    [[nodiscard]] const Map& map() const {
        static const Map none;
        return runs_ ? *runs_ : none;
    }
    // Whether `row` lies past the last run (or there is none).
    [[nodiscard]] bool past_last(uint32_t row) const {
        return !runs_ || runs_->empty() || row > std::prev(runs_->end())->second.last;
    }
    // The storage, made this value's own first, at a new revision.
    Map& own() {
        revision_ = detail::next_revision();
        if (!runs_) {
            runs_ = std::make_shared<Map>();
        } else if (runs_.use_count() > 1) {
            runs_ = std::make_shared<Map>(*runs_);
        }
        return *runs_;
    }
    // Rows first..last, after every run of `m`.
    static void append(Map& m, uint32_t first, uint32_t last, T value) {
        if (!m.empty()) {
            Run& back = std::prev(m.end())->second;
            if (uint64_t{back.last} + 1 == first && detail::same_value(back.value, value)) {
                back.last = last;
                return;
            }
        }
        m.emplace_hint(m.end(), first, Run{first, last, std::move(value)});
    }
    // Splits the run holding `row` so that one starts there.
    static void cut(Map& m, uint32_t row) {
        auto it = m.upper_bound(row);
        if (it == m.begin()) return;
        --it;
        Run& run = it->second;
        if (run.first == row || run.last < row) return;
        Run tail{row, run.last, run.value};
        run.last = row - 1;
        m.emplace_hint(std::next(it), row, std::move(tail));
    }

    std::shared_ptr<Map> runs_;  // null when empty
    uint64_t revision_ = 0;
};

// A set of rows, kept as runs.
using RowMarks = RowRuns<Marked>;

}  // namespace sheet_model
