// Compiled formulas: each source parsed once per shape, and the parsed
// sources kept per thread from one recalculation to the next.
#include <algorithm>
#include <array>
#include <string_view>

#include "formula/formula/engine.hpp"
#include "formula/lexer.hpp"
#include "formula/pycell.hpp"
#include "sheet-model/work_pool.hpp"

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

// The characters a formula of references, numbers, names and operators is
// made of. Texts, quoted sheet names, error literals, table references,
// braces and anything else send a source to the lexer instead.
bool plain_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("$._ \t\r\n+-*/^&%(),:=<>!").find(c) != std::string_view::npos;
}

bool ident_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '$' || c == '.' || c == '_';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Appends the cache key of a plain source (see plain_char) without cutting
// it into tokens: the text as it stands, but each cell reference written as
// a marker byte, which no plain text holds, with anchored indices or offsets
// from the cell, as append_key writes them. Numbers and words are found as
// the lexer finds them, so two sources with one key are the same tokens but
// for references one offset apart, and parse to trees that differ only by
// that offset. False, with the key as it was, for a source that is not
// plain.
bool append_plain_key(std::string& key, std::string_view source, Coord cell) {
    if (!std::ranges::all_of(source, plain_char)) return false;
    key += 'P';
    size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        size_t j = i + 1;
        if (digit(c) || (c == '.' && j < source.size() && digit(source[j]))) {
            // A number, its exponent included, as the lexer reads it.
            while (j < source.size() && (digit(source[j]) || source[j] == '.')) ++j;
            if (j < source.size() && (source[j] == 'e' || source[j] == 'E')) {
                ++j;
                if (j < source.size() && (source[j] == '+' || source[j] == '-')) ++j;
                while (j < source.size() && digit(source[j])) ++j;
            }
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_') {
            while (j < source.size() && ident_char(source[j])) ++j;
            const std::string_view word = source.substr(i, j - i);
            // A word before "(" is a function and before "!" a sheet, even
            // when it reads like an address (LOG10, AB1).
            size_t next = j;
            while (next < source.size() && std::string_view(" \t\r\n").find(source[next]) !=
                                               std::string_view::npos)
                ++next;
            const bool named = next < source.size() && (source[next] == '(' || source[next] == '!');
            if (const auto c1 = named ? std::nullopt : Coord::parse_a1(word)) {
                const bool col_abs = word.front() == '$';
                const bool row_abs = word.find('$', 1) != std::string_view::npos;
                const int64_t row = row_abs ? int64_t{c1->row} : int64_t{c1->row} - cell.row;
                const int64_t col = col_abs ? int64_t{c1->col} : int64_t{c1->col} - cell.col;
                key += '\x01';
                key += static_cast<char>(row_abs | col_abs << 1);
                key.append(reinterpret_cast<const char*>(&row), sizeof row);
                key.append(reinterpret_cast<const char*>(&col), sizeof col);
                i = j;
                continue;
            }
        }
        key.append(source.substr(i, j - i));
        i = j;
    }
    return true;
}

// Appends the cache key of a source at a cell: its tokens, with each cell
// reference written as anchored indices or as offsets from the cell. Two
// sources with one key parse to trees that differ only by that offset.
// Python cells, and text the lexer refuses, are keyed by their text alone;
// false for those, whose trees are not shifted.
bool append_key(std::string& key, const std::string& source, Coord cell) {
    if (!pycell::py_prefix(source) && append_plain_key(key, source, cell)) return true;
    auto tokens = pycell::py_prefix(source)
                      ? std::expected<std::vector<lexer::Tok>, std::string>(std::unexpected(""))
                      : lexer::lex(source);
    if (!tokens) {
        key += 'T';
        key += source;
        return false;
    }
    const auto& toks = *tokens;
    key += 'R';
    key.reserve(key.size() + toks.size() * 20);  // a reference takes 18 bytes
    for (size_t i = 0; i < toks.size(); ++i) {
        const lexer::Tok& t = toks[i];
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
                    i + 1 < toks.size() && (toks[i + 1].kind == lexer::Tok::Kind::LParen ||
                                            toks[i + 1].kind == lexer::Tok::Kind::Bang);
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
    return true;
}

// Fills in what a parsed formula holds besides its anchor.
void parse_into(ParsedFormula& parsed, const std::string& source) {
    if (auto tree = parser::parse(source)) {
        parsed.height = tree_height(*tree);
        parsed.calls_subtotal = parser::calls(*tree, "SUBTOTAL");
        parsed.tree = std::move(*tree);
        parser::for_each_node(*parsed.tree, [&](const parser::Expr& node) {
            if (node.is<parser::Ref>() || node.is<parser::Range>() || node.is<parser::Name>())
                parsed.reads.push_back(&node);
        });
    }
}

// The formula at `cell` as the parsed shape `parsed` placed there.
CompiledFormula placed(const ParsedFormula& parsed, Coord cell, bool relative) {
    CompiledFormula out{&parsed};
    if (relative) {
        out.row_shift = int64_t{cell.row} - parsed.anchor.row;
        out.col_shift = int64_t{cell.col} - parsed.anchor.col;
    }
    return out;
}

}  // namespace

