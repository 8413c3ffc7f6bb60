/*
 * Keeps a workbook's script modules and lets formulas call the functions in them. The module
 * sources are joined and compiled as one program, and they are written to and read from a single
 * text in which marker lines divide them. On a call, formula values are turned into script values,
 * the code runs within step and byte budgets, and its result is turned back into a cell value or
 * an error value. Work done is added up across calls, so an earlier call can leave less, or
 * nothing, for a later one. Names in formulas are also resolved here, to table columns or named
 * ranges.
 */
#include "app/script.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>
#include <utility>

#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"

namespace app::script {

namespace {

namespace unicode = sheet_model::unicode;
using formula::eval::FnArg;
using formula::eval::Value;
using pyengine::value::PyValue;

// A source line that would read back as a marker line is written behind
// this prefix. Reading takes the prefix off only where what follows it is
// such a line (a marker line, or an escaped one in turn), so every other
// body line, one that merely starts like this included, reads back byte for
// byte; a line the reader would unescape is escaped once more on writing.
constexpr std::string_view kEscape = "#>>> line: ";

// White space of any Unicode kind may stand before the marker. A blank line leaves an empty rest,
// which doesn't start with the marker.
bool is_marker_line(std::string_view line) {
    size_t pos = 0;
    while (pos < line.size()) {
        size_t next = pos;
        if (!unicode::is_white_space(unicode::next_code_point(line, next))) break;
        pos = next;
    }
    return line.substr(pos).starts_with(kModuleMarker);
}

// Whether reading takes an escape off this body line.
bool is_escaped_line(std::string_view line) {
    // Prefixes are taken off one after another until a marker line shows up. Two prefixes before a
    // marker line give true, while a prefix before plain text gives false. The prefix has to stand
    // at the very start of the line.
    while (line.starts_with(kEscape)) {
        line.remove_prefix(kEscape.size());
        if (is_marker_line(line)) return true;
    }
    return false;
}

// Calls fn(line) for each line of a text split at line feeds, without the
// line feed and a carriage return before it; a last piece counts only when
// it is not empty.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A carriage return at the end of a last piece without a line feed stays, since it is not
        // part of a line end there.
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        fn(line);
        start = end + 1;
    }
}

// The integral numbers a script receives as ints: below this in magnitude.
constexpr double kIntLimit = 9.007e15;

// The code text of a "PY" call's first argument.
std::string code_text(const Value& v) {
    // A number or truth value given as code becomes source text, so 5 is evaluated as the
    // expression "5". An error value hands over its own text as the code.
    switch (v.kind()) {
        case Value::Kind::Empty:
            return {};
        case Value::Kind::Num:
            return sheet_model::value::shortest_fixed(v.number());
        case Value::Kind::Bool:
            return v.boolean_value() ? "True" : "False";
        case Value::Kind::Text:
        case Value::Kind::Err:
            return v.str();
    }
    return {};
}

// A range: one row or one column flat, anything else as a list of rows.
PyValue range_to_py(const formula::eval::Rows& rows) {
    pyengine::value::List out;
    // True for no rows at all as well, so an empty range becomes an empty list. Three rows of one
    // cell give [1, 2, 3], two rows of two give [[1, 2], [3, 4]], and a range of one cell is still
    // a list, of one item.
    const bool one_column =
        std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.size() == 1; });
    if (rows.size() == 1 || one_column) {
        for (const auto& row : rows) {
            for (const auto& v : row) out.push_back(value_to_py(v));
        }
        return PyValue::list(std::move(out));
    }
    out.reserve(rows.size());
    for (const auto& row : rows) {
        pyengine::value::List items;
        items.reserve(row.size());
        for (const auto& v : row) items.push_back(value_to_py(v));
        out.push_back(PyValue::list(std::move(items)));
    }
    return PyValue::list(std::move(out));
}

PyValue arg_to_py(const FnArg& arg) {
    return arg.is_range() ? range_to_py(arg.range()) : value_to_py(arg.value());
}

