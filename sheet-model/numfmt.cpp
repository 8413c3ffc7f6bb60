#include "sheet-model/numfmt.hpp"

namespace sheet_model::numfmt {

// Placeholder until the full engine lands: General text for every code.
std::pair<std::string, std::optional<format::Rgb>> format_value(std::string_view, double value) {
    return {format::general(value), std::nullopt};
}

}  // namespace sheet_model::numfmt
