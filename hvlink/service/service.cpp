/*
 * Listens for phones, follows each connection from handshake through pairing to ready and closed,
 * and carries out the commands of the app channel. accept creates a session and hangs callbacks on
 * it; these lead to on_ready, on_close and the request layer, while events go out through the
 * channel. The shared state is conns_, keyed by session pointer, and pairing_, which names the one
 * session whose code is showing. Callbacks look their key up again instead of keeping a reference
 * to the entry, because it may have been erased since. Whoever erases an entry must also clear
 * pairing_ if it points there.
 */
#include "hvlink/service/service.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "hvlink/certificate.hpp"
#include "hvlink/constants.hpp"

namespace hvlink::service {

namespace {

// Wall clock, not steady clock: the value leaves the process as a point in time that others can
// compare.
std::int64_t unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LinkService::LinkService(Setup setup, Channel& channel, std::function<void(int, bool)> quit)
    : setup_(std::move(setup)), channel_(channel), quit_(std::move(quit)) {}

// New connections stop first. Then on_close is cleared, so that a session closing while the
// members are destroyed cannot call back and erase from conns_.
LinkService::~LinkService() {
    listener_.reset();
    for (auto& [_, c] : conns_) c.s->on_close = nullptr;
}

Json LinkService::peer_info(const LinkSession& s) const { return {{"dev", s.peer_dev()}, {"name", s.peer_name()}}; }

void LinkService::emit_ready(std::uint16_t port, bool enabled, bool startup) {
    Json ev = {{"ev", "ready"},
               {"dev", device_id(*setup_.me)},
               {"name", setup_.me->name},
               {"port", port},
               {"enabled", enabled},
               {"sign", sign_b64(*setup_.me)}};
    if (startup) ev["agent"] = setup_.agent;
    channel_.emit(ev);
}

void LinkService::emit_peers() {
    // Where a phone has two ready sessions, the local network wins.
    std::map<std::string, std::string> online;
    for (const auto& [_, c] : conns_) {
        if (!c.s->ready()) continue;
        // emplace keeps the first route it saw. If that is "lan" it stays; otherwise each later
        // session of the same phone replaces it, so without a "lan" the last one visited is shown.
        auto [it, fresh] = online.emplace(c.s->peer_dev(), std::string(c.s->route()));
        if (!fresh && it->second != "lan") it->second = std::string(c.s->route());
    }
    std::vector<const LinkPeer*> peers;
    for (const auto& [_, p] : setup_.store->peers) peers.push_back(&p);
    // Smallest `paired` first; equal values keep the order of the store. The pointers lead into
    // the store and are good for this call only.
    std::stable_sort(peers.begin(), peers.end(), [](const LinkPeer* a, const LinkPeer* b) { return a->paired < b->paired; });
    Json list = Json::array();
    for (const LinkPeer* p : peers) {
        auto it = online.find(p->dev);
        list.push_back({{"dev", p->dev},
                        {"name", p->name},
                        {"kind", p->kind},
                        {"online", it != online.end()},
                        {"route", it != online.end() ? it->second : ""}});
    }
    channel_.emit({{"ev", "peers"}, {"list", list}});
}

void LinkService::save() { save_config(setup_.state_dir / "config.json", setup_.config); }

// The first "ready" always says port 0 and not enabled. If listening then succeeds, set_enabled
// sends a second one with the real port.
void LinkService::startup() {
    emit_ready(0, false, true);
    // The --enable option switches on by itself. The saved setting counts only for an agent, and a
    // missing setting means off.
    if (setup_.enable || (setup_.agent && setup_.config.enabled.value_or(false))) set_enabled(true);
    emit_peers();
}

void LinkService::set_enabled(bool on) {
    enabled_ = on;
    // An absent setting differs from both true and false, so the first call saves even an "off".
    // Repeating the same value writes nothing.
    if (setup_.config.enabled != on) {
        setup_.config.enabled = on;
        save();
    }
    if (!on) {
        // The announcement goes before the listener, so that the port is not advertised after it
        // has closed. Sessions that are already ready stay connected; only one in the middle of
        // pairing is closed below.
        announcer_.reset();
        listener_.reset();
        if (pairing_) {
            auto it = conns_.find(pairing_);
            if (it != conns_.end()) it->second.s->close("Phone Link turned off");
        }
        emit_ready(0, false);
        return;
    }
    // Already listening: a second listener would get another port than the one already announced.
    if (listener_) return;
    auto on_accept = [this](std::shared_ptr<TcpPipe> p) { accept(std::move(p)); };
    // Port 0 lets the system choose a free port, which is read back from the listener afterwards.
    // A given address that cannot be opened is not replaced by another one.
    auto opened = setup_.listen ? TcpListener::open(*setup_.listen, 0, on_accept)
                                : TcpListener::open("::", 0, on_accept);
    // A machine without IPv6 listens on every IPv4 interface instead.
    if (!opened && !setup_.listen) opened = TcpListener::open("0.0.0.0", 0, on_accept);
    // enabled_ stays true here, but listener_ is still null, so a later "enable" command tries
    // again.
    if (!opened) {
        channel_.log("listener: " + opened.error().text());
        return;
    }
    listener_ = std::move(*opened);
    emit_ready(listener_->port(), true);
    if (!setup_.listen) {
        const std::string dev = device_id(*setup_.me);
        announcer_ = std::make_unique<Announcer>(
            link_queue().context(), setup_.me->name, listener_->port(),
            std::map<std::string, std::string>{
                {"id", dev}, {"n", setup_.me->name}, {"v", std::to_string(link::version)}, {"h", setup_.host_key}},
            [this](const std::string& text) { channel_.log(text); });
    }
}

void LinkService::accept(std::shared_ptr<LinkPipe> pipe) {
    // Ready sessions do not count, but one waiting for its pairing answer does. With 7 waiting a
    // new connection is let in; with 8 it is closed before a session is made for it.
    const auto waiting = std::count_if(conns_.begin(), conns_.end(), [](const auto& kv) { return !kv.second.s->ready(); });
    if (static_cast<std::size_t>(waiting) >= kMaxWaiting) {
        pipe->close();
        channel_.log("too many connections before ready");
        return;
    }
    auto created = LinkSession::create(pipe, setup_.me, setup_.store, setup_.cert);
    if (!created) {
        pipe->close();
        channel_.log("connection refused: " + created.error().text());
        return;
    }
    std::shared_ptr<LinkSession> s = *created;
    LinkSession* key = s.get();
    // The callbacks are stored in the session itself, so a shared pointer in them would form a
    // cycle and keep it alive for good.
    std::weak_ptr<LinkSession> weak = s;
    Conn& c = conns_[key];
    c.s = s;
    // One pairing at a time: a second phone is refused until on_ready or on_close frees pairing_,
    // while the session that holds it may ask again.
    s->allow_pairing = [this, key] { return enabled_ && (!pairing_ || pairing_ == key); };
    s->on_pair_code = [this, key, weak](const std::string& code) {
        auto self = weak.lock();
        auto it = conns_.find(key);
        if (!self || it == conns_.end()) return;
        pairing_ = key;
        // The photographer's answer has the pairing window; the admission limit no longer runs.
        it->second.handshake_timer.reset();
        channel_.emit({{"ev", "pairCode"},
                       {"peer", peer_info(*self)},
                       {"code", code},
                       {"expires", unix_ms() + setup_.timeouts.pairing.count()}});
        // No answer in time is a Deny.
        it->second.pair_timer = link_queue().after(setup_.timeouts.pairing, [weak] {
            if (auto s = weak.lock(); s && !s->ready()) s->fail("pairing code expired");
        });
    };
    s->on_phone_matched = [this, weak] {
        if (auto self = weak.lock()) channel_.emit({{"ev", "pairMatched"}, {"peer", peer_info(*self)}});
    };
    s->on_ready = [this, key](bool newly) { on_ready(key, newly); };
    s->on_close = [this, key](const std::string& reason) { on_close(key, reason); };
    s->on_json = [this, key](const Json& m) {
        if (auto it = conns_.find(key); it != conns_.end()) handle(it->second, m);
    };
    s->on_chunk = [this, key](const Json& h, ByteView d) {
        if (auto it = conns_.find(key); it != conns_.end()) chunk(it->second, h, d);
    };
    c.handshake_timer = link_queue().after(setup_.timeouts.handshake, [weak] {
        if (auto s = weak.lock(); s && !s->ready()) s->fail("handshake timed out");
    });
    // Started last, so that the callbacks, the map entry and the timer are in place before the
    // pipe delivers anything.
    pipe->start();
}

void LinkService::on_ready(LinkSession* key, bool newly_paired) {
    auto it = conns_.find(key);
    if (it == conns_.end()) return;
    std::shared_ptr<LinkSession> s = it->second.s;
    it->second.pair_timer.reset();
    it->second.handshake_timer.reset();
    if (pairing_ == key) pairing_ = nullptr;
    if (newly_paired) channel_.emit({{"ev", "paired"}, {"peer", peer_info(*s)}, {"account", s->via_account()}});
    // A phone has at most one live session: the newest.
    std::vector<std::shared_ptr<LinkSession>> older;
    for (auto o = conns_.begin(); o != conns_.end();) {
        if (o->first != key && o->second.s->peer_dev() == s->peer_dev()) {
            // Without this, pairing_ would point at an erased entry and allow_pairing would refuse
            // every other phone.
            if (pairing_ == o->first) pairing_ = nullptr;
            drop_puts(o->second);
            older.push_back(o->second.s);
            o = conns_.erase(o);
        } else {
            ++o;
        }
    }
    // Closed only after the loop, when their entries are gone: on_close then finds nothing and
    // returns, so no "disconnected" is sent for a phone that is still connected, and conns_ does
    // not change under the iterator.
    for (auto& o : older) o->close("replaced by a new connection");
    channel_.emit({{"ev", "connected"}, {"peer", peer_info(*s)}, {"route", std::string(s->route())}});
    emit_peers();
    // Brings a phone that connects late up to date with the last camera state reported.
    if (!mac_cam_state_.is_null()) s->send_json({{"t", "macCamState"}, {"state", mac_cam_state_}});
}

void LinkService::on_close(LinkSession* key, const std::string& reason) {
    auto it = conns_.find(key);
    if (it == conns_.end()) return;
    // Keep the session alive to the end of this call: its own frame may be what closed it.
    std::shared_ptr<LinkSession> s = it->second.s;
    // on_ready has already cleared pairing_ for a session that was admitted, so a later disconnect
    // is not reported as a failed pairing.
    if (pairing_ == key) {
        pairing_ = nullptr;
        channel_.emit({{"ev", "pairFailed"}, {"peer", peer_info(*s)}, {"reason", reason}});
    }
    drop_puts(it->second);
    conns_.erase(it);
    mac_live_left(s->peer_dev());
    if (s->ready()) {
        channel_.emit({{"ev", "disconnected"}, {"peer", peer_info(*s)}, {"reason", reason}});
        // Sent after the erase, so that the list no longer counts this session as online.
        emit_peers();
    } else {
        channel_.log("connection closed before ready: " + reason);
    }
}

void LinkService::pair_answer(const Json& cmd) {
    const std::string* dev = text_of(cmd, "dev");
    const std::string* code = text_of(cmd, "code");
    if (!pairing_ || !dev || !code) return;
    auto it = conns_.find(pairing_);
    if (it == conns_.end()) return;
    // Own reference, because the answer can lead to on_ready or on_close, and the latter erases
    // the map entry.
    std::shared_ptr<LinkSession> s = it->second.s;
    // An answer is for the phone whose code the photographer saw, and for no other.
    if (s->peer_dev() != *dev || s->sas() != *code) return;
    auto allow = cmd.find("allow");
    if (allow != cmd.end() && allow->is_boolean() && allow->get<bool>()) s->allow_pair();
    else s->deny_pair();
}

void LinkService::unpair(const Json& cmd) {
    const std::string* dev = text_of(cmd, "dev");
    if (!dev) return;
    // Removed from the store before the sessions close, so that the peer lists sent by on_close
    // already lack this phone.
    remove_peer(*setup_.store, *dev);
    // Collected first, since closing a session can erase its entry from conns_ during the loop.
    std::vector<std::shared_ptr<LinkSession>> theirs;
    for (const auto& [_, c] : conns_)
        if (c.s->peer_dev() == *dev) theirs.push_back(c.s);
    for (auto& s : theirs) s->close("unpaired on this computer");
    emit_peers();
}

void LinkService::config(const Json& cmd) {
    if (const std::string* dir = text_of(cmd, "defaultSessionDir")) setup_.config.default_session_dir = *dir;
    // Changes the saved name only; info and the announcement read setup_.me->name, which is not
    // touched here.
    if (const std::string* name = text_of(cmd, "name")) setup_.config.name = *name;
    if (const std::string* cert = text_of(cmd, "cert")) {
        if (cert->empty()) {
            setup_.config.cert.reset();
            setup_.cert.reset();
            channel_.log("account certificate dropped");
        } else {
            setup_.config.cert = *cert;
            const bool valid = cert_payload(*cert).has_value();
            setup_.cert = valid ? std::optional<std::string>(*cert) : std::nullopt;
            channel_.log(valid ? "account certificate kept" : "account certificate refused (not valid)");
        }
    }
    save();
}

// The caller must have made sure that "cmd" is a string, as it is dereferenced unchecked.
void LinkService::command(const Json& cmd) {
    const std::string name = *text_of(cmd, "cmd");
    if (name == "enable") {
        auto on = cmd.find("on");
        set_enabled(on != cmd.end() && on->is_boolean() && on->get<bool>());
    } else if (name == "peers") {
        emit_peers();
    } else if (name == "unpair") {
        unpair(cmd);
    } else if (name == "config") {
        config(cmd);
    } else if (name == "cam") {
        cam(cmd);
    } else if (name == "macCam") {
        mac_cam(cmd);
    } else if (name == "macCamErr") {
        mac_cam_err(cmd);
    } else if (name == "macCamFrame") {
        mac_cam_frame(cmd);
    } else if (name == "pairAnswer") {
        pair_answer(cmd);
    } else if (name == "who") {
        channel_.emit({{"ev", "who"}, {"exe", setup_.exe}, {"pid", static_cast<long>(::getpid())}, {"agent", setup_.agent}});
    } else if (name == "quit") {
        // An agent ignores "quit"; "stop" ends either kind of process, without the hand-over.
        if (!setup_.agent) quit_(0, true);
    } else if (name == "stop") {
        quit_(0, false);
    } else {
        channel_.log("unknown command " + name);
    }
}

}  // namespace hvlink::service
