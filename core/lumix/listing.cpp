/*
 * Collects the card's listing page by page between a switch to playback mode and a switch back to
 * recording. The page loop has several early returns, so it sits in its own function:
 * list_items_with keeps its result, good or bad, and still restores the camera's mode.
 */
#include "core/lumix/listing.hpp"

#include <fmt/format.h>

namespace hvcore::lumix {

namespace {

using std::chrono::milliseconds;

Result<std::vector<Item>> pages(const BrowsePage& browse, const Clock& clock) {
    std::vector<Item> items;
    std::uint64_t start = 0;
    // Covers the whole listing, not one page; a second status 500 anywhere ends it.
    bool retried = false;
    while (true) {
        HV_TRY(auto reply, browse(start));
        if (reply.status < 200 || reply.status > 299) {
            if (reply.status == 500 && !retried) {
                retried = true;
                clock.sleep_for(milliseconds(1200));
                // start has not moved, so the same page is asked for again.
                continue;
            }
            return Error(fmt::format("사진 목록을 못 받았어요: HTTP status {}", reply.status), ErrorKind::user);
        }
        HV_TRY(auto page, parse_browse(reply.body));
        // An empty page ends the loop even below the stated total, which would otherwise repeat
        // forever.
        if (page.items.empty()) return items;
        // With a total of 250 and pages of 100, 100 and 50, start goes 100, 200, 250 and the loop
        // ends.
        start += page.items.size();
        for (auto& item : page.items) items.push_back(std::move(item));
        if (start >= page.total) return items;
    }
}

}  // namespace

Result<std::vector<Item>> list_items_with(const Exchange& cam, const BrowsePage& browse, const Clock& clock,
                                          bool was_streaming) {
    // Mode switches are best effort: the listing says whether it worked.
    (void)cam("mode=camcmd&value=playmode");
    clock.sleep_for(milliseconds(1000));
    auto items = pages(browse, clock);
    (void)cam("mode=camcmd&value=recmode");
    if (was_streaming) {
        clock.sleep_for(milliseconds(1500));
        (void)cam("mode=startstream&value=49199");
    }
    return items;
}

}  // namespace hvcore::lumix
