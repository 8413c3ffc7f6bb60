// Operators, comparison, indexing and the built-in functions of the script
// language. Split from interp.cpp, which holds the statement machinery.
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "pyengine/interp.hpp"
#include "pyengine/lexer.hpp"

namespace pyengine::interp {

using ast::BinOp;
using value::List;
using value::PyErrorKind;
using value::Tag;

namespace {

// The 64-bit limits matter where integer results have no 64-bit form: negating int_min, or
// dividing it by -1, does not fit.
constexpr std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();

// The returned std::unexpected converts to an std::expected of whatever value type the calling
// function declares, so one helper serves them all.
std::unexpected<PyError> fail(PyErrorKind kind, std::string message) {
    return std::unexpected(PyError{kind, std::move(message)});
}

std::unexpected<PyError> type_error(std::string message) {
    return fail(PyErrorKind::TypeError, std::move(message));
}

// Adds single quotes for error messages and escapes nothing, so the text inside appears exactly as
// given.
std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '\'';
    out += s;
    out += '\'';
    return out;
}

// Booleans count as integers in arithmetic, indexing, sum and range. Callers test this first,
// because int_of reads anything that is not a Bool as an Int.
bool int_like(const PyValue& v) {
    return v.is(Tag::Bool) || v.is(Tag::Int);
}
std::int64_t int_of(const PyValue& v) {
    return v.is(Tag::Bool) ? v.as_bool() : v.as_int();
}

// A null budget means no limit, which is how the public wrappers at the end call the same code as
// a budgeted run. A false result means the caller must stop and report the step limit.
bool charge(detail::Budget* budget, std::size_t n) {
    return budget == nullptr || budget->charge(n);
}

// Float to integer toward zero, saturating at the 64-bit limits; NaN gives 0.
std::int64_t saturate(double f) {
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(f)) return 0;
    // As a double this constant rounds up to 2^63, one more than int_max. The test must therefore
    // include equality, since 2^63 itself cannot be cast to a signed 64-bit integer.
    if (f >= 9223372036854775807.0) return int_max;
    if (f <= -9223372036854775808.0) return int_min;
    return static_cast<std::int64_t>(f);
}

// Work units for scanning or copying n bytes of text.
std::size_t text_cost(std::size_t n) {
    // The division rounds down, so a text under 16 bytes costs nothing; callers that must make
    // progress against the budget add a unit of their own.
    return n / 16;
}

// Work units for decoding n bytes of text character by character, which
// takes several times as long as copying them.
std::size_t walk_cost(std::size_t n) {
    return n / 4;
}

using value::detail::char_stride;
using value::detail::CharIndex;

// Walks a text from byte from, where character index.count begins, to its
// end, counting the characters and noting every char_stride-th.
void index_chars(const std::string& text, std::size_t from, CharIndex& index) {
    // Counting resumes from the stored count, so marks keep their spacing across calls: marks[j]
    // is the byte offset of character j * char_stride. The byte offset passed in must be where the
    // indexed part ended, or the marks and the count would disagree with the text.
    std::size_t n = index.count;
    for (std::size_t i = from; i < text.size(); ++n) {
        if (n % char_stride == 0) index.marks.push_back(i);
        // decode_utf8 moves i past the character it reads, so the loop header only has to advance
        // the character number.
        lexer::detail::decode_utf8(text, i);
    }
    index.count = n;
}

// Number of Unicode scalar values in a text. A non-ASCII text is walked
// once, charged, and its character index kept with it, so later counts and
// char_span calls cost O(1). False once the budget is spent.
bool char_count(const PyValue& s, detail::Budget* budget, std::size_t& n) {
    // In an ASCII text each character is one byte, so the byte size is the answer and no index is
    // needed.
    if (s.str_is_ascii()) {
        n = s.as_str().size();
        return true;
    }
    const CharIndex* index = s.char_index();
    if (index == nullptr) {
        // The charge comes before the index is created. If it fails, the text keeps no index, and
        // a later call cannot mistake an empty one for a finished count.
        if (!charge(budget, walk_cost(s.as_str().size()))) return false;
        CharIndex& built = s.new_char_index();
        index_chars(s.as_str(), 0, built);
        index = &built;
    }
    n = index->count;
    return true;
}

// Byte offsets where character k of a non-ASCII text begins and ends; the
// text has been counted (char_count) and k is below its count.
std::pair<std::size_t, std::size_t> char_span(const PyValue& s, std::size_t k) {
    const std::string& text = s.as_str();
    // Jumps to the mark at or before character k and decodes the rest of the way. For k = 2 *
    // char_stride + 3 it starts at marks[2] and steps over three characters.
    std::size_t begin = s.char_index()->marks[k / char_stride];
    for (std::size_t c = k % char_stride; c > 0; --c) lexer::detail::decode_utf8(text, begin);
    // end starts as a copy of begin and is moved over one character, which makes the pair a
    // half-open byte range.
    std::size_t end = begin;
    lexer::detail::decode_utf8(text, end);
    return {begin, end};
}

