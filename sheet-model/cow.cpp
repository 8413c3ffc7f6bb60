#include "sheet-model/cow.hpp"

namespace sheet_model {

FormatRef::Block* FormatRef::default_block() noexcept {
    // Never freed: every default-formatted cell points here.
    static Block* block = new Block{{1}, format::CellFormat{}};
    return block;
}

FormatRef::FormatRef(format::CellFormat f) {
    block_ = f.is_default() ? default_block() : new Block{{1}, std::move(f)};
    if (block_ == default_block()) retain();
}

format::CellFormat& FormatRef::edit() {
    if (block_ == default_block() || block_->refs.load(std::memory_order_acquire) != 1) {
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
