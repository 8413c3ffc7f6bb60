// Cell values and the text conversions every subsystem uses at its edges:
// typed input to a value, the editor text, the display text and the General
// rendering of numbers.
//
// A value is small (16 bytes) because a sheet holds millions and undo keeps
// whole-workbook copies: texts and formula sources live in immutable,
// reference-counted blocks, so copying a value copies two words, while the
// value keeps plain value semantics (nothing can change a block another value
// sees). A formula's last result sits in the value itself, beside its
// source's block, so storing a new result after a recalculation neither
// allocates nor copies the source, even while an undo step shares the block.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet-model/stop.hpp"

namespace sheet_model::value {

// The most characters a cell's text holds: the workbook file format's limit.
// Texts read from files are cut to it and longer formula and script results
// are errors, so that nothing a file holds makes one cell cost more than
// that to keep, recalculate or draw.
inline constexpr size_t kMaxTextChars = 32767;

class CellValue;

namespace detail {

// Immutable text with an intrusive count, shared by copies of a value.
struct TextBlock {
    std::atomic<uint32_t> refs{1};
    std::string text;
};

// A formula's immutable part: its source without the "=", and for an array
// formula its range's size (0 by 0 for a plain formula).
struct FormulaBlock {
    std::atomic<uint32_t> refs{1};
    uint32_t array_rows = 0;
    uint32_t array_cols = 0;
    std::string source;
};

}  // namespace detail

class CellValue {
  public:
    enum class Kind : uint8_t { Empty, Number, Text, Bool, Error, Formula };

