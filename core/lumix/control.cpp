/*
 * Connects to the camera, disconnects, and reports the remote's status from the shared State.
 * Connecting checks the address, records it, pairs, lists the card and asks for recording mode,
 * and only then sets connected. st.lock is taken for short updates and not across the camera calls
 * here, which can block for seconds.
 */
#include "core/lumix/control.hpp"

#include "core/base/storage.hpp"
#include "core/base/utf8.hpp"
#include "core/lumix/pairing.hpp"

namespace hvcore::lumix {

namespace {
constexpr std::string_view kSettingsName = "lumix";
}  // namespace

Result<std::string> identity() {
    auto stored = storage::read_settings(kSettingsName);
    // Settings that cannot be read are treated like an absent entry and lead to a new identity.
    Json entry = stored ? std::move(stored).value() : Json();
    if (entry.is_object()) {
        auto uuid = entry.find("uuid");
        // A uuid that is not a string falls through and is overwritten below.
        if (uuid != entry.end() && uuid->is_string()) return uuid->get<std::string>();
    } else {
        entry = Json::object();
    }
    HV_TRY(auto id, new_identity());
    entry["uuid"] = id;
    (void)storage::write_settings(kSettingsName, entry);
    return id;
}

Result<std::vector<Item>> list_items(State& st, const Links& links) {
    // Listing takes the camera out of recording mode, so the current streaming flag is passed
    // along to have live view asked for again.
    return list_items_with(links.cam, links.browse, links.clock, st.streaming->load());
}

Result<Json> connect(State& st, const Links& links, const std::string& host, const std::string& folder, bool raw) {
    HV_TRY(auto address, accept_host(host));
    {
        std::lock_guard hold(st.lock);
        st.host = address;
        st.folder = folder;
        st.raw = raw;
    }
    HV_TRY(auto id, identity());
    HV_TRY_VOID(pair(links.cam, id, links.clock, [&](const std::string& line) { log(st, line); }));
    // The camera's name for us and its capabilities are courtesy: a camera that refuses them
    // still works.
    (void)links.cam("mode=setsetting&type=device_name&value=halvane");
    (void)links.cam("mode=getinfo&type=capability");
    auto listed = list_items(st, links);
    // A failed listing does not stop the connection: it goes on with no known pictures and reports
    // "items" as 0.
    std::vector<Item> items = listed ? std::move(listed).value() : std::vector<Item>();
    // Unlike the courtesy requests above, a failed exchange here ends the connection attempt.
    HV_TRY(auto rec, links.cam("mode=camcmd&value=recmode"));
    log(st, "recmode: " + std::string(utf8::trim(rec)));
    {
        std::lock_guard hold(st.lock);
        st.connected = true;
        // Pictures known from an earlier connection are dropped, so the set matches this card's
        // listing.
        st.seen.clear();
        for (const auto& item : items) st.seen.insert(item.id);
    }
    return Json{{"host", address}, {"items", items.size()}, {"ok", true}};
}

void disconnect(State& st) {
    // Clearing the flag is what makes the live view receiver leave its loop.
    st.streaming->store(false);
    std::lock_guard hold(st.lock);
    st.connected = false;
}

Json status(State& st) {
    const bool streaming = st.streaming->load();
    std::lock_guard hold(st.lock);
    return Json{{"connected", st.connected},
                {"folder", st.folder},
                {"host", st.host},
                {"log", Json(std::vector<std::string>(st.lines.begin(), st.lines.end()))},
                {"raw", st.raw},
                {"streaming", streaming}};
}

}  // namespace hvcore::lumix
