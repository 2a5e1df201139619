// The paired phones: "peers.json" in the link state folder, read at start-up and rewritten
// whole after every change.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace hvlink {

struct LinkPeer {
    std::string dev;
    std::string name;
    std::string kind;
    std::string sign;    // the phone's public key, standard Base64 of its raw 64 bytes
    double paired = 0;   // seconds since 2001-01-01T00:00:00Z
};

struct PeerStore {
    std::filesystem::path url;
    std::map<std::string, LinkPeer> peers;  // by dev
};

// Seconds from 1970-01-01 to 2001-01-01, the epoch of `paired`.
inline constexpr double kPairedEpoch = 978307200.0;
// The current time as a `paired` value.
double paired_now();

// The store of `url`: empty when the file is missing or any entry fails to decode (every
// entry needs all five keys with the right types).
PeerStore load_peers(std::filesystem::path url);
std::optional<LinkPeer> get_peer(const PeerStore& store, const std::string& dev);
// Stores or replaces the entry under peer.dev, then saves.
void put_peer(PeerStore& store, LinkPeer peer);
// Removes the entry when present, then saves either way.
void remove_peer(PeerStore& store, const std::string& dev);
// Replaces the file atomically; a failure is silent and the map in memory stays in force.
void save_peers(const PeerStore& store);

}  // namespace hvlink
