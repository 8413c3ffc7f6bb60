#include "xlsx-core/xml.hpp"

#include <gtest/gtest.h>

namespace xlsx_core::read::xml {
namespace {

// The events of a reading as "kind:payload" strings, or the error text.
std::vector<std::string> events(Reader& r) {
    std::vector<std::string> out;
    while (true) {
        auto ev = r.next();
        if (!ev) {
            out.push_back("error:" + ev.error().display());
            return out;
        }
        switch (*ev) {
            case Event::Start:
                out.push_back("start:" + std::string(r.name()));
                break;
            case Event::Empty:
                out.push_back("empty:" + std::string(r.name()));
                break;
            case Event::End:
                out.push_back("end:" + std::string(r.name()));
                break;
            case Event::Text:
                out.push_back("text:" + std::string(r.raw()));
                break;
            case Event::CData:
                out.push_back("cdata:" + std::string(r.raw()));
                break;
            case Event::Comment:
                out.push_back("comment:" + std::string(r.raw()));
                break;
            case Event::Decl:
                out.push_back("decl");
                break;
            case Event::PI:
                out.push_back("pi:" + std::string(r.raw()));
                break;
            case Event::DocType:
                out.push_back("doctype");
                break;
            case Event::Eof:
                return out;
        }
    }
}

std::vector<std::string> events(std::string_view doc) {
    Reader r(doc);
    return events(r);
}

// Hands out a document a few bytes at a time, whatever is asked for, and
// optionally fails instead of ending.
class Pieces : public Source {
  public:
    Pieces(std::string_view doc, size_t piece, bool fail_at_end = false)
        : doc_(doc), piece_(piece), fail_at_end_(fail_at_end) {}
    std::expected<bool, XlsxError> more(std::string& out, size_t) override {
        if (at_ == doc_.size()) {
            if (fail_at_end_) return std::unexpected(XlsxError::io("source broke"));
            return false;
        }
        const std::string_view piece = doc_.substr(at_, piece_);
        out.append(piece);
        at_ += piece.size();
        return true;
    }

