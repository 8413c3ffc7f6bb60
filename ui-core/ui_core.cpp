/*
 * Runs the widgets of one frame and caches text measurements. begin_frame takes in the input and
 * resets the per-frame state; widget calls then hash their key into an id, let interact judge the
 * pointer, and append their look to the draw list; end_frame adds the tooltip last, so it covers
 * the rest. The pressed widget's id in active outlives the frame, which lets a press and its
 * release fall in different frames. Measurements are stored by set_text_metrics and read back by
 * key.
 */
#include "ui-core/ui_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ui-core/stop.hpp"

namespace ui_core {
namespace {

// Tooltip look; these colours stay the same in both palettes.
constexpr float kTooltipCharWidth = 12.0f * 0.56f;
constexpr float kTooltipHeight = 20.0f;
constexpr float kTooltipGap = 6.0f;
constexpr float kScreenMargin = 4.0f;

// Number of characters (not bytes) of UTF-8 text.
std::size_t char_count(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
    // characters: a two-byte "é" counts once.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Leaves active, theme and text_metrics alone, since they must last from frame to frame.
void Context::begin_frame(input::Input frame_input, float width, float height) {
    input = std::move(frame_input);
    screen_width = width;
    screen_height = height;
    draw.clear();
    hovered.reset();
    tooltip.reset();
    modal_block = false;
    modal_active = false;
    id_stack.clear();  // keeps capacity: no allocation per frame
    // The root scope: a key used at the top level hashes to its plain FNV-1a value.
    id_stack.push_back(id::kOffsetBasis);
    cursor = kCursorDefault;
    repaint = false;
    // Last frame's keys move to the older list and the list before that is dropped, so the two
    // lists together cover the previous and the current frame. Swapping reuses their storage.
    metrics_used_before_.swap(metrics_used_);
    metrics_used_.clear();
}

const draw::DrawList& Context::end_frame() {
    if (tooltip) {
        const Tooltip tip = std::move(*tooltip);
        tooltip.reset();
        // Estimated from the character count, not measured: 5 characters give 5 * 6.72 + 16 = 49.6
        // points.
        const float w = static_cast<float>(char_count(tip.text)) * kTooltipCharWidth + 16.0f;
        const float anchor_bottom = tip.anchor.y + tip.anchor.h;
        float x = tip.anchor.x;
        float y = anchor_bottom + kTooltipGap;
        // Too far right, the box shifts left to end at the margin; one wider than the screen
        // starts at the left margin.
        if (tip.anchor.x + w > screen_width - kScreenMargin) {
            x = std::max(screen_width - w - kScreenMargin, kScreenMargin);
        }
        // Without room below, the box goes above the anchor. On a 600-point screen an anchor
        // ending at 575 would need 601, past the limit of 596.
        if (anchor_bottom + kTooltipGap + kTooltipHeight > screen_height - kScreenMargin) {
            y = std::max(tip.anchor.y - kTooltipGap - kTooltipHeight, kScreenMargin);
        }
        const Rect box{x, y, w, kTooltipHeight};
        draw.rect(box, rgba(0x1A1D24, 245));
        draw.border(box, rgba(0x444B5A), 1.0f);
        draw.text(box, tip.text, rgba(0xF0F2F6), 12.0f, draw::kAlignCenter);
    }
    // A press that ended outside every widget, or whose widget was not drawn
    // this frame, is released here.
    if (!input.is_held(input::kButtonLeft)) active.reset();
    return draw;
}

std::uint64_t Context::widget_id(std::string_view key) const {
    if (id_stack.empty()) stop("id stack is never empty");
    return id::hash(key, id_stack.back());
}

// A press over a free widget makes it active, and the click comes on release if the pointer is
// still over it; releasing elsewhere cancels it.
Response Context::interact(std::uint64_t id, Rect rect) {
    Response r{.rect = rect, .id = id};
    // Blocked widgets are never hovered, so they can neither start a press nor report a click.
    const bool blocked = modal_block && !modal_active;
    r.hovered = !blocked && rect.contains(input.pointer.x, input.pointer.y);
    // Where widgets overlap, the one called last keeps this.
    if (r.hovered) hovered = id;
    if (active == id) {
        if (input.was_released(input::kButtonLeft)) {
            active.reset();
            r.clicked = r.hovered;
        } else {
            r.held = true;
        }
    } else if (r.hovered && !active && input.was_pressed(input::kButtonLeft)) {
        if (input.was_released(input::kButtonLeft) && !input.is_held(input::kButtonLeft)) {
            // Press and release arrived between two frames (a quick tap, or
            // synthetic input): the release followed the press, so this is
            // a whole click and nothing stays pressed.
            r.clicked = true;
        } else {
            active = id;
            r.held = true;
        }
    }
    return r;
}

Response Context::button(std::string_view label, Rect rect) {
    return button(label, label, rect, 14.0f, true);
}

Response Context::button(std::string_view key, std::string_view label, Rect rect, float size,
                         bool enabled) {
    Response r = interact(widget_id(key), rect);
    if (!enabled) {
        draw.rect(rect, theme.color(2));
        draw.text(rect, label, theme.color(5), size, draw::kAlignCenter);
        // interact ran as usual, so hovered and held may still be set; just the click is withheld.
        r.clicked = false;
        return r;
    }
    // The button keeps its own blues in both palettes.
    const Color fill = r.held ? rgba(0x2A63D0) : r.hovered ? rgba(0x3D7AF0) : rgba(0x356AE0);
    draw.rect(rect, fill);
    draw.text(rect, label, rgba(0xFFFFFF), size, draw::kAlignCenter);
    return r;
}

Response Context::icon_button(std::string_view key, Rect rect, draw::Icon icon) {
    const Response r = interact(widget_id(key), rect);
    if (r.hovered || r.held) {
        const std::uint32_t overlay = theme.dark ? 0xFFFFFF : 0x000000;
        draw.rect(rect, rgba(overlay, r.held ? 48 : 28));
    }
    // Insets the icon by 6 points a side; under 12 points the size becomes 0, not negative.
    const Rect inner{rect.x + 6.0f, rect.y + 6.0f, std::max(rect.w - 12.0f, 0.0f),
                     std::max(rect.h - 12.0f, 0.0f)};
    draw.icon(inner, theme.color(4), icon);
    return r;
}

const draw::TextMetrics* Context::find_text_metrics(std::uint64_t key) const {
    const auto it = text_metrics.find(key);
    if (it == text_metrics.end()) return nullptr;
    // Noting the lookup protects this entry from the sweep in set_text_metrics.
    metrics_used_.push_back(key);
    return &it->second;
}

// An index between boundaries takes the nearest one before it: with boundaries at 0, 1 and 3,
// index 2 gives the x of 1. Unknown keys give nothing.
std::optional<float> Context::text_boundary_x(std::uint64_t key, std::size_t index) const {
    const draw::TextMetrics* m = find_text_metrics(key);
    if (!m) return std::nullopt;
    std::optional<float> x;
    for (const draw::TextBoundary& b : m->boundaries) {
        if (b.byte == index) return b.x;
        if (b.byte < index) x = b.x;
    }
    return x;
}

std::optional<std::size_t> Context::text_boundary_near(std::uint64_t key, float x) const {
    const draw::TextMetrics* m = find_text_metrics(key);
    if (!m) return std::nullopt;
    const draw::TextBoundary* best = nullptr;
    for (const draw::TextBoundary& b : m->boundaries) {
        // The strict comparison keeps the earlier boundary on a tie.
        if (!best || std::fabs(b.x - x) < std::fabs(best->x - x)) best = &b;
    }
    if (!best) return std::nullopt;
    return best->byte;
}

void Context::set_text_metrics(std::uint64_t key, draw::TextMetrics metrics) {
    // Replacing an existing key does not grow the map, so it never triggers the sweep.
    if (text_metrics.size() >= metrics_bound_ && !text_metrics.contains(key)) {
        std::vector<std::uint64_t> used = metrics_used_;
        used.insert(used.end(), metrics_used_before_.begin(), metrics_used_before_.end());
        // binary_search needs sorted keys; duplicates do no harm.
        std::ranges::sort(used);
        std::erase_if(text_metrics, [&](const auto& entry) {
            return !std::ranges::binary_search(used, entry.first);
        });
        // If 3000 entries survive, the next sweep waits for at least 6000, so a large set in use
        // is not swept on every insert.
        metrics_bound_ = std::max(kMaxTextMetrics, 2 * text_metrics.size());
    }
    metrics_used_.push_back(key);
    text_metrics.insert_or_assign(key, std::move(metrics));
}

}  // namespace ui_core
