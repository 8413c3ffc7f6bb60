/*
 * Turns a block of cells into tab-separated text and back. Writing walks the block's full
 * rectangle alongside its sparse cells; reading runs a character loop that tracks quoting and
 * hands finished fields and rows to a builder, which keeps the position and clips to the grid.
 */
#include "app/clipboard.hpp"

#include <algorithm>

namespace app::clipboard {

namespace {

using sheet_model::Cell;
using sheet_model::coord::MAX_COLS;
using sheet_model::coord::MAX_ROWS;

void append_field(std::string& out, const std::string& text) {
    if (text.find_first_of("\t\n\r\"") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
}

// Collects parsed fields into a clip, clipped to the grid.
class Builder {
  public:
    void end_field() {
        // An empty field makes no cell but still advances the column, so "a\t\tb" puts b in column
        // 2.
        if (row_ < MAX_ROWS && col_ < MAX_COLS && !field_.empty()) {
            Cell cell;
            cell.value = sheet_model::value::CellValue::from_input(field_);
            clip_.cells.set({row_, col_}, std::move(cell));
        }
        field_.clear();
        // Counting stops at the grid's width, so no text can wrap it around.
        col_ = std::min(col_ + 1, MAX_COLS);
    }
    // False once the grid's last row is full.
    bool end_row() {
        // The row's last field has no tab after it, so it is ended here; col_ is then the row's
        // field count.
        end_field();
        clip_.cols = std::max(clip_.cols, std::min(col_, MAX_COLS));
        col_ = 0;
        clip_.rows = ++row_;
        return row_ < MAX_ROWS;
    }
    void finish() {
        // After "a\n" both are empty and no row is added; after "a\t" col_ is 1, so the row ends
        // with an empty second field.
        if (!field_.empty() || col_ > 0) end_row();
    }
    std::string& field() { return field_; }
    Clip take() { return std::move(clip_); }

  private:
    Clip clip_;
    std::string field_;
    uint32_t row_ = 0;
    uint32_t col_ = 0;
};

}  // namespace

Clip Clip::transposed() const {
    Clip out;
    out.rows = cols;
    out.cols = rows;
    for (const auto& [at, cell] : cells) out.cells.set({at.col, at.row}, cell);
    return out;
}

std::string to_tsv(const Clip& clip) {
    std::string out;
    // One forward pass over the cells serves the whole rectangle, which needs them in
    // row-then-column order.
    auto next = clip.cells.begin();
    for (uint32_t r = 0; r < clip.rows; ++r) {
        if (r > 0) out += '\n';
        for (uint32_t c = 0; c < clip.cols; ++c) {
            if (c > 0) out += '\t';
            while (next != clip.cells.end() && next->first < sheet_model::Coord{r, c}) ++next;
            if (next != clip.cells.end() && next->first == sheet_model::Coord{r, c})
                append_field(out, next->second.display_string());
        }
    }
    return out;
}

Clip from_tsv(std::string_view text) {
    Builder b;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted) {
            if (ch != '"') {
                b.field() += ch;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                b.field() += '"';
                ++i;
            } else {
                // The field stays open after its closing quote: "a"b continues to ab.
                quoted = false;
            }
            continue;
        }
        switch (ch) {
            case '\t':
                b.end_field();
                break;
            case '\n':
                if (!b.end_row()) return b.take();
                break;
            case '\r':
                break;
            case '"':
                // Quotes open quoting only at a field's start; later ones are plain characters.
                if (b.field().empty()) {
                    quoted = true;
                } else {
                    b.field() += ch;
                }
                break;
            default:
                b.field() += ch;
        }
    }
    b.finish();
    return b.take();
}

}  // namespace app::clipboard
