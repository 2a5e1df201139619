/*
 * Holds the paired phones in a map and mirrors that map to a JSON file. put_peer and remove_peer
 * change the map first, then call save_peers, which writes the file anew from the whole map. No
 * function here takes a lock, so calls on one store must not overlap.
 */
#include "hvlink/peers.hpp"

#include "core/base/fsx.hpp"
#include "hvlink/certificate.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/state_dir.hpp"

namespace hvlink {

// A Unix time of 978307260 gives 60.
double paired_now() { return unix_now() - kPairedEpoch; }

PeerStore load_peers(std::filesystem::path url) {
    PeerStore store{.url = std::move(url), .peers = {}};
    auto bytes = hvcore::fsx::read_file(store.url);
    if (!bytes) return store;
    auto obj = json_obj(*bytes);
    if (!obj) return store;
    // Filled aside and installed after the last entry passes, so each early return hands back an
    // empty store, not a partial one.
    std::map<std::string, LinkPeer> peers;
    for (const auto& [key, entry] : obj->items()) {
        if (!entry.is_object()) return store;
        // These checks come before the get calls below, which throw on a value of another type.
        for (const char* k : {"dev", "name", "kind", "sign"}) {
            auto f = entry.find(k);
            if (f == entry.end() || !f->is_string()) return store;
        }
        auto paired = entry.find("paired");
        if (paired == entry.end() || !paired->is_number()) return store;
        peers[key] = LinkPeer{.dev = entry["dev"].get<std::string>(),
                              .name = entry["name"].get<std::string>(),
                              .kind = entry["kind"].get<std::string>(),
                              .sign = entry["sign"].get<std::string>(),
                              .paired = paired->get<double>()};
    }
    store.peers = std::move(peers);
    return store;
}

std::optional<LinkPeer> get_peer(const PeerStore& store, const std::string& dev) {
    auto it = store.peers.find(dev);
    if (it == store.peers.end()) return std::nullopt;
    // A copy, so it stays valid when the store changes later.
    return it->second;
}

void put_peer(PeerStore& store, LinkPeer peer) {
    // Copied out first, so the key does not depend on a string inside the peer being moved in the
    // same call.
    std::string dev = peer.dev;
    store.peers.insert_or_assign(std::move(dev), std::move(peer));
    save_peers(store);
}

void remove_peer(PeerStore& store, const std::string& dev) {
    store.peers.erase(dev);
    save_peers(store);
}

void save_peers(const PeerStore& store) {
    // Starts as an object so that an empty store is written as "{}", not null.
    Json all = Json::object();
    for (const auto& [dev, p] : store.peers)
        all[dev] = {{"dev", p.dev}, {"name", p.name}, {"kind", p.kind}, {"sign", p.sign}, {"paired", p.paired}};
    std::string text;
    // dump is called directly because json_data would hide the failure behind "{}".
    try {
        text = all.dump();
    } catch (const Json::exception&) {
        return;  // never replace the pairings with an empty file
    }
    (void)create_state_dir(store.url.parent_path());
    (void)hvcore::fsx::write_atomic(store.url, text);
}

}  // namespace hvlink
