// Sheet names inside formula text: when a sheet takes another name, every
// formula that names it must name it the new way, or it would read "#REF!"
// (the old name is gone) or, worse, a later sheet of the old name. The text
// is rewritten in place rather than parsed and printed, so formulas keep
// their spacing, and formulas the parser does not understand (written by
// other programs) follow too.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sheet-model/sheet_model.hpp"

namespace formula::rename {

// What a sheet qualifier names after the rename: the new sheet name, or
// nothing when the qualifier stays as written. It receives the name as the
// qualifier spells it ('' inside quotes already reduced to ').
using Renamer = std::function<std::optional<std::string>(std::string_view name)>;

// The formula text (without "=") with every sheet qualifier ("Old!A1",
// "'Old name'!A1:B2") the renamer answers for written with its new name,
// quoted where needed. Strings, table references and sheets of other
// workbooks ("[1]Old!A1") are left alone, as are "#REF!" and its like.
[[nodiscard]] std::string rename_sheets(std::string_view source, const Renamer& rename);

// rename_sheets on every formula of the workbook, Python cells excepted
// (their code holds no sheet names, and "x!=1" is code). A rewritten formula
// keeps its last result and its array extent; cells whose text does not
// change are not written, so their storage stays shared with copies of the
// workbook. Returns how many formulas changed.
size_t rename_in_workbook(sheet_model::Workbook& workbook, const Renamer& rename);

}  // namespace formula::rename