// Appends tail to a text not shared with any other value, extending its
// character index rather than dropping it, so that a text built character
// by character can be counted and indexed as it grows.
void append_text_in_place(PyValue& s, const std::string& tail) {
    // The old size must be read before the append, because it is the byte offset where indexing
    // resumes.
    std::size_t from = s.as_str().size();
    s.str_append(tail);
    CharIndex* index = s.char_index();
    // A text that was never counted has nothing to extend; char_count will build its index if it
    // is ever asked for.
    if (index == nullptr) return;
    // A continuation byte could complete the old text's last, cut-short
    // sequence, which would change how its end decodes: count afresh later.
    if (!tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) {
        s.drop_char_index();
        return;
    }
    index_chars(s.as_str(), from, *index);
}

// Calls f with each item of a text or list without building them all first.
template <typename F>
std::expected<void, PyError> for_each_item(const PyValue& v, F&& f) {
    // List items are passed by reference to the stored values, while a text's characters are
    // passed as temporaries. A callback that keeps an item must therefore copy it, as min_max and
    // iter_items do. The first error from the callback ends the walk and is returned unchanged.
    if (v.is(Tag::List)) {
        for (const auto& item : v.as_list()) {
            if (auto ok = f(item); !ok) return ok;
        }
        return {};
    }
    if (v.is(Tag::Str)) {
        const std::string& text = v.as_str();
        std::size_t i = 0;
        while (i < text.size()) {
            // The start is saved because decode_utf8 advances i; the bytes between the two form
            // one character, which may be several bytes long.
            std::size_t start = i;
            lexer::detail::decode_utf8(text, i);
            if (auto ok = f(PyValue::str(text.substr(start, i - start))); !ok) return ok;
        }
        return {};
    }
    return type_error(quote(v.type_name()) + " object is not iterable");
}

// Repeats a text or a list; callers pass nothing else, since whatever is not a Str is read as a
// list below. The size is checked against the limits and the work is charged before the result is
// built, so a refused request allocates nothing for it.
std::expected<PyValue, PyError> repeat(const PyValue& seq, std::int64_t count,
                                       detail::Budget* budget) {
    // A negative count acts as zero, so "ab" * -3 is the empty text.
    std::size_t n = count < 0 ? 0 : static_cast<std::size_t>(count);
    // Nothing repeated any number of times is nothing; the loops below would
    // otherwise spin count times without growing anything.
    if (seq.is(Tag::Str) && (n == 0 || seq.as_str().empty())) return PyValue::str("");
    if (seq.is(Tag::List) && (n == 0 || seq.as_list().empty())) return PyValue::list({});
    if (seq.is(Tag::Str)) {
        const std::string& s = seq.as_str();
        // Dividing the limit avoids computing n * s.size() before it is known to be small enough;
        // the product could wrap and slip under the limit. The multiplications after this test
        // rely on it.
        if (!s.empty() && n > detail::text_limit(budget) / s.size())
            return std::unexpected(detail::too_large_error());
        if (!detail::make_bytes(budget, n * s.size()))
            return std::unexpected(detail::too_large_error());
        if (!charge(budget, text_cost(n * s.size()))) {
            return std::unexpected(detail::step_limit_error());
        }
        // Doubling what is built so far takes log n copies instead of n appends.
        std::size_t total = n * s.size();
        std::string out;
        out.reserve(total);
        out += s;
        while (out.size() * 2 <= total) out.append(out.data(), out.size());
        // Adds the part that one more doubling would overshoot. For "ab" * 5 the total is 10: the
        // text grows 2, 4, 8, then takes 2 more bytes from its own front. Both sizes are multiples
        // of the repeated text, so the piece ends on a whole copy.
        out.append(out.data(), total - out.size());
        return PyValue::str(std::move(out));
    }
    const List& items = seq.as_list();
    std::size_t w = seq.weight();
    // The weight is the divisor here, so zero is excluded first. As with texts, dividing the limit
    // keeps the check itself from overflowing.
    if (w != 0 && n > detail::list_limit(budget) / w) {
        return std::unexpected(detail::too_large_error());
    }
    if (!detail::make_bytes(budget, n * items.size() * element_bytes))
        return std::unexpected(detail::too_large_error());
    if (!charge(budget, n * items.size())) return std::unexpected(detail::step_limit_error());
    List out;
    out.reserve(n * items.size());
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
    return PyValue::list(std::move(out));
}

