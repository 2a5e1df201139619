/*
 * Checks how a camera record becomes an Info and how an Info travels as JSON. Three tests start
 * from one hand-filled hv_info, which from_hv converts, to_json_text or to_json writes, and
 * from_json_text or from_json reads back. The last test takes the longer path: it writes a small
 * DNG, reads it with hv_info_only and lets with_look add what the maker note holds. Key names,
 * number texts and error messages are compared literally, so changing one in the code means
 * changing it here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/base/tests/test_support.hpp"
#include "core/decode/info.hpp"
#include "core/lens/database.hpp"
#include "dng_fixture.hpp"
#include "shim/hvshim.h"

using hvcore::Json;
using hvcore::decode::Info;

namespace {

// The values are picked so that a wrong conversion shows. The 9s sit in the fourth column of
// rgb_cam and the fourth row of cam_xyz, which Info has no room for, and the strings need
// trimming, repair or a length limit.
hv_info sample_hv() {
    hv_info h{};
    h.width = 6000, h.height = 4000, h.raw_width = 6048, h.raw_height = 4024, h.flip = 6, h.colors = 3;
    // The fourth multiplier stays 0, the case in which from_hv has to take the second one, here
    // 1.0.
    const float cam[4] = {2.1f, 1.0f, 1.5f, 0.0f};
    std::memcpy(h.cam_mul, cam, sizeof cam);
    const float pre[4] = {2.0f, 1.0f, 1.25f, 1.0f};
    std::memcpy(h.pre_mul, pre, sizeof pre);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) h.rgb_cam[r][c] = r == c ? 1.0f : (c == 3 ? 9.0f : 0.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) h.cam_xyz[r][c] = r == 3 ? 9.0f : 0.5f;
    h.iso = 200, h.shutter = 0.004f, h.aperture = 2.8f, h.focal_len = 35, h.timestamp = 1700000000;
    std::strcpy(h.make, "  Testmaker ");
    std::strcpy(h.model, "Fixture\xFF One");
    std::memset(h.lens, 'L', sizeof h.lens);  // no NUL: the field's width bounds it
    h.has_gps = 1, h.gps_lat = 48.5, h.gps_lon = -2.25, h.gps_alt = 12;
    h.white_level = 16383, h.black_level = 0;
    h.linear_max[0] = 15000;
    h.ped_offset = 1024, h.ped_scale = 1.5f;
    return h;
}

}  // namespace

TEST(Info, FromShimRecord) {
    Info i = Info::from_hv(sample_hv());
    EXPECT_EQ(i.cam_mul, (std::array<float, 4>{2.1f, 1.0f, 1.5f, 1.0f}));  // G2 from G
    EXPECT_EQ(i.rgb_cam[0], (std::array<float, 3>{1, 0, 0}));             // the fourth column dropped
    EXPECT_EQ(i.cam_xyz[2], (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(i.make, "Testmaker");
    // A lone 0xFF byte is not valid UTF-8, so it becomes U+FFFD, which takes three bytes.
    EXPECT_EQ(i.model, "Fixture\xEF\xBF\xBD One");
    EXPECT_EQ(i.lens, std::string(128, 'L'));
    EXPECT_EQ(i.kind, "raw");
    ASSERT_TRUE(i.gps);
    EXPECT_EQ((*i.gps)[1], -2.25);
    EXPECT_EQ(i.offset, 1024.0f);
    EXPECT_EQ(i.scale, 1.5f);

    // has_gps is still 1 in this copy, so the coordinates themselves must make the position
    // disappear.
    hv_info zero = sample_hv();
    zero.gps_lat = 0, zero.gps_lon = 0;
    EXPECT_FALSE(Info::from_hv(zero).gps);  // a recorded 0,0 is no position
}

TEST(Info, JsonTextKeysNumbersAndOmissions) {
    Info i = Info::from_hv(sample_hv());
    const std::string text = i.to_json_text();
    EXPECT_EQ(text.find(", "), std::string::npos);
    EXPECT_EQ(text.find("\": "), std::string::npos);
    // 2.1f is written as 2.1, the short text that reads back as the same float, and whole floats
    // keep their .0, as in 1.0.
    EXPECT_NE(text.find(R"("camMul":[2.1,1.0,1.5,1.0])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("shutter":0.004,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("gps":[48.5,-2.25,12.0])"), std::string::npos) << text;
    // Searching backwards from position 0 can match only at the very start, so this pins the first
    // keys and their order.
    EXPECT_EQ(text.rfind(R"({"width":6000,"height":4000,"rawWidth":6048,)", 0), 0u) << text;
    Json j = Json::parse(text);
    EXPECT_EQ(j.size(), 23u);  // 22 + whiteLevel
    EXPECT_FALSE(j.contains("blackLevel"));
    EXPECT_FALSE(j.contains("offset"));

    // A zero white level drops its key, so the count falls from 23 to 22.
    i.white_level = 0;
    EXPECT_EQ(Json::parse(i.to_json_text()).size(), 22u);
    EXPECT_EQ(i.to_json().size(), 22u);
    // Four optional keys now have values to write: look, drEv, whiteLevel and blackLevel, giving
    // 22 + 4 = 26.
    i.look = "Velvia", i.dr_ev = 1, i.white_level = 4095, i.black_level = 64;
    EXPECT_EQ(Json::parse(i.to_json_text()).size(), 26u);
    EXPECT_EQ(i.to_json().size(), 26u);
    i.dr_ev = NAN;  // not 0, so written, as null
    EXPECT_TRUE(Json::parse(i.to_json_text())["drEv"].is_null());
}

// The two writers differ in number text. to_json stores the float as a double, so 0.1f shows its
// exact widened value, while to_json_text prints the short float form.
TEST(Info, JsonValueWidensFloats) {
    Info i;
    i.kind = "rgb";
    i.iso = 0.1f;
    EXPECT_NE(i.to_json().dump().find("\"iso\":0.10000000149011612"), std::string::npos);
    EXPECT_NE(i.to_json_text().find("\"iso\":0.1,"), std::string::npos);
    EXPECT_TRUE(i.to_json()["gps"].is_null());
}

TEST(Info, ReadingRoundTripsAndDefaults) {
    Info i = Info::from_hv(sample_hv());
    i.look = "Eterna", i.dr_ev = 2, i.halved = true;
    i.offset = 0, i.scale = 1;  // the pedestal pair never travels
    auto back = Info::from_json_text(i.to_json_text());
    ASSERT_TRUE(back) << back.error().text();
    // Info objects are compared through their text, so a field that is not written would not be
    // noticed here.
    EXPECT_EQ(back->to_json_text(), i.to_json_text());
    auto from_value = Info::from_json(i.to_json());
    ASSERT_TRUE(from_value);
    EXPECT_EQ(from_value->to_json_text(), i.to_json_text());

    // Removes the keys a reader may find absent. The record must still load, with the defaults
    // checked below.
    Json minimal = i.to_json();
    for (const char* k : {"halved", "hdr", "gps", "look", "drEv", "whiteLevel", "blackLevel", "linearMax"})
        minimal.erase(k);
    auto m = Info::from_json(minimal);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_FALSE(m->halved);
    EXPECT_FALSE(m->gps);
    EXPECT_FALSE(m->look);
    EXPECT_EQ(m->linear_max, (std::array<float, 4>{0, 0, 0, 0}));
    // For gps and look an explicit null is as good as a missing key, and an unknown key does not
    // fail the read.
    minimal["gps"] = nullptr, minimal["look"] = nullptr, minimal["extra"] = "ignored";
    EXPECT_TRUE(Info::from_json(minimal));

    // Each row spoils one key of a valid record. 4294967296 is 2^32, one more than 32 bits can
    // hold, and 1e300 is far beyond the largest float, about 3.4e38. A 1 does not pass for a bool,
    // nor the string "200" for a number.
    struct Bad {
        const char* key;
        Json value;  // null = remove the key
        std::string message;
    } bad[] = {
        {"kind", Json(), "missing key kind"},
        {"width", Json(-1), "invalid value for key width"},
        {"width", Json(4294967296ull), "invalid value for key width"},
        {"width", Json(1.5), "invalid value for key width"},
        {"camMul", Json::array({1, 2, 3}), "invalid value for key camMul"},
        {"iso", Json("200"), "invalid value for key iso"},
        {"iso", Json(1e300), "invalid value for key iso"},
        {"hdr", Json(1), "invalid value for key hdr"},
        {"gps", Json::array({1, 2}), "invalid value for key gps"},
    };
    for (const auto& b : bad) {
        // A fresh record for each row keeps one fault from hiding the next.
        Json j = i.to_json();
        if (b.value.is_null()) j.erase(b.key);
        else j[b.key] = b.value;
        auto r = Info::from_json(j);
        ASSERT_FALSE(r) << b.key;
        EXPECT_EQ(r.error().text(), b.message);
    }
    std::string twice = i.to_json_text();
    // Position 1 is just after the opening brace, so the text now has two model keys. The reader
    // must refuse it and not let one of them win.
    twice.insert(1, R"("model":"again",)");
    auto r = Info::from_json_text(twice);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "repeated key model");
    EXPECT_FALSE(Info::from_json_text("{"));
}

namespace {

// Builds a little-endian maker note. The magic (8 bytes) and the offset field (4) put the
// directory at 12, where the entry count 3 stands. Each entry has type 3, count 1 and its value in
// the first two of the four value bytes.
std::vector<uint8_t> fuji_note() {
    std::vector<uint8_t> b = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0, 0, 3, 0};
    auto entry = [&](uint16_t tag, uint16_t value) {
        uint8_t e[12] = {uint8_t(tag), uint8_t(tag >> 8), 3, 0, 1, 0, 0, 0, uint8_t(value), uint8_t(value >> 8), 0, 0};
        b.insert(b.end(), e, e + 12);
    };
    entry(0x1003, 0), entry(0x1401, 0x600), entry(0x1403, 200);
    return b;
}

}  // namespace

TEST(Info, KnownFileKeyByKey) {
    hvtest::TempDir dir;
    hvfixture::DngOptions s;
    s.make = "FUJIFILM";
    s.model = "X100V";
    s.black = 256;
    s.orientation = 8;
    s.private_data = fuji_note();
    const auto path = dir / "known.dng";
    ASSERT_EQ(hvfixture::write_dng(path, s), "");
    hv_info h{};
    ASSERT_EQ(hv_info_only(path.c_str(), &h), 0);
    // hv_info_only fills the record, then with_look opens the same path again to find the look and
    // the dynamic range.
    Info i = hvcore::decode::with_look(Info::from_hv(h), path);
    Json j = Json::parse(i.to_json_text());

    // Orientation 8 turns the picture by a quarter, so the 96 x 64 raw frame is reported as 64 x
    // 96 while the raw sizes stay as stored.
    EXPECT_EQ(j["width"], 64);
    EXPECT_EQ(j["height"], 96);
    EXPECT_EQ(j["rawWidth"], 96);
    EXPECT_EQ(j["rawHeight"], 64);
    EXPECT_EQ(j["flip"], 5);
    ASSERT_EQ(j["camMul"].size(), 4u);
    EXPECT_NEAR(j["camMul"][0].get<double>() / j["camMul"][1].get<double>(), 2.0, 1e-3);
    EXPECT_EQ(j["camMul"][3], j["camMul"][1]);
    EXPECT_EQ(j["rgbCam"].size(), 3u);
    EXPECT_EQ(j["camXyz"].size(), 3u);
    EXPECT_NE(j["camXyz"][0][0].get<double>(), 0.0);
    EXPECT_EQ(j["iso"], 0.0);
    EXPECT_EQ(j["timestamp"], 0);
    EXPECT_EQ(j["make"], "Fujifilm");  // LibRaw's own spelling of the maker
    EXPECT_EQ(j["model"], "X100V");
    // The lens name is checked only where a lens database directory is found, so the test also
    // runs without one.
    if (hvcore::lens::db_dir()) {
        EXPECT_EQ(j["lens"], "X100V & compatibles (Standard)");
    }
    EXPECT_EQ(j["kind"], "raw");
    EXPECT_EQ(j["hdr"], false);
    EXPECT_TRUE(j["gps"].is_null());
    EXPECT_EQ(j["look"], "Classic Chrome");
    // The note's 0x1403 value of 200 is twice 100, which makes one stop.
    EXPECT_EQ(j["drEv"], 1.0);
    EXPECT_EQ(j["whiteLevel"], 16383.0);
    EXPECT_EQ(j["blackLevel"], 256.0);
    EXPECT_EQ(j["linearMax"].size(), 4u);
    EXPECT_EQ(j["halved"], false);

    // A Fujifilm file whose head cannot be read keeps the rest and gets no look.
    Info gone = hvcore::decode::with_look(Info::from_hv(h), dir / "gone.dng");
    EXPECT_FALSE(gone.look);
    EXPECT_EQ(gone.dr_ev, 0.0f);
    EXPECT_EQ(gone.width, i.width);
}
