/*
 * Draws the row of document tabs, turns clicks into a request, and carries that request out on the
 * list of documents. `show` takes the app as const and only returns a `Result`, so the list cannot
 * change under its loop; `apply` makes the change afterwards. Tabs are identified by position
 * alone, so a result fits only the list it was drawn from. Closing a tab and closing the window
 * share one question about discarding work.
 */
#include "app/doc_tabs.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace app::doc_tabs {
namespace {

using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;

constexpr float kLabelWidth = 140.0f;  // the label's clip and the body's hit area
constexpr ui_core::Color kCloseHover = rgba(0xE05050);

// Asks whether to discard unsaved changes to `what` ("close this file",
// "quit"); true only when the user chose Yes.
bool discard_unsaved(App& app, std::string_view what) {
    return app.platform->ask(platform::Level::Warning, "Unsaved changes",
                             "You have unsaved changes. Discard them and " + std::string(what) +
                                 "?",
                             platform::kKeepByDefault);
}

}  // namespace

std::string label(const Document& doc) {
    std::string text = doc.display_name();
    if (doc.modified) text += " \u2022";
    return text;
}

Result show(ui_core::Context& ctx, const App& app) {
    const auto& l = app.layout;
    const float top = l.doc_tabs_top();
    const float h = l.doc_tabs_height;
    const auto& theme = ctx.theme;
    ctx.draw.rect({0, top, ctx.screen_width, h}, theme.color(0));

    Result result;
    float x = 0;
    for (std::size_t i = 0; i < app.documents.size(); ++i, x += kTabWidth) {
        const bool active = i == app.active;
        // The cross spans x + 144 to x + 160 and the body ends at x + 140, so the two hit areas
        // never overlap and a click in the gap does nothing.
        const auto close =
            ctx.interact(ctx.widget_id("tabclose" + std::to_string(i)), {x + 144, top + 7, 16, 16});
        const auto body =
            ctx.interact(ctx.widget_id("tabbody" + std::to_string(i)), {x, top, kLabelWidth, h});
        // The body's hit area excludes the cross, so both hover states are needed to keep an
        // inactive tab lit over its cross.
        const ui_core::Color fill = active                          ? theme.color(1)
                                    : body.hovered || close.hovered ? theme.color(6)
                                                                    : theme.color(2);
        ctx.draw.rect({x, top, kTabWidth, h}, fill);
        if (active) ctx.draw.rect({x, top, kTabWidth, 2}, theme.color(7));
        ctx.draw.rect({x + kTabWidth - 1, top + 4, 1, h - 8}, theme.color(3));
        const ui_core::Color text = theme.color(active ? 4 : 5);
        // Cuts a long name off before it reaches the cross; the pop must follow, or the cross
        // would be clipped away too.
        ctx.draw.push_clip({x, top, kLabelWidth, h});
        ctx.draw.text({x + 12, top, kLabelWidth - 12, h}, label(app.documents[i]), text, 13.0f,
                      draw::kAlignLeft);
        ctx.draw.pop_clip();
        ctx.draw.text(close.rect, "\u00D7", close.hovered ? kCloseHover : text, 16.0f,
                      draw::kAlignCenter);
        if (close.clicked) result = {Result::Kind::Close, i};
        if (body.clicked) result = {Result::Kind::Switch, i};
    }
    // After the loop x is the right edge of the last tab: with three tabs it is 504, so the button
    // starts at 510.
    const auto add = ctx.interact(ctx.widget_id("tabnew"), {x + 6, top + 5, 26, 20});
    ctx.draw.rect(add.rect, theme.color(add.hovered ? 6 : 0));
    ctx.draw.text(add.rect, "+", theme.color(5), 18.0f, draw::kAlignCenter);
    if (add.clicked) result = {Result::Kind::New, 0};
    return result;
}

void apply(App& app, Result result) {
    auto& docs = app.documents;
    switch (result.kind) {
        case Result::Kind::None:
            return;
        case Result::Kind::Switch:
            // The subtraction relies on the list not being empty; with two documents, index 9
            // gives 1.
            app.active = std::min(result.index, docs.size() - 1);
            return;
        case Result::Kind::New:
            docs.push_back(Document::blank());
            app.active = docs.size() - 1;
            return;
        case Result::Kind::Close:
            break;
    }
    const std::size_t i = result.index;
    // Must come before `docs[i]` is read; a stale index is ignored here, not clamped as for a
    // switch.
    if (i >= docs.size()) return;
    if (docs[i].unsaved_work() && !discard_unsaved(app, "close this file")) return;
    docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(i));
    if (docs.empty()) {
        docs.push_back(Document::blank());
        app.active = 0;
    } else if (!(app.active <= i && app.active < docs.size())) {
        // Reached when the active tab was right of the closed one, or was itself the closed last
        // tab. Of three tabs with 2 active, closing 0 or 2 gives 1. `active` is at least 1 here,
        // so the subtraction cannot wrap.
        app.active = std::min(app.active - 1, docs.size() - 1);
    }
}

bool may_close_window(App& app) {
    const bool unsaved = std::ranges::any_of(app.documents, &Document::unsaved_work);
    return !unsaved || discard_unsaved(app, "quit");
}

}  // namespace app::doc_tabs
