// The link record: the service's events folded in, and the replies the page reads from it.
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/link/link.hpp"
#include "core/update/signature.hpp"

namespace hvcore::link {

namespace {

// A copy of ev[key], or null.
Json field(const Json& ev, const char* key) {
    // Lookups can be chained through this: field(field(ev, "peer"), "dev") gives null when "peer"
    // is missing or is plain text, so callers need to test only the last value.
    if (!ev.is_object()) return nullptr;
    auto it = ev.find(key);
    return it == ev.end() ? Json(nullptr) : *it;
}

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// A number as an unsigned integer: negative gives 0, too large the largest value.
std::uint64_t to_u64(const Json& v) {
    const double d = v.get<double>();
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // gives 0 instead of reaching the cast.
    if (!(d > 0)) return 0;
    // As a double this constant rounds to 2^64. Casting a double that large to a 64-bit integer is
    // undefined, so the limit is returned before the cast.
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

// A non-negative integer JSON value.
std::optional<std::uint64_t> natural(const Json& v) {
    // Reads integers without a detour through double, so large values stay exact. A parsed 5 is
    // unsigned, while one built from a C++ int is signed; both pass. -1, 5.0 and "5" give none.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// The "dev" of an entry's "peer", when it is text.
std::optional<std::string> dev_of(const Json& entry) { return peer_dev(entry); }

void peers_offline(Link& l) {
    if (!l.peers.is_array()) return;
    for (auto& p : l.peers)
        if (p.is_object()) p["online"] = false;
}

// State and picture go together. The frame's seq and at stay behind, but frame_reply looks at them
// only while there is a picture.
void drop_camera(Link& l) {
    l.cam.reset();
    l.frame.jpeg.reset();
}

void on_connection(Link& l, const std::string& dev, bool connected, const Json& route) {
    for (auto& p : l.peers) {
        if (!p.is_object()) continue;
        auto d = p.find("dev");
        if (d == p.end() || !d->is_string() || d->get<std::string>() != dev) continue;
        p["online"] = connected;
        // A route is kept only while connected; on a disconnect it becomes null even if the event
        // carries one.
        p["route"] = connected ? route : Json(nullptr);
    }
    if (connected) return;
    // The camera belongs to one phone, so another phone's disconnect leaves it running.
    if (l.cam) {
        auto d = l.cam->find("dev");
        if (d != l.cam->end() && d->is_string() && d->get<std::string>() == dev) drop_camera(l);
    }
    // An entry whose dev is not text compares as an empty optional, which never equals dev, so it
    // stays.
    std::erase_if(l.progress, [&](const Json& e) { return dev_of(e) == dev; });
}

void on_incoming(Link& l, const Json& ev, std::uint64_t now) {
    const std::string name = file_name(text_or_empty(field(ev, "path")));
    const auto dev = peer_dev(ev);
    const Json size = field(ev, "size");
    // A finished file ends its progress entry. The name may have changed on the way, so an equal
    // size from the same phone is enough: "b 1.jpg" of size 20 clears "b.jpg" of size 20. An event
    // without a dev clears nothing.
    std::erase_if(l.progress, [&](const Json& e) {
        if (!dev || dev_of(e) != dev) return false;
        const Json en = field(e, "name");
        return (en.is_string() && en.get<std::string>() == name) || field(e, "size") == size;
    });
    Json entry = ev;
    entry["name"] = name;
    entry["at"] = now;
    // The oldest entry goes before the new one is added, so the list stays within its limit. The
    // files counter keeps counting past that limit, which lets a poll notice arrivals even when
    // the list is full.
    if (l.incoming.size() >= kIncoming) l.incoming.pop_back();
    l.incoming.push_front(std::move(entry));
    ++l.files;
}

void on_settings(Link& l, const Json& ev) {
    const fs::path path(text_or_empty(field(ev, "path")));
    // The settings file sits one folder below its photo, so two parents are taken:
    // /shoot/.halvane/IMG_1.CR3.json gives /shoot, and cutting ".json" from the file name gives
    // /shoot/IMG_1.CR3.
    const fs::path folder = path.parent_path().parent_path();
    std::string file = path.filename().string();
    // A bare "x.json" has no folder to place the photo in; it is dropped without counting as an
    // edit.
    if (folder.empty() || file.empty()) return;
    if (file.size() >= 5 && file.ends_with(".json")) file.resize(file.size() - 5);
    if (l.edited.size() >= kEdited) l.edited.pop_back();
    l.edited.push_front(utf8::lossy((folder / file).string()));
    ++l.edits;
}

void on_progress(Link& l, const Json& ev, std::uint64_t now) {
    const std::string dev = peer_dev(ev).value_or("");
    const std::string name = text_or_empty(field(ev, "name"));
    // The old entry for this phone and name goes first, so a refresh replaces it and gets a new
    // time instead of adding a second row.
    std::erase_if(l.progress, [&](const Json& e) {
        const auto edev = dev_of(e);
        const Json en = field(e, "name");
        return edev && en.is_string() && *edev == dev && en.get<std::string>() == name;
    });
    const auto size = natural(field(ev, "size"));
    const auto done = natural(field(ev, "done")).value_or(0);
    // Must come after the removal above: done 10 of size 10 takes the entry away and adds none.
    // With size 0 or no size the end can't be told here, so the entry stays until the file
    // arrives, the phone disconnects, the link is lost or it goes stale in snapshot.
    if (size && *size > 0 && done >= *size) return;
    Json entry = ev;
    entry["at"] = now;
    l.progress.push_back(std::move(entry));
}

void on_pair_code(Link& l, const Json& ev, std::uint64_t now) {
    const Json expires = field(ev, "expires");
    // Two minutes from now, used when the service gives no number.
    std::uint64_t e = now + 120000;
    if (expires.is_number()) {
        const std::uint64_t v = to_u64(expires);
        // Above 10^12 the number is taken as a time in epoch milliseconds, otherwise as a duration
        // from now: 60000 becomes now + 60000, while 2000000000000 is kept. A negative number
        // arrives here as 0 and so expires at once. The inner test keeps the sum from wrapping.
        e = v > 1000000000000ull ? v : (v > std::numeric_limits<std::uint64_t>::max() - now ? v : now + v);
    }
    l.pair = Json{{"peer", field(ev, "peer")}, {"code", field(ev, "code")}, {"expires", e}};
    // A new code starts a new attempt, so the last failure no longer applies.
    l.pair_failed.reset();
}

void on_paired(Link& l, const Json& ev) {
    l.pair.reset();
    const Json peer = field(ev, "peer");
    if (peer.is_object()) {
        const std::string dev = text_or_empty(field(peer, "dev"));
        bool known = false;
        for (const auto& p : l.peers) {
            const Json d = field(p, "dev");
            if (d.is_string() && d.get<std::string>() == dev) known = true;
        }
        // A phone already listed keeps its entry untouched, even when marked offline. The "peers"
        // command sent below asks for the full list, and a "peers" event then replaces this
        // provisional one.
        if (!known) {
            Json added = peer;
            added["online"] = true;
            l.peers.push_back(std::move(added));
        }
    }
    (void)send(l, Json{{"cmd", "peers"}});
}

void on_pair_matched(Link& l, const Json& ev) {
    if (!l.pair || !l.pair->is_object()) return;
    const auto dev = peer_dev(ev);
    // Only a match from the phone the code was made for counts. The code itself stays until
    // pairing succeeds, fails, expires or the link is lost.
    if (dev && peer_dev(*l.pair) == dev) (*l.pair)["phoneOk"] = true;
}

void on_cam_frame(Link& l, const Json& ev) {
    const Json jpeg = field(ev, "jpeg");
    if (!jpeg.is_string()) return;
    // Everything that can fail comes before the first write to the frame, so a bad event leaves
    // the previous picture with its own seq and time.
    auto bytes = update::decode_base64(jpeg.get<std::string>());
    if (!bytes) return;
    const Json at = field(ev, "at");
    // Without a usable number the frame gets 0, which is never greater than a page's cursor, so
    // frame_reply sends its header but not its picture.
    l.frame.seq = natural(field(ev, "seq")).value_or(0);
    // Goes through to_u64 because the time may come as a floating-point number, which natural
    // would refuse.
    l.frame.at = at.is_number() ? to_u64(at) : 0;
    l.frame.jpeg = std::move(*bytes);
}

}  // namespace

std::uint64_t now_ms() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::optional<std::string> peer_dev(const Json& ev) {
    const Json peer = field(ev, "peer");
    const Json dev = field(peer, "dev");
    if (!dev.is_string()) return std::nullopt;
    return dev.get<std::string>();
}

std::string file_name(std::string_view path) {
    // Trailing slashes and "." parts name no component of their own.
    std::string_view rest = path;
    // Loops because one cut can expose another: "/a/b/./" loses its slash, then "/.", and leaves
    // "/a/b", whose name is "b".
    for (;;) {
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        if (rest.ends_with("/.")) rest.remove_suffix(2);
        else if (rest == ".") rest = {};
        else break;
    }
    const std::string_view name = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
    // "/" and "/a/.." name no file, so the caller gets the path back as it came.
    if (name.empty() || name == "..") return std::string(path);
    return utf8::lossy(name);
}

void push_log(Link& l, std::string text) {
    if (l.log.size() >= kLog) l.log.pop_front();
    l.log.push_back(std::move(text));
}

void on_event(Link& l, const Json& ev) {
    // Counts every event, unknown ones included, as a change of the status; the camFrame branch
    // takes its own step back.
    ++l.seq;
    const std::uint64_t now = now_ms();
    const Json evname = field(ev, "ev");
    const std::string name = text_or_empty(evname);
    if (name == "log") {
        const std::string msg = text_or_empty(field(ev, "msg"));
        log_line("hvlink: " + msg);
        push_log(l, msg);
    } else if (name == "ready") {
        l.me = ev;
        // A service that has just started is told the stored preferences here. With nothing to say
        // no command goes out, and a failed send is not reported.
        if (auto cmd = config_cmd(prefs())) (void)send(l, *cmd);
    } else if (name == "peers") {
        const Json list = field(ev, "list");
        // Anything but an array is ignored, since the other handlers loop over peers and append to
        // it as an array.
        if (list.is_array()) l.peers = list;
    } else if (name == "paired") {
        on_paired(l, ev);
    } else if (name == "pairCode") {
        on_pair_code(l, ev, now);
    } else if (name == "pairFailed") {
        l.pair.reset();
        l.pair_failed = Json{{"peer", field(ev, "peer")}, {"reason", field(ev, "reason")}, {"at", now}};
    } else if (name == "pairMatched") {
        on_pair_matched(l, ev);
    } else if (name == "connected" || name == "disconnected") {
        if (auto dev = peer_dev(ev)) on_connection(l, *dev, name == "connected", field(ev, "route"));
    } else if (name == "incoming") {
        on_incoming(l, ev, now);
    } else if (name == "settings") {
        on_settings(l, ev);
    } else if (name == "progress") {
        on_progress(l, ev, now);
    } else if (name == "sessionCreated") {
        if (l.sessions.size() >= kSessions) l.sessions.pop_front();
        l.sessions.push_back(Json{{"peer", field(ev, "peer")}, {"path", field(ev, "path")}, {"at", now}});
    } else if (name == "camState") {
        Json state = field(ev, "state");
        // A null state means the camera is gone, so its picture goes with it.
        if (state.is_null()) {
            drop_camera(l);
        } else {
            const Json peer = field(ev, "peer");
            l.cam = Json{{"dev", field(peer, "dev")}, {"host", field(peer, "name")}, {"state", std::move(state)}, {"at", now}};
        }
    } else if (name == "camFrame") {
        on_cam_frame(l, ev);
        --l.seq;  // camera frames are not changes of the status
    } else if (name == "camErr") {
        l.cam_err = Json{{"msg", field(ev, "msg")}, {"at", now}};
    } else if (name == "macCamCmd") {
        if (l.mac_cam_cmds.size() >= kMacCamCmds) l.mac_cam_cmds.pop_front();
        l.mac_cam_cmds.push_back(ev);
    } else if (name == "macCamLive") {
        const Json on = field(ev, "on");
        // Anything other than a plain true turns it off.
        l.mac_cam_live = on.is_boolean() && on.get<bool>();
    } else {
        // The replace handler puts a substitute character for invalid UTF-8; the default one would
        // throw while logging.
        push_log(l, fmt::format("{}: {}", name, ev.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
}

void lost(Link& l) {
    l.writer.reset();
    l.background = false;
    l.pair.reset();
    l.progress.clear();
    peers_offline(l);
    // An error recorded earlier is kept, as it may say more than that the helper ended.
    if (!l.error) l.error = std::string(kEnded);
    ++l.seq;
}

Json snapshot(Link& l) {
    const std::uint64_t now = now_ms();
    if (l.pair) {
        if (auto e = natural(field(*l.pair, "expires")); e && now >= *e) l.pair.reset();
    }
    std::erase_if(l.progress, [&](const Json& e) {
        const auto at = natural(field(e, "at"));
        // An entry is stale at 30 seconds exactly. If the system clock was set back, its age
        // counts as 0 instead of wrapping to a huge number, and one without a usable time is
        // dropped.
        return !at || (now > *at ? now - *at : 0) >= 30000;
    });
    const Json p = prefs();
    auto pref = [&](const char* key) { return field(p, key); };
    Json log = Json::array();
    for (const auto& line : l.log) log.push_back(line);
    // Braced initializers are evaluated in order, so running(l), which may drop an ended child,
    // acts before the fields listed after it are read.
    return Json{
        {"available", helper().has_value()},
        {"running", running(l)},
        {"enabled", true},
        {"me", l.me.value_or(nullptr)},
        {"peers", l.peers},
        {"pair", l.pair.value_or(nullptr)},
        {"pairFailed", l.pair_failed.value_or(nullptr)},
        {"incoming", Json(l.incoming)},
        {"progress", Json(l.progress)},
        {"sessions", Json(l.sessions)},
        {"log", std::move(log)},
        {"error", l.error ? Json(*l.error) : Json(nullptr)},
        {"defaultSessionDir", pref("defaultSessionDir")},
        {"name", pref("name")},
        {"seq", l.seq},
        {"now", now},
        {"agent", l.agent ? Json(*l.agent) : Json(nullptr)},
        {"background", l.background},
    };
}

Json arrivals(const Link& l) {
    Json edited = Json::array();
    for (const auto& e : l.edited) edited.push_back(e);
    // The sum of the two counters only grows as events arrive, so a page can use it as its cursor;
    // list lengths would stop moving at their limits.
    return Json{{"events", l.files + l.edits}, {"files", l.files}, {"incoming", Json(l.incoming)},
                {"edits", l.edits}, {"edited", std::move(edited)}};
}

Bytes frame_reply(const Link& l, std::uint64_t after) {
    // Layout: bytes 0 to 3 hold the low half of the frame number, bytes 4 to 11 the capture time,
    // both lowest byte first, then the JPEG. With no picture the twelve bytes stay zero.
    Bytes out(12, 0);
    if (!l.frame.jpeg) return out;
    const auto seq32 = static_cast<std::uint32_t>(l.frame.seq);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(seq32 >> (8 * i));
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(l.frame.at >> (8 * i));
    // Compares the full 64-bit number, although the header carries 32 bits. A page that already
    // has this frame gets the header alone.
    if (l.frame.seq > after) out.insert(out.end(), l.frame.jpeg->begin(), l.frame.jpeg->end());
    return out;
}

std::optional<Json> config_cmd(const Json& p) {
    Json cmd{{"cmd", "config"}};
    bool any = false;
    for (const char* key : {"defaultSessionDir", "name"}) {
        const Json v = field(p, key);
        // Empty text counts as unset for these two and is left out.
        if (v.is_string() && !v.get<std::string>().empty()) {
            cmd[key] = v;
            any = true;
        }
    }
    // Unlike the two above, an empty certificate is passed on, and it alone is enough to make a
    // command.
    if (const Json cert = field(p, "cert"); cert.is_string()) {
        cmd["cert"] = cert;
        any = true;
    }
    if (!any) return std::nullopt;
    return cmd;
}

Join join_choice(const std::optional<std::string>& who, const std::string& own) {
    // Checked before the install path, so an installed program doesn't replace a login item that
    // already runs the same file.
    if (who && *who == own) return Join::attach;
    // A program installed for the whole system is the one the login item should run.
    if (own.starts_with("/usr/") || own.starts_with("/opt/")) return Join::take_over;
    // A program run from elsewhere, such as a build folder, uses whatever login item is there,
    // even one that gave no answer.
    return Join::attach;
}

}  // namespace hvcore::link
