// Feeds arbitrary bytes to the feed reader: it must never crash, hang or
// recurse without bound, it must refuse exactly what nests too deep, and a
// value it reads must read the same again from the document's text once
// printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update/json.hpp"

namespace {

using namespace app::update::json;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

void print_string(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Numbers are printed exactly enough to read back as the same double; NaN
// cannot arise from the grammar.
// `depth` counts the arrays and objects around the value.
void print(std::string& out, const Value& v, std::size_t depth, std::size_t& max_depth) {
    const bool container =
        std::holds_alternative<Array>(v.data) || std::holds_alternative<Object>(v.data);
    if (container) max_depth = std::max(max_depth, ++depth);
    if (std::holds_alternative<Null>(v.data)) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&v.data)) {
        out += *b ? "true" : "false";
    } else if (const double* d = std::get_if<double>(&v.data)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        const std::string_view text = buf;
        // Infinities print as words the reader does not know; use an exponent.
        if (text == "inf")
            out += "1e999";
        else if (text == "-inf")
            out += "-1e999";
        else
            out += text;
    } else if (const std::string* s = v.as_string()) {
        print_string(out, *s);
    } else if (const Array* a = std::get_if<Array>(&v.data)) {
        out += '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k) out += ',';
            print(out, (*a)[k], depth, max_depth);
        }
        out += ']';
    } else if (const Object* o = v.as_object()) {
        out += '{';
        for (std::size_t k = 0; k < o->size(); ++k) {
            if (k) out += ',';
            print_string(out, (*o)[k].key);
            out += ':';
            print(out, (*o)[k].value, depth, max_depth);
        }
        out += '}';
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto v = parse(input);
    if (!v) {
        if (size > kMaxBytes && v.error() != Error::TooLarge)
            fail("large input not refused", input);
        return 0;
    }
    std::string printed;
    std::size_t max_depth = 0;
    print(printed, *v, 0, max_depth);
    if (max_depth > kMaxDepth) fail("accepted a document nested too deep", input);
    const auto again = parse(printed);
    if (!again) fail("printed value does not read back", printed);
    if (!(*again == *v)) fail("printed value reads back differently", printed);
    return 0;
}
