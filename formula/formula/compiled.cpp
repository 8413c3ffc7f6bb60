// Compiled formulas: each source parsed once per shape, and the parsed
// sources kept per thread from one recalculation to the next.
#include <algorithm>
#include <string_view>

#include "formula/formula/engine.hpp"
#include "formula/lexer.hpp"
#include "formula/pycell.hpp"

namespace formula::detail {

namespace {

uint32_t tree_height(const parser::Expr& e) {
    uint32_t below = 0;
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, parser::Neg> || std::is_same_v<T, parser::Percent>) {
                below = tree_height(*node.operand);
            } else if constexpr (std::is_same_v<T, parser::Bin>) {
                below = std::max(tree_height(*node.lhs), tree_height(*node.rhs));
            } else if constexpr (std::is_same_v<T, parser::Func>) {
                for (const auto& a : node.args) below = std::max(below, tree_height(a));
            }
        },
        e.node);
    return below + 1;
}

void append_size(std::string& key, size_t n) {
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

void append_text(std::string& key, std::string_view text) {
    append_size(key, text.size());
    key += text;
}

// The cache key of a source at a cell: its tokens, with each cell reference
// written as anchored indices or as offsets from the cell. Two sources with
// one key parse to trees that differ only by that offset. Python cells, and
// text the lexer refuses, are keyed by their text alone.
std::optional<std::string> relative_key(const std::string& source, Coord cell) {
    if (pycell::py_prefix(source)) return std::nullopt;
    const auto tokens = lexer::lex(source);
    if (!tokens) return std::nullopt;
    std::string key = "R";
    key.reserve(tokens->size() * 20);  // a reference takes 18 bytes
    for (size_t i = 0; i < tokens->size(); ++i) {
        const lexer::Tok& t = (*tokens)[i];
        key += static_cast<char>(t.kind);
        switch (t.kind) {
            case lexer::Tok::Kind::Num:
                key.append(reinterpret_cast<const char*>(&t.num), sizeof t.num);
                break;
            case lexer::Tok::Kind::Str:
            case lexer::Tok::Kind::SheetName:
            case lexer::Tok::Kind::ErrLit:
                append_text(key, t.text);
                break;
            case lexer::Tok::Kind::Ident: {
                // A word before "(" is a function and before "!" a sheet, even
                // when it reads like an address (LOG10, AB1).
                const bool named =
                    i + 1 < tokens->size() && ((*tokens)[i + 1].kind == lexer::Tok::Kind::LParen ||
                                               (*tokens)[i + 1].kind == lexer::Tok::Kind::Bang);
                const auto c = named ? std::nullopt : Coord::parse_a1(t.text);
                if (!c) {
                    key += 'w';
                    append_text(key, t.text);
                    break;
                }
                const bool col_abs = t.text.front() == '$';
                const bool row_abs = t.text.find('$', 1) != std::string::npos;
                key += 'c';
                const int64_t row = row_abs ? int64_t{c->row} : int64_t{c->row} - cell.row;
                const int64_t col = col_abs ? int64_t{c->col} : int64_t{c->col} - cell.col;
                key += static_cast<char>(row_abs | col_abs << 1);
                key.append(reinterpret_cast<const char*>(&row), sizeof row);
                key.append(reinterpret_cast<const char*>(&col), sizeof col);
                break;
            }
            default:
                break;
        }
    }
    return key;
}

}  // namespace

CompiledFormula compile(const std::string& source, Coord cell, ParseCache& cache) {
    const auto relative = relative_key(source, cell);
    const std::string key = relative ? *relative : "T" + source;
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto parsed = std::make_unique<ParsedFormula>();
        parsed->anchor = cell;
        if (auto tree = parser::parse(source)) {
            parsed->height = tree_height(*tree);
            parsed->calls_subtotal = parser::calls(*tree, "SUBTOTAL");
            parsed->tree = std::move(*tree);
            parser::for_each_node(*parsed->tree, [&](const parser::Expr& node) {
                if (node.is<parser::Ref>() || node.is<parser::Range>() || node.is<parser::Name>())
                    parsed->reads.push_back(&node);
            });
        }
        it = cache.emplace(key, std::move(parsed)).first;
    }
    CompiledFormula out{it->second.get()};
    if (relative) {
        out.row_shift = int64_t{cell.row} - it->second->anchor.row;
        out.col_shift = int64_t{cell.col} - it->second->anchor.col;
    }
    return out;
}

