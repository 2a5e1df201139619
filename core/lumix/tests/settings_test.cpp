/*
 * Tests read_settings and write_setting through an Exchange, a function that takes a query and
 * returns the reply or an error. Reading asks for the menu and for the current value of the mapped
 * settings, then combines the two into JSON items. Writing checks the name and value, sends one
 * query and judges the reply. The fake camera answers from a table and logs the queries, so a test
 * can tell a request that failed from one that was not sent.
 */
#include "core/lumix/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/lumix/replies.hpp"

namespace {

using namespace hvcore::lumix;
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

// A camera that answers from a table and records what it was asked; a missing query fails.
struct FakeCamera {
    std::map<std::string, std::string> replies;
    std::vector<std::string> asked;
    Exchange exchange() {
        // The function holds a pointer to this camera, so the camera must stay in place while the
        // function is in use. The query is logged before the lookup, so failed ones count in asked
        // too.
        return [this](std::string_view q) -> Result<std::string> {
            asked.emplace_back(q);
            auto it = replies.find(std::string(q));
            if (it == replies.end()) return Error("카메라 응답 없음 (" + std::string(q) + "): refused");
            return it->second;
        };
    }
};

std::vector<std::string> keys(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& item : reply["items"]) out.push_back(item["key"]);
    return out;
}

TEST(LumixSettingsRead, MenuChoicesOnceEachAndUnreportedSettingsLeftOut) {
    FakeCamera cam;
    // Two settings drop out of the result for different reasons: exposure is refused and focal
    // gets no reply. whitebalance passes the ok test without giving a value, so it stays, with an
    // empty current value.
    cam.replies = {
        {"mode=getinfo&type=allmenu",
         "<menuset><item cmd_type=\"iso\" cmd_value=\"auto|200|400\"/><item cmd_type=\"iso\" cmd_value=\"400|800|auto\"/></menuset>"},
        {"mode=getsetting&type=shtrspeed", "<result>ok</result><settingvalue shtrspeed=\"2304/256\"/>"},
        {"mode=getsetting&type=iso", "ok,200,"},
        {"mode=getsetting&type=exposure", "<result>err_param</result>"},  // fails the ok test
        {"mode=getsetting&type=whitebalance", "<result>ok</result>"},
        // focal: no answer at all
    };
    Json got = read_settings(cam.exchange());
    EXPECT_EQ(keys(got), (std::vector<std::string>{"shutter", "iso", "wb"}));
    EXPECT_EQ(got["items"][0],
              (Json{{"key", "shutter"}, {"name", "shtrspeed"}, {"label", "shtrspeed"}, {"current", "2304/256"},
                    {"choices", choices_for("shutter")}, {"readonly", false}}));
    EXPECT_EQ(got["items"][1]["current"], "200");
    // The menu names iso twice; the lists are merged without repeats and replace the built-in one.
    // shutter and wb are not in this menu and keep their built-in choices.
    EXPECT_EQ(got["items"][1]["choices"], (Json{"auto", "200", "400", "800"}));
    EXPECT_EQ(got["items"][2]["current"], "");
    EXPECT_EQ(got["items"][2]["choices"].size(), 8u);
    // One query for the menu and one for each of the five settings; a refusal or a missing answer
    // does not cut the round short.
    EXPECT_EQ(cam.asked.size(), 6u);
}

TEST(LumixSettingsRead, WithoutAMenuTheBuiltInListsServe) {
    FakeCamera cam;
    // The settings are answered but the menu query is not, and that failure must not fail the
    // whole read.
    for (const auto& s : settings_map()) cam.replies["mode=getsetting&type=" + std::string(s.type)] = "ok,0";
    Json got = read_settings(cam.exchange());
    ASSERT_EQ(keys(got), (std::vector<std::string>{"shutter", "aperture", "iso", "expcomp", "wb"}));
    EXPECT_EQ(got["items"][0]["choices"].size(), 43u);
    EXPECT_EQ(got["items"][0]["choices"].front(), "-512/256");
    EXPECT_EQ(got["items"][0]["choices"].back(), "3072/256");
    EXPECT_EQ(got["items"][1]["choices"].size(), 20u);

    FakeCamera silent;
    // With no answers at all the result is still a value, an object with an empty list, and not an
    // error.
    EXPECT_EQ(read_settings(silent.exchange()), (Json{{"items", Json::array()}}));
}

TEST(LumixSettingsWrite, SentOnlyWhenSafeAndRefusalsReported) {
    FakeCamera cam;
    cam.replies = {
        {"mode=setsetting&type=exposure&value=-2/3", "<result>ok</result>"},
        {"mode=setsetting&type=exposure&value=1/3", "ok"},
        {"mode=setsetting&type=iso&value=99", "  <result>err_param</result>\n"},
    };
    auto sent = write_setting(cam.exchange(), "exposure", "-2/3");
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    EXPECT_EQ(sent.value(), (Json{{"ok", true}}));
    EXPECT_TRUE(write_setting(cam.exchange(), "exposure", "1/3").has_value());

    auto refused = write_setting(cam.exchange(), "iso", "99");
    ASSERT_FALSE(refused.has_value());
    // The reply is quoted trimmed in the message, so the padding and the line break do not reach
    // it.
    EXPECT_EQ(refused.error().text(), "카메라가 설정을 거절했어요: <result>err_param</result>");

    auto unreachable = write_setting(cam.exchange(), "iso", "100");
    ASSERT_FALSE(unreachable.has_value());
    // When the exchange itself fails, its own error comes through instead of the refusal message.
    EXPECT_TRUE(unreachable.error().text().starts_with("카메라 응답 없음 ("));

    // Taken before the bad inputs; the equal count at the end shows that the check comes before
    // the exchange and nothing was sent.
    const std::size_t before = cam.asked.size();
    for (const char* value : {"a&b", "1=2", "1 2"}) {
        auto bad = write_setting(cam.exchange(), "iso", value);
        ASSERT_FALSE(bad.has_value()) << value;
        EXPECT_EQ(bad.error().text(), "bad setting");
    }
    EXPECT_FALSE(write_setting(cam.exchange(), "iso&value=1", "2").has_value());
    EXPECT_EQ(cam.asked.size(), before);
}

}  // namespace