  private:
    std::string_view doc_;
    size_t piece_;
    bool fail_at_end_;
    size_t at_ = 0;
};

std::vector<std::string> streamed(std::string_view doc, size_t piece) {
    Pieces source(doc, piece);
    Reader r(source);
    return events(r);
}

using V = std::vector<std::string>;

TEST(XmlReader, EventsOfWellFormedDocuments) {
    struct Case {
        std::string doc;
        V expected;
    };
    const Case cases[] = {
        {R"(<?xml version="1.0"?><a x="1"><b/> t <c>&amp;</c></a>)",
         {"decl", "start:a", "empty:b", "text: t ", "start:c", "text:&amp;", "end:c", "end:a"}},
        {"<x:a><x:b  /></x:a >", {"start:x:a", "empty:x:b", "end:x:a"}},
        {"<a><![CDATA[<not> &a tag]]></a>", {"start:a", "cdata:<not> &a tag", "end:a"}},
        {"<!-- c --><?pi data?><a/>", {"comment: c ", "pi:pi data", "empty:a"}},
        {"<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>", {"doctype", "empty:a"}},
        {"\xEF\xBB\xBF<a/>", {"empty:a"}},
        {R"(<a b="x/>y"/>)", {"empty:a"}},
        {R"(<a b='>'>t</a>)", {"start:a", "text:t", "end:a"}},
        {"\n <a/>\r\n<!-- after --><?pi after?> ",
         {"text:\n ", "empty:a", "text:\r\n", "comment: after ", "pi:pi after", "text: "}},
    };
    for (const auto& c : cases) EXPECT_EQ(events(c.doc), c.expected) << c.doc;
}

TEST(XmlReader, IllFormedMarkupFailsWithKindXml) {
    struct Case {
        std::string doc;
        std::string message;
    };
    const Case cases[] = {
        {"<a><b></a>", "xml error: mismatched end tag: expected </b>, found </a> at position 6"},
        {"<a>", "xml error: unexpected end of document: element <a> is not closed at position 3"},
        {"<a", "xml error: unexpected end of document inside tag <a> at position 0"},
        {"<r><a x=\"1>text</a></r>",
         "xml error: unexpected end of document inside tag <a> at position 3"},
        {"</a>", "xml error: unexpected end tag </a> at position 0"},
        {"<a><!-- never closed", "xml error: unterminated comment at position 3"},
        {"<a><![CDATA[x</a>", "xml error: unterminated CDATA section at position 3"},
        {"<>", "xml error: element without a name at position 0"},
        {"<!FOO>", "xml error: unknown markup declaration at position 0"},
    };
    for (const auto& c : cases) {
        const V got = events(c.doc);
        ASSERT_FALSE(got.empty()) << c.doc;
        EXPECT_EQ(got.back(), "error:" + c.message) << c.doc;
    }
}

// A part that is empty, or not XML at all, must not read as a part that
// holds nothing: a document is exactly one root element.
TEST(XmlReader, DocumentIsOneRootElement) {
    struct Case {
        std::string doc;
        std::string message;
    };
    const Case cases[] = {
        {"", "xml error: no root element at position 0"},
        {"  \n", "xml error: no root element at position 3"},
        {"<?xml version=\"1.0\"?><!-- only a comment -->",
         "xml error: no root element at position 44"},
        {"PK\x03\x04 binary", "xml error: text outside the root element at position 0"},
        {"text only", "xml error: text outside the root element at position 0"},
        {"<a/>trailing", "xml error: text outside the root element at position 4"},
        {"<a></a><b/>", "xml error: a second root element at position 7"},
        {"<a/><b></b>", "xml error: a second root element at position 4"},
        {"<a/><![CDATA[x]]>", "xml error: CDATA section outside the root element at position 4"},
        {"<a/><!DOCTYPE a>",
         "xml error: document type declaration after the root element at position 4"},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {1, 3, 1000}) {
            const V got = streamed(c.doc, piece);
            ASSERT_FALSE(got.empty()) << c.doc;
            EXPECT_EQ(got.back(), "error:" + c.message) << c.doc;
        }
        const V whole = events(c.doc);
        ASSERT_FALSE(whole.empty()) << c.doc;
        EXPECT_EQ(whole.back(), "error:" + c.message) << c.doc;
    }
}

// Whichever way a document is cut into pieces, a streamed reading gives the
// events, texts and error positions of reading it whole.
TEST(XmlReader, StreamedDocumentsReadAsWhole) {
    const std::string docs[] = {
        R"(<?xml version="1.0"?><a x="1"><b/> t <c>&amp;</c></a>)",
        "<x:a><x:b  /></x:a >",
        "<a><![CDATA[<not> &a tag]]></a>",
        "<!-- c --><?pi data?><?xml-stylesheet x?><a/>",
        "<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>",
        "\xEF\xBB\xBF<a/>",
        "\xEF\xBB",
        R"(<a b="x/>y"/>)",
        R"(<a b='>'>long text between two tags</a>)",
        "<row r=\"1\"><c r=\"A1\" s=\"2\"><v>1.5</v></c><c r=\"B1\"/></row>",
        "",
        "<a><b></a>",
        "<a>",
        "<a",
        "<r><a x=\"1>text</a></r>",
        "</a>",
        "<a><!-- never closed",
        "<a><![CDATA[x</a>",
        "<a><!DOCTYPE",
        "<>",
        "<!FOO>",
        "<a></a ",
        "text only",
    };
    for (const auto& doc : docs) {
        const V whole = events(doc);
        for (const size_t piece : {1, 2, 5, 64}) EXPECT_EQ(streamed(doc, piece), whole) << doc;
    }
}

// With its events bounded, a streamed document's long texts come in
// pieces that join to the text and are each resolved alone (no reference,
// no line break cut in two); other markup past the bound fails.
TEST(XmlReader, BoundedEventsReadLongTextsInPiecesAndRefuseLongMarkup) {
    struct Case {
        std::string doc;
        std::string text;     // the texts of the root joined, resolved
        std::string failure;  // empty: read
    };
    const std::string long_text = std::string(100, 'x') + "&amp;" + std::string(60, ' ') +
                                  "\r\n" + std::string(70, 'y') + "&#x41;" + std::string(90, '\r');
    const Case cases[] = {
        {"<a>" + long_text + "</a>", "", ""},
        {"<a>" + std::string(500, ' ') + "<b/>" + std::string(300, 'z') + "</a>", "", ""},
        {"<a>short</a>", "short", ""},
        {"<a><!--" + std::string(1000, ' ') + "--></a>", "",
         "xml error: markup longer than 256 bytes at position 3"},
        {"<a><b" + std::string(1000, ' ') + "c=\"1\"/></a>", "",
         "xml error: markup longer than 256 bytes at position 3"},
        {"<a>&" + std::string(300, 'q') + ";</a>", "", "xml error: unterminated reference"},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {7, 64}) {
            Pieces source(c.doc, piece);
            Reader r(source);
            r.bound_events(32, 256);
            std::string joined;
            std::string failure;
            size_t longest = 0;
            while (true) {
                auto ev = r.next();
                if (!ev) {
                    failure = ev.error().display();
                    break;
                }
                if (*ev == Event::Eof) break;
                if (*ev != Event::Text) continue;
                longest = std::max(longest, r.raw().size());
                auto ok = unescape_append(r.raw(), joined);
                if (!ok) {
                    failure = ok.error().display();
                    break;
                }
            }
            if (c.failure.empty()) {
                std::string whole;
                Reader all(c.doc);
                for (auto ev = all.next(); ev && *ev != Event::Eof; ev = all.next()) {
                    if (*ev == Event::Text) {
                        ASSERT_TRUE(unescape_append(all.raw(), whole));
                    }
                }
                EXPECT_EQ(failure, "") << c.doc;
                EXPECT_EQ(joined, whole) << c.doc;
                if (!c.text.empty()) {
                    EXPECT_EQ(joined, c.text);
                }
                // A piece is cut soon after the bound is reached.
                EXPECT_LE(longest, size_t{32 + 64}) << c.doc;
            } else {
                EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
            }
        }
    }
}

