/*
 * Checks how the capture target is chosen and how camera settings are read and written. The first
 * test feeds the two pure functions: card_in reads the storage report, and its answer goes into
 * pick_capture_target. The others run get_config and set_config against the scripted gphoto2 and
 * compare the exact arguments of each run. Runs are numbered per operation, so the entries must
 * follow the order in which get_config makes its calls.
 */
#include "core/tether/settings.hpp"

#include <gtest/gtest.h>

#include "core/tether/tests/fake.hpp"
#include "core/tether/usb.hpp"

namespace {

using namespace hvcore::tether;
using hvcore::Json;

TEST(CaptureTarget, CardPresenceAndTheChoicePicked) {
    // The capacity decides: above zero, even with a "+", means a card; zero or an unreadable value
    // means none. Without any storage section the answer stays unknown.
    const std::string with_card = "[Storage 0]\nlabel=SD\ntotalcapacity=+31166976 KB\nfree=1 KB\n";
    EXPECT_EQ(card_in(with_card), Card::present);
    EXPECT_EQ(card_in("[Storage 0]\ntotalcapacity=0 KB\n"), Card::absent);
    EXPECT_EQ(card_in("[Storage 0]\ntotalcapacity=lots\n"), Card::absent);
    EXPECT_EQ(card_in("Label: Capture Target\n"), Card::unknown);

    // An empty want means the setting is left alone.
    struct Case {
        std::string current;
        std::vector<std::string> choices;
        Card card;
        std::optional<std::string> want;
    };
    // With a card, "Card and RAM" is preferred to plain "Memory card"; without one the choice goes
    // back to the internal memory.
    const std::vector<std::string> three = {"Internal RAM", "Memory card", "Card and RAM"};
    // Some lists hold bare numbers: there "1" is taken for the card and "0" for the internal
    // memory. Choices that cannot be recognised, such as a, b and c, change nothing.
    const Case cases[] = {
        {"Internal RAM", three, Card::present, "Card and RAM"},
        {"Memory card", three, Card::absent, "Internal RAM"},
        {" Internal RAM ", three, Card::absent, std::nullopt},  // right already, after trimming
        {"0", {"0", "1"}, Card::present, "1"},
        {"1", {"0", "1"}, Card::absent, "0"},
        {"a", {"a", "b", "c"}, Card::present, std::nullopt},
        {"SDRAM", {"SDRAM", "Memory card"}, Card::present, "Memory card"},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_capture_target(c.current, c.choices, c.card), c.want) << c.current;
}

// Holds both shutterspeed and exposuretime, of which only the first is to be queried, and
// autofocusdrive, which is not queried at all.
const char* kListConfig =
    "/main/actions/autofocusdrive\n/main/settings/capturetarget\n/main/imgsettings/isospeed\n"
    "/main/capturesettings/shutterspeed\n/main/capturesettings/exposuretime\n/main/status/serialnumber\n";

TEST(CameraConfig, QueriesTheFirstNameOfEachSettingPresentAndSetsTheTarget) {
    hvtest::FakeGphoto fake;
    fake.put("list-config.out", kListConfig);
    fake.put("get-config.1.out",
             "Label: Capture Target\nReadonly: 0\nType: RADIO\nCurrent: Internal RAM\nChoice: 0 Internal RAM\nChoice: 1 Memory card\nEND\n"
             "\n[Storage 0]\ntotalcapacity=31166976 KB\n");
    // The middle answer is a "not found" line. It must drop shutterspeed without shifting the
    // serial number's block onto the wrong name.
    fake.put("get-config.2.out",
             "Label: ISO Speed\nType: RADIO\nCurrent: 100\nChoice: 0 100\nChoice: 1 200\nEND\n"
             "shutterspeed not found in configuration tree.\n"
             "Label: Serial Number\nReadonly: 1\nType: TEXT\nCurrent: 123\nEND\n");
    auto r = get_config();
    ASSERT_TRUE(r) << r.error().text();
    // A block without a Readonly line counts as writable, and one without choices gives an empty
    // list.
    EXPECT_EQ(r->dump(),
              R"({"items":[{"choices":["100","200"],"current":"100","key":"iso","label":"ISO Speed","name":"isospeed","readonly":false},)"
              R"({"choices":[],"current":"123","key":"serial","label":"Serial Number","name":"serialnumber","readonly":true}]})");
    auto runs = fake.runs();
    // The four runs are the config list, the target with the storage report, the change of target
    // and the settings themselves.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1]["argv"], (Json{"--get-config", "capturetarget", "--storage-info"}));
    EXPECT_EQ(runs[2]["argv"], (Json{"--set-config-value", "capturetarget=Memory card"}));
    // Only the first name of a setting that the camera has is asked, all in one run.
    EXPECT_EQ(runs[3]["argv"], (Json{"--get-config", "isospeed", "shutterspeed", "serialnumber"}));

    // The target is looked at once in ten minutes.
    ASSERT_TRUE(get_config());
    // Two runs from the first call and one from the second; a repeated look at the target would
    // make it four.
    EXPECT_EQ(fake.count("get-config"), 3);
}

TEST(CameraConfig, FailuresInTheUsersWords) {
    {
        // The block ends this fake before the next one is made, so that the two never overlap.
        hvtest::FakeGphoto fake;
        fake.put("list-config.err", hvtest::gp_text::kBanner + hvtest::gp_text::kNoCamera);
        fake.put("list-config.rc", "1");
        auto r = get_config();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "카메라를 찾지 못했어요. USB로 연결하고 켜 주세요.");
    }
    hvtest::FakeGphoto fake;
    fake.put("set-config-value.err", "iso2 not found in configuration tree.\n");
    fake.put("set-config-value.rc", "1");
    auto r = set_config("iso2", "100");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "설정 실패: iso2 not found in configuration tree.");
    // A value goes as one argument whatever it holds; a name is checked before anything runs.
    fake.put("set-config-value.rc", "0");
    // The error text put above is still there and only the exit code became 0, so success is
    // judged by the exit code.
    ASSERT_TRUE(set_config("whitebalance", "Daylight; rm -rf ~"));
    EXPECT_EQ(fake.runs().back()["argv"], (Json{"--set-config-value", "whitebalance=Daylight; rm -rf ~"}));
    const int before = fake.count("set-config-value");
    for (const char* bad : {"white balance", "iso=1", "", "../x"}) {
        auto b = set_config(bad, "1");
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().message, "bad setting name");
    }
    EXPECT_EQ(fake.count("set-config-value"), before);
}

}  // namespace
