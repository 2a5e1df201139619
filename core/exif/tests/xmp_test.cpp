/*
 * Compares the XMP packet, its JPEG segment and the JSON reader with exact expected text and
 * bytes. Several packet checks build on two shared strings holding the fixed opening and closing
 * of a packet, so what stands between them is the part that depends on the record. One group then
 * wraps a packet in its segment and places bytes in a JPEG, and the last goes from JSON to a
 * record or an error message. The tests share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/exif/write.hpp"

using hvcore::Json;
using hvcore::exif::Xmp;

namespace {

// Stops before the bracket that closes the rdf:Description start tag, because the rating and label
// attributes go there; a test appends them and then the bracket.
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
const std::string kTail = "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

}  // namespace

TEST(XmpPacket, EmptyRecordIsACompleteWellFormedPacket) {
    std::string p = hvcore::exif::xmp_packet(Xmp{});
    EXPECT_EQ(p, kHead + ">" + kTail);
}

TEST(XmpPacket, EveryFieldInDocumentOrder) {
    Xmp x;
    x.title = "T";
    x.caption = "C";
    x.copyright = "R";
    x.creator = "Kim";
    // Trimming leaves sea, sky, sea: the two blank entries vanish, while the repeated keyword
    // stays, since duplicates and order are kept.
    x.keywords = {"  sea ", "", " ", "sky", "sea"};
    // Above the top of the scale, so the packet has to carry 5.
    x.rating = 9;
    x.label = "red";
    EXPECT_EQ(hvcore::exif::xmp_packet(x),
              kHead + " xmp:Rating=\"5\" xmp:Label=\"Red\">"
                      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"
                      "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">C</rdf:li></rdf:Alt></dc:description>"
                      "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">R</rdf:li></rdf:Alt></dc:rights>"
                      "<dc:creator><rdf:Seq><rdf:li>Kim</rdf:li></rdf:Seq></dc:creator>"
                      "<dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>sky</rdf:li><rdf:li>sea</rdf:li></rdf:Bag></dc:subject>" +
                  kTail);
}

TEST(XmpPacket, RatingLabelAndKeywordEdges) {
    struct Case {
        int rating;
        std::string label;
        std::vector<std::string> keywords;
        std::string attrs;
        bool subject;
    };
    for (const auto& c : {Case{0, "", {" ", "\t"}, "", false}, Case{-3, "", {}, "", false},
                          Case{3, "", {"\u3000a\u00a0"}, " xmp:Rating=\"3\"", true},
                          Case{1, "éclat", {}, " xmp:Rating=\"1\" xmp:Label=\"éclat\"", false},
                          Case{0, "9<", {}, " xmp:Label=\"9&lt;\"", false}}) {
        Xmp x;
        x.rating = c.rating;
        x.label = c.label;
        x.keywords = c.keywords;
        std::string p = hvcore::exif::xmp_packet(x);
        // Compares one character more than the attributes, so an unexpected extra attribute shows
        // up as a missing bracket.
        EXPECT_EQ(p.substr(kHead.size(), c.attrs.size() + 1), c.attrs + ">") << c.label;
        EXPECT_EQ(p.find("<dc:subject>") != std::string::npos, c.subject) << c.label;
        if (c.subject) EXPECT_NE(p.find("<rdf:li>a</rdf:li>"), std::string::npos);
    }
}

TEST(XmpPacket, EscapingDropsControlsButKeepsTabAndLineFeed) {
    EXPECT_EQ(hvcore::exif::esc("<&'\r\n>"), "&lt;&amp;&apos;\n&gt;");
    // The bytes C2 85 are one character, U+0085, a control that has to be dropped whole.
    EXPECT_EQ(hvcore::exif::esc("a\tb\x01\x7f\xc2\x85\"c"), "a\tb&quot;c");
    EXPECT_EQ(hvcore::exif::esc("한국어"), "한국어");
    Xmp x;
    x.title = "<&'\r\n>";
    std::string p = hvcore::exif::xmp_packet(x);
    EXPECT_NE(p.find(">&lt;&amp;&apos;\n&gt;</rdf:li>"), std::string::npos);
}

TEST(XmpApp1, SegmentLayoutAndInsertion) {
    Xmp x;
    x.title = "t";
    std::string p = hvcore::exif::xmp_packet(x);
    hvcore::Bytes seg = hvcore::exif::xmp_app1(x);
    // 33 is 2 marker bytes, 2 length bytes and the 29-byte identifier. The length field counts
    // itself but not the marker, hence 31 below.
    ASSERT_EQ(seg.size(), p.size() + 33);
    EXPECT_EQ(seg[0], 0xFF);
    EXPECT_EQ(seg[1], 0xE1);
    EXPECT_EQ((seg[2] << 8) | seg[3], static_cast<int>(p.size() + 31));
    // The explicit 29 keeps the closing NUL, where a plain C string would end.
    EXPECT_EQ(std::string(seg.begin() + 4, seg.begin() + 33), std::string("http://ns.adobe.com/xap/1.0/\0", 29));
    EXPECT_EQ(std::string(seg.begin() + 33, seg.end()), p);

    // Too long for one segment: refused rather than cut into malformed XML.
    x.caption.assign(70000, 'a');
    EXPECT_TRUE(hvcore::exif::xmp_app1(x).empty());

    using hvcore::Bytes;
    Bytes s{1, 2};
    EXPECT_EQ(hvcore::exif::insert(Bytes{0xFF, 0xD8}, s), (Bytes{0xFF, 0xD8, 1, 2}));
    EXPECT_EQ(hvcore::exif::insert(Bytes{0xFF, 0xD8, 0xFF, 0xDB}, s), (Bytes{0xFF, 0xD8, 1, 2, 0xFF, 0xDB}));
    Bytes png{0x89, 'P', 'N', 'G'};
    EXPECT_EQ(hvcore::exif::insert(png, s), png);
    EXPECT_TRUE(hvcore::exif::insert(Bytes{}, s).empty());
}

TEST(XmpRecord, ReadsOptionalKeysAndRefusesWrongTypes) {
    auto x = hvcore::exif::xmp_from_json(Json{{"title", "a"}, {"keywords", {"k"}}, {"rating", 4}, {"other", 1}});
    ASSERT_TRUE(x);
    EXPECT_EQ(x->title, "a");
    EXPECT_EQ(x->keywords, std::vector<std::string>{"k"});
    EXPECT_EQ(x->rating, 4);
    EXPECT_TRUE(x->label.empty());
    struct Case {
        Json in;
        const char* error;
    };
    // Messages are compared word for word, so rewording them in the reader breaks this table. 1.5
    // is refused for its type, whereas 3000000000 is an integer above the 32-bit maximum of
    // 2147483647 and is refused for its value.
    for (const auto& c : {Case{Json{{"title", 1}}, "invalid type: integer `1`, expected a string"},
                          Case{Json{{"keywords", "a"}}, "invalid type: string \"a\", expected a sequence"},
                          Case{Json{{"keywords", {1}}}, "invalid type: integer `1`, expected a string"},
                          Case{Json{{"rating", 1.5}}, "invalid type: floating point `1.5`, expected i32"},
                          Case{Json{{"rating", 3000000000LL}}, "invalid value: integer `3000000000`, expected i32"},
                          Case{Json{{"label", nullptr}}, "invalid type: null, expected a string"}}) {
        auto r = hvcore::exif::xmp_from_json(c.in);
        ASSERT_FALSE(r) << c.in.dump();
        EXPECT_EQ(r.error().text(), c.error);
    }
    auto items = hvcore::exif::xmp_items(Json::parse(R"([["/a.CR3", {"rating": 2}], ["/b.CR3", null]])"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].second->rating, 2);
    // A null has to stay distinguishable from a record whose fields are empty.
    EXPECT_FALSE((*items)[1].second);
    EXPECT_EQ(hvcore::exif::xmp_items(Json::parse(R"([["/a.CR3"]])")).error().text(),
              "invalid length 1, expected a tuple of size 2");
    EXPECT_FALSE(hvcore::exif::xmp_items(Json::parse(R"([["/a.CR3", 5]])")));
}