// Elements nested deeper than any program writes, or inside elements
// whose names together are longer than any program writes, fail as they
// open, read whole or streamed: a file of a megabyte may nest millions of
// elements, whose names a reader holds until they close.
TEST(XmlReader, ElementsNestedTooDeepFailAsTheyOpen) {
    const auto nested = [](size_t depth, const std::string& name) {
        std::string doc;
        for (size_t k = 0; k < depth; ++k) doc += "<" + name + ">";
        for (size_t k = 0; k < depth; ++k) doc += "</" + name + ">";
        return doc;
    };
    const std::string long_name(40'000, 'n');
    struct Case {
        std::string doc;
        std::string failure;  // empty: read
    };
    const Case cases[] = {
        {nested(Reader::MAX_DEPTH, "a"), ""},
        {nested(Reader::MAX_DEPTH + 1, "a"),
         "xml error: element <a> nested more than 256 deep at position 768"},
        {"<r>" + std::string(300, ' ') + nested(Reader::MAX_DEPTH, "b") + "</r>",
         "xml error: element <b> nested more than 256 deep at position 1068"},
        {nested(1, long_name), ""},
        {nested(2, long_name),
         "xml error: element <" + std::string(64, 'n') +
             "> nested inside elements whose names take more than 65536 bytes at position 40002"},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {size_t{0}, size_t{5}, size_t{4096}}) {
            const V got = piece == 0 ? events(c.doc) : streamed(c.doc, piece);
            const std::string last = got.empty() ? "" : got.back();
            EXPECT_EQ(last.starts_with("error:") ? last.substr(6) : "", c.failure)
                << c.doc.substr(0, 40) << ", " << piece;
        }
    }
}

