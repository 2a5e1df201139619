/*
 * Feeds list_items_with a card held in memory and checks the order of its requests and waits along
 * with the items or error it returns. A listing switches to playback mode, waits a second, browses
 * page by page and switches back to recording mode whether or not it succeeded. If live view was
 * on, it is started again after a further wait. One table covers these paths, with a new FakeCard
 * for each row.
 */
#include "core/lumix/listing.hpp"

#include <gtest/gtest.h>

#include <deque>

#include <fmt/format.h>

namespace {

using namespace hvcore::lumix;
using hvcore::Error;
using hvcore::Result;

// A card of `total` pictures answered in pages of up to 100; `statuses` are used first, one
// per Browse request (200 serves a page). Every request and wait lands in one timeline.
struct FakeCard {
    std::uint64_t total = 0;
    std::deque<long> statuses;
    std::string broken_body;  // served instead of a page when set
    std::vector<std::string> timeline;

    // Mode and stream commands are recorded and succeed, so the failures in these tests come from
    // browsing. The functions returned here, by browse() and by clock() hold a pointer to this
    // card, which must outlive them.
    Exchange cam() {
        return [this](std::string_view q) -> Result<std::string> {
            timeline.push_back(std::string(q));
            return std::string("<result>ok</result>");
        };
    }
    BrowsePage browse() {
        return [this](std::uint64_t start) -> Result<BrowseReply> {
            timeline.push_back(fmt::format("browse {}", start));
            long status = 200;
            // Taken per request and not per page, so a retry of the same page uses up the next
            // entry. When the queue runs dry, requests are answered with 200.
            if (!statuses.empty()) {
                status = statuses.front();
                statuses.pop_front();
            }
            // 0 stands for a transfer that got no HTTP reply, so the caller sees an error and not
            // a BrowseReply.
            if (status == 0) return Error("사진 목록을 못 받았어요: Connection refused");
            if (status != 200) return BrowseReply{status, ""};
            if (!broken_body.empty()) return BrowseReply{200, broken_body};
            std::string didl = "&lt;DIDL-Lite&gt;";
            // Ids equal positions on the card, which lets the test check the order across pages.
            // With total 250, start 200 yields ids 200 to 249. A start at or past the total yields
            // a page without items.
            for (std::uint64_t i = start; i < std::min<std::uint64_t>(total, start + 100); ++i)
                didl += fmt::format("&lt;item id=&quot;{}&quot;/&gt;", i);
            didl += "&lt;/DIDL-Lite&gt;";
            return BrowseReply{200, fmt::format("<Result>{}</Result><TotalMatches>{}</TotalMatches>", didl, total)};
        };
    }
    Clock clock() {
        // The time stands still; a wait leaves its mark in the timeline and returns at once.
        return {[] { return std::chrono::steady_clock::time_point{}; },
                [this](std::chrono::milliseconds d) { timeline.push_back(fmt::format("wait {}", d.count())); }};
    }
};

const std::string kPlay = "mode=camcmd&value=playmode";
const std::string kRec = "mode=camcmd&value=recmode";

TEST(LumixListing, PagesModesRetriesAndFailures) {
    struct Case {
        const char* what;
        std::uint64_t total;
        std::deque<long> statuses;
        std::string broken_body;
        bool streaming;
        std::vector<std::string> timeline;
        std::size_t items;
        std::string error;  // the start of it; empty: listed
    };
    // With 250 pictures the third page brings the count up to TotalMatches, so there is no request
    // at 300. In the row with 200, 500, 500, page 0 is served, page 100 fails, is asked again
    // after 1200 ms and fails again. The 100 items already read are then given up and the error is
    // returned.
    const Case cases[] = {
        {"250 pictures in three pages", 250, {}, "", false,
         {kPlay, "wait 1000", "browse 0", "browse 100", "browse 200", kRec}, 250, ""},
        {"an empty card", 0, {}, "", false, {kPlay, "wait 1000", "browse 0", kRec}, 0, ""},
        {"a page without items ends it, whatever the total", 0, {}, "<Result></Result><TotalMatches>900</TotalMatches>",
         false, {kPlay, "wait 1000", "browse 0", kRec}, 0, ""},
        {"the first 500 is retried after 1.2 s", 150, {500}, "", false,
         {kPlay, "wait 1000", "browse 0", "wait 1200", "browse 0", "browse 100", kRec}, 150, ""},
        {"a second 500 in the listing fails", 150, {200, 500, 500}, "", false,
         {kPlay, "wait 1000", "browse 0", "browse 100", "wait 1200", "browse 100", kRec}, 0,
         "사진 목록을 못 받았어요: HTTP status 500"},
        {"other statuses are not retried", 150, {404}, "", false, {kPlay, "wait 1000", "browse 0", kRec}, 0,
         "사진 목록을 못 받았어요: HTTP status 404"},
        {"a failed transfer", 150, {0}, "", false, {kPlay, "wait 1000", "browse 0", kRec}, 0,
         "사진 목록을 못 받았어요: Connection refused"},
        {"a listing that is not XML", 150, {}, "<Result>&lt;DIDL-Lite&gt;</Result>", false,
         {kPlay, "wait 1000", "browse 0", kRec}, 0, "bad DIDL: "},
        {"live view resumes after the listing", 5, {}, "", true,
         {kPlay, "wait 1000", "browse 0", kRec, "wait 1500", "mode=startstream&value=49199"}, 5, ""},
        {"live view resumes after a failed one too", 5, {404}, "", true,
         {kPlay, "wait 1000", "browse 0", kRec, "wait 1500", "mode=startstream&value=49199"}, 0,
         "사진 목록을 못 받았어요: HTTP status 404"},
    };
    for (const auto& c : cases) {
        FakeCard card{c.total, c.statuses, c.broken_body, {}};
        auto items = list_items_with(card.cam(), card.browse(), card.clock(), c.streaming);
        // Checked before the outcome, so failed listings also have to show the return to recording
        // mode.
        EXPECT_EQ(card.timeline, c.timeline) << c.what;
        if (!c.error.empty()) {
            ASSERT_FALSE(items.has_value()) << c.what;
            EXPECT_TRUE(items.error().text().starts_with(c.error)) << c.what << ": " << items.error().text();
            continue;
        }
        ASSERT_TRUE(items.has_value()) << c.what << ": " << items.error().text();
        ASSERT_EQ(items.value().size(), c.items) << c.what;
        // Compares each id with its index, which catches a page that was skipped, repeated or put
        // out of order.
        for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ(items.value()[i].id, std::to_string(i)) << c.what;
    }
}

}  // namespace
