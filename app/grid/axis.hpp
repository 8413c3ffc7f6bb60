// Positions along one axis of a sheet (its rows or its columns) in screen
// units, answered in O(log k) for k runs of indices of unusual size, so
// that a sheet of a million rows is never walked row by row, and a million
// rows of one stored height cost what one run costs. Every index has the
// default size except those of the listed runs; offsets are the sums of the
// sizes before an index, kept in double precision so that they do not
// drift over a million rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace app::grid::detail {

class AxisIndex {
  public:
    // Indices first..last (inclusive) whose size differs, or may differ,
    // from the default.
    struct Run {
        uint32_t first = 0;
        uint32_t last = 0;
        float size = 0.0f;
    };

    AxisIndex() = default;
    // `runs` sorted by index without overlaps, each below `count`; sizes
    // are never negative. Neighbouring runs of one size are joined.
    AxisIndex(uint32_t count, float default_size, std::vector<Run> runs);

    [[nodiscard]] uint32_t count() const { return count_; }
    [[nodiscard]] float size(uint32_t i) const;
    // The sum of the sizes of indices 0 .. i - 1; i may be count().
    [[nodiscard]] double offset(uint32_t i) const;
    // The first index whose end (offset + size) lies beyond `pos`; the last
    // index when none does, also for a position that is not a number.
    [[nodiscard]] uint32_t locate(double pos) const;
    // The first index from `i` on whose size is not 0; count() when none is.
    [[nodiscard]] uint32_t next_shown(uint32_t i) const;
    // The number of listed runs, and of indices given a size since.
    [[nodiscard]] size_t specials() const { return entries_.size() + added_.size(); }

    // Gives an index another size in place, for rows that grow one by one
    // as they come into view: O(log k) for a run of one index, O(log n)
    // for any other index, which is listed on its own from then on, so
    // that growing rows costs the same however many grew before. False,
    // with nothing changed, when the size would go to or from 0 (which
    // moves where runs of empty indices end), or is not a number: the
    // caller builds the index again.
    bool resize(uint32_t i, float size);

    // The same sizes at every index, and the same ends of runs of empty
    // ones; offsets follow from them (an index resized in place may differ
    // from a fresh one in the last bits).
    friend bool operator==(const AxisIndex& a, const AxisIndex& b);

  private:
    // The double first: 24 bytes with no padding, where the searches over
    // a long list touch every few entries' lines.
    struct Entry {
        double before = 0.0;  // sum of (size - default) over the indices before, as built
        uint32_t first = 0;
        uint32_t last = 0;
        float size = 0.0f;
        uint32_t shown = 0;  // next_shown of the run's first index
    };
    static_assert(sizeof(Entry) == 24);
    // An index given a size since the build, inside a longer run or
    // between runs: its size, and the size it had then.
    struct Added {
        float size = 0.0f;
        float base = 0.0f;
    };
    // The first entry whose run does not end before i.
    [[nodiscard]] size_t entry_from(uint32_t i) const;
    // The sum of (size - default) over the entries before entry j: as
    // built, plus what resizes changed since.
    [[nodiscard]] double before(size_t j) const;
    // offset(i) without what indices added since the build change, for
    // `j` = entry_from(i).
    [[nodiscard]] double built_offset(uint32_t i, size_t j) const;
    // The sum of (size - base) over the indices added since the build that
    // lie below i.
    [[nodiscard]] double added_before(uint32_t i) const;
    // locate() through a binary search on offset(), once indices were added.
    [[nodiscard]] uint32_t locate_by_offset(double pos) const;

    uint32_t count_ = 0;
    float default_size_ = 0.0f;
    double total_delta_ = 0.0;
    std::vector<Entry> entries_;
    // Changes of size since the build of runs of one index, by entry, as a
    // Fenwick tree (empty until the first resize), so that a resize costs
    // O(log k) and not a pass over the entries after it.
    std::vector<double> resized_;
    // Indices given a size since the build that were not a run of their
    // own (never 0, and only where the size was not 0, so that none starts
    // or ends a run of empty indices), and the sums of their changes
    // (size - base) per block of kAddedBlock indices as a Fenwick tree over
    // the blocks (empty until one of them first takes another size than it
    // had). An offset adds the blocks before its index's block and the few
    // added indices of that block below it.
    static constexpr uint32_t kAddedBlock = 64;
    std::map<uint32_t, Added> added_;
    std::vector<double> added_blocks_;
};

}  // namespace app::grid::detail
