// Draw list to vertices and scissored batches: the CPU half of a frame.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "ui-gpu/gpu.hpp"

namespace ui_gpu::gpu {
namespace {

using ui_core::Color;
using ui_core::Rect;
using namespace ui_core::draw;

// Text sizes relative to the surrounding text, and the baseline moves, of
// superscript and subscript.
constexpr float kScriptScale = 0.66f;
constexpr float kSuperShift = -0.30f;
constexpr float kSubShift = 0.18f;

bool is_char_boundary(std::string_view text, std::size_t i) {
    return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

float script_shift(std::uint8_t script, float size) {
    if (script == kScriptSuper) return size * kSuperShift;
    if (script == kScriptSub) return size * kSubShift;
    return 0.0f;
}

// The text library refuses sizes that are not positive; such text draws
// nothing but still reports its metrics.
bool drawable_size(float size) {
    return std::isfinite(size) && size > 0.0f;
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (s) return std::string_view(*s);
    return std::nullopt;
}

// A character takes about this share of its size across a line when the
// first part of a long text to lay out is guessed; a wrong guess costs
// another, longer try.
constexpr float kGuessedAdvance = 0.5f;
// A start of a line laid out in place of the whole runs on past what can
// show by this many times its size.
constexpr float kCutMargin = 2.0f;
// Glyphs of this size in pixels and larger are placed in the atlas only
// where they show: at such sizes a few characters reach far past a cell's
// clip, and each glyph takes much of the atlas.
constexpr float kViewedSize = 64.0f;
// A view's clip, relative to its box, is widened to whole multiples of
// this many pixels, so that a box that scrolling moved by a fraction of a
// pixel finds its layout again.
constexpr float kViewStep = 16.0f;
// A try that falls short is followed by one this much longer than the
// shortfall suggests, and never less than this much longer.
constexpr double kGrowMargin = 1.25;

// The layout of a start of `text` that `reach` finds long enough, and how
// many bytes it took: all of the text when no start is. `reach` tells what
// share of what is needed a layout covers (1 or more: enough); the first
// try is `guess` bytes, each next one as much longer as the share of the
// last suggests. A start ends on a character boundary.
template <class Lay, class Reach>
std::pair<text::Layout, std::size_t> long_enough_start(std::string_view text, std::size_t guess,
                                                       Lay&& lay, Reach&& reach) {
    std::size_t n = std::max<std::size_t>(guess, 1);
    while (true) {
        if (n >= text.size()) return {lay(text.size()), text.size()};
        while (!is_char_boundary(text, n)) ++n;
        text::Layout layout = lay(n);
        const double share = reach(layout);
        if (share >= 1.0) return {std::move(layout), n};
        const double next = static_cast<double>(n) * kGrowMargin / std::max(share, 1.0 / 64);
        n = next < static_cast<double>(text.size()) ? static_cast<std::size_t>(next)
                                                     : text.size();
    }
}

// Whether the text holds a character that ends a line wherever it stands:
// a line feed, carriage return, vertical tab, form feed, next line, line
// separator or paragraph separator.
bool breaks_line(std::string_view text) {
    for (std::size_t i = text.find_first_of("\n\r\v\f\xC2\xE2"); i != std::string_view::npos;
         i = text.find_first_of("\n\r\v\f\xC2\xE2", i + 1)) {
        const auto at = [&](std::size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
        };
        const unsigned char ch = at(i);
        if (ch == 0xC2) {
            if (at(i + 1) == 0x85) return true;
        } else if (ch == 0xE2) {
            if (at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return true;
        } else {
            return true;
        }
    }
    return false;
}

class Builder {
  public:
    Builder(std::uint32_t width, std::uint32_t height, float scale, TextSource& text,
            FrameBatches& out)
        : width_(width),
          height_(height),
          s_(scale),
          text_(text),
          out_(out),
          white_(text.white_uv()),
          scissor_{0, 0, width, height} {}

    void operator()(const RectCmd& c) {
        begin();
        solid(c.rect.x * s_, c.rect.y * s_, c.rect.w * s_, c.rect.h * s_, c.color);
        end();
    }

    void operator()(const BorderCmd& c) {
        const Rect r = c.rect;
        const float t = c.width;
        begin();
        for (const Rect band : {Rect{r.x, r.y, r.w, t}, Rect{r.x, r.y + r.h - t, r.w, t},
                                Rect{r.x, r.y, t, r.h}, Rect{r.x + r.w - t, r.y, t, r.h}}) {
            solid(band.x * s_, band.y * s_, band.w * s_, band.h * s_, c.color);
        }
        end();
    }

    void operator()(const IconCmd& c) {
        const std::uint32_t side = icon_side(c.rect, s_);
        const std::optional<UvRect> uv = text_.icon(c.icon, side);
        if (!uv) return;
        const float px = static_cast<float>(side);
        const float x = c.rect.x * s_ + (c.rect.w * s_ - px) / 2;
        const float y = c.rect.y * s_ + (c.rect.h * s_ - px) / 2;
        begin();
        quad(x, y, x + px, y + px, *uv, c.color);
        end();
    }

    void operator()(const PushClipCmd& c) {
        clips_.push_back(c.rect);
        scissor_ = clip_scissor(clips_, width_, height_, s_);
    }

    void operator()(const PopClipCmd&) {
        if (!clips_.empty()) clips_.pop_back();
        scissor_ = clip_scissor(clips_, width_, height_, s_);
    }

    void operator()(const TextCmd& c) {
        if (c.spans.empty()) {
            plain_text(c);
        } else {
            rich_text(c);
        }
    }

  private:
    // Opens a batch unless the last one has the current scissor.
    void begin() {
        if (out_.batches.empty() || out_.batches.back().scissor != scissor_) {
            out_.batches.push_back(
                Batch{scissor_, static_cast<std::uint32_t>(out_.vertices.size()), 0});
        }
    }

    // Counts what the command emitted into the open batch.
    void end() {
        Batch& b = out_.batches.back();
        b.count = static_cast<std::uint32_t>(out_.vertices.size()) - b.first;
    }

    void quad(float x0, float y0, float x1, float y1, const UvRect& uv, Color color) {
        const float r = ui_core::color_r(color) / 255.0f;
        const float g = ui_core::color_g(color) / 255.0f;
        const float b = ui_core::color_b(color) / 255.0f;
        const float a = ui_core::color_a(color) / 255.0f;
        const auto v = [&](float x, float y, float u, float w) {
            out_.vertices.push_back(Vertex{{x, y}, {u, w}, {r, g, b, a}});
        };
        // Two triangles, no index buffer.
        v(x0, y0, uv[0], uv[1]);
        v(x1, y0, uv[2], uv[1]);
        v(x0, y1, uv[0], uv[3]);
        v(x1, y0, uv[2], uv[1]);
        v(x1, y1, uv[2], uv[3]);
        v(x0, y1, uv[0], uv[3]);
    }

    // A solid quad of w x h pixels at (x, y).
    void solid(float x, float y, float w, float h, Color color) {
        quad(x, y, x + w, y + h, white_, color);
    }

    // Where a layout of `width` x `line_height` goes in the command's box.
    std::pair<float, float> place(const TextCmd& c, const text::Layout& layout) const {
        const float X = c.rect.x * s_, Y = c.rect.y * s_;
        const float Wd = c.rect.w * s_, Ht = c.rect.h * s_;
        float x = X;
        if (c.align == kAlignRight) {
            x = X + Wd - layout.width;
        } else if (c.align != kAlignLeft) {
            x = X + (Wd - layout.width) * 0.5f;
        }
        // On a whole pixel, as the layout's baselines are, so that the glyph
        // images keep their edges; the first line's baseline is the nearest
        // whole pixel to where it would lie unrounded, so its ink stays
        // within half a pixel of where it was measured.
        const float y = layout.line_count < 2 ? Y + (Ht - layout.line_height) * 0.5f : Y;
        return {x, std::round(y - layout.baseline_rounding)};
    }

    // The view a layout of the command is made for when its largest glyphs
    // (`largest` pixels) are large: its box, where its text stands across
    // the box as `place` puts it, and the clip, widened by `shift` (how far
    // scripts move glyphs up or down).
    std::optional<text::LayoutView> layout_view(const TextCmd& c, float largest,
                                                float shift) const {
        if (!(largest >= kViewedSize)) return std::nullopt;
        const float X = c.rect.x * s_, Y = c.rect.y * s_;
        const auto down = [](float v) { return std::floor(v / kViewStep) * kViewStep; };
        const auto up = [](float v) { return std::ceil(v / kViewStep) * kViewStep; };
        text::LayoutView v;
        v.width = c.rect.w * s_;
        v.height = c.rect.h * s_;
        v.align = c.align == kAlignLeft ? 0.0f : c.align == kAlignRight ? 1.0f : 0.5f;
        const auto left = static_cast<float>(scissor_.x);
        const auto top = static_cast<float>(scissor_.y);
        v.clip_left = down(left - X);
        v.clip_top = down(top - Y - shift);
        v.clip_right = up(left + static_cast<float>(scissor_.width) - X);
        v.clip_bottom = up(top + static_cast<float>(scissor_.height) - Y + shift);
        return v;
    }

    std::optional<float> wrap_px(const TextCmd& c) const {
        if (c.wrap_width) return *c.wrap_width * s_;
        return std::nullopt;
    }

    // A wrapped text of which the command shows only the first lines.
    static bool limited(const TextCmd& c) { return c.wrap_width && c.max_lines > 0 && !c.caret; }

    // The bytes of a limited text first tried: as many characters as fill
    // its lines and one more at a plausible width each.
    std::size_t guessed_start(const TextCmd& c, float size) const {
        const float per_line = std::max(*c.wrap_width * s_, 0.0f) / (kGuessedAdvance * size) + 1;
        const float chars = per_line * (static_cast<float>(c.max_lines) + 1);
        return chars < 1e9f ? static_cast<std::size_t>(chars) : std::size_t{1'000'000'000};
    }

    // How far a start of a limited text gets towards filling its lines and
    // starting the next one: once it does, the lines shown are those of the
    // whole text.
    static auto lines_reached(const TextCmd& c) {
        return [wanted = static_cast<double>(c.max_lines) + 1](const text::Layout& l) {
            return static_cast<double>(l.line_count) / wanted;
        };
    }

    static std::uint32_t lines_of(const TextCmd& c, const text::Layout& layout) {
        return limited(c) ? std::min(layout.line_count, c.max_lines) : layout.line_count;
    }

    // Lays out the first `n` bytes of the rich text whose spans `spans_`
    // holds; the spans of that start keep their indices.
    auto lay_start(float base, const TextCmd& c, const std::optional<text::LayoutView>& shown) {
        return [this, base, &c, &shown](std::size_t n) {
            start_spans_.clear();
            std::size_t pos = 0;
            for (const text::LayoutSpan& s : spans_) {
                if (pos >= n) break;
                text::LayoutSpan part = s;
                part.text = s.text.substr(0, n - pos);
                pos += s.text.size();
                start_spans_.push_back(part);
            }
            return text_.layout_rich(start_spans_, base, wrap_px(c), shown);
        };
    }

    // Whether the first `n` bytes of the rich text whose spans `spans_`
    // holds lay out as the whole text does as far as they reach: the rest
    // holds no line break and no span in a font (family, size, bold,
    // italic) that the start does not use.
    bool start_lays_out_like_whole(std::size_t n) const {
        using Style = std::tuple<std::optional<std::string_view>, float, bool, bool>;
        std::set<Style> used;
        std::size_t pos = 0;
        for (const text::LayoutSpan& s : spans_) {
            const std::size_t start = pos;
            pos += s.text.size();
            const Style style{s.family, s.size, s.bold, s.italic};
            if (start < n) {
                used.insert(style);
                if (pos <= n) continue;
            } else if (!used.contains(style)) {
                return false;
            }
            if (breaks_line(s.text.substr(std::max(start, n) - start))) return false;
        }
        return true;
    }

    // The caret: one logical point wide, never narrower than a pixel.
    void caret(float x, float y, float line_height, Color color) {
        solid(x, y, std::max(s_, 1.0f), line_height, color);
    }

    void plain_text(const TextCmd& c) {
        const float P = c.size * s_;
        const bool scripted = c.script == kScriptSuper || c.script == kScriptSub;
        const float size = scripted ? P * kScriptScale : P;
        const float shift = script_shift(c.script, P);
        const auto family = view(c.family);

        text::Layout layout;
        // What is laid out and measured: a wrapped text of a few lines
        // shown needs only its start.
        std::string_view shown = c.text;
        if (drawable_size(size)) {
            const auto in_view = layout_view(c, size, std::abs(shift));
            if (limited(c)) {
                const auto lay = [&](std::size_t n) {
                    return text_.layout_wrapped(std::string_view(c.text).substr(0, n), size, c.bold,
                                                c.italic, family, wrap_px(c), in_view);
                };
                std::size_t bytes = 0;
                std::tie(layout, bytes) =
                    long_enough_start(c.text, guessed_start(c, size), lay, lines_reached(c));
                shown = std::string_view(c.text).substr(0, bytes);
            } else {
                layout = text_.layout_wrapped(c.text, size, c.bold, c.italic, family, wrap_px(c),
                                              in_view);
            }
            if (c.ellipsize && !c.wrap_width && layout.width > c.rect.w * s_) {
                layout = ellipsized(c, size, family);
            }
        }
        const auto [x, y0] = place(c, layout);
        const float y = y0 + shift;
        begin();
        for (const text::PlacedGlyph& g : layout.glyphs) {
            quad(x + g.x, y + g.y, x + g.x + g.width, y + g.y + g.height, g.uv, c.color);
        }
        if (layout.line_count == 1) {
            const float t = std::max(size / 14, 1.0f);
            if (c.strikethrough) {
                solid(x, y + layout.line_height * 0.5f - t * 0.5f, layout.width, t, c.color);
            }
            if (c.underline) solid(x, y + layout.line_height * 0.82f, layout.width, t, c.color);
        }

        if (c.measure || c.caret) {
            // Every boundary of a long text from one measurement, not one
            // measurement per prefix.
            prefixes_.clear();
            if (drawable_size(size)) {
                prefixes_ = text_.measure_boundaries(shown, size, c.bold, c.italic, family);
            } else {
                for (std::size_t b = 0; b <= c.text.size(); ++b) {
                    if (is_char_boundary(c.text, b)) prefixes_.push_back({std::uint32_t(b), 0.0f});
                }
            }
        }
        if (c.measure) {
            TextMetrics m;
            m.lines = lines_of(c, layout);
            m.boundaries.reserve(prefixes_.size());
            for (const text::Boundary& b : prefixes_) m.boundaries.push_back({b.offset, b.x / s_});
            out_.metrics.emplace_back(text_key_rich(c.text, c.bold, c.italic, family, c.size, {}),
                                      std::move(m));
        }
        if (c.caret) {
            std::size_t i = std::min(*c.caret, c.text.size());
            while (!is_char_boundary(c.text, i)) --i;
            caret(x + prefix_width(i), y, layout.line_height, c.color);
        }
        end();
    }

    // The layout of the longest start of the text that fits the command's
    // width with a "\u2026" after it (the ellipsis alone when none does).
    text::Layout ellipsized(const TextCmd& c, float size, std::optional<std::string_view> family) {
        static constexpr std::string_view kEllipsis = "\u2026";
        const float room =
            c.rect.w * s_ -
            text_.layout_wrapped(kEllipsis, size, c.bold, c.italic, family, {}, {}).width;
        std::size_t cut = 0;
        for (const text::Boundary& b :
             text_.measure_boundaries(c.text, size, c.bold, c.italic, family)) {
            if (b.x > room) break;
            cut = b.offset;
        }
        std::string shown(c.text.substr(0, cut));
        // Spaces before the ellipsis would only widen the gap.
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        shown += kEllipsis;
        return text_.layout_wrapped(shown, size, c.bold, c.italic, family, {}, {});
    }

    // The measured width of the text's first `bytes` bytes, a character
    // boundary.
    float prefix_width(std::size_t bytes) const {
        const auto at = std::lower_bound(
            prefixes_.begin(), prefixes_.end(), bytes,
            [](const text::Boundary& b, std::size_t offset) { return b.offset < offset; });
        return at != prefixes_.end() && at->offset == bytes ? at->x : 0.0f;
    }

    void rich_text(const TextCmd& c) {
        const float P = c.size * s_;
        spans_.clear();
        shifts_.clear();
        bool drawable = drawable_size(P);
        float largest = P;
        const float shifted = std::abs(script_shift(c.script, P));
        for (const TextSpan& span : c.spans) {
            const float size = span.size.value_or(c.size) * s_;
            const bool scripted = span.script == kScriptSuper || span.script == kScriptSub;
            text::LayoutSpan ls;
            ls.family = span.family ? view(span.family) : view(c.family);
            ls.text = span.text;
            ls.size = scripted ? size * kScriptScale : size;
            ls.bold = span.bold;
            ls.italic = span.italic;
            drawable = drawable && drawable_size(ls.size);
            largest = std::max(largest, ls.size);
            spans_.push_back(std::move(ls));
            shifts_.push_back(script_shift(span.script, size));
        }
        float span_shift = 0.0f;
        for (const float shift : shifts_) span_shift = std::max(span_shift, std::abs(shift));
        const auto in_view = layout_view(c, largest, shifted + span_shift);

        text::Layout layout;
        if (drawable && limited(c)) {
            layout = long_enough_start(c.text, guessed_start(c, P), lay_start(P, c, in_view),
                                       lines_reached(c))
                         .first;
        } else if (drawable && !c.wrap_width && !c.caret && c.align == kAlignLeft) {
            // Of a left-aligned line only what reaches the clip's right edge
            // can show; a start that runs a few characters past it shows the
            // same (the glyphs at its cut, which may differ, lie beyond).
            const float edge = static_cast<float>(scissor_.x) +
                               static_cast<float>(scissor_.width) - c.rect.x * s_;
            const float room = edge > 0 ? edge + kCutMargin * P : 0.0f;
            const auto guess = static_cast<std::size_t>(room / (kGuessedAdvance * P)) + 1;
            const auto reached = [&](const text::Layout& l) {
                return room > 0 ? static_cast<double>(l.width) / room : 1.0;
            };
            std::size_t laid = 0;
            std::tie(layout, laid) =
                long_enough_start(c.text, guess, lay_start(P, c, in_view), reached);
            // What follows the start can still move what shows: a line
            // break adds lines, and a font of another size or style makes
            // the line taller. Then the whole line is laid out.
            if (laid < c.text.size() && !start_lays_out_like_whole(laid)) {
                layout = text_.layout_rich(spans_, P, wrap_px(c), in_view);
            }
        } else if (drawable) {
            layout = text_.layout_rich(spans_, P, wrap_px(c), in_view);
        }
        const auto [x, y0] = place(c, layout);
        const float y = y0 + script_shift(c.script, P);
        const auto span_at = [&](std::uint32_t i) -> const TextSpan* {
            return i < c.spans.size() ? &c.spans[i] : nullptr;
        };
        begin();
        for (const text::PlacedGlyph& g : layout.glyphs) {
            const TextSpan* span = span_at(g.span);
            const float gy = y + g.y + (span ? shifts_[g.span] : 0.0f);
            const Color color = span && span->color ? *span->color : c.color;
            quad(x + g.x, gy, x + g.x + g.width, gy + g.height, g.uv, color);
        }
        for (const text::DecorationRun& d : layout.decorations) {
            const TextSpan* span = span_at(d.span);
            if (span == nullptr) continue;
            const bool underline = span->underline || c.underline;
            const bool strike = span->strikethrough || c.strikethrough;
            if (!underline && !strike) continue;
            const Color color = span->color.value_or(c.color);
            const float t = std::max(d.font_size / 14, 1.0f);
            const float base = y + d.baseline + shifts_[d.span];
            const float length = std::max(d.x1 - d.x0, 0.0f);
            if (strike) solid(x + d.x0, base - 0.30f * d.font_size, length, t, color);
            if (underline) solid(x + d.x0, base + 0.12f * d.font_size, length, t, color);
        }
        if (c.measure) {
            TextMetrics m;
            m.lines = lines_of(c, layout);
            m.boundaries.reserve(layout.boundaries.size());
            for (const text::Boundary& b : layout.boundaries) {
                m.boundaries.push_back({b.offset, b.x / s_});
            }
            out_.metrics.emplace_back(
                text_key_rich(c.text, c.bold, c.italic, view(c.family), c.size, c.spans),
                std::move(m));
        }
        if (c.caret) {
            float cx = 0.0f;
            for (const text::Boundary& b : layout.boundaries) {
                if (b.offset > *c.caret) break;
                cx = b.x;
            }
            caret(x + cx, y, layout.line_height, c.color);
        }
        end();
    }

    std::uint32_t width_, height_;
    float s_;
    TextSource& text_;
    FrameBatches& out_;
    UvRect white_;
    Scissor scissor_;
    std::vector<Rect> clips_;
    std::vector<text::LayoutSpan> spans_;
    std::vector<text::LayoutSpan> start_spans_;  // a start of spans_ being laid out
    std::vector<float> shifts_;
    std::vector<text::Boundary> prefixes_;  // of the plain text being built
};

}  // namespace

ui_core::TextMeasure::Reach EngineTextMeasure::reach(const TextCmd& style, std::string_view text) {
    const bool ascii = std::ranges::all_of(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const float s = scale_ > 0.0f ? scale_ : 1.0f;
    const float size = style.size * s;
    if (ascii || !drawable_size(size)) {
        const float half = line(style).shown / 2;
        return {half, half};
    }
    const text::TextEngine::Reach r =
        engine_->text_reach(text, size, style.bold, style.italic, view(style.family));
    const float half = line(style).shown / 2;
    return {std::max(half, r.above / s), std::max(half, r.below / s)};
}

float EngineTextMeasure::width(const TextCmd& style, std::string_view text) {
    const float s = scale_ > 0.0f ? scale_ : 1.0f;
    const bool scripted = style.script == kScriptSuper || style.script == kScriptSub;
    const float size = style.size * s * (scripted ? kScriptScale : 1.0f);
    if (!drawable_size(size) || text.empty()) return 0.0f;
    return engine_->measure(text, size, style.bold, style.italic, view(style.family)) / s;
}

ui_core::TextMeasure::Line EngineTextMeasure::line(const TextCmd& style) {
    const float s = scale_ > 0.0f ? scale_ : 1.0f;
    const float size = style.size * s;
    if (!drawable_size(size)) return {};
    const text::TextEngine::LineMetrics m =
        engine_->line_metrics(size, style.bold, style.italic, view(style.family));
    return {std::max(m.box, m.ink) / s, m.pitch / s};
}

float EngineTextMeasure::shown(const TextCmd& style, std::string_view text) {
    const float line_shown = line(style).shown;
    const bool ascii = std::ranges::all_of(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const float s = scale_ > 0.0f ? scale_ : 1.0f;
    const float size = style.size * s;
    if (ascii || !drawable_size(size)) return line_shown;
    return std::max(line_shown,
                    engine_->text_ink(text, size, style.bold, style.italic, view(style.family)) / s);
}

void build_batches(std::span<const DrawCmd> cmds, std::uint32_t width, std::uint32_t height,
                   float scale, TextSource& text, FrameBatches& out) {
    // Images placed early in a frame point at atlas texels that a reset later
    // in the same frame hands to other images: drawn as they are, they would
    // show pieces of the wrong glyphs. The frame is built again from the
    // atlas as the reset left it.
    bool held = false;
    for (int pass = 0;; ++pass) {
        const std::uint64_t generation = text.atlas_generation();
        out.clear();
        Builder builder(width, height, scale, text, out);
        for (const DrawCmd& cmd : cmds) std::visit(builder, cmd);
        if (held || text.atlas_generation() == generation) break;
        // Started over twice: the frame's own images fill more than an atlas.
        if (pass > 0 && !text.grow_atlas()) {
            text.hold_atlas(true);
            held = true;
        }
    }
    if (held) text.hold_atlas(false);
}

Scissor clip_scissor(std::span<const Rect> clips, std::uint32_t width, std::uint32_t height,
                     float scale) {
    if (clips.empty()) return {0, 0, width, height};
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    float lo_x = 0, lo_y = 0, hi_x = W, hi_y = H;
    for (const Rect& r : clips) {
        // fmax/fmin ignore a NaN operand, so a NaN edge keeps the bound before it.
        lo_x = std::fmax(lo_x, r.x * scale);
        lo_y = std::fmax(lo_y, r.y * scale);
        hi_x = std::fmin(hi_x, r.x * scale + r.w * scale);
        hi_y = std::fmin(hi_y, r.y * scale + r.h * scale);
        if (!(lo_x < hi_x && lo_y < hi_y)) return {};
    }
    const auto to_u32 = [](float v) {
        // Truncation toward zero; the bounds above keep v within 0..the target side.
        return v <= 0 ? 0u : static_cast<std::uint32_t>(v);
    };
    return {to_u32(lo_x), to_u32(lo_y), to_u32(std::clamp(hi_x - lo_x, 0.0f, W)),
            to_u32(std::clamp(hi_y - lo_y, 0.0f, H))};
}

void merge_scissors(FrameBatches& frame, std::uint32_t width, std::uint32_t height) {
    const Scissor whole{0, 0, width, height};
    std::vector<Vertex>& v = frame.vertices;
    std::vector<Batch> merged;
    std::size_t kept = 0;  // triangles move down over those left out
    for (const Batch& b : frame.batches) {
        const auto& s = b.scissor;
        if (s.width == 0 || s.height == 0) continue;
        const float left = static_cast<float>(s.x), top = static_cast<float>(s.y);
        const float right = static_cast<float>(std::uint64_t{s.x} + s.width);
        const float bottom = static_cast<float>(std::uint64_t{s.y} + s.height);
        const std::size_t end = std::min<std::size_t>(std::size_t{b.first} + b.count, v.size());
        for (std::size_t i = b.first; i + 3 <= end; i += 3) {
            // Every test fails for a position that is not a number, which
            // keeps the scissor. Pixel centres lie halfway between whole
            // pixels, never on a scissor edge.
            bool left_of = true, right_of = true, above = true, below = true;
            bool inside = true;
            for (std::size_t k = i; k < i + 3; ++k) {
                const float x = v[k].position[0], y = v[k].position[1];
                left_of = left_of && x <= left;
                right_of = right_of && x >= right;
                above = above && y <= top;
                below = below && y >= bottom;
                inside = inside && x >= left && x <= right && y >= top && y <= bottom;
            }
            if (left_of || right_of || above || below) continue;
            const Scissor& use = inside ? whole : s;
            if (merged.empty() || merged.back().scissor != use) {
                merged.push_back(Batch{use, static_cast<std::uint32_t>(kept), 0});
            }
            if (kept != i) {
                std::copy(v.begin() + static_cast<std::ptrdiff_t>(i),
                          v.begin() + static_cast<std::ptrdiff_t>(i + 3),
                          v.begin() + static_cast<std::ptrdiff_t>(kept));
            }
            kept += 3;
            merged.back().count += 3;
        }
    }
    v.resize(kept);
    frame.batches = std::move(merged);
}

std::uint32_t icon_side(Rect rect, float scale) {
    const float side = std::round(std::fmin(rect.w * scale, rect.h * scale));
    if (!(side >= 1.0f)) return 1;  // also NaN
    if (side >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(side);
}

std::uint64_t grown_vertex_capacity(std::uint64_t capacity, std::uint64_t bytes) {
    if (bytes <= capacity) return capacity;
    return std::bit_ceil(bytes);
}

}  // namespace ui_gpu::gpu
