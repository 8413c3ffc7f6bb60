// Feeds arbitrary source text to the lexer, parser and interpreter: loading a
// module runs its top level, then every function it defines is called with a
// few arguments and the text is evaluated as a line. The step budget is kept
// small so runaway loops end quickly; nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pyengine/host.hpp"
#include "pyengine/interp.hpp"
#include "pyengine/lexer.hpp"
#include "pyengine/parser.hpp"

using pyengine::value::PyValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view src(reinterpret_cast<const char*>(data), size);
    auto toks = pyengine::lexer::lex(src);
    if (!toks) return 0;
    auto stmts = pyengine::parser::parse(std::move(*toks));
    if (!stmts) return 0;
    auto module = pyengine::interp::Module::load(std::move(*stmts), {.steps = 200'000});
    if (!module) return 0;
    pyengine::host::begin({{"a1", PyValue::integer(1)}});
    for (const auto& name : module->function_names()) {
        for (std::size_t argc = 0; argc < 3; ++argc) {
            std::vector<PyValue> args(argc, PyValue::integer(3));
            pyengine::interp::Ctx ctx(*module, {.steps = 200'000});
            (void)ctx.call_function(name, std::move(args), 0);
        }
    }
    (void)pyengine::host::end();
    (void)module->eval_line_with(src,
                                 {{"a", PyValue::str("x")},
                                  {"b", PyValue::floating(2.5)},
                                  {"c", PyValue::str("é€😀\xF8\x80\x80\xE2\x82")}},
                                 {.steps = 200'000});
    return 0;
}
