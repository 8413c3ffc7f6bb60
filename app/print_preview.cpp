#include "app/print_preview.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "app/app.hpp"
#include "app/grid/cell.hpp"
#include "app/panel.hpp"
#include "app/platform.hpp"
#include "app/print/axis.hpp"

namespace app::print_preview {
namespace {

namespace draw = ui_core::draw;
using grid::rgb_color;
using print::detail::Axis;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using ui_core::Color;
using ui_core::Rect;
using ui_core::rgba;

constexpr float kButtonY = 7.0f;
constexpr float kButtonHeight = 30.0f;
constexpr float kLabelSize = 13.0f;
// The page counter's box: its least width, and the width per character it
// is given until its text has been measured (wider than any character of
// "Page 0123456789 of" at the label size).
constexpr float kCounterWidth = 120.0f;
constexpr float kCounterCharWidth = 9.0f;

struct ButtonLook {
    Color normal;
    Color hovered;
};
constexpr ButtonLook kToolLook{rgba(0x303642), rgba(0x3A414F)};
constexpr ButtonLook kSaveLook{rgba(0x276334), rgba(0x2F7A3F)};
constexpr Color kSelected = rgba(0x2A63D0);

constexpr Color kPaper = rgba(0xFFFFFF);
constexpr Color kPaperOutline = rgba(0x000000);
constexpr Color kDefaultText = rgba(0x111111);
constexpr float kDefaultFontSize = 11.0f;
constexpr float kMinTextSize = 5.0f;

constexpr std::array<std::string_view, 3> kPaperNames{"Letter", "A4", "Legal"};

// A toolbar button: a filled rectangle with its label centred. True when
// clicked.
bool tool_button(ui_core::Context& ctx, std::string_view id, std::string_view label, Rect rect,
                 bool selected, const ButtonLook& look = kToolLook) {
    const ui_core::Response r = ctx.interact(ctx.widget_id(id), rect);
    const Color fill = selected ? kSelected : r.hovered ? look.hovered : look.normal;
    ctx.draw.rect(rect, fill);
    ctx.draw.text(rect, label, ctx.theme.color(4), kLabelSize, draw::kAlignCenter);
    return r.clicked;
}

// Offsets from a band's first item, summed item by item in ascending order
// as `print::cell_box` sums them, so the preview places every cell where
// the PDF does; each item is added once however many cells share it.
class AxisWalk {
  public:
    AxisWalk(const Axis& axis, uint32_t first, float scale)
        : axis_(axis), next_(first), scale_(scale) {}

    // The offset of item i; i never lies before the previous call's item.
    float offset_of(uint32_t i) {
        axis_.runs(next_, i, [&](uint32_t, uint32_t count, float size) {
            const float scaled = size * scale_;
            if (scaled == 0.0f) return;
            for (uint32_t k = 0; k < count; ++k) sum_ += scaled;
        });
        next_ = i;
        return sum_;
    }

