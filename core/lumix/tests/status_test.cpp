/*
 * Tests read_state and run_autofocus, which send one query through an Exchange and turn the reply
 * into JSON. They treat a reply that is not ok differently: the state comes back as a value with
 * ok false, while autofocus returns an error quoting the reply. A failed exchange is an error for
 * both.
 */
#include "core/lumix/status.hpp"

#include <gtest/gtest.h>

namespace {

using namespace hvcore::lumix;
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

// Builds an Exchange that gives one fixed reply, or fails when that reply is "<down>". The reply
// is copied into it, but asked is kept as a pointer, so that vector must outlive the function.
Exchange answering(std::string reply, std::vector<std::string>* asked = nullptr) {
    return [reply, asked](std::string_view q) -> Result<std::string> {
        if (asked) asked->emplace_back(q);
        if (reply == "<down>") return Error("카메라 응답 없음 (" + std::string(q) + "): down");
        return reply;
    };
}

TEST(LumixState, TagsOfTheReplyAndMissingOnesNull) {
    const std::string reply =
        "<?xml version=\"1.0\"?><camrply><result>ok</result><state><batt>2/3</batt><cammode>rec</cammode>"
        "<remaincapacity> 1214 </remaincapacity><sdcardstatus>write_enable</sdcardstatus></state></camrply>";
    std::vector<std::string> asked;
    auto got = read_state(answering(reply, &asked));
    ASSERT_TRUE(got.has_value()) << got.error().text();
    // Tags are renamed on the way: cammode becomes mode, remaincapacity becomes remain, trimmed
    // from " 1214 ", and sdcardstatus becomes sd. The reply has no rec tag, so that key is present
    // with null.
    EXPECT_EQ(got.value(), (Json{{"ok", true}, {"batt", "2/3"}, {"mode", "rec"}, {"remain", "1214"},
                                 {"sd", "write_enable"}, {"rec", nullptr}, {"raw", reply}}));
    EXPECT_EQ(asked, (std::vector<std::string>{"mode=getstate"}));

    auto refused = read_state(answering("<camrply><result>err_busy</result></camrply>"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused.value()["ok"], false);
    EXPECT_FALSE(read_state(answering("<down>")).has_value());
}

TEST(LumixAutofocus, OkOrTheReplyInTheMessage) {
    std::vector<std::string> asked;
    auto ok = run_autofocus(answering("<result>ok</result>", &asked));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok.value(), (Json{{"ok", true}}));
    EXPECT_EQ(asked, (std::vector<std::string>{"mode=camcmd&value=oneshot_af"}));

    auto failed = run_autofocus(answering("  <result>err_busy</result>\n"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "자동 초점 실패: <result>err_busy</result>");
    auto down = run_autofocus(answering("<down>"));
    ASSERT_FALSE(down.has_value());
    EXPECT_EQ(down.error().text(), "카메라 응답 없음 (mode=camcmd&value=oneshot_af): down");
}

}  // namespace
