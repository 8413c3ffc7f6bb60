// The built-in line icons: small SVG documents drawn in a 24 x 24 box with
// strokes only. Only coverage matters when they are rasterised into the glyph
// atlas, so the stroke colour is irrelevant and opacity lowers coverage.
// librsvg rasterises an icon at each size it is drawn at, once per atlas.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {

namespace {

// Root of most icons: round caps and joins, stroke width 2.
#define LEDGRA_ICON(body)                                                                         \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" " \
    "fill=\"none\" stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"round\" "                  \
    "stroke-linejoin=\"round\">" body "</svg>"

// Border drawings: square caps, a faint dashed 2 x 2 grid and heavy edges.
#define LEDGRA_BORDER_ICON(body)                                                                  \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" " \
    "fill=\"none\" stroke=\"#000\" stroke-linecap=\"square\">" body "</svg>"
#define LEDGRA_FAINT_GRID                                                                          \
    "<g stroke-width=\"1.5\" opacity=\".25\" stroke-dasharray=\"2 2\"><path d=\"M4 4h16v16H4zM12 " \
    "4v16M4 12h16\"/></g>"
#define LEDGRA_HEAVY(d) "<g stroke-width=\"2.2\"><path d=\"" d "\"/></g>"

// A table drawing shared by the table icons.
#define LEDGRA_SMALL_TABLE \
    "<rect x=\"3\" y=\"3\" width=\"14\" height=\"14\" rx=\"1\"/><path d=\"M3 7h14M10 7v10\"/>"
#define LEDGRA_ROW_TABLE \
    "<rect x=\"2\" y=\"4\" width=\"14\" height=\"15\" rx=\"1\"/><path d=\"M2 9h14M2 14h14\"/>"
#define LEDGRA_COLUMN_TABLE \
    "<rect x=\"4\" y=\"2\" width=\"16\" height=\"13\" rx=\"1\"/><path d=\"M9.3 2v13M14.7 2v13\"/>"

// Indexed by icon number; the cache keys are fixed and distinct, and differ
// from the numbers so that a number can never be mistaken for a key.
constexpr std::array<IconSource, ICON_COUNT> ICONS = {{
    // 0 new workbook: a page with its top-right corner folded
    {1, LEDGRA_ICON("<path d=\"M14 2H6a1 1 0 0 0-1 1v18a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V7z\"/>"
                    "<path d=\"M14 2v5h5\"/>")},
    // 1 open: a folder
    {2, LEDGRA_ICON("<path d=\"M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 "
                    "0 1-1-1z\"/>")},
    // 2 save: a floppy disk
    {3, LEDGRA_ICON("<path d=\"M5 3h11l3 3v13a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z\"/>"
                    "<path d=\"M7 3v5h8V3\"/><rect x=\"7\" y=\"13\" width=\"10\" height=\"8\"/>")},
    // 3 save as: an open tray with an arrow pointing down into it
    {4, LEDGRA_ICON("<path d=\"M4 14v5a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-5\"/><path d=\"M12 3v12\"/>"
                    "<path d=\"M7 10l5 5 5-5\"/>")},
    // 4 undo: an arrow curving anticlockwise, head at the left
    {8, LEDGRA_ICON("<path d=\"M9 14L4 9l5-5\"/><path d=\"M4 9h10.5a5.5 5.5 0 0 1 0 11H11\"/>")},
    // 5 redo: the mirror image of undo
    {9, LEDGRA_ICON("<path d=\"M15 14l5-5-5-5\"/><path d=\"M20 9H9.5a5.5 5.5 0 0 0 0 11H13\"/>")},
    // 6 to 8: four lines of different lengths, flush left, centred, flush right
    {5, LEDGRA_ICON("<path d=\"M4 6h16M4 10h10M4 14h16M4 18h10\"/>")},
    {6, LEDGRA_ICON("<path d=\"M4 6h16M7 10h10M4 14h16M7 18h10\"/>")},
    {7, LEDGRA_ICON("<path d=\"M4 6h16M10 10h10M4 14h16M10 18h10\"/>")},
    // 9 to 15: border drawings
    {10, LEDGRA_BORDER_ICON(LEDGRA_HEAVY("M4 4h16v16H4zM12 4v16M4 12h16"))},
    {11, LEDGRA_BORDER_ICON(LEDGRA_FAINT_GRID LEDGRA_HEAVY("M4 4h16v16H4z"))},
    {12, LEDGRA_BORDER_ICON(LEDGRA_FAINT_GRID LEDGRA_HEAVY("M4 4h16"))},
    {13, LEDGRA_BORDER_ICON(LEDGRA_FAINT_GRID LEDGRA_HEAVY("M4 20h16"))},
    {14, LEDGRA_BORDER_ICON(LEDGRA_FAINT_GRID LEDGRA_HEAVY("M4 4v16"))},
    {15, LEDGRA_BORDER_ICON(LEDGRA_FAINT_GRID LEDGRA_HEAVY("M20 4v16"))},
    {16, LEDGRA_BORDER_ICON(LEDGRA_FAINT_GRID)},
    // 16 drop-down marker: a downward chevron
    {17, LEDGRA_ICON("<path d=\"M6 9l6 6 6-6\" stroke-width=\"2.5\"/>")},
    // 17 print preview: a printer
    {18, LEDGRA_ICON("<path d=\"M6 9V3h12v6\"/><rect x=\"3\" y=\"9\" width=\"18\" height=\"8\" "
                     "rx=\"2\"/><rect x=\"6\" y=\"14\" width=\"12\" height=\"7\"/>")},
    // 18 cut: scissors
    {19, LEDGRA_ICON("<circle cx=\"6\" cy=\"18\" r=\"3\"/><circle cx=\"18\" cy=\"18\" r=\"3\"/>"
                     "<path d=\"M8.1 15.9L19 4M15.9 15.9L5 4\"/>")},
    // 19 copy: two overlapping rounded squares
    {20, LEDGRA_ICON("<rect x=\"8\" y=\"8\" width=\"13\" height=\"13\" rx=\"2\"/><path d=\"M16 "
                     "8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3\"/>")},
    // 20 paste: a clipboard
    {21, LEDGRA_ICON("<rect x=\"5\" y=\"4\" width=\"14\" height=\"18\" rx=\"2\"/><rect x=\"9\" "
                     "y=\"2\" width=\"6\" height=\"4\" rx=\"1\"/><path d=\"M9 12h6M9 16h4\"/>")},
    // 21 wrap text: lines with a return arrow
    {22, LEDGRA_ICON("<path d=\"M4 6h16M4 12h13a3 3 0 0 1 0 6h-4\"/><path d=\"M15 16l-2 2 2 2\"/>"
                     "<path d=\"M4 18h5\"/>")},
    // 22 centre across selection: two facing brackets, two centred lines
    {23, LEDGRA_ICON("<path d=\"M6 5H3v14h3M18 5h3v14h-3\"/><path d=\"M8 10h8M9 14h6\"/>")},
    // 23 format painter: a paint brush
    {24, LEDGRA_ICON("<rect x=\"4\" y=\"3\" width=\"14\" height=\"6\" rx=\"1\"/><path d=\"M18 "
                     "6h2v5h-8v3\"/><rect x=\"10\" y=\"14\" width=\"4\" height=\"7\" rx=\"1\"/>")},
    // 24, 25 decimal places: a point, two zeros and a plus or minus sign
    {32, LEDGRA_ICON("<circle cx=\"3.5\" cy=\"17\" r=\".5\"/><ellipse cx=\"8\" cy=\"14\" rx=\"2\" "
                     "ry=\"3\"/><ellipse cx=\"14\" cy=\"14\" rx=\"2\" ry=\"3\"/><path d=\"M20 "
                     "4v6M17 7h6\"/>")},
    {33, LEDGRA_ICON("<circle cx=\"3.5\" cy=\"17\" r=\".5\"/><ellipse cx=\"8\" cy=\"14\" rx=\"2\" "
                     "ry=\"3\"/><ellipse cx=\"14\" cy=\"14\" rx=\"2\" ry=\"3\"/><path d=\"M17 "
                     "7h6\"/>")},
    // 26, 27 insert and remove a table: a small table with a plus or a cross
    {25, LEDGRA_ICON(LEDGRA_SMALL_TABLE "<path d=\"M19 15v6M16 18h6\"/>")},
    {26, LEDGRA_ICON(LEDGRA_SMALL_TABLE "<path d=\"M17 15l5 5M22 15l-5 5\"/>")},
    // 28, 29 table row insert and delete: three rows with a plus or minus at the right
    {27, LEDGRA_ICON(LEDGRA_ROW_TABLE "<path d=\"M20 9v6M17 12h6\"/>")},
    {28, LEDGRA_ICON(LEDGRA_ROW_TABLE "<path d=\"M17 12h6\"/>")},
    // 30, 31 table column insert and delete: three columns with a plus or minus below
    {29, LEDGRA_ICON(LEDGRA_COLUMN_TABLE "<path d=\"M12 17v6M9 20h6\"/>")},
    {30, LEDGRA_ICON(LEDGRA_COLUMN_TABLE "<path d=\"M9 20h6\"/>")},
    // 32 totals row: a small table with a summation sign at its lower right
    {31, LEDGRA_ICON("<rect x=\"3\" y=\"3\" width=\"13\" height=\"13\" rx=\"1\"/><path d=\"M3 "
                     "7h13M9.5 7v9\"/><path d=\"M22 14h-5l3 4-3 4h5\"/>")},
    // 33 header row: a table whose header line is heavy
    {34, LEDGRA_ICON("<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"1\"/><path d=\"M3 "
                     "7h18\" stroke-width=\"4\"/><path d=\"M12 7v13M3 13.5h18\"/>")},
}};

#undef LEDGRA_ICON
#undef LEDGRA_BORDER_ICON
#undef LEDGRA_FAINT_GRID
#undef LEDGRA_HEAVY
#undef LEDGRA_SMALL_TABLE
#undef LEDGRA_ROW_TABLE
#undef LEDGRA_COLUMN_TABLE

}  // namespace