// Integer power by repeated squaring; nothing when a step overflows.
std::optional<std::int64_t> int_pow(std::int64_t base, std::int64_t exp) {
    // Starting at 1 makes an exponent of zero give 1. The exponent must not be negative: the loop
    // would not run and the result would be 1 for any base.
    std::int64_t result = 1;
    while (exp > 0) {
        // Each set bit of the exponent multiplies in the current square. For 3 ** 5, binary 101,
        // the result becomes 3, the base goes 9 then 81, and the last bit gives 3 * 81 = 243.
        if (exp & 1) {
            if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
        }
        exp >>= 1;
        // Squares only while bits remain. For 2 ** 32 the base has reached 2^32 when the last bit
        // is used; squaring it once more would overflow and reject a result that fits.
        if (exp > 0 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
    }
    return result;
}

// Reads an optional sign and decimal digits, with surrounding space allowed. Anything else,
// including a second sign, a lone sign or a number outside 64 bits, gives no value, and int()
// reports it as an invalid literal.
std::optional<std::int64_t> parse_int(std::string_view s) {
    s = lexer::detail::trim_space(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so the most negative integer reads.
    std::string text = neg ? "-" : "";
    // The text is rebuilt because std::from_chars accepts a minus sign but not a plus; a plus was
    // dropped above and only a minus is put back.
    text += s;
    std::int64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Folds ASCII capitals in the first argument only, so the second must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// The value of an unsigned decimal number (digits, at most one point, an
// optional exponent) that lies beyond the float range: infinity when its
// first significant digit stands at 10^0 or above, else zero.
double beyond_range(std::string_view s) {
    // When there is no exponent, e is npos and substr takes the whole text as the mantissa.
    auto e = s.find_first_of("eE");
    std::string_view mant = s.substr(0, e);
    auto first = mant.find_first_of("123456789");
    // A mantissa of zeros is zero whatever its exponent says, so the exponent is not looked at.
    if (first == std::string_view::npos) return 0.0;
    auto point = mant.find('.');
    if (point == std::string_view::npos) point = mant.size();
    // The power of ten of the first significant digit, from the mantissa
    // alone; the text is at most max_text_bytes long, so this fits.
    auto magnitude = static_cast<std::int64_t>(point) - static_cast<std::int64_t>(first) -
                     (first < point ? 1 : 0);
    if (e != std::string_view::npos) {
        std::string_view digits = s.substr(e + 1);
        bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        // Clamped far beyond any float exponent, where it decides alone.
        std::int64_t exp = 0;
        for (char c : digits) exp = std::min<std::int64_t>(exp * 10 + (c - '0'), 1'000'000'000'000);
        // The sum places the first significant digit: 1e999 has mantissa power 0 and gives 999, so
        // infinity; 0.001e-400 has -3 and gives -403, so zero.
        magnitude += negative ? -exp : exp;
    }
    return magnitude >= 0 ? HUGE_VAL : 0.0;
}

std::optional<double> parse_float(std::string_view s) {
    s = lexer::detail::trim_space(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // The sign was removed because std::from_chars rejects a leading plus. Multiplying it back at
    // the end also keeps the sign of zero, so "-0" reads as -0.0.
    double sign = neg ? -1.0 : 1.0;
    if (iequals(s, "inf") || iequals(s, "infinity")) return sign * HUGE_VAL;
    if (iequals(s, "nan")) return std::nan("");
    // digits with at most one point and at least one digit, then an optional exponent
    std::size_t i = 0, digits = 0;
    bool point = false;
    while (i < s.size()) {
        if (s[i] >= '0' && s[i] <= '9') {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        ++i;
    }
    // At least one digit is required on either side of the point: "5." and ".5" pass, while "."
    // and an empty text do not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // An exponent marker needs digits after it, so "1e" and "1e+" are rejected instead of
        // being read as 1.
        if (exp_digits == 0) return std::nullopt;
    }
    // Leftover characters reject the whole text. Past this test the text is known to be a plain
    // decimal number, which is the form beyond_range relies on.
    if (i != s.size()) return std::nullopt;
    double f = 0.0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), f);
    // std::from_chars leaves f unchanged when the number is out of range, for both too large and
    // too small, so beyond_range decides which of the two it was.
    if (res.ec == std::errc::result_out_of_range) f = beyond_range(s);
    return sign * f;
}

// The expected count is fixed at one in the message, so this suits only the built-ins that take
// exactly one argument.
std::unexpected<PyError> arg_count(std::string_view name, std::size_t given) {
    return type_error(std::string(name) + "() takes 1 argument(s) but " + std::to_string(given) +
                      " were given");
}

// A name's position here is its id, and run_builtin casts that id to Builtin. The names and the
// enumerators below must stay in the same order, and a new built-in has to be added at the same
// place in both.
constexpr std::string_view builtin_names[] = {"len",   "abs", "sum",  "min",   "max",   "int",
                                              "float", "str", "bool", "range", "round", "print"};
enum Builtin { Len, Abs, Sum, Min, Max, Int, Float, Str, Bool, Range, Round, Print };

// One argument is treated as a sequence to walk; several are compared directly with each other. So
// max([1, 3]) and max(1, 3) agree, and max(5) is a type error because an integer is not iterable.
std::expected<PyValue, PyError> min_max(bool is_max, std::span<PyValue> args,
                                        detail::Budget* budget) {
    std::string_view name = is_max ? "max" : "min";
    if (args.empty()) return type_error(std::string(name) + "() expected at least 1 argument");
    std::optional<PyValue> best;
    auto visit = [&](const PyValue& item) -> std::expected<void, PyError> {
        if (!charge(budget, 1)) return std::unexpected(detail::step_limit_error());
        // The first item is taken without a comparison, so a single item of any type is returned
        // even if it could not be ordered against another.
        if (!best) {
            best = item;
            return {};
        }
        auto ord = detail::py_order_impl(item, *best, budget);
        if (!ord) return std::unexpected(std::move(ord.error()));
        // Only a strictly better item replaces the best, so the earliest of equal items wins:
        // max(1, 1.0) gives the integer 1.
        if (*ord == (is_max ? Ordering::Greater : Ordering::Less)) best = item;
        return {};
    };
    if (args.size() == 1) {
        if (auto ok = for_each_item(args[0], visit); !ok)
            return std::unexpected(std::move(ok.error()));
    } else {
        for (const auto& a : args) {
            if (auto ok = visit(a); !ok) return std::unexpected(std::move(ok.error()));
        }
    }
    // Only an empty list or text leaves best unset, because a call with no arguments was refused
    // at the top.
    if (!best) {
        return fail(PyErrorKind::ValueError, std::string(name) + "() arg is an empty sequence");
    }
    return std::move(*best);
}

// Integers and floats are totalled apart and joined at the end, so a sum with no floats can stay
// an integer. For [1, 2.5, 3] the totals are 4 and 2.5, and the result is 6.5. An empty list gives
// the integer 0.
std::expected<PyValue, PyError> sum(const PyValue& arg, detail::Budget* budget) {
    std::int64_t int_total = 0;
    double float_total = 0.0;
    bool any_float = false;
    auto visit = [&](const PyValue& item) -> std::expected<void, PyError> {
        if (!charge(budget, 1)) return std::unexpected(detail::step_limit_error());
        if (int_like(item)) {
            std::int64_t v = saturate(static_cast<double>(int_of(item)));
            std::int64_t next = 0;
            if (__builtin_add_overflow(int_total, v, &next)) {
                // The integer total no longer fits: what it held moves to the
                // float total, and the result is a float.
                any_float = true;
                float_total += static_cast<double>(int_total);
                next = v;
            }
            int_total = next;
        } else if (item.is(Tag::Float)) {
            any_float = true;
            float_total += item.as_float();
        } else {
            // Nothing but numbers can be added, so an item of another type ends the walk with an
            // error and the partial totals are dropped.
            return type_error("unsupported operand type for sum: " + quote(item.type_name()));
        }
        return {};
    };
    if (auto ok = for_each_item(arg, visit); !ok) return std::unexpected(std::move(ok.error()));
    if (!any_float) return PyValue::integer(int_total);
    return PyValue::floating(static_cast<double>(int_total) + float_total);
}

std::expected<PyValue, PyError> range(std::span<PyValue> args, detail::Budget* budget) {
    // The third entry defaults to a step of 1, which applies when fewer than three arguments are
    // given.
    std::int64_t v[3] = {0, 0, 1};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!int_like(args[i])) {
            return type_error("indices must be integers, not " + quote(args[i].type_name()));
        }
        // Every argument has its type checked, but only three are stored. The count is tested
        // after this loop, so the bound here keeps a longer call from writing past the array.
        if (i < 3) v[i] = int_of(args[i]);
    }
    if (args.empty() || args.size() > 3)
        return type_error("range() takes 1 to 3 integer arguments");
    std::int64_t start = 0, stop = 0, step = 1;
    // A single argument is the stop, not the start: range(4) counts from 0.
    if (args.size() == 1) {
        stop = v[0];
    } else {
        start = v[0];
        stop = v[1];
        if (args.size() == 3) step = v[2];
    }
    // A zero step has to be refused before the length is worked out, since the step is the divisor
    // there.
    if (step == 0) return fail(PyErrorKind::ValueError, "range() arg 3 must not be zero");
    // The length comes first, from the unsigned distance (which always fits),
    // so no running value can wrap.
    std::uint64_t n = 0;
    auto ustart = static_cast<std::uint64_t>(start);
    auto ustop = static_cast<std::uint64_t>(stop);
    auto ustep = static_cast<std::uint64_t>(step);
    // Rounds the distance up to whole steps. For range(1, 10, 3) this is (10 - 1 - 1) / 3 + 1 = 3,
    // giving 1, 4, 7. If start is not below stop, n stays 0 and the list is empty.
    if (step > 0 && start < stop) n = (ustop - ustart - 1) / ustep + 1;
    // Here 0 - ustep is the size of the negative step, and it is right even for int_min, which has
    // no positive signed form. range(10, 0, -4) gives 9 / 4 + 1 = 3 items: 10, 6, 2.
    if (step < 0 && start > stop) n = (ustart - ustop - 1) / (0 - ustep) + 1;
    // The item limit is tested first, so the multiplication by element_bytes runs only on a count
    // already known to be within it.
    if (n > detail::list_limit(budget) || !detail::make_bytes(budget, n * element_bytes))
        return std::unexpected(detail::too_large_error());
    if (!charge(budget, n)) return std::unexpected(detail::step_limit_error());
    List out;
    out.reserve(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        // The unsigned arithmetic wraps modulo 2^64, so a negative start or step still lands on
        // the right value once it is cast back to signed.
        out.push_back(PyValue::integer(static_cast<std::int64_t>(ustart + k * ustep)));
    }
    return PyValue::list(std::move(out));
}