  private:
    const Axis& axis_;
    uint32_t next_;
    float scale_;
    float sum_ = 0.0f;
};

struct Screen {
    float origin_x = 0;  // the paper's top-left corner on screen
    float origin_y = 0;
    float zoom = 1;
};

uint8_t text_align(const sheet_model::Cell& cell) {
    const CellFormat& format = *cell.format;
    if (!format.h_align) {
        return cell.value.as_number() ? draw::kAlignRight : draw::kAlignLeft;
    }
    switch (*format.h_align) {
        case HAlign::Left:
            break;
        case HAlign::Center:
        case HAlign::CenterContinuous:
            return draw::kAlignCenter;
        case HAlign::Right:
            return draw::kAlignRight;
        case HAlign::Fill:
        case HAlign::Justify:
        case HAlign::Distributed:  // kept from a file, shown as general
            return cell.value.as_number() ? draw::kAlignRight : draw::kAlignLeft;
    }
    return draw::kAlignLeft;
}

// One stored cell at its place on screen: fill, text, then its own borders.
void draw_cell(draw::DrawList& out, const sheet_model::Cell& cell, Rect r, float scale,
               float zoom) {
    const CellFormat& format = *cell.format;
    if (format.fill) out.rect(r, rgb_color(*format.fill));

    std::string text = cell.value.display_string();
    if (!text.empty()) {
        draw::TextCmd cmd;
        cmd.text = std::move(text);
        cmd.rect = {r.x + 2.0f, r.y, std::max(r.w - 4.0f, 1.0f), r.h};
        cmd.color = format.font_color ? rgb_color(*format.font_color) : kDefaultText;
        const float points = format.size ? static_cast<float>(*format.size) : kDefaultFontSize;
        cmd.size = std::max(points * scale * zoom, kMinTextSize);
        cmd.bold = format.bold;
        cmd.italic = format.italic;
        cmd.align = text_align(cell);
        out.push(std::move(cmd));
    }

    // Every style looks alike at preview size: a bar in the edge's colour.
    const auto& b = format.borders;
    const float t = std::max(r.h * 0.02f, 1.0f);
    const auto bar = [&](const sheet_model::format::Edge& edge, Rect bar_rect) {
        if (edge) out.rect(bar_rect, rgb_color(sheet_model::format::drawn_colour(edge->second)));
    };
    bar(b.top, {r.x, r.y, r.w, t});
    bar(b.bottom, {r.x, r.y + r.h - t, r.w, t});
    bar(b.left, {r.x, r.y, t, r.h});
    bar(b.right, {r.x + r.w - t, r.y, t, r.h});
}

// Draws the stored cells of the page, row by row. The walk jumps over the
// stored cells left and right of the page's columns, so it costs the page's
// own cells plus two searches per row that holds any; empty rows and
// columns cost nothing, however many the page spans.
//
// Fit to width can shrink a very wide sheet until thousands of rows share
// one point of the screen, all of their texts drawn at the 5-point floor
// over each other. There a row (or, within a row, a column) that ends less
// than a point past the top (or left edge) of the last one drawn is left
// out: the page looks the same, and a frame stays within a few thousand
// cells instead of hundreds of thousands.
void draw_page_cells(draw::DrawList& out, const sheet_model::Sheet& sheet,
                     const print::PrintPage& page, float scale, const Screen& screen) {
    constexpr float kMinStep = 1.0f;  // points on screen
    const Axis col_axis = Axis::columns(sheet);
    const Axis row_axis = Axis::rows(sheet);
    const float z = screen.zoom;

    // Column offsets once per frame: cells of many rows share them.
    struct Slot {
        float offset = 0;
        float size = 0;
    };
    std::vector<Slot> cols;
    cols.reserve(page.cols.end - page.cols.first);
    float x = 0.0f;
    col_axis.runs(page.cols.first, page.cols.end, [&](uint32_t, uint32_t count, float size) {
        const float scaled = size * scale;
        for (uint32_t k = 0; k < count; ++k) {
            cols.push_back({x, scaled});
            if (scaled != 0.0f) x += scaled;
        }
    });
    AxisWalk rows(row_axis, page.rows.first, scale);

    const auto& cells = sheet.cells;
    const auto next_row = [&](uint32_t row) {
        return cells.lower_bound({row + 1, page.cols.first});
    };
    std::optional<uint32_t> row;  // the row being drawn
    float last_top = -std::numeric_limits<float>::infinity();
    float last_left = 0.0f;
    float top = 0.0f;
    float height = 0.0f;
    auto it = cells.lower_bound({page.rows.first, page.cols.first});
    while (it != cells.end()) {
        const auto& [at, cell] = *it;
        if (at.row >= page.rows.end) break;
        if (at.col < page.cols.first) {
            it = cells.lower_bound({at.row, page.cols.first});
            continue;
        }
        if (at.col >= page.cols.end) {
            it = next_row(at.row);
            continue;
        }
        if (at.row != row) {
            height = row_axis.size(at.row) * scale * z;
            top = screen.origin_y + (print::kMargin + rows.offset_of(at.row)) * z;
            if (!(height > 0.0f) || top + height < last_top + kMinStep) {
                it = next_row(at.row);
                continue;
            }
            row = at.row;
            last_top = top;
            last_left = -std::numeric_limits<float>::infinity();
        }
        const Slot col = cols[at.col - page.cols.first];
        const float left = screen.origin_x + (print::kMargin + col.offset) * z;
        const float width = col.size * z;
        if (width > 0.0f && left + width >= last_left + kMinStep) {
            last_left = left;
            draw_cell(out, cell, {left, top, width, height}, scale, z);
        }
        ++it;
    }
}

std::string counter_text(size_t shown, size_t count) {
    return "Page " + std::to_string(shown + 1) + " of " + std::to_string(count);
}

// Writes the bytes to the file, creating or replacing it; the system's
// reason otherwise. A file left half written is removed.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return std::unexpected(std::string(std::strerror(errno)));
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    int err = written == bytes.size() ? 0 : errno;
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (err == 0) return {};
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(std::string(std::strerror(err)));
}

}  // namespace

