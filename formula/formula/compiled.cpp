// Compiled formulas: each source parsed once per shape, and the parsed
// sources kept per thread from one recalculation to the next.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

#include "formula/formula/engine.hpp"
#include "formula/lexer.hpp"
#include "formula/pycell.hpp"
#include "sheet-model/huge_pages.hpp"
#include "sheet-model/stop.hpp"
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
// Entries and texts are stored in chunks, so that a cache of many texts
// makes few allocations and nothing in it ever moves: texts in chunks of
// one size, entries in chunks each twice the size of the one before, the
// first of this many entries.
constexpr size_t kEntriesPerChunk = 4096;
constexpr size_t kTextChunkBytes = size_t{1} << 20;
// An index of at least this many slots is cleared on the work pool: its
// fresh pages are most of the cost, and several threads map them sooner.
constexpr size_t kParallelSlots = size_t{1} << 18;

}  // namespace

// Compiled formulas kept across recalculations on this thread, by source
// text: a parse is a pure function of the text, and a text's tree and shift
// do not depend on the cell it stands in. A full cache is replaced by a
// fresh one; recalculations still using the old one keep it alive. Entries
// never move, so formulas point straight at them.
struct CompiledCache {
    struct Entry {
        std::string_view text;  // in text_chunks or long_texts
        CompiledFormula compiled;
    };
    static_assert(std::is_trivially_destructible_v<Entry>);

    ParseCache shapes;
    // The compiled sources in the order first met, and an open-addressed
    // index over them: each slot holds the upper half of the text's hash
    // and the entry's position plus one (zero: free). A lookup touches one
    // slot and, when the hash agrees, one entry. Chunks of entries are raw
    // storage, each entry made in place as it is entered: nothing writes a
    // chunk's pages before its entries do, so the entries of a batch made
    // on several threads have their pages mapped on those threads.
    std::vector<std::unique_ptr<std::byte[]>> chunks;
    size_t count = 0;
    std::vector<std::unique_ptr<char[]>> text_chunks;
    size_t text_room = 0;  // bytes left in the last text chunk
    std::vector<std::unique_ptr<char[]>> long_texts;
    std::unique_ptr<uint64_t[]> slot_store;
    std::span<uint64_t> slots;  // slot_store's
    size_t bytes = 0;
    // The entry after the one last found or made: a recalculation of an
    // unchanged workbook meets the texts in the order it met them before,
    // and finds each here without hashing or probing.
    size_t next = 0;

    static uint64_t tag(size_t hash) { return uint64_t{hash} >> 32 << 32; }

    // Chunk c holds entries [(2^c - 1) k, (2^(c+1) - 1) k), k = kEntriesPerChunk.
    static size_t chunk_of(size_t i) { return std::bit_width(i / kEntriesPerChunk + 1) - 1; }
    static size_t chunk_start(size_t c) { return ((size_t{1} << c) - 1) * kEntriesPerChunk; }

    Entry& entry(size_t i) const {
        const size_t c = chunk_of(i);
        return std::launder(reinterpret_cast<Entry*>(chunks[c].get()))[i - chunk_start(c)];
    }

    // Allocates the chunks entries [0, n) go in.
    void add_chunks(size_t n) {
        while (chunk_start(chunks.size()) < n) {
            const size_t c = chunks.size();
            // The cache never holds more than kMaxCachedTexts entries.
            const size_t size =
                (std::min(chunk_start(c + 1), kMaxCachedTexts) - chunk_start(c)) * sizeof(Entry);
            chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            sheet_model::advise_huge_pages(chunks.back().get(), size);
        }
    }