    // Copies and ends are inline: copying a sheet's storage copies values
    // by the million, and only texts and formulas have counts to touch.
    CellValue() noexcept : head_(0) { payload_.number = 0; }
    // A copy or a move counts its own formula block even when the original
    // borrows it (see BlockKeeper).
    CellValue(const CellValue& other) noexcept
        : head_(other.head_ & ~kBorrowed), payload_(other.payload_) {
        if (holds_blocks()) retain();
    }
    CellValue(CellValue&& other) noexcept
        : head_(other.head_ & ~kBorrowed), payload_(other.payload_) {
        if ((other.head_ & kBorrowed) != 0) [[unlikely]]
            block()->refs.fetch_add(1, std::memory_order_relaxed);
        other.head_ = 0;
        other.payload_.number = 0;
    }
    // Both assignments take the new value over before giving up the old one:
    // the right side may be owned by the value it replaces.
    CellValue& operator=(const CellValue& other) noexcept {
        CellValue copy(other);
        swap(copy);
        return *this;
    }
    CellValue& operator=(CellValue&& other) noexcept {
        CellValue taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~CellValue() {
        if (holds_blocks()) release();
    }

    [[nodiscard]] static CellValue number(double x) noexcept;
    [[nodiscard]] static CellValue text(std::string text);
    [[nodiscard]] static CellValue boolean(bool b) noexcept;
    // An error as shown, such as "#DIV/0!".
    [[nodiscard]] static CellValue error(std::string text);
    // A formula without its leading "=". A formula given as last result is
    // replaced by its own last result, so a result is never a formula.
    [[nodiscard]] static CellValue formula(std::string source, CellValue last_result = {});
    // An array formula: one formula computed over a range of `rows` by
    // `cols` cells whose top-left cell holds it (both at least 1). Other
    // programs compute such a formula differently from a plain one, so the
    // kind and the range's size are kept with it, and move with the cell.
    [[nodiscard]] static CellValue array_formula(std::string source, uint32_t rows, uint32_t cols,
                                                 CellValue last_result = {});

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(head_ & kByteMask); }
    [[nodiscard]] bool is_empty() const noexcept { return kind() == Kind::Empty; }
    [[nodiscard]] bool is_number() const noexcept { return kind() == Kind::Number; }
    [[nodiscard]] bool is_text() const noexcept { return kind() == Kind::Text; }
    [[nodiscard]] bool is_bool() const noexcept { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_error() const noexcept { return kind() == Kind::Error; }
    [[nodiscard]] bool is_formula() const noexcept { return kind() == Kind::Formula; }

    // Payload accessors; each requires the matching kind.
    [[nodiscard]] double number_value() const noexcept;
    [[nodiscard]] bool bool_value() const noexcept;
    // The text of a Text or an Error value.
    [[nodiscard]] const std::string& text_value() const noexcept;
    [[nodiscard]] const std::string& formula_source() const noexcept;
    // A copy of the formula's last result (never a formula itself).
    [[nodiscard]] CellValue last_result() const noexcept;
    // The rows and columns of an array formula's range; nothing for any
    // other value, a plain formula included.
    [[nodiscard]] std::optional<std::pair<uint32_t, uint32_t>> array_extent() const noexcept;
    // Replaces a formula's last result (a formula result is flattened to its
    // own result) in place: the source's block, which copies may share, stays
    // as it is. Requires a Formula value.
    void set_last_result(CellValue result) noexcept;

    // Typed text to a value: "" is Empty, "=..." a formula, TRUE/true and
    // FALSE/false booleans, a finite decimal number a Number, else Text.
    [[nodiscard]] static CellValue from_input(std::string_view typed);
    // The text put into the cell editor.
    [[nodiscard]] std::string edit_string() const;
    // The display text without any number format.
    [[nodiscard]] std::string display_string() const;
    // A Number, or a formula whose last result is a Number.
    [[nodiscard]] std::optional<double> as_number() const noexcept;

    // Whether the value is a formula counting its block itself, rather than
    // borrowing it from storage that keeps it (see BlockKeeper).
    [[nodiscard]] bool counts_block() const noexcept {
        return is_formula() && (head_ & kBorrowed) == 0;
    }
    // Makes this value, which must be empty, a copy of `from` that borrows
    // the formula's block without counting it: only for storage that keeps
    // the block through a BlockKeeper for as long as it holds the value, and
    // the value stays in place (a move makes it count again). A text is
    // counted as in any copy.
    void borrow(const CellValue& from) noexcept {
        if (head_ != 0) stop("borrow into a value that is not empty");
        head_ = from.head_;
        payload_ = from.payload_;
        if (!holds_blocks()) return;
        if (is_formula()) head_ |= kBorrowed;
        const Kind held = payload_kind();
        if (held == Kind::Text || held == Kind::Error)
            payload_.text->refs.fetch_add(1, std::memory_order_relaxed);
    }

    // Starts loading the shared block's count a copy of this value writes,
    // for loops that copy many values (see prefetch_for_copy).
    void prefetch_count() const noexcept {
        if (counts_block()) __builtin_prefetch(block(), 1);
        const Kind held = payload_kind();
        if (held == Kind::Text || held == Kind::Error) __builtin_prefetch(payload_.text, 1);
    }

    // Deep equality (numbers compare as floats, so NaN is unequal to itself).
    friend bool operator==(const CellValue& a, const CellValue& b) noexcept;

  private:
    friend class BlockKeeper;
    static constexpr uint64_t kByteMask = 0xff;
    // head_ holds the kind in bits 0-7; a formula also keeps its result's
    // kind in bits 8-14, whether it borrows its block in bit 15, and its
    // block's address in bits 16-63 (user-space addresses on the machines we
    // build for fit 48 bits; making a block checks it).
    static constexpr int kResultKindShift = 8;
    static constexpr uint64_t kResultKindMask = 0x7f;
    static constexpr uint64_t kBorrowed = uint64_t{1} << 15;
    static constexpr int kBlockShift = 16;

    // The value payload_ describes: a formula's last result, else the value.
    union Payload {
        double number;
        bool boolean;
        detail::TextBlock* text;
    };

    [[nodiscard]] Kind result_kind() const noexcept {
        return static_cast<Kind>((head_ >> kResultKindShift) & kResultKindMask);
    }
    [[nodiscard]] Kind payload_kind() const noexcept {
        return is_formula() ? result_kind() : kind();
    }
    [[nodiscard]] detail::FormulaBlock* block() const noexcept {
        return reinterpret_cast<detail::FormulaBlock*>(head_ >> kBlockShift);
    }
    // Whether the value holds a counted block: a text, an error or a formula.
    [[nodiscard]] bool holds_blocks() const noexcept {
        constexpr uint32_t kinds = 1u << static_cast<int>(Kind::Text) |
                                   1u << static_cast<int>(Kind::Error) |
                                   1u << static_cast<int>(Kind::Formula);
        return (kinds >> (head_ & kByteMask) & 1) != 0;
    }
    void swap(CellValue& other) noexcept {
        std::swap(head_, other.head_);
        std::swap(payload_, other.payload_);
    }
    void release() noexcept;
    void retain() const noexcept;

    uint64_t head_;
    Payload payload_;
};

static_assert(sizeof(CellValue) == 16, "a sheet holds millions of values and undo copies them");

// One count on each of a set of formula blocks, held for the values that
// borrow them. A copy of storage shared with an undo step (a leaf of a
// sheet's map) then copies its formulas as plain words, sharing the keepers
// of the storage it copies, instead of counting every block it names: those
// counts are scattered through memory, one per formula. Values borrow only
// inside storage that holds their keepers; copied or moved anywhere else
// they count their block again.
class BlockKeeper {
  public:
    BlockKeeper() = default;
    BlockKeeper(const BlockKeeper&) = delete;
    BlockKeeper& operator=(const BlockKeeper&) = delete;
    ~BlockKeeper();

