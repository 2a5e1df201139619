/*
 * Pins how the field readers treat page JSON that is missing, of the wrong type or out of range:
 * they are expected to give a default, zero or nothing. Most tests are tables run through one
 * loop, with the failing key or text printed beside the mismatch. Byte ranges are tested against a
 * small in-memory area, and uniform names both singly and as the list that carries element counts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/fields.hpp"

using hvgfx::Json;

TEST(Fields, IntegerFieldsTakeOnlyNonNegativeIntegers) {
    const Json op = Json::parse(R"({"a": 7, "neg": -1, "frac": 2.5, "whole_float": 2.0, "text": "3",
        "null": null, "big": 18446744073709551615, "wide": 4294967297})");
    struct Case {
        const char* key;
        std::uint64_t u64;
        std::uint32_t u32;
    };
    // The fallback passed below is 9, a value that no field holds, so a 9 here means the field was
    // refused. Even 2.0 is refused, because the JSON number is a float.
    const Case cases[] = {
        {"a", 7, 7},          {"neg", 9, 9},   {"frac", 9, 9}, {"whole_float", 9, 9}, {"text", 9, 9},
        {"null", 9, 9},       {"absent", 9, 9}, {"big", 18446744073709551615ull, 0xffffffffu},
        {"wide", 4294967297ull, 1},  // 32-bit fields keep the low 32 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hvgfx::u64_field(op, c.key, 9), c.u64) << c.key;
        EXPECT_EQ(hvgfx::u32_field(op, c.key, 9), c.u32) << c.key;
    }
    EXPECT_EQ(hvgfx::i64_field(op, "neg"), -1);
    EXPECT_EQ(hvgfx::i64_field(op, "frac"), 0);
    EXPECT_EQ(hvgfx::i64_field(op, "big"), 0);  // beyond the signed range: not an integer here
    // Asking an array for a key must give the fallback too.
    EXPECT_EQ(hvgfx::u64_field(Json::array({1}), "a", 5), 5u);  // an op that is not an object
}

TEST(Fields, NumberArraysTakeNumbersAndZeroForTheRest) {
    const Json op = Json::parse(R"({"c": [1, 0.5, "x", null, -2], "n": 4})");
    // Elements that are not numbers become 0 in place, so later elements keep their index; a field
    // that is not an array gives none, as the checks on "n" show.
    EXPECT_EQ(hvgfx::f32_array(op, "c"), (std::vector<float>{1, 0.5f, 0, 0, -2}));
    EXPECT_EQ(hvgfx::f64_array(op, "c"), (std::vector<double>{1, 0.5, 0, 0, -2}));
    EXPECT_FALSE(hvgfx::f32_array(op, "n"));
    EXPECT_FALSE(hvgfx::f32_array(op, "absent"));
}

TEST(Fields, ByteRangesOutsideTheAreaGiveNoBytesAtAll) {
    const hvgfx::Bytes bin{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* range;
        std::size_t off, len;  // len 0: empty
    };
    const Case cases[] = {
        {"[0, 8]", 0, 8},
        {"[4, 4]", 4, 4},
        {"[4, 5]", 0, 0},   // one byte past the end: nothing, not a partial copy
        {"[8, 0]", 0, 0},
        {"[18446744073709551615, 2]", 0, 0},  // offset + length overflows
        {"[2, 18446744073709551615]", 0, 0},
        {"[-1, 2]", 0, 2},  // a negative offset reads as the default 0
        {"\"x\"", 0, 0},
    };
    for (const auto& c : cases) {
        const Json op = Json::parse(std::string(R"({"bytes": )") + c.range + "}");
        const auto got = hvgfx::byte_range(op, "bytes", bin);
        // The size must match before the pointer is compared, so this ends the test on a mismatch.
        ASSERT_EQ(got.size(), c.len) << c.range;
        if (c.len) {
            // Comparing addresses shows that the result is a view into bin at the right offset,
            // not a copy.
            EXPECT_EQ(got.data(), bin.data() + c.off) << c.range;
        }
    }
}

TEST(Fields, UniformFloatsUseWholeFloatsOfTheRange) {
    hvgfx::Bytes bin(12);
    const float v[3] = {1.5f, -2.0f, 3.0f};
    std::memcpy(bin.data(), v, 12);
    // 10 bytes hold two whole floats and the 2 bytes left over are dropped. The range [4, 12]
    // below would end at byte 16 of a 12-byte area, so it gives nothing.
    EXPECT_EQ(hvgfx::range_floats(Json::parse(R"({"u": [0, 10]})"), "u", bin), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_TRUE(hvgfx::range_floats(Json::parse(R"({"u": [4, 12]})"), "u", bin).empty());
}

TEST(Fields, PixelDataPrefersTheUploadThenBase64) {
    const hvgfx::Bytes up{9, 9};
    const Json op = Json::parse(R"({"data": "AQID"})");
    // The op carries base64 as well, so this shows that the upload wins over it; without an upload
    // "AQID" decodes to 1, 2, 3.
    EXPECT_EQ(hvgfx::pixel_data(op, hvgfx::ByteView(up)), up);
    EXPECT_EQ(hvgfx::pixel_data(op, std::nullopt), (hvgfx::Bytes{1, 2, 3}));
    // An upload that is present but empty still wins: a bad range is no data.
    EXPECT_TRUE(hvgfx::pixel_data(op, hvgfx::ByteView()).empty());
    // Text that is not base64 and a value that is not text both count as no data.
    EXPECT_TRUE(hvgfx::pixel_data(Json::parse(R"({"data": "not base64!"})"), std::nullopt).empty());
    EXPECT_TRUE(hvgfx::pixel_data(Json::parse(R"({"data": 12})"), std::nullopt).empty());
}

TEST(Fields, DimIsKeptAsText) {
    EXPECT_EQ(hvgfx::dim_text(Json::parse(R"({"dim": 3})")), "3");
    EXPECT_EQ(hvgfx::dim_text(Json::parse(R"({"dim": "array"})")), "array");
    // Values that are not text are kept as their JSON form, and a missing field reads like a JSON
    // null.
    EXPECT_EQ(hvgfx::dim_text(Json::parse(R"({"dim": [2]})")), "[2]");
    EXPECT_EQ(hvgfx::dim_text(Json::parse(R"({})")), "null");
}

TEST(Fields, UniformNamesSplitIntoBaseAndIndex) {
    using Split = std::optional<std::pair<std::string, std::uint32_t>>;
    struct Case {
        const char* name;
        Split want;
    };
    // A name without a bracket gives no split at all. With one, the base is what stands before the
    // first bracket, and an index that is not a plain number in 32 bits becomes 0, as with
    // 4294967296 or "1][2".
    const Case cases[] = {
        {"uA[2]", Split{{"uA", 2}}},     {"uC[x]", Split{{"uC", 0}}},   {"uB", std::nullopt},
        {"u[+7]", Split{{"u", 7}}},      {"u[0]]]", Split{{"u", 0}}},   {"u[4294967296]", Split{{"u", 0}}},
        {"u[1][2]", Split{{"u", 0}}},    {"u[", Split{{"u", 0}}},       {"[3]", Split{{"", 3}}},
        {"u[-1]", Split{{"u", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(hvgfx::split_uniform_name(c.name), c.want) << c.name;

    // Entries without a bracketed name, without a text name or not in an array are dropped, which
    // removes "uB", 5 and "uD[0]". A missing or negative count becomes 1, as for "uC[x]" and
    // "uE[1]".
    const auto entries = hvgfx::uniform_entries(
        Json::parse(R"([["uA[2]", 4], ["uB", 1], ["uC[x]"], [5, 1], "uD[0]", ["uE[1]", -3]])"));
    const std::vector<hvgfx::UniformEntry> want{{"uA", 2, 4}, {"uC", 0, 1}, {"uE", 1, 1}};
    EXPECT_EQ(entries, want);
}