std::expected<PyValue, PyError> round(std::span<PyValue> args) {
    if (args.empty() || args.size() > 2) return type_error("round() takes 1 or 2 arguments");
    if (!args[0].is_number()) return type_error("round() argument must be a number");
    double x = args[0].number();
    // With one argument the result is an integer, held to the 64-bit range by saturate.
    // std::nearbyint follows the current rounding mode, by default ties to even, so 2.5 becomes 2
    // and 3.5 becomes 4.
    if (args.size() == 1) return PyValue::integer(saturate(std::nearbyint(x)));
    if (!int_like(args[1])) {
        return type_error("indices must be integers, not " + quote(args[1].type_name()));
    }
    auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(int_of(args[1])));
    double p = std::pow(10.0, n);
    // Rounding at a power of ten below every float (p infinite), or a
    // number too large to scale, changes nothing; rounding at one above
    // every float (p zero) leaves a zero of the number's sign. Scaling would
    // give NaN or infinity instead.
    if (!std::isfinite(x * p)) return PyValue::floating(x);
    if (p == 0.0) return PyValue::floating(x * 0.0);
    // With two arguments the result is a float even for an integer input. round(1234, -2) scales
    // by 0.01 to 12.34, rounds to 12 and divides back to 1200.0.
    return PyValue::floating(std::nearbyint(x * p) / p);
}

}  // namespace

