// Sheet names for new, copied and renamed sheets.
#include <algorithm>
#include <string>

#include "app/commands.hpp"
#include "sheet-model/unicode.hpp"

namespace app {

namespace {

bool taken(const std::vector<sheet_model::Sheet>& sheets, std::string_view name,
           std::optional<size_t> skip) {
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (i != skip && sheet_model::unicode::ascii_iequal(sheets[i].name, name)) return true;
    }
    return false;
}

// The first `chars` characters of the text.
std::string_view first_chars(std::string_view text, size_t chars) {
    size_t pos = 0;
    for (size_t n = 0; n < chars && pos < text.size(); ++n) {
        (void)sheet_model::unicode::next_code_point(text, pos);
    }
    return text.substr(0, pos);
}

std::string numbered(const std::vector<sheet_model::Sheet>& sheets, std::optional<size_t> skip) {
    for (size_t n = 1;; ++n) {
        std::string name = "Sheet" + std::to_string(n);
        if (!taken(sheets, name, skip)) return name;
    }
}

}  // namespace

std::string unique_sheet_name(const std::vector<sheet_model::Sheet>& sheets) {
    return numbered(sheets, std::nullopt);
}

std::string unique_sheet_name_like(const std::vector<sheet_model::Sheet>& sheets,
                                   std::string_view base, std::optional<size_t> skip) {
    std::string clean;
    for (const char c : base) {
        if (std::string_view(":\\/?*[]").find(c) == std::string_view::npos) clean += c;
    }
    if (clean.empty()) return numbered(sheets, skip);
    const std::string_view whole = first_chars(clean, kMaxSheetNameChars);
    if (!taken(sheets, whole, skip)) return std::string(whole);
    for (size_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        std::string name(first_chars(clean, kMaxSheetNameChars - suffix.size()));
        name += suffix;
        if (!taken(sheets, name, skip)) return name;
    }
}

}  // namespace app