// Inside an extension list, which no reader reads but to note what it
// holds, an element nested too deep is passed over with what it holds,
// counted by depth, and the reading goes on after it with the events of
// everything else; read whole or streamed. What it holds must still be
// complete markup, its end tags as many as its start tags. Outside one,
// and after it has ended, nesting too deep still fails.
TEST(XmlReader, ElementsNestedTooDeepInsideAnExtensionListArePassedOver) {
    const auto open = [](size_t depth, const std::string& name) {
        std::string doc;
        for (size_t k = 0; k < depth; ++k) doc += "<" + name + ">";
        return doc;
    };
    const auto close = [](size_t depth, const std::string& name) {
        std::string doc;
        for (size_t k = 0; k < depth; ++k) doc += "</" + name + ">";
        return doc;
    };
    // The root, the list and its extension, then elements to 300 deep,
    // holding every kind of markup, and a value after the list.
    const size_t inner = 300 - 3;
    const std::string deep_content =
        "<x/>text<!-- <a> --><![CDATA[</a>]]><?pi ?><y k=\"</a>\">t</y>";
    const std::string deep = open(inner, "a") + deep_content + close(inner, "a");
    const std::string doc = "<r><extLst><ext uri=\"u\">" + deep + "</ext></extLst><v>1</v></r>";
    V shallow = {"start:r", "start:extLst", "start:ext"};
    for (size_t k = 3; k < Reader::MAX_DEPTH; ++k) shallow.push_back("start:a");
    for (size_t k = 3; k < Reader::MAX_DEPTH; ++k) shallow.push_back("end:a");
    for (const char* e : {"end:ext", "end:extLst", "start:v", "text:1", "end:v", "end:r"})
        shallow.push_back(e);
    const std::string too_deep = "error:xml error: element <a> nested more than 256 deep";
    struct Case {
        std::string doc;
        std::string failure;  // empty: read, with the events above
    };
    const Case cases[] = {
        {doc, ""},
        // A prefix, as the main namespace may be written.
        {"<x:r><x:extLst><ext uri=\"u\">" + deep + "</ext></x:extLst><v>1</v></x:r>", ""},
        {"<r><ext uri=\"u\">" + deep + "</ext><v>1</v></r>", too_deep},
        {"<r><extLst></extLst>" + open(300, "a") + close(300, "a") + "</r>", too_deep},
        {"<r><extLst>" + open(300, "a") + "<!-- never closed" + close(300, "a") + "</extLst></r>",
         "error:xml error: unterminated comment"},
        {"<r><extLst>" + open(300, "a") + close(299, "a") + "</extLst></r>",
         "error:xml error: mismatched end tag: expected </a>, found </extLst>"},
        {"<r><extLst>" + open(300, "a") + close(300, "a"),
         "error:xml error: unexpected end of document: element <extLst> is not closed"},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t{0}, size_t{7}, size_t{4096}}) {
            V got = piece == 0 ? events(c.doc) : streamed(c.doc, piece);
            if (c.failure.empty()) {
                for (std::string& e : got) {
                    if (const size_t x = e.find("x:"); x != std::string::npos) e.erase(x, 2);
                }
                EXPECT_EQ(got, shallow) << c.doc.substr(0, 30) << ", " << piece;
            } else {
                ASSERT_FALSE(got.empty());
                EXPECT_TRUE(got.back().starts_with(c.failure))
                    << got.back() << ", " << c.doc.substr(0, 30) << ", " << piece;
            }
        }
    }
}

TEST(XmlReader, StreamedSourceFailureEndsTheReading) {
    Pieces source("<a><b>text", 4, /*fail_at_end=*/true);
    Reader r(source);
    EXPECT_EQ(events(r), (V{"start:a", "start:b", "error:i/o error: source broke"}));
    const auto again = r.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), XlsxError::io("source broke"));
}