    // Makes entry i (i < count after) from the text's copy and its form.
    Entry& make_entry(size_t i, std::string_view kept, CompiledFormula compiled) {
        const size_t c = chunk_of(i);
        return *new (chunks[c].get() + (i - chunk_start(c)) * sizeof(Entry)) Entry{kept, compiled};
    }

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
        slot_store = std::make_unique_for_overwrite<uint64_t[]>(size);
        slots = std::span(slot_store.get(), size);
        sheet_model::advise_huge_pages(slots.data(), slots.size_bytes());
        const auto clear = [&](size_t part, size_t parts) {
            const size_t from = size * part / parts;
            std::fill(slots.begin() + from, slots.begin() + size * (part + 1) / parts, 0);
        };
        if (size < kParallelSlots) {
            clear(0, 1);
        } else {
            const size_t parts = size / (kParallelSlots / 4);
            sheet_model::WorkPool::shared().run(parts, [&](size_t p) { clear(p, parts); });
        }
        for (size_t e = 0; e < count; ++e) place(hash_of(entry(e).text), e);
    }

    const CompiledFormula& insert(const std::string& text, CompiledFormula compiled) {
        return insert(text, hash_of(text), compiled);
    }

    const CompiledFormula& insert(std::string_view text, size_t hash, CompiledFormula compiled) {
        reserve(1);
        add_chunks(count + 1);
        Entry& made = make_entry(count, keep(text), compiled);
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

// The shape of a key: from the recent ones when it is there, else from the
// cache's map, made (anchored at `cell`, not parsed yet) when it is new.
const ParsedFormula* shape_of(CompiledCache& cache, const HashedKey& key, Coord cell,
                              std::array<RecentShape, kRecentShapes>& recent,
                              std::vector<std::pair<ParsedFormula*, const std::string*>>& made,
                              const std::string* source) {
    RecentShape& memo = recent[key.hash % kRecentShapes];
    if (!memo.key || memo.hash != key.hash || *memo.key != key.text) {
        auto it = cache.shapes.find(key);
        if (it == cache.shapes.end()) {
            auto parsed = std::make_unique<ParsedFormula>();
            parsed->anchor = cell;
            made.emplace_back(parsed.get(), source);
            it = cache.shapes.emplace(std::string(key.text), std::move(parsed)).first;
        }
        memo = RecentShape{key.hash, &it->first, it->second.get()};
    }
    return memo.parsed;
}

// A batch of texts not compiled yet, in the formulas' order, and what the
// pool worked out for each: its cache key, written into the buffer of the
// task that made it, and the hashes of the key and of the text.
struct Batch {
    // Marks an index slot, or a text's place, as a text of this batch (its
    // position in it below the mark) rather than an entry of the cache.
    static constexpr uint32_t kInBatch = uint32_t{1} << 31;

    struct Keyed {
        uint32_t offset = 0;  // in keys[task]
        uint32_t length = 0;
        bool relative = false;
        size_t key_hash = 0;
        size_t text_hash = 0;
        // Set while the batch is entered all at once: the entry holding the
        // text, or kInBatch | the position of its first occurrence; and for
        // a first occurrence, the index slot it holds, how many first
        // occurrences its task holds before it, and its shape among the
        // task's.
        uint32_t held = 0;
        uint32_t slot = 0;
        uint32_t rank = 0;
        uint32_t shape = 0;
    };

    Engine& engine;
    const std::vector<Engine::PendingCompile>& pending;
    const size_t* misses = nullptr;  // indices into pending; none: from `first` on
    size_t first = 0;
    size_t n = 0;
    std::vector<Keyed> keyed;
    std::vector<std::string> keys;   // by task
    std::vector<size_t> text_bytes;  // by task: the sizes of its texts

    [[nodiscard]] size_t tasks() const { return (n + kTextsPerTask - 1) / kTextsPerTask; }
    [[nodiscard]] const Engine::PendingCompile& at(size_t j) const {
        return pending[misses ? misses[j] : first + j];
    }
    [[nodiscard]] const std::string& source(size_t j) const { return *at(j).source; }
    [[nodiscard]] Formula& formula(size_t j) const { return engine.formulas[at(j).id]; }
    [[nodiscard]] HashedKey key(size_t j) const {
        const Keyed& k = keyed[j];
        return HashedKey{std::string_view(keys[j / kTextsPerTask]).substr(k.offset, k.length),
                         k.key_hash};
    }
};

// Whether entering every text of the batch, each one new, keeps the cache
// below its limits: then entering them one by one never replaces it.
bool batch_fits(const CompiledCache& cache, const Batch& b) {
    size_t bytes = b.n * kCachedEntryBytes;
    for (const size_t t : b.text_bytes) bytes += t;
    return cache.count + b.n <= kMaxCachedTexts && cache.bytes + bytes <= kMaxCachedBytes;
}

// Claims an index slot for the batch's text j, unless the cache holds the
// text already. Of several occurrences of one text the earliest ends up in
// the slot whatever order the threads come in: each text has one slot,
// since slots are only ever taken and then handed to an earlier occurrence
// of the same text.
void claim_slot(CompiledCache& cache, const Batch& b, uint32_t j) {
    const Batch::Keyed& k = b.keyed[j];
    const std::string& text = b.source(j);
    const uint64_t tag = CompiledCache::tag(k.text_hash);
    const uint64_t mine = tag | Batch::kInBatch | j;
    const size_t mask = cache.slots.size() - 1;
    for (size_t i = k.text_hash & mask;; i = (i + 1) & mask) {
        std::atomic_ref<uint64_t> slot(cache.slots[i]);
        uint64_t v = slot.load(std::memory_order_acquire);
        while (v == 0) {
            if (slot.compare_exchange_weak(v, mine, std::memory_order_acq_rel)) return;
        }
        if ((v >> 32 << 32) != tag) continue;
        const auto low = static_cast<uint32_t>(v);
        if (!(low & Batch::kInBatch)) {
            if (cache.entry(low - 1).text == text) return;
            continue;
        }
        if (b.source(low & ~Batch::kInBatch) != text) continue;
        // The same text: only an earlier occurrence replaces it, so the
        // slot holds that text whatever a failed exchange reads back.
        while ((static_cast<uint32_t>(v) & ~Batch::kInBatch) > j) {
            if (slot.compare_exchange_weak(v, mine, std::memory_order_acq_rel)) return;
        }
        return;
    }
}

// What holds the batch's text j once every text has claimed its slot: an
// entry of the cache, or kInBatch | its first occurrence, whose slot is
// set in `slot`.
uint32_t holder(const CompiledCache& cache, const Batch& b, uint32_t j, uint32_t& slot) {
    const Batch::Keyed& k = b.keyed[j];
    const std::string& text = b.source(j);
    const uint64_t tag = CompiledCache::tag(k.text_hash);
    const size_t mask = cache.slots.size() - 1;
    for (size_t i = k.text_hash & mask; cache.slots[i] != 0; i = (i + 1) & mask) {
        const uint64_t v = cache.slots[i];
        if ((v >> 32 << 32) != tag) continue;
        const auto low = static_cast<uint32_t>(v);
        if (!(low & Batch::kInBatch)) {
            if (cache.entry(low - 1).text == text) return low - 1;
            continue;
        }
        if (b.source(low & ~Batch::kInBatch) != text) continue;
        slot = static_cast<uint32_t>(i);
        return low;
    }
    sheet_model::stop("every text of a batch holds an index slot");
}

// Enters a batch of texts in the cache, each new text in its own entry, as
// entering them one by one in their order would: the same entries in the
// same order, each new shape anchored at the first text of that shape met
// in order; and points each formula at its text's entry. Every step but
// the one that looks up the shapes (a few per task) runs on the pool. The
// batch must fit (batch_fits) and the index have room for it.
void enter_batch(CompiledCache& cache, Batch& b, sheet_model::WorkPool& pool,
                 std::vector<std::pair<ParsedFormula*, const std::string*>>& made) {
    const size_t tasks = b.tasks();
    const auto range = [&](size_t t) {
        return std::pair{static_cast<uint32_t>(t * kTextsPerTask),
                         static_cast<uint32_t>(std::min(b.n, (t + 1) * kTextsPerTask))};
    };
    pool.run(tasks, [&](size_t t) {
        const auto [from, to] = range(t);
        for (uint32_t j = from; j < to; ++j) claim_slot(cache, b, j);
    });

    // The first occurrences of each task, and their shapes, first met first.
    struct Task {
        uint32_t firsts = 0;
        size_t text_bytes = 0;
        std::vector<uint32_t> shapes;  // the first text of each
        std::vector<const ParsedFormula*> parsed;
        uint32_t entry_base = 0;
        size_t text_base = 0;
    };
    std::vector<Task> out(tasks);
    pool.run(tasks, [&](size_t t) {
        // Worked out here and stored once: the tasks' records lie side by
        // side, and writing them text by text would have the threads fight
        // over their cache lines.
        Task o;
        // An open-addressed table of the task's shapes, by key hash.
        constexpr uint16_t kFree = UINT16_MAX;
        std::array<uint16_t, 2 * kTextsPerTask> table;
        table.fill(kFree);
        const auto [from, to] = range(t);
        for (uint32_t j = from; j < to; ++j) {
            Batch::Keyed& k = b.keyed[j];
            k.held = holder(cache, b, j, k.slot);
            if (k.held != (Batch::kInBatch | j)) continue;
            k.rank = o.firsts++;
            o.text_bytes += b.source(j).size();
            const HashedKey key = b.key(j);
            size_t i = key.hash & (table.size() - 1);
            for (; table[i] != kFree; i = (i + 1) & (table.size() - 1)) {
                const uint32_t first = o.shapes[table[i]];
                if (b.keyed[first].key_hash == key.hash && b.key(first).text == key.text) break;
            }
            if (table[i] == kFree) {
                table[i] = static_cast<uint16_t>(o.shapes.size());
                o.shapes.push_back(j);
            }
            k.shape = table[i];
        }
        out[t] = std::move(o);
    });

    // Shapes in the order their first texts come, and where each task's
    // entries and texts go.
    std::array<RecentShape, kRecentShapes> recent{};
    auto entries = static_cast<uint32_t>(cache.count);
    size_t text_bytes = 0;
    for (Task& o : out) {
        o.parsed.reserve(o.shapes.size());
        for (const uint32_t j : o.shapes) {
            o.parsed.push_back(shape_of(cache, b.key(j), b.formula(j).key.at, recent, made,
                                        &b.source(j)));
        }
        o.entry_base = entries;
        entries += o.firsts;
        o.text_base = text_bytes;
        text_bytes += o.text_bytes;
    }
    cache.add_chunks(entries);
    // The batch's new texts in one block.
    auto block = std::make_unique_for_overwrite<char[]>(std::max<size_t>(text_bytes, 1));
    char* const texts = block.get();
    cache.long_texts.push_back(std::move(block));
    cache.bytes += (entries - cache.count) * kCachedEntryBytes + text_bytes;
    cache.count = entries;

    const auto entry_of = [&](uint32_t held) {
        if (!(held & Batch::kInBatch)) return held;
        const uint32_t first = held & ~Batch::kInBatch;
        return out[first / kTextsPerTask].entry_base + b.keyed[first].rank;
    };
    pool.run(tasks, [&](size_t t) {
        const Task& o = out[t];
        char* to_text = texts + o.text_base;
        const auto [from, to] = range(t);
        for (uint32_t j = from; j < to; ++j) {
            const Batch::Keyed& k = b.keyed[j];
            Formula& f = b.formula(j);
            const uint32_t at = entry_of(k.held);
            if (k.held == (Batch::kInBatch | j)) {
                const std::string& text = b.source(j);
                std::copy(text.begin(), text.end(), to_text);
                cache.make_entry(at, std::string_view(to_text, text.size()),
                                 placed(*o.parsed[k.shape], f.key.at, k.relative));
                to_text += text.size();
                cache.slots[k.slot] = CompiledCache::tag(k.text_hash) | (at + 1);
            }
            f.compiled = &cache.entry(at).compiled;
        }
    });
    cache.next = entry_of(b.keyed[b.n - 1].held) + 1;
}

}  // namespace

