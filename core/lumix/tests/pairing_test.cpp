/*
 * Runs pair through a scripted camera and a clock that advances only on waits, so 45 seconds of
 * retries take no real time. pair sends the identity first, changes to the value 0 when the camera
 * finds the identity unsuitable, and asks again each second while the answer is pending. It ends
 * on acceptance, on rejection, on a failed exchange or at the time limit. The last test checks the
 * identities that new_identity makes.
 */
#include "core/lumix/pairing.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace {

using namespace hvcore::lumix;
using hvcore::Error;
using hvcore::Result;
using namespace std::chrono_literals;

// Time moves only when the code under test waits.
struct SteppingClock {
    std::chrono::steady_clock::time_point t{};
    std::vector<std::chrono::milliseconds> waits;
    Clock clock() {
        // Moving t on each wait is what lets pair reach its time limit; with a fixed time a camera
        // that stays busy would keep it asking forever.
        return {[this] { return t; }, [this](std::chrono::milliseconds d) {
                    waits.push_back(d);
                    t += d;
                }};
    }
};

// Answers pairing requests from a script; its last line repeats.
struct PairingCamera {
    std::vector<std::string> script;
    std::vector<std::string> asked;
    Exchange exchange() {
        return [this](std::string_view q) -> Result<std::string> {
            asked.emplace_back(q);
            // The request has already been added, so the first one reads script[0]. Later requests
            // stay on the last line. The script must hold at least one line.
            std::size_t i = std::min(asked.size() - 1, script.size() - 1);
            if (script[i] == "<down>") return Error("카메라 응답 없음: down");
            return script[i];
        };
    }
};

const std::string kId = "0123abcd-0123-4567-a9ab-0123456789ab";
const std::string kById = "mode=accctrl&type=req_acc&value=" + kId + "&value2=halvane";
const std::string kFallback = "mode=accctrl&type=req_acc&value=0&value2=halvane";

TEST(LumixPairing, RepliesAndTheRequestsTheyLeadTo) {
    const std::string reject = "카메라가 연결을 거절했어요. 카메라 화면에서 연결을 허용한 뒤 다시 시도하세요.";
    struct Case {
        const char* what;
        std::vector<std::string> script;
        std::vector<std::string> want_asked;
        std::vector<std::chrono::milliseconds> want_waits;
        std::string error;  // empty: paired
    };
    // The change to the fallback costs no wait and lasts: later requests keep the value 0. A
    // second err_param has nothing left to fall back to, so it is treated like a busy camera and
    // asked again after 1000 ms. "ok_under_research_no_msg" starts with ok and still means
    // pending.
    const Case cases[] = {
        {"ok at once", {"ok"}, {kById}, {}, ""},
        {"ok with details, trimmed", {" ok,0123,halvane \n"}, {kById}, {}, ""},
        {"pending, then ok", {"ok_under_research_no_msg", "err_busy", "ok"}, {kById, kById, kById}, {1000ms, 1000ms}, ""},
        {"err_param: fallback at once", {"err_param", "ok"}, {kById, kFallback}, {}, ""},
        {"unsuitable: fallback at once", {"<result>unsuitable_app</result>", "ok"}, {kById, kFallback}, {}, ""},
        {"a second err_param is waited on", {"err_param", "err_param", "ok"}, {kById, kFallback, kFallback}, {1000ms}, ""},
        {"rejected", {"err_busy", "err_reject"}, {kById, kById}, {1000ms}, reject},
        {"unreachable", {"<down>"}, {kById}, {}, "카메라 응답 없음: down"},
    };
    for (const auto& c : cases) {
        // The requests and waits are recorded per row, so both objects are made anew each time.
        PairingCamera cam{c.script, {}};
        SteppingClock steps;
        std::vector<std::string> logged;
        auto st = pair(cam.exchange(), kId, steps.clock(), [&](const std::string& l) { logged.push_back(l); });
        EXPECT_EQ(cam.asked, c.want_asked) << c.what;
        EXPECT_EQ(steps.waits, c.want_waits) << c.what;
        if (c.error.empty()) {
            EXPECT_TRUE(st.has_value()) << c.what << ": " << st.error().text();
        } else {
            ASSERT_FALSE(st.has_value()) << c.what;
            EXPECT_EQ(st.error().text(), c.error) << c.what;
        }
        // Every reply is logged; a failed exchange has none.
        EXPECT_EQ(logged.size(), c.error == "카메라 응답 없음: down" ? 0u : cam.asked.size()) << c.what;
    }
}

TEST(LumixPairing, GivesUpJustAfterFortyFiveSecondsWithTheLastReply) {
    // A reply counts as accepted when it is "ok" alone or "ok" followed by a comma, as in the
    // table above.
    for (const char* reply : {"okay", "err_busy"}) {  // "okay" is no acceptance
        PairingCamera cam{{reply}, {}};
        SteppingClock steps;
        std::vector<std::string> logged;
        auto st = pair(cam.exchange(), kId, steps.clock(), [&](const std::string& l) { logged.push_back(l); });
        ASSERT_FALSE(st.has_value()) << reply;
        EXPECT_EQ(st.error().text(), std::string("카메라가 연결을 허용하지 않았어요 (") + reply + "). 카메라 화면을 확인하세요.");
        // Asked at 0 s .. 45 s, and once more at 46 s, which is past the limit.
        EXPECT_EQ(cam.asked.size(), 47u) << reply;
        // One wait lies between each two requests, so 47 requests make 46 waits, and none follows
        // the last reply.
        EXPECT_EQ(steps.waits.size(), 46u) << reply;
        EXPECT_EQ(logged.back(), std::string("accctrl: ") + reply);
    }
}

TEST(LumixPairing, IdentitiesHaveTheFormAndDoNotRepeat) {
    // The third group starts with 4, the version digit of a random UUID. The fourth starts with a
    // fixed "a", one of the four digits the UUID standard allows there.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = new_identity();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(std::regex_match(id.value(), form)) << id.value();
        seen.insert(id.value());
    }
    // The set merges equal ids, so a single repeat among the 64 would make it smaller.
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
