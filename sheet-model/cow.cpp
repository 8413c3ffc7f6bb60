#include "sheet-model/cow.hpp"

#include <array>

namespace sheet_model {

namespace detail {

static_assert(std::is_trivially_destructible_v<SlotTable<format::CellFormat>>,
              "handles in objects that end late must find their table");

constinit SlotTable<format::CellFormat> format_slots;
constinit SlotTable<std::vector<format::TextRun>> run_slots;

}  // namespace detail

namespace {

// Formats made recently on this thread, by hash. Commands format cells one
// at a time, usually with the same few formats, so a new format equal to a
// recent one shares its slot instead of taking another: a formatted
// million-cell range costs one slot, not a million. A slot held here has a
// count above one, so no writer ever changes it in place.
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
        *this = *same;
        return;
    }
    n_ = detail::format_slots.make(std::move(f));
    recent.remember(*this, hash);
}

format::CellFormat& FormatRef::edit() {
    if (!n_) {
        n_ = detail::format_slots.make();
    } else if (!detail::format_slots.alone(n_)) {
        // Slots never move, so the value copied stays where it is while
        // the new slot is made.
        const uint32_t own = detail::format_slots.make(get());
        release();
        n_ = own;
    }
    return detail::format_slots.slot(n_).value;
}

RunList::RunList(Runs runs) {
    if (!runs.empty()) n_ = detail::run_slots.make(std::move(runs));
}

const RunList::Runs& RunList::empty_runs() noexcept {
    static const Runs none;
    return none;
}

RunList::Runs& RunList::edit() {
    if (!n_) {
        n_ = detail::run_slots.make();
    } else if (!detail::run_slots.alone(n_)) {
        const uint32_t own = detail::run_slots.make(get());
        release();
        n_ = own;
    }
    return detail::run_slots.slot(n_).value;
}

}  // namespace sheet_model
