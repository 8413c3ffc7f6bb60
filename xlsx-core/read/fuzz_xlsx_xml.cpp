// Walks every event of a document with the pull reader, splits every
// attribute list and resolves every text and value, as the part readers
// would. Nothing may crash, hang or read outside the input. The same
// document read in small pieces must give the same events and failures,
// and the same document read as a worksheet the same sheet or failure with
// and without the worksheet reader's scanner of common rows and cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xlsx-core/read/common.hpp"
#include "xlsx-core/xml.hpp"

namespace {

namespace xml = xlsx_core::read::xml;

class Pieces : public xml::Source {
  public:
    Pieces(std::string_view doc, size_t piece) : doc_(doc), piece_(piece) {}
    std::expected<bool, xlsx_core::error::XlsxError> more(std::string& out, size_t) override {
        if (doc_.empty()) return false;
        out.append(doc_.substr(0, piece_));
        doc_.remove_prefix(std::min(piece_, doc_.size()));
        return true;
    }

  private:
    std::string_view doc_;
    size_t piece_;
};

void same_when_streamed(std::string_view doc, size_t piece) {
    Pieces source(doc, piece);
    xml::Reader whole(doc);
    xml::Reader streamed(source);
    for (int guard = 0; guard < 1'000'000; ++guard) {
        auto a = whole.next();
        auto b = streamed.next();
        if (a.has_value() != b.has_value()) std::abort();
        if (!a) {
            if (a.error() != b.error()) std::abort();
            return;
        }
        if (*a != *b || whole.position() != streamed.position()) std::abort();
        if (*a == xml::Event::Eof) return;
        // Only the current event's own views are valid.
        const bool tag =
            *a == xml::Event::Start || *a == xml::Event::Empty || *a == xml::Event::End;
        if (tag ? whole.name() != streamed.name() : whole.raw() != streamed.raw()) std::abort();
    }
}

void same_sheet_when_scanned(std::string_view doc) {
    namespace read = xlsx_core::read;
    static const std::vector<read::RichString> strings = {{"a", {}}, {"b", {}}};
    static const std::vector<read::CellFormat> formats(3);
    static const read::SheetContext context(strings, formats, false);
    const auto events = read::detail::parse_worksheet(doc, "S", context, false);
    const auto scanned = read::detail::parse_worksheet(doc, "S", context, true);
    if (events.has_value() != scanned.has_value()) std::abort();
    if (events ? !(*events == *scanned) : events.error() != scanned.error()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    if (size > 0) same_when_streamed(doc, 1 + data[0] % 7);
    same_sheet_when_scanned(doc);
    xml::Reader r(doc);
    std::string text;
    for (int guard = 0; guard < 1'000'000; ++guard) {
        auto ev = r.next();
        if (!ev || *ev == xml::Event::Eof) break;
        if (*ev == xml::Event::Start || *ev == xml::Event::Empty) {
            xml::AttrIter it = r.attrs();
            xml::Attr a;
            while (true) {
                auto more = it.next(a);
                if (!more || !*more) break;
                text.clear();
                (void)xml::unescape_append(a.raw, text);
            }
        } else if (*ev == xml::Event::Text) {
            text.clear();
            if (xml::unescape_append(r.raw(), text)) xml::decode_ooxml_escapes(text);
        }
    }
    return 0;
}