namespace {

constexpr size_t kMaxCachedTexts = size_t{1} << 21;
constexpr size_t kMaxCachedBytes = size_t{256} << 20;
// What an entry of the cache costs besides its text: the entry itself and
// its index slots.
constexpr size_t kCachedEntryBytes = 56;
// Entries and texts are stored in chunks of these sizes, so that a cache of
// many texts makes few allocations and nothing in it ever moves.
constexpr size_t kEntriesPerChunk = 4096;
constexpr size_t kTextChunkBytes = size_t{1} << 20;

}  // namespace

// Compiled formulas kept across recalculations on this thread, by source
// text: a parse is a pure function of the text, and a text's tree and shift
// do not depend on the cell it stands in. A full cache is replaced by a
// fresh one; recalculations still using the old one keep it alive. Entries
// never move, so formulas point straight at them.
struct CompiledCache {
    struct Entry {
        std::string_view text;  // in text_chunks
        CompiledFormula compiled;
    };

    ParseCache shapes;
    // The compiled sources in the order first met, and an open-addressed
    // index over them: each slot holds the upper half of the text's hash
    // and the entry's position plus one (zero: free). A lookup touches one
    // slot and, when the hash agrees, one entry.
    std::vector<std::unique_ptr<Entry[]>> chunks;
    size_t count = 0;
    std::vector<std::unique_ptr<char[]>> text_chunks;
    size_t text_room = 0;  // bytes left in the last text chunk
    std::vector<std::unique_ptr<char[]>> long_texts;
    std::vector<uint64_t> slots;
    size_t bytes = 0;
    // The entry after the one last found or made: a recalculation of an
    // unchanged workbook meets the texts in the order it met them before,
    // and finds each here without hashing or probing.
    size_t next = 0;

    static uint64_t tag(size_t hash) { return uint64_t{hash} >> 32 << 32; }

    Entry& entry(size_t i) const { return chunks[i / kEntriesPerChunk][i % kEntriesPerChunk]; }

    const CompiledFormula* find(const std::string& text) {
        if (next < count && entry(next).text == text) return &entry(next++).compiled;
        if (slots.empty()) return nullptr;
        const size_t hash = std::hash<std::string>{}(text);
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
            if ((slots[i] >> 32 << 32) != tag(hash)) continue;
            const size_t e = (slots[i] & 0xffffffffU) - 1;
            if (entry(e).text != text) continue;
            next = e + 1;
            return &entry(e).compiled;
        }
        return nullptr;
    }

    const CompiledFormula& insert(const std::string& text, CompiledFormula compiled) {
        if (2 * (count + 1) > slots.size()) {
            slots.assign(std::max<size_t>(1024, 2 * slots.size()), 0);
            for (size_t e = 0; e < count; ++e)
                place(std::hash<std::string_view>{}(entry(e).text), e);
        }
        if (count % kEntriesPerChunk == 0)
            chunks.push_back(std::make_unique<Entry[]>(kEntriesPerChunk));
        Entry& made = entry(count);
        made.text = keep(text);
        made.compiled = compiled;
        place(std::hash<std::string>{}(text), count);
        ++count;
        bytes += kCachedEntryBytes + text.size();
        next = count;
        return made.compiled;
    }

    // A copy of the text that lives as long as the cache.
    std::string_view keep(std::string_view text) {
        if (text.size() > kTextChunkBytes / 4) {
            long_texts.push_back(std::make_unique<char[]>(text.size()));
            std::copy(text.begin(), text.end(), long_texts.back().get());
            return {long_texts.back().get(), text.size()};
        }
        if (text.size() > text_room) {
            text_chunks.push_back(std::make_unique<char[]>(kTextChunkBytes));
            text_room = kTextChunkBytes;
        }
        char* at = text_chunks.back().get() + (kTextChunkBytes - text_room);
        std::copy(text.begin(), text.end(), at);
        text_room -= text.size();
        return {at, text.size()};
    }

    void place(size_t hash, size_t e) {
        const size_t mask = slots.size() - 1;
        size_t i = hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = tag(hash) | (e + 1);
    }
};

const CompiledFormula& Engine::compile_cached(const std::string& source, Coord cell) {
    thread_local std::shared_ptr<CompiledCache> current;
    if (!current) current = std::make_shared<CompiledCache>();
    const CompiledFormula* found = current->find(source);
    if (!found && (current->count >= kMaxCachedTexts || current->bytes >= kMaxCachedBytes))
        current = std::make_shared<CompiledCache>();
    if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
    if (found) return *found;
    return current->insert(source, compile(source, cell, current->shapes));
}

}  // namespace formula::detail