float zoom(print::PageSize page, float w, float h) {
    const float z =
        std::min((w - kPageRoom) / page.width, (h - kToolbarHeight - kPageRoom) / page.height);
    return std::max(z, kMinZoom);
}

namespace {

// The toolbar and the shown page over the whole window, and what the user
// did with them in this frame.
Result draw_preview(ui_core::Context& ctx, PrintPreviewState& state,
                    const sheet_model::Sheet& sheet) {
    const print::Pagination pagination = print::paginate(sheet, state.options);
    const size_t count = std::max<size_t>(pagination.page_count(), 1);
    const size_t shown = std::min(state.page, count - 1);
    const float W = ctx.screen_width;
    const float H = ctx.screen_height;

    ctx.draw.rect({0, 0, W, H}, ctx.theme.color(0));
    ctx.draw.rect({0, 0, W, kToolbarHeight}, ctx.theme.color(1));

    print::PrintOptions options = state.options;
    size_t page = shown;
    const uint8_t paper = options.paper < kPaperNames.size() ? options.paper : 0;
    const auto button = [&](std::string_view id, std::string_view label, float x, float w,
                            bool selected, const ButtonLook& look = kToolLook) {
        return tool_button(ctx, id, label, {x, kButtonY, w, kButtonHeight}, selected, look);
    };
    if (button("ppPortrait", "Portrait", 12, 78, !options.landscape)) options.landscape = false;
    if (button("ppLand", "Landscape", 96, 88, options.landscape)) options.landscape = true;
    if (button("ppPaper", kPaperNames[paper], 200, 76, false)) {
        options.paper = static_cast<uint8_t>((paper + 1) % kPaperNames.size());
    }
    if (button("ppFit", "Fit width", 282, 84, options.fit_to_width)) {
        options.fit_to_width = !options.fit_to_width;
    }
    if (button("ppPrev", "\u2039", 382, 30, false) && page > 0) --page;
    // The counter's box widens for a long count, pushing the next button
    // right, so that no digit is ever cut: the measured width once the
    // renderer has reported it, a generous estimate before.
    draw::TextCmd counter{.text = counter_text(shown, count),
                          .rect = {418, kButtonY, kCounterWidth, kButtonHeight},
                          .color = ctx.theme.color(5),
                          .size = kLabelSize,
                          .measure = true};
    const std::optional<float> measured =
        ctx.text_boundary_x(draw::text_key_rich(counter), counter.text.size());
    const float estimate = kCounterCharWidth * static_cast<float>(counter.text.size());
    counter.rect.w = std::max(kCounterWidth, std::ceil(measured.value_or(estimate)) + 4);
    const float next_x = counter.rect.x + counter.rect.w + 4;
    ctx.draw.push(std::move(counter));
    if (button("ppNext", "\u203A", next_x, 30, false) && shown + 1 < count) page = shown + 1;
    const bool save = button("ppSave", "Save as PDF", W - 210, 110, false, kSaveLook);
    const bool close = button("ppClose", "Close", W - 92, 80, false);

    const print::PageSize size = print::page_size(state.options);
    Screen screen;
    screen.zoom = zoom(size, W, H);
    const float paper_w = size.width * screen.zoom;
    const float paper_h = size.height * screen.zoom;
    screen.origin_x = (W - paper_w) * 0.5f;
    screen.origin_y = kToolbarHeight + (H - kToolbarHeight - paper_h) * 0.5f;
    const Rect paper_rect{screen.origin_x, screen.origin_y, paper_w, paper_h};
    ctx.draw.rect(paper_rect, kPaper);
    ctx.draw.border(paper_rect, kPaperOutline, 1.0f);
    // A text running on past the last column, or a column wider than the
    // paper, ends at the paper's edge, as it does on the printed page.
    ctx.draw.push_clip(paper_rect);
    draw_page_cells(ctx.draw, sheet, pagination.page(shown), pagination.scale, screen);
    ctx.draw.pop_clip();

    if (close || ctx.input.has_key(ui_core::input::kKeyEscape)) return Result::Close;
    state.options = options;
    state.page = page;
    return save ? Result::Save : Result::Open;
}

}  // namespace