// There is no separate flag for this case: an error is recognised by being equal to a fresh
// step_limit_error(). Code that reports the limit should therefore build its error with that
// function and not its own wording.
bool is_step_limit(const PyError& error) {
    return error == detail::step_limit_error();
}

bool is_size_limit(const PyError& error) {
    return error == detail::too_large_error();
}

namespace detail {

PyError step_limit_error() {
    return PyError{PyErrorKind::RuntimeError, "script ran too long (step limit exceeded)"};
}

// Stands for both a single value over its size limit and a run that has used up the bytes it may
// make, so is_size_limit is true for either.
PyError too_large_error() {
    return PyError{PyErrorKind::RuntimeError, "result too large"};
}

// Gives the position of the name in builtin_names, or -1 if it is not a built-in. Callers must
// test for -1 before passing the id on, because run_builtin indexes the same table without a
// check.
int builtin_id(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(builtin_names)); ++i) {
        if (builtin_names[i] == name) return i;
    }
    return -1;
}

// Applies one binary operator. The left operand may be grown in place and moved out, so the caller
// must treat it as used up after a successful call. The limit checks for joining texts and lists
// come before any change, so a refused join leaves it as it was.
std::expected<PyValue, PyError> binop_impl(BinOp op, PyValue& left, const PyValue& right,
                                           Budget* budget) {
    if (op == BinOp::Add && left.is(Tag::Str) && right.is(Tag::Str)) {
        std::size_t size = left.as_str().size() + right.as_str().size();
        if (size > text_limit(budget)) return std::unexpected(too_large_error());
        // A text grown in place makes only what it gains.
        if (!make_bytes(budget, left.shared() ? size : right.as_str().size()))
            return std::unexpected(too_large_error());
        // Appending in place when the left text is not shared keeps s = s + t
        // linear; a shared one is copied first, and that copy is work too.
        std::size_t copied = right.as_str().size() + (left.shared() ? left.as_str().size() : 0);
        // An unshared left text that is indexed has the appended characters
        // walked too.
        std::size_t walked =
            !left.shared() && left.char_index() != nullptr ? right.as_str().size() : 0;
        // The added unit makes even an empty append cost something. Appending 16 bytes to an
        // unshared, unindexed text of 1600 bytes costs 2 units, while a shared one costs 1616 / 16
        // + 1 = 102.
        if (!charge(budget, text_cost(copied) + walk_cost(walked) + 1)) {
            return std::unexpected(step_limit_error());
        }
        if (left.shared()) {
            // Build the result at its final size rather than copy, then grow.
            std::string out;
            out.reserve(size);
            out += left.as_str();
            out += right.as_str();
            return PyValue::str(std::move(out));
        }
        // Changing the text here cannot be seen elsewhere, because the shared case returned above.
        append_text_in_place(left, right.as_str());
        return std::move(left);
    }
    if (op == BinOp::Add && left.is(Tag::List) && right.is(Tag::List)) {
        if (left.weight() + right.weight() > list_limit(budget)) {
            return std::unexpected(too_large_error());
        }
        // The left items count as work only when the list is shared. Adding one item to an
        // unshared list of 1000 costs 2 units, and to a shared one 1002.
        std::size_t copied = right.as_list().size() + (left.shared() ? left.as_list().size() : 0);
        if (!make_bytes(budget, copied * element_bytes)) return std::unexpected(too_large_error());
        if (!charge(budget, copied + 1)) return std::unexpected(step_limit_error());
        left.extend_list(right);
        return std::move(left);
    }
    if (op == BinOp::Mul) {
        // The count may stand on either side, so 3 * "ab" and "ab" * 3 lead to the same repeat
        // call with the operands swapped.
        if (left.is(Tag::Int) && (right.is(Tag::Str) || right.is(Tag::List))) {
            return repeat(right, left.as_int(), budget);
        }
        if (right.is(Tag::Int) && (left.is(Tag::Str) || left.is(Tag::List))) {
            return repeat(left, right.as_int(), budget);
        }
    }
    // Joining and repeating have returned by now, so only arithmetic is left and both operands
    // must be numbers.
    if (!left.is_number() || !right.is_number()) {
        return type_error(std::string("unsupported operand type(s) for ") + ast::symbol(op) + ": " +
                          quote(left.type_name()) + " and " + quote(right.type_name()));
    }
    // Integer arithmetic applies only if both sides are integers or booleans, so True + True is 2.
    // Otherwise a and b stay 0 and go unused, and x and y carry the values.
    bool ints = int_like(left) && int_like(right);
    std::int64_t a = ints ? int_of(left) : 0;
    std::int64_t b = ints ? int_of(right) : 0;
    double x = left.number();
    double y = right.number();
    std::int64_t r = 0;
    switch (op) {
        case BinOp::Add:
            // An integer result that does not fit 64 bits is computed again as a float instead of
            // wrapping: 9223372036854775807 + 1 gives about 9.22e18. Sub and Mul do the same.
            if (ints && !__builtin_add_overflow(a, b, &r)) return PyValue::integer(r);
            return PyValue::floating(x + y);
        case BinOp::Sub:
            if (ints && !__builtin_sub_overflow(a, b, &r)) return PyValue::integer(r);
            return PyValue::floating(x - y);
        case BinOp::Mul:
            if (ints && !__builtin_mul_overflow(a, b, &r)) return PyValue::integer(r);
            return PyValue::floating(x * y);
        case BinOp::Div:
        case BinOp::FloorDiv:
        case BinOp::Mod:
            // One test covers integer zero, 0.0 and -0.0 for all three operators. It must precede
            // the integer paths, where dividing by zero is undefined.
            if (y == 0.0) return fail(PyErrorKind::ZeroDivisionError, "division or modulo by zero");
            // True division gives a float even for two integers: 7 / 2 is 3.5 and 6 / 2 is 3.0.
            if (op == BinOp::Div) return PyValue::floating(x / y);
            if (op == BinOp::FloorDiv) {
                // The one integer quotient that does not fit falls back to a float.
                if (ints && !(a == int_min && b == -1)) return PyValue::integer(ifloordiv(a, b));
                return PyValue::floating(std::floor(x / y));
            }
            // Any integer leaves remainder 0 when divided by -1. Answering that directly avoids
            // int_min % -1, which is undefined in C++ because the quotient does not fit.
            if (ints) return PyValue::integer(b == -1 ? 0 : imod(a, b));
            {
                double m = std::fmod(x, y);
                // std::fmod takes the sign of the left operand, while the script's result takes
                // that of the right. For -7.5 % 2 it gives -1.5, and adding 2 gives 0.5. A zero
                // remainder is left alone.
                if (m != 0.0 && ((m < 0) != (y < 0))) m += y;
                return PyValue::floating(m);
            }
        case BinOp::Pow:
            // Negative exponents go straight to std::pow, so 2 ** -1 is 0.5. An integer power that
            // overflows ends there too: 2 ** 63 does not fit and comes back as a float.
            if (ints && b >= 0) {
                if (b == 0) return PyValue::integer(1);
                if (b <= 4294967295LL) {
                    if (auto p = int_pow(a, b)) return PyValue::integer(*p);
                }
            }
            return PyValue::floating(std::pow(x, y));
    }
    return PyValue();
}