std::string column_header(const sheet_model::Sheet& sheet, const sheet_model::Table& table,
                          uint32_t k) {
    // Only a text cell that isn't blank names its column. A number such as 2024 in the header
    // falls through to the numbered name, where k counts from 0, so k = 2 gives "Column3".
    if (table.header_row) {
        const sheet_model::Cell* cell = sheet.cell({table.start.row, table.start.col + k});
        if (cell && cell->value.is_text()) {
            const std::string_view trimmed = unicode::trim(cell->value.text_value());
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return "Column" + std::to_string(k + 1);
}

// Table[Column] with a non-blank column part: the two parts, the column
// trimmed. Nothing for any other name.
std::optional<std::pair<std::string_view, std::string_view>> table_column(std::string_view name) {
    const size_t open = name.find('[');
    // The closing bracket at the end guarantees that the length computed below can't wrap: "T[ab]"
    // has size 5 and open 1, which leaves 2 characters. An empty table name is refused too.
    if (open == std::string_view::npos || open == 0 || !name.ends_with(']')) return std::nullopt;
    const std::string_view inside = name.substr(open + 1, name.size() - open - 2);
    // Nested or repeated brackets, as in "T[[a]]", are not taken as a table column.
    if (inside.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    const std::string_view column = unicode::trim(inside);
    if (column.empty()) return std::nullopt;
    return std::pair{name.substr(0, open), column};
}

}  // namespace

// ---- modules ----

void Scripts::recompile() {
    // Counts up on each recompile, a failed one included, so a changed number means that compiled
    // and error may have changed.
    ++generation;
    std::string joined;
    for (size_t i = 0; i < modules.size(); ++i) {
        // The blank line keeps a last line without a line feed from running into the next module's
        // first line. As all modules are one program, an error in any of them leaves none of their
        // functions callable.
        if (i > 0) joined += "\n\n";
        joined += modules[i].source;
    }
    auto module = pyengine::interp::Module::compile(joined);
    if (module) {
        compiled = std::move(*module);
        error.reset();
    } else {
        // The former program is dropped on failure, so that exactly one of compiled and error is
        // set afterwards.
        compiled.reset();
        error = module.error().display();
    }
}

std::vector<std::string> Scripts::function_names() const {
    if (!compiled) return {};
    std::vector<std::string> names = compiled->function_names();
    std::sort(names.begin(), names.end());
    return names;
}

std::string Scripts::to_module_file() const {
    std::string out(kModuleFileHeader);
    out += '\n';
    for (const auto& m : modules) {
        out += kModuleMarker;
        out += ' ';
        // A line break in a name would end the marker line early and push the rest of the name
        // into the source, so each one becomes a space.
        for (char ch : m.name) out += ch == '\n' || ch == '\r' ? ' ' : ch;
        out += '\n';
        // Split only at line feeds, so the source comes back byte for byte.
        std::string_view rest = m.source;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // These are the same two tests the reader relies on. A line that already carries one
            // prefix gets a second, and reading takes off just one, which gives the line back as
            // it was.
            if (is_marker_line(line) || is_escaped_line(line)) out += kEscape;
            if (end == std::string_view::npos) {
                out += line;
                break;
            }
            out += rest.substr(0, end + 1);
            rest.remove_prefix(end + 1);
        }
        // The next marker must begin on a line of its own.
        if (m.source.empty() || m.source.back() != '\n') out += '\n';
    }
    return out;
}

void Scripts::load_from_file_text(std::string_view text) {
    std::vector<ModuleSource> read;
    bool in_module = false;
    bool any_marker = false;
    for_each_line(text, [&](std::string_view line) {
        if (is_marker_line(line)) {
            any_marker = true;
            in_module = true;
            const size_t at = line.find(kModuleMarker) + kModuleMarker.size();
            std::string name(unicode::trim(line.substr(at)));
            // The number is the module's place in the text, counted from 1: a nameless third
            // module becomes "Module3", whatever the first two are called.
            if (name.empty()) name = "Module" + std::to_string(read.size() + 1);
            read.push_back({std::move(name), {}});
            return;
        }
        // Lines before the first marker, the file header among them, belong to no module and are
        // dropped.
        if (!in_module) return;
        if (is_escaped_line(line)) line.remove_prefix(kEscape.size());
        read.back().source += line;
        read.back().source += '\n';
    });
    // Text without a single marker is taken whole as one module, with its line ends untouched and
    // no escapes removed. Blank text gives no modules.
    if (!any_marker && !unicode::is_blank(text)) read.push_back({"Module1", std::string(text)});
    modules = std::move(read);
    // This copy is what unsaved() compares with, so nothing counts as changed right after loading.
    filed = modules;
    recompile();
}

bool Scripts::unsaved() const {
    // Modules with an empty source are left out on both sides, so adding or removing one is no
    // change. The order of the others does count.
    const auto with_text = [](const std::vector<ModuleSource>& list) {
        return list | std::views::filter([](const ModuleSource& m) { return !m.source.empty(); });
    };
    return !std::ranges::equal(with_text(modules), with_text(filed));
}

// ---- tables ----

std::vector<TableSpec> table_specs(const sheet_model::Workbook& workbook) {
    std::vector<TableSpec> specs;
    for (const auto& sheet : workbook.sheets) {
        for (const auto& table : sheet.tables) {
            TableSpec spec{sheet.name,      table.name,      {},
                           table.start.col, table.start.row, table.end.row};
            // The rows kept are those of the table's body. With a header and a totals row, rows 4
            // to 10 become 5 to 9. A table without body rows ends up with last_row below
            // first_row, which resolve_name() checks for.
            if (table.header_row) ++spec.first_row;
            if (table.totals_row && spec.last_row > 0) --spec.last_row;
            // Both end columns count, so 2 to 4 is a width of 3. An end before the start gives no
            // columns instead of an unsigned wrap.
            const uint32_t width =
                table.end.col >= table.start.col ? table.end.col - table.start.col + 1 : 0;
            spec.columns.reserve(width);
            // A table read from a file keeps the names the file gave its
            // columns, which its formulas name them by (a year over a number
            // header, say), while their header cells show what they did.
            for (uint32_t k = 0; k < width; ++k) {
                const std::string* kept = sheet.kept_column_name(table, k);
                // A kept name that is missing or blank falls back to the header cell.
                const std::string_view name = kept ? unicode::trim(*kept) : std::string_view();
                spec.columns.push_back(name.empty() ? column_header(sheet, table, k)
                                                    : std::string(name));
            }
            specs.push_back(std::move(spec));
        }
    }
    return specs;
}

// ---- values ----

PyValue value_to_py(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Empty:
            return PyValue();
        case Value::Kind::Num: {
            const double x = v.number();
            // 3.0 arrives as the int 3, 2.5 as a float. Infinities and NaN fail the first
            // comparison and stay floats, so the cast only sees values that fit.
            if (std::fabs(x) < kIntLimit && std::trunc(x) == x)
                return PyValue::integer(static_cast<int64_t>(x));
            return PyValue::floating(x);
        }
        case Value::Kind::Text:
        case Value::Kind::Err:
            return PyValue::str(v.str());
        case Value::Kind::Bool:
            return PyValue::boolean(v.boolean_value());
    }
    return PyValue();
}