const IconSource& icon_source(std::size_t number) {
    if (number >= ICONS.size()) {
        detail::stop("icon number " + std::to_string(number) + " out of range");
    }
    return ICONS[number];
}

std::size_t detail::IconKeyHash::operator()(const IconKey& k) const noexcept {
    std::uint64_t h = k.cache_key * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t{k.size} + 0x7F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

std::optional<Uv> TextEngine::icon(std::uint64_t cache_key, std::string_view svg,
                                   std::uint32_t size) {
    const IconKey key{cache_key, size};
    if (auto it = icon_cache_.find(key); it != icon_cache_.end()) {
        if (!it->second) return std::nullopt;
        return it->second->uv;
    }
    auto give_up = [&]() -> std::optional<Uv> {
        icon_cache_.emplace(key, std::nullopt);
        return std::nullopt;
    };
    // An icon wider than the atlas could never be placed; rendering it first
    // would only spend memory.
    if (size == 0 || size >= atlas_side_) return give_up();

    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        if (error != nullptr) g_error_free(error);
        return give_up();
    }
    double doc_w = 0, doc_h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &doc_w, &doc_h)) {
        gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
        RsvgLength len_w{}, len_h{};
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &len_w, &has_h, &len_h, &has_box,
                                             &box);
        if (has_box) {
            doc_w = box.width;
            doc_h = box.height;
        }
    }
    const double extent = std::max(doc_w, doc_h);
    if (!(extent > 0)) {
        g_object_unref(handle);
        return give_up();
    }

    const int side = static_cast<int>(size);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    const double s = static_cast<double>(size) / extent;
    cairo_scale(cr, s, s);
    const RsvgRectangle viewport{0, 0, doc_w, doc_h};
    const bool rendered = rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!rendered || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return give_up();
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> mask(std::size_t{size} * size);
    for (std::uint32_t y = 0; y < size; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (std::uint32_t x = 0; x < size; ++x)
            mask[std::size_t{y} * size + x] = static_cast<std::uint8_t>(row[x] >> 24);
    }
    cairo_surface_destroy(surface);

    auto rect = allocate_padded(size + 1, size + 1);
    if (!rect) return give_up();
    const AtlasEntry entry = place_image(*rect, size, size, mask, 0, 0);
    icon_cache_.emplace(key, entry);
    return entry.uv;
}

}  // namespace ui_gpu::text
