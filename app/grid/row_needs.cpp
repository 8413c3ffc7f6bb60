#include "app/grid/row_needs.hpp"

namespace app::grid::detail {

// The two kinds of record the grid keeps, built once here.
template class RowBlocks<uint32_t, float>;
template class RowBlocks<sheet_model::coord::Coord, uint32_t>;

}  // namespace app::grid::detail
