// Which formulas read a cell: every reference, range and resolved name of
// every formula, kept as rectangles of cells per sheet so that a change can
// be followed to the formulas it reaches. The recalculator uses it to
// recompute only those.
//
// A rectangle a few columns wide is kept in each of its columns as a span of
// rows, sorted by first row; one many columns wide is kept in a list of its
// sheet. Spans of few rows are found by their first row; tall spans (running
// totals, whole columns) are grouped by first row and found in each group by
// last row. Rectangles of formulas added after the index was built wait in a
// short list per column until the next build. A formula whose cell changed
// gets a new id, so rectangles of ids no longer in use are passed over.
//
// A large index is built on the work pool: the formulas' rectangles in runs
// of formulas at once, then each column's spans, every column holding them
// in the order a build one formula after another would give.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formula/formula/engine.hpp"

namespace formula::detail {

class Dependents {
  public:
    Dependents();
    ~Dependents();
    Dependents(Dependents&&) noexcept;
    Dependents& operator=(Dependents&&) noexcept;

    // The rectangles of every formula of the engine's visiting order.
    void build(Engine& engine);
    // The same in two steps: the host answers for every name the formulas
    // read, kept; then the index, which asks the host nothing and only
    // reads the engine, so it may be built on another thread while nothing
    // changes the engine.
    void answer_names(Engine& engine);
    void build_index(const Engine& engine);
    // The rectangles of one more formula.
    void add(Engine& engine, uint32_t id);
    // How many rectangles were added since the last build.
    [[nodiscard]] size_t added() const { return added_; }

    // Appends the ids of the formulas that read the cell (some may no
    // longer be in use, some may come twice). Each span looked at costs one
    // unit of `budget`; false when it ran out before the answer was whole.
    bool readers(uint32_t sheet, Coord at, std::vector<uint32_t>& out, int64_t& budget) const;
    // Whether a formula may read a cell of the column; when not, its cells
    // need not be asked about one by one.
    [[nodiscard]] bool column_read(uint32_t sheet, uint32_t col) const;

  private:
    struct Span {
        uint32_t first = 0;  // rows
        uint32_t last = 0;
        uint32_t id = 0;
    };
    struct Column {
        std::vector<Span> short_spans;      // by first row
        std::vector<Span> tall_spans;       // by first row, then last row
        std::vector<uint32_t> tall_groups;  // where each first row's run begins
        std::vector<Span> added;
    };
    struct Wide {
        Coord lo;
        Coord hi;
        uint32_t id = 0;
    };
    struct SheetDeps {
        std::vector<Column> columns;      // the columns read, in the order first read
        std::vector<uint32_t> column_at;  // column to its index in `columns`, as far as
                                          // the last one read

        std::vector<Wide> wide;
    };

    struct Rect {
        uint32_t sheet = 0;
        Coord lo;
        Coord hi;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    struct Placed {
        Rect rect;
        uint32_t id = 0;
    };
    class Names;

    static void rectangles(const Engine& engine, uint32_t id, Names& names,
                           std::vector<Rect>& rects);
    void add_rectangle(uint32_t sheet, Coord lo, Coord hi, uint32_t id, bool building);
    SheetDeps& sheet_of(uint32_t sheet);
    static uint32_t column_index(SheetDeps& deps, uint32_t col);
    void finish_columns(size_t owner, size_t owners);

    std::vector<SheetDeps> sheets_;
    size_t added_ = 0;
    std::unique_ptr<Names> names_;
};

}  // namespace formula::detail