TEST(XmlReader, ErrorIsSticky) {
    Reader r("<a></b>");
    ASSERT_TRUE(r.next().has_value());
    const auto first = r.next();
    ASSERT_FALSE(first.has_value());
    const auto again = r.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(first.error(), again.error());
}

// Attributes of the first element of a document, or the error text.
std::vector<std::pair<std::string, std::string>> attributes(std::string_view doc,
                                                            std::string* error) {
    Reader r(doc);
    EXPECT_TRUE(r.next().has_value());
    std::vector<std::pair<std::string, std::string>> out;
    AttrIter it = r.attrs();
    Attr a;
    while (true) {
        auto more = it.next(a);
        if (!more) {
            *error = more.error().display();
            return out;
        }
        if (!*more) return out;
        out.emplace_back(a.name, a.raw);
    }
}

TEST(XmlReader, AttributesInDocumentOrder) {
    std::string error;
    const auto got = attributes(R"(<c r="A1" s = '3' t="s" x:y="&amp;"/>)", &error);
    EXPECT_EQ(error, "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"r", "A1"}, {"s", "3"}, {"t", "s"}, {"x:y", "&amp;"}};
    EXPECT_EQ(got, expected);
}

TEST(XmlReader, MalformedAttributesFailWhenReached) {
    struct Case {
        std::string doc;
        size_t good;  // attributes read before the fault
        std::string message;
    };
    const Case cases[] = {
        {R"(<a x="1" x="2"/>)", 1, "xml attribute error: duplicated attribute `x`"},
        {R"(<a x="1" y/>)", 1, "xml attribute error: attribute `y` has no value"},
        {R"(<a x=1/>)", 0, "xml attribute error: value of attribute `x` is not quoted"},
        {R"(<a x="1"y="2"/>)", 1,
         "xml attribute error: attributes are not separated by white space at `y=\"2\"`"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto got = attributes(c.doc, &error);
        EXPECT_EQ(got.size(), c.good) << c.doc;
        EXPECT_EQ(error, c.message) << c.doc;
    }
    // The element itself reads fine: a fault nobody walks to is no error.
    EXPECT_EQ(events(R"(<a x="1" x="2"/>)"), V{"empty:a"});
}

TEST(XmlReader, DuplicatesFoundAmongManyAttributes) {
    std::string doc = "<a";
    for (int k = 0; k < 40; ++k) doc += " a" + std::to_string(k) + "=\"v\"";
    doc += " a3=\"again\"/>";
    std::string error;
    const auto got = attributes(doc, &error);
    EXPECT_EQ(got.size(), 40u);
    EXPECT_EQ(error, "xml attribute error: duplicated attribute `a3`");
}

TEST(XmlReader, UnescapesPredefinedEntitiesAndCharacterReferences) {
    struct Case {
        std::string raw;
        std::string text;  // or the error
    };
    const Case cases[] = {
        {"a &amp; b", "a & b"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#65;&#x42;&#xe9;&#x1F600;", "AB\xC3\xA9\xF0\x9F\x98\x80"},
        {"no refs", "no refs"},
        {"&nbsp;", "error:xml error: unrecognized entity `nbsp`"},
        {"a & b", "error:xml error: unterminated reference `& b`"},
        {"&#0;", "error:xml error: invalid character reference &#0;"},
        {"&#xD800;", "error:xml error: invalid character reference &#xD800;"},
        {"&#x110000;", "error:xml error: invalid character reference &#x110000;"},
        {"&#;", "error:xml error: invalid character reference &#;"},
        // Line breaks as XML reads them: a written carriage return, alone or
        // before a line feed, is a line feed; one as a reference stays.
        {"a\r\nb\rc\r\r\nd\n", "a\nb\nc\n\nd\n"},
        {"&#13;\n&#xD;&#10;\r&amp;\r", "\r\n\r\n\n&\n"},
    };
    for (const auto& c : cases) {
        const auto got = unescape(c.raw);
        EXPECT_EQ(got ? *got : "error:" + got.error().display(), c.text) << c.raw;
    }
}

TEST(XmlReader, DecodesSpreadsheetEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a_x000D_b", "a\rb"},
        {"_x0009_", "\t"},
        {"_x005F_x000D_", "_x000D_"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
        {"_x12_ and _xZZZZ_ and _x0041", "_x12_ and _xZZZZ_ and _x0041"},
        {"_xDE00_", "_xDE00_"},
        {"plain", "plain"},
    };
    for (auto c : cases) {
        std::string text = c.in;
        decode_ooxml_escapes(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// Elements are known by the name after their prefix, but an element whose
// prefix is declared for another namespace than the root element's keeps
// its whole name, where the declaration is in scope: on it, or on an
// element around it, until that element ends. A prefix never declared is
// taken as the root's.
TEST(XmlReader, ElementsOfAnotherNamespaceKeepTheirWholeName) {
    struct Case {
        std::string doc;
        std::vector<std::string> locals;  // of every start, empty and end tag
    };
    const Case cases[] = {
        {R"(<table xmlns="m" xmlns:o="other"><o:table a="1"/><ext xmlns:p="other"><p:t/></ext><p:t/></table>)",
         {"table", "o:table", "ext", "p:t", "ext", "t", "table"}},
        {R"(<x:table xmlns:x="m"><x:t/><t xmlns:x="other"><x:t/></t><x:t/></x:table>)",
         {"table", "t", "t", "x:t", "t", "t", "table"}},
        {R"(<a><o:t xmlns:o="other"><o:u/></o:t><o:t/><q:t xmlns:q=""/></a>)",
         {"a", "o:t", "o:u", "o:t", "t", "t", "a"}},
        {R"(<a xmlns="m"><b xmlns:m="m" xmlns:o="o&amp;"><m:c/><o:c/></b></a>)",
         {"a", "b", "c", "o:c", "b", "a"}},
        // A default namespace declared for another one.
        {R"(<table xmlns="m"><ext><table xmlns="other" a="1"><c/></table></ext><t/></table>)",
         {"table", "ext", ":table", ":c", ":table", "ext", "t", "table"}},
        {R"(<x:table xmlns:x="m"><t/><u xmlns="other"><v/><x:v/></u><w xmlns="m"/></x:table>)",
         {"table", "t", ":u", ":v", "v", ":u", "w", "table"}},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {size_t{0}, size_t{3}}) {
            Pieces source(c.doc, piece);
            Reader whole(c.doc);
            Reader streamed(source);
            Reader& r = piece == 0 ? whole : streamed;
            std::vector<std::string> got;
            while (true) {
                auto ev = r.next();
                ASSERT_TRUE(ev.has_value()) << c.doc;
                if (*ev == Event::Eof) break;
                if (*ev == Event::Start || *ev == Event::Empty || *ev == Event::End)
                    got.emplace_back(r.local());
            }
            EXPECT_EQ(got, c.locals) << c.doc << " in pieces of " << piece;
        }
    }
    // Declarations by the thousand are kept up to a bound; those past it
    // count as never made.
    std::string many = "<a xmlns=\"m\"";
    for (int k = 0; k < 3000; ++k) many += " xmlns:p" + std::to_string(k) + "=\"other\"";
    many += "><p5:b/><p2999:b/></a>";
    Reader r(many);
    std::vector<std::string> got;
    for (auto ev = r.next(); ev && *ev != Event::Eof; ev = r.next())
        if (*ev == Event::Empty) got.emplace_back(r.local());
    EXPECT_EQ(got, (std::vector<std::string>{"p5:b", "b"}));
}

TEST(XmlReader, LocalName) {
    EXPECT_EQ(local_name("x:sheet"), "sheet");
    EXPECT_EQ(local_name("sheet"), "sheet");
    EXPECT_EQ(local_name("a:b:c"), "b:c");
}

}  // namespace
}  // namespace xlsx_core::read::xml
