// The request layer: what a ready phone asks, and the camera messages it relays.
#include "hvlink/constants.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/service/service.hpp"

namespace hvlink::service {

// A folder set by configuration wins over the built-in one. It is looked up at each call, so a
// "config" command that changes it shows in the next "info" reply.
std::string LinkService::default_session_dir() const {
    if (setup_.config.default_session_dir) return *setup_.config.default_session_dir;
    return (setup_.home / "Pictures" / "Halvane Studio").string();
}

Json LinkService::info() const {
    return {{"dev", device_id(*setup_.me)},
            {"name", setup_.me->name},
            {"version", link::version},
            {"defaultSessionDir", default_session_dir()}};
}

// Carries either "result" or "error", and "ok" tells which of the two to read. A request that came
// without an id is answered with id 0.
void LinkService::reply(LinkSession& s, const Json& id, hvcore::Result<Json> outcome) {
    Json res = {{"t", "res"}, {"id", id.is_null() ? Json(0) : id}, {"ok", outcome.has_value()}};
    if (outcome) res["result"] = std::move(*outcome);
    else res["error"] = outcome.error().text();
    s.send_json(res);
}

// Sorts a message by its "t". One with no string "t", or with a "t" not named here, is dropped in
// silence; only "req" leads to a reply.
void LinkService::handle(Conn& c, const Json& message) {
    const std::string* t = text_of(message, "t");
    if (!t) return;
    LinkSession& s = *c.s;
    if (*t == "macCamCmd") {
        if (const std::string* op = text_of(message, "op"); op && *op == "live") {
            // Read before the set changes, because mac_live_changed needs to know whether some
            // phone wanted the live view before this message.
            const bool was = !mac_live_wanted_.empty();
            auto on = message.find("on");
            // Only a boolean true switches on; a missing "on" or another type counts as off.
            if (on != message.end() && on->is_boolean() && on->get<bool>()) {
                mac_live_wanted_.insert(s.peer_dev());
            } else {
                mac_live_wanted_.erase(s.peer_dev());
                mac_live_busy_.erase(s.peer_dev());
            }
            mac_live_changed(was);
        }
        // The message is relayed whole, whatever its op. "dev" is written over the copy, so the
        // session's own peer id replaces one the phone may have put there.
        Json ev = message;
        ev.erase("t");
        ev["ev"] = "macCamCmd";
        ev["dev"] = s.peer_dev();
        channel_.emit(ev);
    } else if (*t == "camState") {
        channel_.emit({{"ev", "camState"}, {"peer", peer_info(s)}, {"state", member_or(message, "state", nullptr)}});
    } else if (*t == "camErr") {
        channel_.emit({{"ev", "camErr"}, {"peer", peer_info(s)}, {"msg", member_or(message, "msg", "")}});
    } else if (*t == "req") {
        const Json id = member_or(message, "id", nullptr);
        const std::string* op_text = text_of(message, "op");
        const std::string op = op_text ? *op_text : std::string();
        if (op == "ping") return reply(s, id, Json::object());
        if (op == "info") return reply(s, id, info());
        auto args_it = message.find("args");
        // The handlers below can rely on an object: missing or mistyped args become an empty one.
        const Json args = args_it != message.end() && args_it->is_object() ? *args_it : Json::object();
        // put gets the id instead of returning an outcome, so its answer is not sent from here as
        // it is for the other ops.
        if (op == "put") return put(c, id, args);
        if (op == "places") return reply(s, id, places());
        if (op == "list") return reply(s, id, list(args));
        if (op == "stat") return reply(s, id, stat(args));
        if (op == "mkdir") return reply(s, id, mkdir(args));
        if (op == "newSession") return reply(s, id, new_session(c, args));
        if (op == "scList") return reply(s, id, sc_list(args));
        if (op == "scGet") return reply(s, id, sc_get(args));
        if (op == "scPut") return reply(s, id, sc_put(c, args));
        reply(s, id, hvcore::Error("unknown op " + op, hvcore::ErrorKind::invalid));
    }
}

// Camera frames go to the app channel as base64 text, since JSON cannot hold raw bytes. Every
// other chunk, also one without "t", is taken as upload data.
void LinkService::chunk(Conn& c, const Json& header, ByteView data) {
    const std::string* t = text_of(header, "t");
    if (t && *t == "camFrame") {
        channel_.emit({{"ev", "camFrame"},
                       {"dev", c.s->peer_dev()},
                       {"seq", member_or(header, "seq", 0)},
                       {"ms", member_or(header, "ms", 0)},
                       {"at", member_or(header, "at", 0)},
                       {"jpeg", b64(data)}});
        return;
    }
    upload_chunk(c, header, data);
}

}  // namespace hvlink::service