// Compares without ever raising an error: numbers compare by value across types, so 1 equals 1.0,
// and values of otherwise different types are simply unequal. With a budget, false can also mean
// that it ran out partway; the result alone does not tell the two apart.
bool py_eq_impl(const PyValue& a, const PyValue& b, Budget* budget) {
    if (a.is_number() && b.is_number()) return a.number() == b.number();
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
        case Tag::None:
            return true;
        case Tag::Str:
            // Two values that share one text are equal without reading it, so this path is not
            // charged. Lists have no such shortcut and are compared item by item, where a NaN is
            // unequal even to itself.
            if (a.same_payload(b)) return true;
            if (a.as_str().size() != b.as_str().size()) return false;
            // The sizes are already known to match, so this charge covers the whole comparison;
            // texts of different length were told apart for free.
            if (!charge(budget, text_cost(a.as_str().size()))) return false;
            return a.as_str() == b.as_str();
        case Tag::List: {
            const List& x = a.as_list();
            const List& y = b.as_list();
            if (x.size() != y.size()) return false;
            // Each list pays for its own items, and nested lists and texts pay again when the
            // recursion reaches them.
            if (!charge(budget, x.size())) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!py_eq_impl(x[i], y[i], budget)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

std::expected<Ordering, PyError> py_order_impl(const PyValue& a, const PyValue& b, Budget* budget) {
    if (a.is_number() && b.is_number()) {
        double x = a.number(), y = b.number();
        // Without this test a NaN would be neither below nor above the other number and would come
        // out as Equal.
        if (std::isnan(x) || std::isnan(y))
            return fail(PyErrorKind::ValueError, "cannot order NaN");
        return x < y ? Ordering::Less : x > y ? Ordering::Greater : Ordering::Equal;
    }
    if (a.is(Tag::Str) && b.is(Tag::Str)) {
        std::size_t common = std::min(a.as_str().size(), b.as_str().size());
        // The comparison cannot read beyond the shorter text, so only that length is charged.
        if (!charge(budget, text_cost(common))) return std::unexpected(step_limit_error());
        // Compares bytes as unsigned values, which for well-formed UTF-8 is the same order as by
        // code point. A text that is a prefix of another sorts before it.
        int c = a.as_str().compare(b.as_str());
        return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
    }
    // Reached by mixed types and also by two lists, which have no order here. The message names
    // '<' whichever comparison was asked for.
    return type_error("'<' not supported between instances of " + quote(a.type_name()) + " and " +
                      quote(b.type_name()));
}

std::expected<PyValue, PyError> index_get_impl(const PyValue& object, const PyValue& index,
                                               Budget* budget) {
    // The index is checked before the object, so a bad index is the error reported even when the
    // object could not be indexed either.
    auto i = as_index(index);
    if (!i) return std::unexpected(std::move(i.error()));
    std::int64_t k = *i;
    if (object.is(Tag::List)) {
        auto n = static_cast<std::int64_t>(object.as_list().size());
        // Negative indices count from the end: with three items, -1 becomes 2. An index of -4
        // becomes -1, which the range test then refuses.
        if (k < 0) k += n;
        if (k < 0 || k >= n) return fail(PyErrorKind::IndexError, "index out of range");
        return object.as_list()[static_cast<std::size_t>(k)];
    }
    if (object.is(Tag::Str)) {
        const std::string& s = object.as_str();
        // Byte offset and character number agree in an ASCII text, so the byte can be taken
        // directly without a count.
        if (object.str_is_ascii()) {
            auto n = static_cast<std::int64_t>(s.size());
            if (k < 0) k += n;
            if (k < 0 || k >= n) return fail(PyErrorKind::IndexError, "index out of range");
            return PyValue::str(std::string(1, s[static_cast<std::size_t>(k)]));
        }
        std::size_t count = 0;
        // Counting comes first for two reasons: a negative index needs the length, and char_span
        // needs the character index that char_count leaves with the text.
        if (!char_count(object, budget, count)) return std::unexpected(step_limit_error());
        auto n = static_cast<std::int64_t>(count);
        if (k < 0) k += n;
        if (k < 0 || k >= n) return fail(PyErrorKind::IndexError, "index out of range");
        // From the nearest mark, fewer than char_stride characters are walked.
        if (!charge(budget, static_cast<std::size_t>(k) % char_stride / 8)) {
            return std::unexpected(step_limit_error());
        }
        auto [begin, end] = char_span(object, static_cast<std::size_t>(k));
        return PyValue::str(s.substr(begin, end - begin));
    }
    return type_error(quote(object.type_name()) + " object is not subscriptable");
}

// Runs the built-in with the given id, which must be a valid result of builtin_id. Each case
// checks its own argument count and types, and work that grows with the input is charged to the
// budget.
std::expected<PyValue, PyError> run_builtin(int id, std::span<PyValue> args, Budget* budget) {
    std::string_view name = builtin_names[id];
    auto one = [&]() { return args.size() == 1; };
    switch (static_cast<Builtin>(id)) {
        case Len:
            if (!one()) return arg_count(name, args.size());
            if (args[0].is(Tag::Str)) {
                std::size_t n = 0;
                if (!char_count(args[0], budget, n)) return std::unexpected(step_limit_error());
                return PyValue::integer(static_cast<std::int64_t>(n));
            }
            if (args[0].is(Tag::List)) {
                return PyValue::integer(static_cast<std::int64_t>(args[0].as_list().size()));
            }
            return type_error("object of type " + quote(args[0].type_name()) + " has no len()");
        case Abs:
            if (!one()) return arg_count(name, args.size());
            // Gives an integer rather than a boolean, so abs(True) is 1.
            if (args[0].is(Tag::Bool)) return PyValue::integer(args[0].as_bool());
            if (args[0].is(Tag::Int)) {
                std::int64_t v = args[0].as_int();
                // The size of int_min is one more than int_max, so negating it as an integer would
                // overflow; the result is a float instead.
                if (v == int_min) return PyValue::floating(-static_cast<double>(v));
                return PyValue::integer(v < 0 ? -v : v);
            }
            if (args[0].is(Tag::Float)) return PyValue::floating(std::fabs(args[0].as_float()));
            return type_error("bad operand type for abs(): " + quote(args[0].type_name()));
        case Sum:
            if (!one()) return arg_count(name, args.size());
            return sum(args[0], budget);
        case Min:
            return min_max(false, args, budget);
        case Max:
            return min_max(true, args, budget);
        case Int: {
            if (!one()) return arg_count(name, args.size());
            const PyValue& v = args[0];
            switch (v.tag()) {
                case Tag::Bool:
                    return PyValue::integer(v.as_bool());
                case Tag::Int:
                    return v;
                case Tag::Float:
                    // Drops the fraction toward zero, so int(-2.7) is -2. Values beyond 64 bits
                    // stop at the nearest limit and NaN gives 0, with no error raised.
                    return PyValue::integer(saturate(v.as_float()));
                case Tag::Str:
                    if (!charge(budget, text_cost(v.as_str().size()))) {
                        return std::unexpected(step_limit_error());
                    }
                    if (auto i = parse_int(v.as_str())) return PyValue::integer(*i);
                    return fail(PyErrorKind::ValueError,
                                "invalid literal for int(): " + quote(v.as_str()));
                default:
                    return type_error("int() argument must not be " + quote(v.type_name()));
            }
        }
        case Float: {
            if (!one()) return arg_count(name, args.size());
            const PyValue& v = args[0];
            switch (v.tag()) {
                case Tag::Bool:
                case Tag::Int:
                    return PyValue::floating(v.number());
                case Tag::Float:
                    return v;
                case Tag::Str:
                    if (!charge(budget, text_cost(v.as_str().size()))) {
                        return std::unexpected(step_limit_error());
                    }
                    if (auto f = parse_float(v.as_str())) return PyValue::floating(*f);
                    return fail(PyErrorKind::ValueError,
                                "could not convert string to float: " + quote(v.as_str()));
                default:
                    return type_error("float() argument must not be " + quote(v.type_name()));
            }
        }
        case Str: {
            if (!one()) return arg_count(name, args.size());
            // A text is already its own text form and is returned before any limit or charge
            // applies.
            if (args[0].is(Tag::Str)) return args[0];
            std::string out;
            // The text form grows by pieces that are each checked against
            // the limit first, so nothing past it is built; the limit is
            // also what the run may still make.
            const std::size_t room =
                budget == nullptr ? text_limit(budget)
                                  : std::min(text_limit(budget), budget->made_limit - budget->made);
            if (!value::append_text(out, args[0], room)) {
                // room falls below the text limit only when the run's remaining bytes are the
                // tighter bound, so that is recorded as the cause. The budget cannot be null here,
                // because without one room equals the limit.
                if (room < text_limit(budget)) budget->out_of_bytes = true;
                return std::unexpected(too_large_error());
            }
            // The text was built within room but not yet counted, so its bytes are added to the
            // run's total here.
            if (!make_bytes(budget, out.size())) return std::unexpected(too_large_error());
            if (!charge(budget, out.size() / 16)) return std::unexpected(step_limit_error());
            return PyValue::str(std::move(out));
        }
        case Bool:
            if (!one()) return arg_count(name, args.size());
            return PyValue::boolean(args[0].truthy());
        case Range:
            return range(args, budget);
        case Round:
            return round(args);
        case Print:
            // Nothing is written here: the arguments are ignored, whatever their number, and a
            // default PyValue is returned.
            return PyValue();
    }
    return PyValue();
}

}  // namespace detail

// The operands are taken by value because binop_impl may change and move out the left one. A
// caller that moves in its only reference to a text lets the append happen in place.
std::expected<PyValue, PyError> binop(BinOp op, PyValue left, PyValue right) {
    return detail::binop_impl(op, left, right, nullptr);
}

bool py_eq(const PyValue& a, const PyValue& b) {
    return detail::py_eq_impl(a, b, nullptr);
}

std::expected<Ordering, PyError> py_order(const PyValue& a, const PyValue& b) {
    return detail::py_order_impl(a, b, nullptr);
}

// Accepts integers and booleans only; a float is refused even when it is whole, such as 2.0.
std::expected<std::int64_t, PyError> as_index(const PyValue& v) {
    if (int_like(v)) return int_of(v);
    return type_error("indices must be integers, not " + quote(v.type_name()));
}

std::expected<PyValue, PyError> index_get(const PyValue& object, const PyValue& index) {
    return detail::index_get_impl(object, index, nullptr);
}

// C++ division drops the fraction toward zero, so the quotient is lowered by one when there is a
// remainder and the signs differ: -7 and 2 give -3 remainder -1, corrected to -4. The caller must
// rule out b = 0 and int_min with -1, which are undefined in C++.
std::int64_t ifloordiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) --q;
    return q;
}

// Gives the remainder that matches ifloordiv, with the sign of b: -7 and 2 give -1, corrected to
// 1, and -4 * 2 + 1 is -7 again. The same two operand pairs must be ruled out first.
std::int64_t imod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// Collects copies of the items into a new list, turning a text into one-character texts. It takes
// no budget, so the size of the result is not limited here.
std::expected<List, PyError> iter_items(const PyValue& v) {
    List out;
    auto ok = for_each_item(v, [&](const PyValue& item) -> std::expected<void, PyError> {
        out.push_back(item);
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

std::expected<PyValue, PyError> call_builtin(std::string_view name, std::vector<PyValue> args) {
    int id = detail::builtin_id(name);
    // An unknown name has to stop here, since its id of -1 would index before the start of the
    // table in run_builtin.
    if (id < 0) return fail(PyErrorKind::NameError, "name " + quote(name) + " is not defined");
    return detail::run_builtin(id, args, nullptr);
}

}  // namespace pyengine::interp