    void reserve(size_t n) { blocks_.reserve(n); }
    // Counts the block of `value`, a formula, for as long as the keeper lives.
    void keep(const CellValue& value);

  private:
    std::vector<detail::FormulaBlock*> blocks_;
};

// The General text of a number: 15 significant digits, never an exponent
// ("inf", "-inf" and "NaN" for the non-finite).
[[nodiscard]] std::string general_text(double x);

// Shortest decimal text that reads back as exactly x, never in exponent
// form ("inf", "-inf", "NaN" for the non-finite). Trailing zeros after a
// point are not trimmed here.
[[nodiscard]] std::string shortest_fixed(double x);

// A decimal number: digits x 10^exponent.
struct Decimal {
    uint64_t digits = 0;
    int64_t exponent = 0;

    friend bool operator==(const Decimal&, const Decimal&) = default;
};

// The magnitude of x rounded as `round_decimal` rounds it, as decimal
// digits: exact at any count of places, so the number-format engine can
// write as many digits as a code asks for. Zero is {0, 0}; otherwise
// `digits` has at most 15 significant digits (10^15 after a carry) and
// `exponent` is at least -places. Requires a finite x.
[[nodiscard]] Decimal round_decimal_digits(double x, int64_t places);

// Rounds x to `places` digits after the point (a negative count rounds to
// tens, hundreds...), half away from zero, on the number's 15-significant-
// digit decimal value: 1.005 is 1.005 there (not 1.00499999999999989...), so
// it rounds to 1.01 as a reader of the number expects. Displayed numbers and
// the formula engine's ROUND both round this way. More places than the 15
// digits hold give that 15-digit value; non-finite numbers come back as they
// are; a result below the last place kept is a zero of x's sign.
[[nodiscard]] double round_decimal(double x, int places);

// Removes trailing zeros after a decimal point, then a bare point; text
// without a point, or with an exponent, is returned unchanged.
[[nodiscard]] std::string trim_zeros(std::string text);

// Reads a decimal floating-point number with nothing around it: optional
// sign, digits with an optional point (at least one digit), optional
// exponent; or inf/infinity/nan in any case. Overflow gives infinity.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

}  // namespace sheet_model::value
