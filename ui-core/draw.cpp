/*
 * Appends drawing commands to the frame's list and computes the key that ties a text to its
 * measurements. The appenders copy the text they are given, so the caller's string may go away
 * afterwards. The key is one running hash fed in a fixed order, so a change of order or byte width
 * changes the keys.
 */
#include "ui-core/draw.hpp"

#include <bit>
#include <utility>

#include "ui-core/id.hpp"

namespace ui_core::draw {

void DrawList::rect(Rect r, Color color) {
    cmds.push_back(RectCmd{r, color});
}

void DrawList::border(Rect r, Color color, float width) {
    cmds.push_back(BorderCmd{r, color, width});
}

void DrawList::text(Rect r, std::string_view text, Color color, float size, std::uint8_t align) {
    TextCmd cmd;
    cmd.text = std::string(text);
    cmd.rect = r;
    cmd.color = color;
    cmd.size = size;
    cmd.align = align;
    cmds.push_back(std::move(cmd));
}

void DrawList::text_hit(Rect r, std::string_view text, Color color) {
    TextCmd cmd;
    cmd.text = std::string(text);
    cmd.rect = r;
    cmd.color = color;
    cmd.size = 13.0f;
    cmd.align = kAlignLeft;
    cmd.measure = true;
    cmds.push_back(std::move(cmd));
}

std::uint64_t text_key_rich(std::string_view text, bool bold, bool italic,
                            std::optional<std::string_view> family, float size,
                            std::span<const TextSpan> spans) {
    using id::fold;
    using id::fold_byte;
    using id::fold_le;
    std::uint64_t h = fold(id::kOffsetBasis, text);
    // Hashes the exact bits, low byte first: 13.0f is 0x41500000 and goes in as 00 00 50 41.
    h = fold_le(h, std::bit_cast<std::uint32_t>(size), 4);
    h = fold_byte(h, bold ? 1 : 0);
    h = fold_byte(h, italic ? 1 : 0);
    if (family) h = fold(h, *family);
    for (const TextSpan& s : spans) {
        // Only the span's length: its characters are already part of the text.
        h = fold_le(h, s.text.size(), 8);
        h = fold_byte(h, s.bold ? 1 : 0);
        h = fold_byte(h, s.italic ? 1 : 0);
        h = fold_byte(h, s.underline ? 1 : 0);
        h = fold_byte(h, s.strikethrough ? 1 : 0);
        h = fold_byte(h, s.script);
        h = fold_le(h, s.size ? std::bit_cast<std::uint32_t>(*s.size) : 0u, 4);
        // The marker byte keeps an unset colour apart from a set colour of 0, which is fully
        // transparent.
        if (s.color) {
            h = fold_byte(h, 1);
            h = fold_le(h, *s.color, 4);  // red, green, blue, alpha
        } else {
            h = fold_byte(h, 0);
        }
        if (s.family) h = fold(h, *s.family);
    }
    return h;
}

std::uint64_t text_key_rich(const TextCmd& cmd) {
    // A view into the command's own string, which outlives the call, so no family name is copied.
    std::optional<std::string_view> family;
    if (cmd.family) family = *cmd.family;
    return text_key_rich(cmd.text, cmd.bold, cmd.italic, family, cmd.size, cmd.spans);
}

}  // namespace ui_core::draw
