// Copy-on-write handles. Sheets are copied whole for every undo step, and
// most cells share a handful of formats, so formats and run lists are kept
// in immutable, reference-counted slots: copying shares the slot, and a
// writer gets its own copy first. To every caller this is a plain value.
//
// A sheet holds millions of cells, each with a format and a run list, so
// the handles are small: four bytes each, the number of a slot in one of
// the program's two tables (formats, run lists), where a pointer would take
// eight. Number 0 is the default format and the empty run list, which hold
// no slot at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sheet-model/format.hpp"

namespace sheet_model {

namespace detail {

// Counted values addressed by 32-bit numbers from 1 on, for the whole
// program. The slots lie in chunks that are never moved or given back,
// each twice the size of the one before, so a number finds its slot with a
// few instructions and the table grows without copying. A slot
// whose count falls to zero is ended and kept for the next value made, so
// the table takes the room of the most values alive at once. Making and
// ending a value takes a lock; reading, copying and dropping a handle to a
// value others share touch only the slot.
//
// The tables live from constant initialisation to the program's end and
// end trivially, so handles held by objects of static or thread storage
// stay usable whenever those end.
template <class T>
class SlotTable {
  public:
    struct Slot {
        Slot() noexcept {}  // NOLINT: the value is made by make()
        ~Slot() {}          // NOLINT: and ended by release()
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        std::atomic<uint32_t> refs{0};
        uint32_t next_free = 0;  // while the slot is free: the next free one
        union {
            T value;
        };
    };

    constexpr SlotTable() noexcept = default;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Requires a number made and not yet given back.
    [[nodiscard]] Slot& slot(uint32_t n) const noexcept {
        // Slot n lies at place at = n + 2^FIRST_BITS - 1 of the whole
        // table, in the chunk whose places run from 2^b to 2^(b + 1) - 1,
        // b being at's highest bit: at's address is that chunk's biased
        // base plus at slots.
        const uint64_t at = uint64_t{n} + (uint64_t{1} << FIRST_BITS) - 1;
        return *reinterpret_cast<Slot*>(biased_[highest_bit(at)] + at * sizeof(Slot));
    }

    // The number of a new slot holding T(args...), counted once. Throws
    // std::bad_alloc when a chunk cannot be had or the numbers ran out;
    // the table is then as it was.
    template <class... Args>
    [[nodiscard]] uint32_t make(Args&&... args) {
        const uint32_t n = take();
        Slot& s = slot(n);
        try {
            ::new (static_cast<void*>(&s.value)) T(std::forward<Args>(args)...);
        } catch (...) {
            put_back(n);
            throw;
        }
        s.refs.store(1, std::memory_order_relaxed);
        return n;
    }

    void retain(uint32_t n) const noexcept { slot(n).refs.fetch_add(1, std::memory_order_relaxed); }
    void release(uint32_t n) noexcept {
        Slot& s = slot(n);
        if (s.refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        s.value.~T();
        put_back(n);
    }
    // Whether the handle is the only one to its slot, so a writer may change
    // the value in place.
    [[nodiscard]] bool alone(uint32_t n) const noexcept {
        return slot(n).refs.load(std::memory_order_acquire) == 1;
    }

    // The slots that hold a value now.
    [[nodiscard]] size_t live() const {
        const std::lock_guard lock(mutex_);
        return live_;
    }

  private:
    static constexpr int FIRST_BITS = 6;
    // The last number there is: its place is the last with bit 31 highest.
    static constexpr uint64_t LAST = (uint64_t{1} << 32) - (uint64_t{1} << FIRST_BITS);

    static int highest_bit(uint64_t at) noexcept { return 63 ^ __builtin_clzll(at); }

    uint32_t take() {
        const std::lock_guard lock(mutex_);
        uint32_t n = free_;
        if (n != 0) {
            free_ = slot(n).next_free;
        } else {
            if (next_ > LAST) throw std::bad_alloc();
            n = static_cast<uint32_t>(next_);
            const uint64_t at = uint64_t{n} + (uint64_t{1} << FIRST_BITS) - 1;
            const int b = highest_bit(at);
            if (at == uint64_t{1} << b) {
                // The first number of a chunk not made yet.
                chunks_[b] = new Slot[size_t{1} << b];
                biased_[b] =
                    reinterpret_cast<uintptr_t>(chunks_[b]) - (uintptr_t{1} << b) * sizeof(Slot);
            }
            ++next_;
        }
        ++live_;
        return n;
    }
    void put_back(uint32_t n) noexcept {
        const std::lock_guard lock(mutex_);
        slot(n).next_free = free_;
        free_ = n;
        --live_;
    }

    // By highest bit of the place: the chunk that holds those places, and
    // its address less the places before it.
    Slot* chunks_[64] = {};
    uintptr_t biased_[64] = {};
    mutable std::mutex mutex_;
    uint64_t next_ = 1;  // the lowest number never given; guarded by mutex_
    uint32_t free_ = 0;  // the slot ended last, or 0; guarded by mutex_
    size_t live_ = 0;    // guarded by mutex_
};

extern constinit SlotTable<format::CellFormat> format_slots;
extern constinit SlotTable<std::vector<format::TextRun>> run_slots;

}  // namespace detail

// A cell format by value, stored shared. Read with `*` and `->`; write with
// `edit()`, which unshares first. The default format holds no slot at all,
// so making, copying, moving and dropping it (most cells of a sheet, and
// every handle a move leaves behind) touches no reference count.
class FormatRef {
  public:
    FormatRef() noexcept = default;
    FormatRef(format::CellFormat f);  // NOLINT: a format converts implicitly
    FormatRef(const FormatRef& o) noexcept : n_(o.n_) { retain(); }
    FormatRef(FormatRef&& o) noexcept : n_(std::exchange(o.n_, 0)) {}
    FormatRef& operator=(const FormatRef& o) noexcept {
        FormatRef copy(o);
        std::swap(n_, copy.n_);
        return *this;
    }
    FormatRef& operator=(FormatRef&& o) noexcept {
        std::swap(n_, o.n_);
        return *this;
    }
    ~FormatRef() { release(); }