Result show(ui_core::Context& ctx, PrintPreviewState& state, const sheet_model::Sheet& sheet) {
    return panel::as_modal(ctx, [&] { return draw_preview(ctx, state, sheet); });
}

void run(ui_core::Context& ctx, App& app) {
    if (!app.print_preview) return;
    switch (show(ctx, *app.print_preview, app.doc().workbook.active())) {
        case Result::Open:
            break;
        case Result::Save:
            save_pdf(app, app.print_preview->options);
            break;
        case Result::Close:
            app.print_preview.reset();
            break;
    }
}

std::string pdf_default_name(std::string_view display_name) {
    if (display_name.ends_with(".xlsx")) display_name.remove_suffix(5);
    return std::string(display_name) + ".pdf";
}

void save_pdf(App& app, const print::PrintOptions& options) {
    const sheet_model::Sheet& sheet = app.doc().workbook.active();
    // Refused before the dialog: the user should not pick a file for nothing.
    const size_t pages = print::paginate(sheet, options).page_count();
    if (pages > kMaxSavedPages) {
        app.error_dialog("Could not save PDF:\nThe sheet would print on " + std::to_string(pages) +
                         " pages; at most " + std::to_string(kMaxSavedPages) +
                         " pages can be saved as one PDF.");
        return;
    }
    const std::array filters{platform::FileFilter{"PDF", {"pdf"}}};
    const auto chosen = platform::choose_save_path(
        *app.platform, filters, pdf_default_name(app.doc().display_name()), "pdf");
    if (!chosen) {
        app.error_dialog("Could not save PDF:\n" + chosen.error());
        return;
    }
    if (!*chosen) return;
    std::string bytes;
    try {
        bytes = print::render_pdf(sheet, options);
    } catch (const std::bad_alloc&) {
        // A sheet too large for the memory left fails the save, not the program.
        app.error_dialog("Could not save PDF:\n" + std::string(std::strerror(ENOMEM)));
        return;
    }
    if (auto written = write_file(**chosen, bytes); !written) {
        app.error_dialog("Could not save PDF:\n" + written.error());
    }
}

}  // namespace app::print_preview

namespace app {

// Opening starts from the defaults every time: nothing of a closed preview
// is kept.
void App::open_print_preview() {
    print_preview.emplace();
}

}  // namespace app
