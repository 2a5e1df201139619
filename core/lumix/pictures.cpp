/*
 * Fetches unseen pictures from the card into the capture folder, and builds the remote shutter on
 * top of that. download_new lists the card, drops ids already in the record's seen set, picks one
 * file per picture and saves it under a cleaned name. capture fires the shutter, polls until the
 * card is idle, then calls download_new repeatedly until something arrives or time runs out. The
 * record's lock is taken only for brief copies and updates, while the downloading mutex spans a
 * whole fetch.
 */
#include "core/lumix/pictures.hpp"

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/lumix/control.hpp"

namespace hvcore::lumix {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr auto kCardWrite = seconds(15);
constexpr auto kCardPoll = milliseconds(400);
constexpr auto kFetchTime = seconds(20);
constexpr auto kFetchPause = milliseconds(700);

void mark_seen(State& st, const std::string& id) {
    std::lock_guard hold(st.lock);
    st.seen.insert(id);
}

bool whole_seconds_under(const Clock& clock, std::chrono::steady_clock::time_point since, seconds limit) {
    // The limit is tested only between rounds, so a slow request can overrun it. With a limit of
    // 15, 14.9 s counts as 14 and goes on, and 15.0 s stops.
    return std::chrono::duration_cast<seconds>(clock.now() - since) < limit;
}

}  // namespace

Result<std::vector<std::string>> download_new(State& st, const Links& links) {
    std::string folder, camera;
    bool raw = true;
    {
        std::lock_guard hold(st.lock);
        folder = st.folder;
        raw = st.raw;
        camera = st.host;
    }
    if (folder.empty()) return Error("저장할 폴더가 없어요", ErrorKind::user);
    // Taken before the listing, so a second caller waits and then filters against the ids the
    // first one has just marked.
    std::lock_guard one_at_a_time(st.downloading);
    HV_TRY(auto items, list_items(st, links));
    {
        std::lock_guard hold(st.lock);
        std::erase_if(items, [&](const Item& item) { return st.seen.contains(item.id); });
    }
    std::vector<std::string> saved;
    for (const auto& item : items) {
        auto res = pick_original(item, raw, camera);
        // No usable file gives an empty name: nothing is fetched, yet the item is still marked
        // seen below.
        const std::string name = res ? file_name(res->url) : std::string();
        if (!name.empty()) {
            const fs::path dest = fs::path(folder) / name;
            std::error_code ec;
            // symlink_status does not follow links, so even a dangling link counts as an existing
            // file and is left alone.
            if (!fs::exists(fs::symlink_status(dest, ec))) {
                if (auto got = links.fetch(res->url, dest); !got) {
                    if (got.error().kind == ErrorKind::too_large) mark_seen(st, item.id);
                    return std::move(got).error();
                }
                log(st, "saved " + name);
                saved.push_back(dest.string());
            }
        }
        mark_seen(st, item.id);
    }
    return saved;
}

Result<Json> capture(State& st, const Links& links) {
    HV_TRY(auto reply, links.cam("mode=camcmd&value=capture"));
    const std::string said(utf8::trim(reply));
    log(st, "capture: " + said);
    if (!reply_ok(reply)) return Error(fmt::format("촬영 실패: {}", said), ErrorKind::user);
    (void)links.cam("mode=camcmd&value=capture_cancel");

    // The card is busy while the camera writes the picture; after the wait the fetch starts
    // anyway.
    const auto shot = links.clock.now();
    while (whole_seconds_under(links.clock, shot, kCardWrite)) {
        links.clock.sleep_for(kCardPoll);
        auto state = links.cam("mode=getstate");
        // A failed state request does not end the wait; the next round asks again until the limit.
        if (!state) continue;
        auto access = tag(state.value(), "sd_access");
        if (!access || *access == "off") break;
    }

    const auto fetching = links.clock.now();
    std::vector<std::string> files;
    while (files.empty() && whole_seconds_under(links.clock, fetching, kFetchTime)) {
        links.clock.sleep_for(kFetchPause);
        // A failed listing or fetch ends the capture with that error; only an empty result leads
        // to another round.
        HV_TRY(files, download_new(st, links));
    }
    return Json{{"files", files}, {"ok", true}};
}

}  // namespace hvcore::lumix