std::vector<std::string> compiled_texts() {
    const CompiledCache& cache = *thread_cache();
    std::vector<std::string> out;
    out.reserve(cache.count);
    for (size_t e = 0; e < cache.count; ++e) out.emplace_back(cache.entry(e).text);
    return out;
}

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
// a formula met for the first time), the parse of each new shape, and, for
// a batch that fits in the cache, entering its texts (enter_batch). What
// the caches hold, and which formula a shape is anchored at, is the same
// as one by one.
void Engine::compile_all(const std::vector<PendingCompile>& pending) {
    std::shared_ptr<CompiledCache>& current = thread_cache();
    // Memory running out part way leaves texts half entered (index slots
    // claimed, shapes not parsed yet): the cache is dropped, and the next
    // compile on this thread starts a fresh one. Formulas compiled before
    // keep the entries they point at, which their engines hold.
    struct DropOnFailure {
        std::shared_ptr<CompiledCache>& cache;
        int failing = std::uncaught_exceptions();
        ~DropOnFailure() {
            if (std::uncaught_exceptions() > failing) cache.reset();
        }
    } const drop{current};
    // The texts the cache does not hold; on a first open, all of them.
    const bool all_new = current->count == 0;
    std::vector<size_t> misses;
    if (!all_new) {
        for (size_t i = 0; i < pending.size(); ++i) {
            const PendingCompile& p = pending[i];
            if (const CompiledFormula* found = current->find(*p.source)) {
                if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
                formulas[p.id].compiled = found;
            } else {
                misses.push_back(i);
            }
        }
    }
    const size_t new_texts = all_new ? pending.size() : misses.size();
    if (new_texts < kParallelTexts) {
        for (size_t m = 0; m < new_texts; ++m) {
            const size_t i = all_new ? m : misses[m];
            const PendingCompile& p = pending[i];
            formulas[p.id].compiled = &compile_cached(*p.source, formulas[p.id].key.at);
        }
        return;
    }
    sheet_model::WorkPool& pool = sheet_model::WorkPool::shared();
    // Room in the index for every text at once, instead of growing it (and
    // placing every text again) batch after batch.
    if (current->count + new_texts <= kMaxCachedTexts) current->reserve(new_texts);
    std::vector<std::pair<ParsedFormula*, const std::string*>> made;
    Batch b{*this, pending, nullptr, 0, 0, {}, {}, {}};
    for (size_t from = 0; from < new_texts; from += kBatchTexts) {
        b.misses = all_new ? nullptr : misses.data() + from;
        b.first = from;
        b.n = std::min(kBatchTexts, new_texts - from);
        const size_t tasks = b.tasks();
        b.keyed.assign(b.n, Batch::Keyed{});
        b.keys.resize(tasks);
        b.text_bytes.assign(tasks, 0);
        const auto key_task = [&](size_t t) {
            // The buffer and the sum are worked on here, not where they are
            // kept: the tasks' buffers and sums lie side by side, and writing
            // them in place would have the threads fight over their cache
            // lines on every text.
            std::string out = std::move(b.keys[t]);
            out.clear();
            size_t text_bytes = 0;
            const size_t end = std::min(b.n, (t + 1) * kTextsPerTask);
            for (size_t j = t * kTextsPerTask; j < end; ++j) {
                const std::string& source = b.source(j);
                const size_t at = out.size();
                Batch::Keyed& k = b.keyed[j];
                k.relative = append_key(out, source, b.formula(j).key.at);
                k.offset = static_cast<uint32_t>(at);
                k.length = static_cast<uint32_t>(out.size() - at);
                k.key_hash = ShapeHash{}(std::string_view(out).substr(at));
                k.text_hash = CompiledCache::hash_of(source);
                text_bytes += source.size();
            }
            b.keys[t] = std::move(out);
            b.text_bytes[t] = text_bytes;
        };
        pool.run(tasks, key_task);
        current->reserve(b.n);
        if (batch_fits(*current, b)) {
            if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
            enter_batch(*current, b, pool, made);
        } else {
            // One by one: the cache fills up on the way and is replaced.
            std::array<RecentShape, kRecentShapes> recent{};
            const CompiledCache* recent_of = current.get();
            for (size_t j = 0; j < b.n; ++j) {
                if (j + kAhead < b.n) current->prefetch(b.keyed[j + kAhead].text_hash);
                const std::string& source = b.source(j);
                Formula& f = b.formula(j);
                const Batch::Keyed& k = b.keyed[j];
                // A text met earlier in this batch is compiled already.
                const CompiledFormula* found = current->find(source, k.text_hash);
                if (!found &&
                    (current->count >= kMaxCachedTexts || current->bytes >= kMaxCachedBytes)) {
                    current = std::make_shared<CompiledCache>();
                    current->reserve(b.n - j);
                }
                if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
                if (!found) {
                    if (recent_of != current.get()) {
                        recent = {};
                        recent_of = current.get();
                    }
                    const ParsedFormula* shape =
                        shape_of(*current, b.key(j), f.key.at, recent, made, &source);
                    found = &current->insert(source, k.text_hash,
                                             placed(*shape, f.key.at, k.relative));
                }
                f.compiled = found;
            }
        }
    }
    pool.run(made.size(), [&](size_t t) { parse_into(*made[t].first, *made[t].second); });
}

}  // namespace formula::detail
