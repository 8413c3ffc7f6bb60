#include "xlsx-core/read/shared_formula.hpp"

#include "formula/offset.hpp"
#include "formula/parser.hpp"

namespace xlsx_core::read::detail {

bool movable_formula(std::string_view source) {
    return formula::parser::parse(source).has_value();
}

std::string offset_shared_formula(std::string_view source, int64_t drow, int64_t dcol) {
    return formula::offset::offset_formula(source, drow, dcol);
}

}  // namespace xlsx_core::read::detail
