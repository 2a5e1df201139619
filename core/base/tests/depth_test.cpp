#include <gtest/gtest.h>

#include <string>

#include "core/base/json.hpp"
#include "core/base/xml.hpp"

using hvcore::Json;

namespace {

std::string nested_json(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_xml(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

}  // namespace

// The recursive dump, copy and compare of a value read from outside must stay within a
// thread's stack: 256 levels read, one more refused, 100,000 refused at once.
TEST(JsonReader, NestingPastTheLimitIsRefused) {
    auto ok = hvcore::parse_json(nested_json(hvcore::kMaxJsonDepth));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->dump(), nested_json(hvcore::kMaxJsonDepth));
    for (const std::string& text : {nested_json(hvcore::kMaxJsonDepth + 1), "{\"v\":" + std::string(100000, '[')}) {
        auto deep = hvcore::parse_json(text);
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().text(), "JSON nested deeper than 256 levels");
        EXPECT_EQ(deep.error().kind, hvcore::ErrorKind::too_large);
    }
    auto bad = hvcore::parse_json("{\"a\": ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, hvcore::ErrorKind::invalid);

    // A reader's own callback still sees every event and may drop values.
    int keys = 0;
    auto kept = hvcore::parse_json(R"({"a": 1, "b": {"c": 2}})", [&](int, Json::parse_event_t ev, Json& v) {
        if (ev == Json::parse_event_t::key) ++keys;
        return !(ev == Json::parse_event_t::key && v == "b");
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(keys, 3);
    EXPECT_EQ(*kept, (Json{{"a", 1}}));
}

TEST(XmlReader, NestingPastTheLimitIsRefused) {
    pugi::xml_document doc;
    EXPECT_TRUE(hvcore::xml::load(doc, nested_xml(hvcore::xml::kMaxDepth), pugi::parse_default));
    for (int depth : {int(hvcore::xml::kMaxDepth) + 1, 50000}) {
        EXPECT_FALSE(hvcore::xml::load(doc, nested_xml(depth), pugi::parse_default)) << depth;
        EXPECT_FALSE(doc.first_child()) << depth;
    }
    EXPECT_FALSE(hvcore::xml::load(doc, "<a><b></a>", pugi::parse_default));
}
