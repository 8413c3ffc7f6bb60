// Copy-on-write handles. Sheets are copied whole for every undo step, and
// most cells share a handful of formats, so formats and run lists are kept
// in immutable, reference-counted blocks: copying shares the block, and a
// writer gets its own copy first. To every caller this is a plain value.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "sheet-model/format.hpp"

namespace sheet_model {

namespace detail {
template <class T>
struct CowBlock {
    std::atomic<uint32_t> refs{1};
    T value;
};
}  // namespace detail

// A cell format by value, stored shared. Read with `*` and `->`; write with
// `edit()`, which unshares first. The default format holds no block at all,
// so making, copying, moving and dropping it (most cells of a sheet, and
// every handle a move leaves behind) touches no reference count.
class FormatRef {
  public:
    FormatRef() noexcept = default;
    FormatRef(format::CellFormat f);  // NOLINT: a format converts implicitly
    FormatRef(const FormatRef& o) noexcept : block_(o.block_) { retain(); }
    FormatRef(FormatRef&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
    FormatRef& operator=(const FormatRef& o) noexcept {
        FormatRef copy(o);
        std::swap(block_, copy.block_);
        return *this;
    }
    FormatRef& operator=(FormatRef&& o) noexcept {
        std::swap(block_, o.block_);
        return *this;
    }
    ~FormatRef() { release(); }

    [[nodiscard]] const format::CellFormat& operator*() const noexcept { return get(); }
    [[nodiscard]] const format::CellFormat* operator->() const noexcept { return &get(); }
    [[nodiscard]] const format::CellFormat& get() const noexcept {
        return block_ ? block_->value : format::default_format();
    }
    // A private, writable copy of the format.
    [[nodiscard]] format::CellFormat& edit();

    [[nodiscard]] bool is_default() const noexcept { return !block_ || block_->value.is_default(); }
    [[nodiscard]] bool shares_with(const FormatRef& o) const noexcept { return block_ == o.block_; }

    friend bool operator==(const FormatRef& a, const FormatRef& b) noexcept {
        return a.block_ == b.block_ || a.get() == b.get();
    }

  private:
    using Block = detail::CowBlock<format::CellFormat>;
    void retain() noexcept {
        if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    }
    Block* block_ = nullptr;
};

// A cell's rich-text runs by value: an empty list costs one null pointer.
class RunList {
  public:
    using Runs = std::vector<format::TextRun>;

    RunList() noexcept = default;
    RunList(Runs runs);  // NOLINT: a run vector converts implicitly
    RunList(const RunList& o) noexcept : block_(o.block_) { retain(); }
    RunList(RunList&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
    RunList& operator=(const RunList& o) noexcept {
        RunList copy(o);
        std::swap(block_, copy.block_);
        return *this;
    }
    RunList& operator=(RunList&& o) noexcept {
        std::swap(block_, o.block_);
        return *this;
    }
    ~RunList() { release(); }

    [[nodiscard]] const Runs& operator*() const noexcept {
        return block_ ? block_->value : empty_runs();
    }
    [[nodiscard]] const Runs* operator->() const noexcept { return &**this; }
    [[nodiscard]] const Runs& get() const noexcept { return **this; }
    [[nodiscard]] bool empty() const noexcept { return !block_ || block_->value.empty(); }
    [[nodiscard]] size_t size() const noexcept { return block_ ? block_->value.size() : 0; }
    [[nodiscard]] Runs::const_iterator begin() const noexcept { return get().begin(); }
    [[nodiscard]] Runs::const_iterator end() const noexcept { return get().end(); }
    [[nodiscard]] const format::TextRun& operator[](size_t i) const noexcept { return get()[i]; }
    // A private, writable copy of the runs.
    [[nodiscard]] Runs& edit();
    void clear() noexcept {
        release();
        block_ = nullptr;
    }

    friend bool operator==(const RunList& a, const RunList& b) noexcept {
        return a.block_ == b.block_ || a.get() == b.get();
    }

  private:
    using Block = detail::CowBlock<Runs>;
    static const Runs& empty_runs() noexcept;
    void retain() noexcept {
        if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    }
    Block* block_ = nullptr;
};

}  // namespace sheet_model