Value py_to_value(const PyValue& v) {
    using pyengine::value::Tag;
    switch (v.tag()) {
        case Tag::None:
            return Value();
        case Tag::Bool:
            return Value::boolean(v.as_bool());
        case Tag::Int:
            // Ints beyond 2^53 may be rounded here, as a double can't hold each of them:
            // 9007199254740993 becomes 9007199254740992.
            return Value::num(static_cast<double>(v.as_int()));
        case Tag::Float:
            return std::isfinite(v.as_float()) ? Value::num(v.as_float()) : Value::err("#NUM!");
        case Tag::Str:
            // A text longer than a cell holds is an error value: a script
            // can build a text of any length, and cutting it silently would
            // pass a wrong value on.
            if (formula::eval::too_long_for_cell(v.as_str())) return Value::err("#VALUE!");
            return Value::text(v.as_str());
        // A list has no form as a single value, not even a list of one item.
        case Tag::List:
            return Value::err("#VALUE!");
    }
    return Value();
}

// ---- the script side ----

PyFns::PyFns(const pyengine::interp::Module& module, RunLimits limits, ScriptWork kept)
    : module_(module), limits_(limits), kept_(kept) {
    // Functions are found without regard to ASCII case. Where two names differ only in case, the
    // one that sorts first wins, "Foo" before "foo", whatever order the module lists them in.
    for (const auto& [name, def] : module.functions()) {
        auto [it, added] = functions_.try_emplace(unicode::ascii_upper(name), name);
        if (!added && name < it->second) it->second = name;
    }
}

template <class Run>
Value PyFns::run(Run&& run_script) const {
    // What is left of the recalculation's budget after the work carried in and the work done
    // through this object. The steps are signed and may drop below zero; the bytes are clamped at
    // zero below.
    const std::int64_t steps_left = limits_.steps_per_recalc - kept_.steps - work_.steps;
    const std::size_t bytes_spent = kept_.bytes + work_.bytes;
    const std::size_t bytes_left =
        bytes_spent < limits_.bytes_per_recalc ? limits_.bytes_per_recalc - bytes_spent : 0;
    // Once refused_ is set, later calls return the error without running anything.
    if (refused_ || kept_.runaways + work_.runaways >= limits_.runaway_calls || steps_left <= 0) {
        refused_ = true;
        return Value::err("#PY!");
    }
    // The tighter bound applies: with 100 steps per call and 30 left in the recalculation, the
    // script gets 30. Which of the two it was decides below what a failure means.
    const pyengine::interp::Limits limits{std::min(limits_.steps_per_call, steps_left),
                                          limits_.text_bytes, limits_.list_weight,
                                          std::min(limits_.bytes_per_call, bytes_left)};
    pyengine::interp::Usage used;
    auto result = run_script(limits, used);
    // Usage is added before the result is looked at, because failed runs spend the budget too.
    work_.steps += used.steps;
    work_.bytes += used.made_bytes;
    if (result) return py_to_value(*result);
    if (pyengine::interp::is_size_limit(result.error())) {
        // Too much made in all counts against the call only when the call's
        // own bound was the tighter one.
        if (!used.out_of_bytes || limits.made_bytes == limits_.bytes_per_call)
            return Value::err("#VALUE!");
        // The recalculation's bytes ran out, not the call's own allowance, so further calls are
        // refused.
        refused_ = true;
    } else if (pyengine::interp::is_step_limit(result.error())) {
        // A call that used up its full allowance is counted as a runaway, and enough of those stop
        // further calls. One that was cut short by the recalculation's remainder stops them at
        // once.
        if (limits.steps == limits_.steps_per_call)
            ++work_.runaways;
        else
            refused_ = true;
    }
    return Value::err("#PY!");
}

