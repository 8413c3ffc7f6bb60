// An ordered set of row numbers kept in shared storage: copying one shares
// it, and a change first copies it when another copy shares it. Every undo
// snapshot copies its sheets, and a filter over a table the height of the
// grid hides about a million rows: without sharing, each step would copy
// them all. To every caller this is a plain std::set<uint32_t>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>

namespace sheet_model {

class RowSet {
  public:
    using Set = std::set<uint32_t>;
    using value_type = uint32_t;
    using size_type = size_t;
    using const_iterator = Set::const_iterator;
    using iterator = const_iterator;

    RowSet() = default;
    RowSet(Set rows)  // NOLINT: a set converts implicitly
        : rows_(rows.empty() ? nullptr : std::make_shared<Set>(std::move(rows))) {}
    RowSet(std::initializer_list<uint32_t> rows) : RowSet(Set(rows)) {}
    // Rows from a range; built in linear time when the range is sorted.
    template <class It>
    RowSet(It first, It last) : RowSet(Set(first, last)) {}
    RowSet& operator=(std::initializer_list<uint32_t> rows) { return *this = RowSet(rows); }

    // The rows as a set, valid until this set changes.
    [[nodiscard]] const Set& rows() const { return rows_ ? *rows_ : empty_set(); }

    [[nodiscard]] size_t size() const { return rows_ ? rows_->size() : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] bool contains(uint32_t row) const { return rows_ && rows_->contains(row); }
    [[nodiscard]] size_t count(uint32_t row) const { return contains(row) ? 1 : 0; }
    [[nodiscard]] const_iterator begin() const { return rows().begin(); }
    [[nodiscard]] const_iterator end() const { return rows().end(); }
    [[nodiscard]] const_iterator find(uint32_t row) const { return rows().find(row); }
    [[nodiscard]] const_iterator lower_bound(uint32_t row) const { return rows().lower_bound(row); }
    [[nodiscard]] const_iterator upper_bound(uint32_t row) const { return rows().upper_bound(row); }

    std::pair<const_iterator, bool> insert(uint32_t row) {
        if (contains(row)) return {find(row), false};
        return own().insert(row);
    }
    size_t erase(uint32_t row) { return contains(row) ? own().erase(row) : 0; }
    void clear() { rows_.reset(); }

    friend bool operator==(const RowSet& a, const RowSet& b) {
        return a.rows_ == b.rows_ || a.rows() == b.rows();
    }
    friend bool operator==(const RowSet& a, const Set& b) { return a.rows() == b; }

  private:
    static const Set& empty_set() {
        static const Set empty;
        return empty;
    }
    // The storage, made this set's own first.
    Set& own() {
        if (!rows_) {
            rows_ = std::make_shared<Set>();
        } else if (rows_.use_count() > 1) {
            rows_ = std::make_shared<Set>(*rows_);
        }
        return *rows_;
    }

    std::shared_ptr<Set> rows_;  // null when empty
};

}  // namespace sheet_model
