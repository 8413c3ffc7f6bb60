#include "sheet-model/cow.hpp"

#include <array>

namespace sheet_model {

namespace {

// Formats made recently on this thread, by hash. Commands format cells one
// at a time, usually with the same few formats, so a new format equal to a
// recent one shares its block instead of allocating another: a formatted
// million-cell range costs one block, not a million. A block held here has
// a count above one, so no writer ever changes it in place.
class RecentFormats {
  public:
    static constexpr size_t kSlots = 64;

    // The recent handle equal to `f`, or null.
    const FormatRef* find(const format::CellFormat& f, size_t hash) const {
        const FormatRef& slot = slots_[hash % kSlots];
        return !slot.is_default() && *slot == f ? &slot : nullptr;
    }
    void remember(const FormatRef& made, size_t hash) { slots_[hash % kSlots] = made; }

  private:
    std::array<FormatRef, kSlots> slots_;
};

RecentFormats& recent_formats() {
    thread_local RecentFormats recent;
    return recent;
}

}  // namespace

FormatRef::FormatRef(format::CellFormat f) {
    if (f.is_default()) return;
    const size_t hash = format::hash_value(f);
    RecentFormats& recent = recent_formats();
    if (const FormatRef* same = recent.find(f, hash)) {
        block_ = same->block_;
        retain();
        return;
    }
    block_ = new Block{{1}, std::move(f)};
    recent.remember(*this, hash);
}

format::CellFormat& FormatRef::edit() {
    if (!block_) {
        block_ = new Block{{1}, format::CellFormat{}};
    } else if (block_->refs.load(std::memory_order_acquire) != 1) {
        Block* own = new Block{{1}, block_->value};
        release();
        block_ = own;
    }
    return block_->value;
}

RunList::RunList(Runs runs) {
    if (!runs.empty()) block_ = new Block{{1}, std::move(runs)};
}

const RunList::Runs& RunList::empty_runs() noexcept {
    static const Runs none;
    return none;
}

RunList::Runs& RunList::edit() {
    if (!block_) {
        block_ = new Block{{1}, {}};
    } else if (block_->refs.load(std::memory_order_acquire) != 1) {
        Block* own = new Block{{1}, block_->value};
        release();
        block_ = own;
    }
    return block_->value;
}

}  // namespace sheet_model
