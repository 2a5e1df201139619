/*
 * Pins down the text forms used by the link: strict Base64, a lenient Base64url reader, hex,
 * big-endian integers and JSON objects. The decoders are mostly tested by what they refuse, so
 * that loosening one shows up here.
 */
#include <gtest/gtest.h>

#include "hvlink/encoding.hpp"

namespace hvlink {
namespace {

TEST(Encoding, StrictBase64) {
    struct Case { std::string_view text; std::optional<std::string> bytes; };
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"+/+/", "\xfb\xff\xbf"},
        {"QQ", std::nullopt},        // padding is required
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ==QQ==", std::nullopt},  // padding only at the end
        {"=QQ=", std::nullopt},
        {"QR==", std::nullopt},      // unused bits set: a second spelling of "A"
        {"QUJ=", std::nullopt},
        {"QU I=", std::nullopt},     // whitespace, which EVP_DecodeBlock would skip
        {"QUI=\n", std::nullopt},
        {"QU-_", std::nullopt},      // the URL alphabet is not standard Base64
        {std::string_view("QUI\0", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = b64_decode(c.text);
        // Compares success first, so both optionals hold a value when the next lines dereference
        // them.
        ASSERT_EQ(got.has_value(), c.bytes.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(as_text(*got), *c.bytes) << c.text;
        }
    }
    // Lengths 0 to 6 cover every remainder modulo 3, and so each amount of padding.
    for (std::size_t n = 0; n < 7; ++n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0xf0 + i * 7);
        EXPECT_EQ(b64_decode(b64(b)), b);
    }
    // 64 bytes make 21 full groups and one partial, 22 groups of 4 characters: 88.
    EXPECT_EQ(b64(Bytes(64, 1)).size(), 88u);
    EXPECT_FALSE(b64_value(Json(12)));
    EXPECT_FALSE(b64_value(Json(nullptr)));
    EXPECT_EQ(b64_value(Json("QQ==")), to_bytes("A"));
}

TEST(Encoding, Base64UrlTakesItsAlphabetAndOptionalPadding) {
    const Bytes b = {0xfb, 0xff, 0xbf, 0x41};
    EXPECT_EQ(b64(b), "+/+/QQ==");
    EXPECT_EQ(b64url("-_-_QQ"), b);
    EXPECT_EQ(b64url("-_-_QQ=="), b);
    // The standard alphabet is accepted as well.
    EXPECT_EQ(b64url("+/+/QQ"), b);
    // Five characters leave one over, whose 6 bits cannot fill a byte.
    EXPECT_FALSE(b64url("-_-_Q"));
    EXPECT_EQ(b64url("-_-_QQ="), b);
    EXPECT_EQ(b64url(""), Bytes{});
}

TEST(Encoding, HexAndBigEndian) {
    EXPECT_EQ(hex(Bytes{0x00, 0x0a, 0xff}), "000aff");
    const Bytes b = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(u32be(b, 0), 256u);
    EXPECT_EQ(u32be(256), (std::array<std::uint8_t, 4>{0, 0, 1, 0}));
    // Read at offset 1, with all bits set, to catch a sign or shift mistake.
    EXPECT_EQ(u32be(Bytes{9, 0xff, 0xff, 0xff, 0xff}, 1), 4294967295u);
}

TEST(Encoding, JsonObjectsOnly) {
    EXPECT_EQ(json_data(Json::parse(R"({"b":1,"a":2})")), R"({"a":2,"b":1})");
    EXPECT_EQ(json_data(Json::parse(R"({"z":{"y":1,"x":[2,{"d":0,"c":1}]}})")), R"({"z":{"x":[2,{"c":1,"d":0}],"y":1}})");
    // Text that is not valid UTF-8 cannot be written as JSON; the result falls back to an empty
    // object.
    EXPECT_EQ(json_data(Json{{"bad", std::string("\xff")}}), "{}");
    EXPECT_TRUE(json_obj(to_bytes(R"({"t":"hello"})")));
    for (const char* text : {"[1]", "\"x\"", "3", "null", "nope", "{\"a\":1} x", "{\"a\":\"\xff\"}", ""})
        EXPECT_FALSE(json_obj(to_bytes(text))) << text;
}

}  // namespace
}  // namespace hvlink