CompiledFormula compile(const std::string& source, Coord cell, ParseCache& cache) {
    std::string key;
    const bool relative = append_key(key, source, cell);
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto parsed = std::make_unique<ParsedFormula>();
        parsed->anchor = cell;
        parse_into(*parsed, source);
        it = cache.emplace(std::move(key), std::move(parsed)).first;
    }
    return placed(*it->second, cell, relative);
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

    static size_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

    const CompiledFormula* find(const std::string& text) {
        if (next < count && entry(next).text == text) return &entry(next++).compiled;
        if (slots.empty()) return nullptr;
        return find(text, hash_of(text));
    }

    // The same for a text whose hash is known, without trying `next`.
    const CompiledFormula* find(std::string_view text, size_t hash) {
        if (slots.empty()) return nullptr;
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

    // Asks for the index slot a text of this hash is looked up at first.
    void prefetch(size_t hash) const {
        if (!slots.empty()) __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
    }

    // Makes room in the index for `more` texts, so that inserting them
    // never rehashes the texts held.
    void reserve(size_t more) {
        size_t size = std::max<size_t>(1024, slots.size());
        while (2 * (count + more) > size) size *= 2;
        if (size == slots.size()) return;
        slots.assign(size, 0);
        for (size_t e = 0; e < count; ++e) place(hash_of(entry(e).text), e);
    }

    const CompiledFormula& insert(const std::string& text, CompiledFormula compiled) {
        return insert(text, hash_of(text), compiled);
    }

    const CompiledFormula& insert(std::string_view text, size_t hash, CompiledFormula compiled) {
        reserve(1);
        if (count % kEntriesPerChunk == 0)
            chunks.push_back(std::make_unique<Entry[]>(kEntriesPerChunk));
        Entry& made = entry(count);
        made.text = keep(text);
        made.compiled = compiled;
        place(hash, count);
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

namespace {

// The compiled sources of this thread, kept from one recalculation to the
// next.
std::shared_ptr<CompiledCache>& thread_cache() {
    thread_local std::shared_ptr<CompiledCache> current;
    if (!current) current = std::make_shared<CompiledCache>();
    return current;
}

// Below this many texts not compiled yet, handing them to the work pool
// costs more than it saves.
constexpr size_t kParallelTexts = 2048;
// Texts compiled together: their cache keys are held at once, some tens of
// bytes each.
constexpr size_t kBatchTexts = size_t{1} << 16;
// Texts per task of the pool: a few tens of microseconds of lexing.
constexpr size_t kTextsPerTask = 256;
// Shapes remembered while texts are entered in the cache, and how far
// ahead the index of texts is asked for the slot a text will look at.
constexpr size_t kRecentShapes = 64;
constexpr size_t kAhead = 16;

struct RecentShape {
    size_t hash = 0;
    const std::string* key = nullptr;  // the key held by the cache's map
    const ParsedFormula* parsed = nullptr;
};

}  // namespace

const CompiledFormula& Engine::compile_cached(const std::string& source, Coord cell) {
    std::shared_ptr<CompiledCache>& current = thread_cache();
    const CompiledFormula* found = current->find(source);
    if (!found && (current->count >= kMaxCachedTexts || current->bytes >= kMaxCachedBytes))
        current = std::make_shared<CompiledCache>();
    if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
    if (found) return *found;
    return current->insert(source, compile(source, cell, current->shapes));
}

// The same as compile_cached on each formula in turn, with the work that
// does not depend on the order spread over the work pool: the cache key of
// each text not compiled yet (cutting it into tokens is most of the cost of
// a formula met for the first time), and the parse of each new shape. What
// the caches hold, and which formula a shape is anchored at, is decided in
// the formulas' order on this thread, so it is the same as one by one.
void Engine::compile_all(const std::vector<PendingCompile>& pending) {
    std::shared_ptr<CompiledCache>& current = thread_cache();
    std::vector<size_t> misses;
    for (size_t i = 0; i < pending.size(); ++i) {
        const PendingCompile& p = pending[i];
        if (const CompiledFormula* found = current->find(*p.source)) {
            if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
            formulas[p.id].compiled = found;
        } else {
            misses.push_back(i);
        }
    }
    if (misses.size() < kParallelTexts) {
        for (const size_t i : misses) {
            const PendingCompile& p = pending[i];
            formulas[p.id].compiled = &compile_cached(*p.source, formulas[p.id].key.at);
        }
        return;
    }
    sheet_model::WorkPool& pool = sheet_model::WorkPool::shared();
    // What the pool works out for a text: its cache key, written into the
    // buffer of the task that made it, and the hashes of the key and of the
    // text, so that this thread only looks them up.
    struct Keyed {
        uint32_t offset = 0;  // in keys[task]
        uint32_t length = 0;
        bool relative = false;
        size_t key_hash = 0;
        size_t text_hash = 0;
    };
    std::vector<Keyed> keyed;
    std::vector<std::string> keys;
    struct NewShape {
        ParsedFormula* parsed;
        const std::string* source;
    };
    std::vector<NewShape> shapes;
    for (size_t from = 0; from < misses.size(); from += kBatchTexts) {
        const size_t n = std::min(kBatchTexts, misses.size() - from);
        const size_t tasks = (n + kTextsPerTask - 1) / kTextsPerTask;
        keyed.assign(n, Keyed{});
        keys.resize(tasks);
        const auto key_task = [&](size_t t) {
            std::string& out = keys[t];
            out.clear();
            const size_t end = std::min(n, (t + 1) * kTextsPerTask);
            for (size_t j = t * kTextsPerTask; j < end; ++j) {
                const PendingCompile& p = pending[misses[from + j]];
                const size_t at = out.size();
                Keyed& k = keyed[j];
                k.relative = append_key(out, *p.source, formulas[p.id].key.at);
                k.offset = static_cast<uint32_t>(at);
                k.length = static_cast<uint32_t>(out.size() - at);
                k.key_hash = ShapeHash{}(std::string_view(out).substr(at));
                k.text_hash = CompiledCache::hash_of(*p.source);
            }
        };
        pool.run(tasks, key_task);

        shapes.clear();
        current->reserve(n);
        // The shapes met last, by their key's hash: the formulas of a row
        // are mostly those of the row above, one shape a column, so most
        // are found here without searching the cache's map.
        std::array<RecentShape, kRecentShapes> recent{};
        const CompiledCache* recent_of = current.get();
        for (size_t j = 0; j < n; ++j) {
            if (j + kAhead < n) current->prefetch(keyed[j + kAhead].text_hash);
            const PendingCompile& p = pending[misses[from + j]];
            const Coord cell = formulas[p.id].key.at;
            const Keyed& k = keyed[j];
            // A text met earlier in this batch is compiled already.
            const CompiledFormula* found = current->find(*p.source, k.text_hash);
            if (!found && (current->count >= kMaxCachedTexts || current->bytes >= kMaxCachedBytes)) {
                current = std::make_shared<CompiledCache>();
                current->reserve(n - j);
            }
            if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
            if (!found) {
                if (recent_of != current.get()) {
                    recent = {};
                    recent_of = current.get();
                }
                const HashedKey key{
                    std::string_view(keys[j / kTextsPerTask]).substr(k.offset, k.length),
                    k.key_hash};
                RecentShape& memo = recent[k.key_hash % kRecentShapes];
                if (!memo.key || memo.hash != k.key_hash || *memo.key != key.text) {
                    auto it = current->shapes.find(key);
                    if (it == current->shapes.end()) {
                        auto parsed = std::make_unique<ParsedFormula>();
                        parsed->anchor = cell;
                        shapes.push_back(NewShape{parsed.get(), p.source});
                        it = current->shapes.emplace(std::string(key.text), std::move(parsed)).first;
                    }
                    memo = RecentShape{k.key_hash, &it->first, it->second.get()};
                }
                found = &current->insert(*p.source, k.text_hash,
                                         placed(*memo.parsed, cell, k.relative));
            }
            formulas[p.id].compiled = found;
        }
        const auto parse_task = [&](size_t t) { parse_into(*shapes[t].parsed, *shapes[t].source); };
        pool.run(shapes.size(), parse_task);
    }
}

}  // namespace formula::detail