std::optional<Value> PyFns::call(std::string_view name, const std::vector<FnArg>& args) const {
    // Tested before the script's functions, so a function named "py" in any case can't be reached
    // from a formula. The code argument must be a single value, not a range.
    if (unicode::ascii_iequal(name, "PY")) {
        if (args.empty() || args.front().is_range()) return Value::err("#VALUE!");
        std::string code = code_text(args.front().value());
        std::vector<PyValue> values;
        values.reserve(args.size() - 1);
        for (size_t i = 1; i < args.size(); ++i) values.push_back(arg_to_py(args[i]));
        pyengine::interp::Bindings bindings;
        bindings.reserve(std::min<size_t>(values.size(), 26) + 1);
        // The first 26 values are bound to a to z, and args holds all of them. With the code "a+b"
        // and the values 1 and 2 the result is 3. The letters take their copies first, since the
        // list then moves the values away.
        for (size_t i = 0; i < values.size() && i < 26; ++i)
            bindings.emplace_back(std::string(1, static_cast<char>('a' + i)), values[i]);
        bindings.emplace_back("args", PyValue::list(std::move(values)));
        return run([&](const pyengine::interp::Limits& limits, pyengine::interp::Usage& used) {
            return module_.eval_line_with(code, std::move(bindings), limits, &used);
        });
    }
    // An unknown name gives no result, as opposed to an error value, so the caller can tell the
    // two apart.
    const auto found = functions_.find(unicode::ascii_upper(name));
    if (found == functions_.end()) return std::nullopt;
    std::vector<PyValue> values;
    values.reserve(args.size());
    for (const auto& arg : args) values.push_back(arg_to_py(arg));
    return run([&](const pyengine::interp::Limits& limits, pyengine::interp::Usage& used) {
        pyengine::interp::Ctx ctx(module_, limits);
        auto result = ctx.call_function(found->second, std::move(values), 0);
        // Read after the call, when the context has counted the work, and handed to run() for the
        // budget.
        used = ctx.usage();
        return result;
    });
}

// ---- the document's host ----

SheetFns::SheetFns(const std::map<std::string, sheet_model::NamedRange>& names,
                   std::vector<std::string> sheets, std::vector<TableSpec> tables,
                   const pyengine::interp::Module* module, RunLimits limits, ScriptWork kept)
    : names_(names), sheets_(std::move(sheets)), tables_(std::move(tables)) {
    // Without a module py_ stays empty, and call() then knows no function, "PY" included.
    if (module) py_.emplace(*module, limits, kept);
}

std::optional<Value> SheetFns::call(std::string_view name, const std::vector<FnArg>& args) const {
    if (!py_) return std::nullopt;
    return py_->call(name, args);
}

std::optional<formula::eval::NameTarget> SheetFns::resolve_name(std::string_view name) const {
    // A name of the form Table[Column] is looked up among the tables only; if that fails, the
    // named ranges are not tried.
    if (const auto parts = table_column(name)) {
        const auto [table_name, column] = *parts;
        const auto table = std::find_if(tables_.begin(), tables_.end(), [&](const TableSpec& t) {
            return unicode::ascii_iequal(t.name, table_name);
        });
        if (table == tables_.end()) return std::nullopt;
        const auto header =
            std::find_if(table->columns.begin(), table->columns.end(),
                         [&](const std::string& c) { return unicode::ascii_iequal(c, column); });
        // An unknown column or a table without body rows has no target. Of columns with equal
        // names, the first is taken.
        if (header == table->columns.end() || table->last_row < table->first_row)
            return std::nullopt;
        // The header's place in the list is its offset from the table's first column: first_col 2
        // and the second header give column 3.
        const auto col = table->first_col + static_cast<uint32_t>(header - table->columns.begin());
        return formula::eval::NameTarget{
            table->sheet, {table->first_row, col}, {table->last_row, col}};
    }
    // Keys match in upper case only. A range whose sheet index lies past the end of the sheet list
    // is treated as not found.
    const auto found = names_.find(unicode::to_upper(name));
    if (found == names_.end() || found->second.sheet >= sheets_.size()) return std::nullopt;
    const auto& range = found->second;
    return formula::eval::NameTarget{sheets_[range.sheet], range.start, range.end};
}

}  // namespace app::script