    [[nodiscard]] const format::CellFormat& operator*() const noexcept { return get(); }
    [[nodiscard]] const format::CellFormat* operator->() const noexcept { return &get(); }
    [[nodiscard]] const format::CellFormat& get() const noexcept {
        return n_ ? detail::format_slots.slot(n_).value : format::default_format();
    }
    // A private, writable copy of the format.
    [[nodiscard]] format::CellFormat& edit();

    [[nodiscard]] bool is_default() const noexcept { return !n_ || get().is_default(); }
    [[nodiscard]] bool shares_with(const FormatRef& o) const noexcept { return n_ == o.n_; }

    friend bool operator==(const FormatRef& a, const FormatRef& b) noexcept {
        return a.n_ == b.n_ || a.get() == b.get();
    }

  private:
    void retain() const noexcept {
        if (n_) detail::format_slots.retain(n_);
    }
    void release() noexcept {
        if (n_) detail::format_slots.release(n_);
    }
    uint32_t n_ = 0;
};

// A cell's rich-text runs by value: an empty list costs no slot.
class RunList {
  public:
    using Runs = std::vector<format::TextRun>;

    RunList() noexcept = default;
    RunList(Runs runs);  // NOLINT: a run vector converts implicitly
    RunList(const RunList& o) noexcept : n_(o.n_) { retain(); }
    RunList(RunList&& o) noexcept : n_(std::exchange(o.n_, 0)) {}
    RunList& operator=(const RunList& o) noexcept {
        RunList copy(o);
        std::swap(n_, copy.n_);
        return *this;
    }
    RunList& operator=(RunList&& o) noexcept {
        std::swap(n_, o.n_);
        return *this;
    }
    ~RunList() { release(); }

    [[nodiscard]] const Runs& operator*() const noexcept {
        return n_ ? detail::run_slots.slot(n_).value : empty_runs();
    }
    [[nodiscard]] const Runs* operator->() const noexcept { return &**this; }
    [[nodiscard]] const Runs& get() const noexcept { return **this; }
    [[nodiscard]] bool empty() const noexcept { return !n_ || get().empty(); }
    [[nodiscard]] size_t size() const noexcept { return n_ ? get().size() : 0; }
    [[nodiscard]] Runs::const_iterator begin() const noexcept { return get().begin(); }
    [[nodiscard]] Runs::const_iterator end() const noexcept { return get().end(); }
    [[nodiscard]] const format::TextRun& operator[](size_t i) const noexcept { return get()[i]; }
    // A private, writable copy of the runs.
    [[nodiscard]] Runs& edit();
    void clear() noexcept {
        release();
        n_ = 0;
    }

    friend bool operator==(const RunList& a, const RunList& b) noexcept {
        return a.n_ == b.n_ || a.get() == b.get();
    }

  private:
    static const Runs& empty_runs() noexcept;
    void retain() const noexcept {
        if (n_) detail::run_slots.retain(n_);
    }
    void release() noexcept {
        if (n_) detail::run_slots.release(n_);
    }
    uint32_t n_ = 0;
};

static_assert(sizeof(FormatRef) == 4 && sizeof(RunList) == 4,
              "every cell holds both: a cell of a number is 24 bytes");

}  // namespace sheet_model
