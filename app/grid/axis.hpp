// Positions along one axis of a sheet (its rows or its columns) in screen
// units, answered in O(log k) for k indices of unusual size, so that a sheet
// of a million rows is never walked row by row. Every index has the default
// size except the listed ones; offsets are the sums of the sizes before an
// index, kept in double precision so that they do not drift over a million
// rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace app::grid::detail {

class AxisIndex {
  public:
    // An index whose size differs, or may differ, from the default.
    struct Special {
        uint32_t index = 0;
        float size = 0.0f;
    };

    AxisIndex() = default;
    // `specials` sorted by index without repeats, each index below `count`;
    // sizes are never negative.
    AxisIndex(uint32_t count, float default_size, std::vector<Special> specials);

    [[nodiscard]] uint32_t count() const { return count_; }
    [[nodiscard]] float size(uint32_t i) const;
    // The sum of the sizes of indices 0 .. i - 1; i may be count().
    [[nodiscard]] double offset(uint32_t i) const;
    // The first index whose end (offset + size) lies beyond `pos`; the last
    // index when none does, also for a position that is not a number.
    [[nodiscard]] uint32_t locate(double pos) const;
    // The first index from `i` on whose size is not 0; count() when none is.
    [[nodiscard]] uint32_t next_shown(uint32_t i) const;
    // The number of listed indices, those given a size since included.
    [[nodiscard]] size_t specials() const { return entries_.size() + added_.size(); }

    // Gives an index another size in place, for rows that grow one by one
    // as they come into view: O(log k) for a listed index, O(log n) for
    // one not listed, which is listed from then on, so that growing rows
    // costs the same however many grew before. False, with nothing
    // changed, when the size would go to or from 0 (which moves where runs
    // of empty indices end), or is not a number: the caller builds the
    // index again.
    bool resize(uint32_t i, float size);

    // The same sizes at every index, and the same ends of runs of empty
    // ones; offsets follow from them (an index resized in place may differ
    // from a fresh one in the last bits).
    friend bool operator==(const AxisIndex& a, const AxisIndex& b);

  private:
    struct Entry {
        uint32_t index = 0;
        float size = 0.0f;
        double before = 0.0;  // sum of (size - default) over the entries before, as built
        uint32_t shown = 0;   // next_shown of this index
    };
    // The first entry whose index is not below i.
    [[nodiscard]] std::vector<Entry>::const_iterator at_or_after(uint32_t i) const;
    // The sum of (size - default) over the first j entries: as built, plus
    // what resizes changed since.
    [[nodiscard]] double before(size_t j) const;
    // The sum of (size - default) over the indices added since the build
    // that lie below i.
    [[nodiscard]] double added_before(uint32_t i) const;
    // offset() through a binary search on the index, for `locate` once
    // indices were added.
    [[nodiscard]] uint32_t locate_by_offset(double pos) const;

    uint32_t count_ = 0;
    float default_size_ = 0.0f;
    double total_delta_ = 0.0;
    std::vector<Entry> entries_;
    // Changes of size since the build, by entry, as a Fenwick tree (empty
    // until the first resize), so that a resize costs O(log k) and not a
    // pass over the entries after it.
    std::vector<double> resized_;
    // Indices listed since the build, with their sizes (never 0, and only
    // while the default size is not 0, so that none starts or ends a run
    // of empty indices), and the sums of their changes (size - default)
    // per block of kAddedBlock indices as a Fenwick tree over the blocks
    // (empty until one of them first takes another size than the default).
    // An offset adds the blocks before its index's block and the few added
    // indices of that block below it.
    static constexpr uint32_t kAddedBlock = 64;
    std::map<uint32_t, float> added_;
    std::vector<double> added_blocks_;
};

}  // namespace app::grid::detail
