// Walks every event of a document with the pull reader, splits every
// attribute list and resolves every text and value, as the part readers
// would. Nothing may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xlsx-core/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace xml = xlsx_core::read::xml;
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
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
