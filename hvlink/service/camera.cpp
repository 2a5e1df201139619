// The computer's own camera as phones see it: its state and errors go to every ready phone,
// its live frames only to the phones that asked, one frame in flight each.
#include "hvlink/encoding.hpp"
#include "hvlink/service/service.hpp"

namespace hvlink::service {

// Collects the sessions before calling `fn`, so a call that changes conns_ cannot break the loop,
// and the shared pointers keep each session alive until its turn is over.
void LinkService::each_ready(const std::function<void(LinkSession&)>& fn) {
    std::vector<std::shared_ptr<LinkSession>> ready;
    for (const auto& [_, c] : conns_)
        if (c.s->ready()) ready.push_back(c.s);
    for (auto& s : ready) fn(*s);
}

// `was_wanted` is the state before the caller's edit. The app hears only of the change between
// nobody and somebody: a second phone joining, or one of two leaving, emits nothing.
void LinkService::mac_live_changed(bool was_wanted) {
    const bool now = !mac_live_wanted_.empty();
    if (now != was_wanted) channel_.emit({{"ev", "macCamLive"}, {"on", now}});
}

// A connection in conns_ with the same `dev` keeps the request alive, so the one that ended must
// be out of the map before this is called.
void LinkService::mac_live_left(const std::string& dev) {
    for (const auto& [_, c] : conns_)
        if (c.s->peer_dev() == dev) return;
    const bool was = !mac_live_wanted_.empty();
    mac_live_busy_.erase(dev);
    if (mac_live_wanted_.erase(dev)) mac_live_changed(was);
}

// Passes the command on without its routing keys: {"cmd": …, "dev": "a1", "zoom": 2} reaches phone
// a1 as {"t": "camCmd", "zoom": 2}. Without a text `dev` it goes to every ready phone.
void LinkService::cam(const Json& cmd) {
    Json message = cmd;
    message.erase("cmd");
    const auto dev = cmd.find("dev");
    const bool one = dev != cmd.end() && dev->is_string();
    const std::string only = one ? dev->get<std::string>() : std::string();
    message.erase("dev");
    message["t"] = "camCmd";
    each_ready([&](LinkSession& s) {
        if (!one || s.peer_dev() == only) s.send_json(message);
    });
}

void LinkService::mac_cam(const Json& cmd) {
    mac_cam_state_ = member_or(cmd, "state", nullptr);
    const Json message = {{"t", "macCamState"}, {"state", mac_cam_state_}};
    each_ready([&](LinkSession& s) { s.send_json(message); });
    // A null state ends the live view for all phones. The set is emptied first because
    // mac_live_changed reads it, and `true` is right since it was not empty.
    if (mac_cam_state_.is_null() && !mac_live_wanted_.empty()) {
        mac_live_wanted_.clear();
        mac_live_busy_.clear();
        mac_live_changed(true);
    }
}

void LinkService::mac_cam_err(const Json& cmd) {
    const Json message = {{"t", "macCamErr"}, {"msg", member_or(cmd, "msg", "")}};
    each_ready([&](LinkSession& s) { s.send_json(message); });
}

void LinkService::mac_cam_frame(const Json& cmd) {
    auto jpeg = cmd.find("jpeg");
    if (jpeg == cmd.end()) return;
    auto bytes = b64_value(*jpeg);
    if (!bytes) return;
    const Json header = {{"t", "macCamFrame"}, {"seq", member_or(cmd, "seq", 0)}, {"ms", member_or(cmd, "ms", 0)}};
    each_ready([&](LinkSession& s) {
        const std::string dev = s.peer_dev();
        if (!mac_live_wanted_.count(dev) || mac_live_busy_.count(dev)) return;
        // Marked before the send: were the callback to run inside send_chunk, a later insert would
        // leave the phone busy for good.
        mac_live_busy_.insert(dev);
        // A slow phone skips frames instead of queueing them.
        s.send_chunk(header, *bytes, [this, dev] { mac_live_busy_.erase(dev); });
    });
}

}  // namespace hvlink::service
