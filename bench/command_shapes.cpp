// The measured shapes of work that grows a workbook past the memory there
// is, carried out through the application as the user would: a workbook
// opened beside one with an unsaved edit, then one command on it.
//
//   command_shapes open FILE   open it (reading and first calculation)
//   command_shapes sort FILE   open it, then sort the whole sheet Z-A
//   command_shapes fill FILE   open it, then Fill Down A1:X1048576
//
// Prints one line: how the open and the command ended ("opened", "done",
// or the error box's text), their seconds, and whether the other workbook
// kept its edit. A process the kernel ends prints nothing after the open;
// bench/command_shapes.py runs it in memory control groups and tells
// signals from messages.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/test_platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string one_line(std::string text) {
    for (char& c : text) c = c == '\n' ? ' ' : c;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s open|sort|fill FILE\n", argv[0]);
        return 2;
    }
    const std::string_view command = argv[1];
    app::App app;
    auto* platform = new app::testing::FakePlatform;
    app.platform.reset(platform);
    app.system_clipboard = std::make_unique<app::testing::FakeClipboard>();
    app.doc().workbook.active().set_value(
        {0, 0}, sheet_model::value::CellValue::from_input("typed first"));
    app.doc().modified = true;
    app.action_new();

    platform->open_answers = {std::filesystem::path(argv[2])};
    const auto opening = Clock::now();
    app.action_open();
    const double open_seconds = seconds_since(opening);
    const bool opened = app.doc().path.has_value();
    std::printf("open: %s (%.2f s)", opened ? "opened" : one_line(platform->messages.back().text).c_str(),
                open_seconds);
    std::fflush(stdout);
    if (opened && command != "open") {
        app::Document& d = app.doc();
        const size_t shown = platform->messages.size();
        const auto started = Clock::now();
        if (command == "sort") {
            d.grid.anchor = {0, 0};
            d.grid.cursor = {app::grid::kLastRow, app::grid::kLastCol};
            d.grid.kind = app::grid::SelKind::All;
            app.sort_selection(false);
        } else {
            d.grid.anchor = {0, 0};
            d.grid.cursor = {app::grid::kLastRow, 23};
            d.grid.kind = app::grid::SelKind::Cells;
            app::dispatch::Shortcuts fill_down;
            fill_down.d = true;
            app::dispatch::apply_shortcuts(app, fill_down, 1000, 800);
        }
        const double took = seconds_since(started);
        const std::string ended = platform->messages.size() > shown
                                      ? one_line(platform->messages.back().text)
                                      : std::string("done");
        std::printf("; %s: %s (%.2f s)", std::string(command).c_str(), ended.c_str(), took);
    }
    const app::Document& other = app.documents[0];
    const auto* typed = other.workbook.active().cell({0, 0});
    const bool kept = other.modified && typed && typed->display_string() == "typed first";
    std::printf("; other workbook: %s\n", kept ? "kept its edit" : "lost its edit");
    return 0;
}
