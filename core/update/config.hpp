// What one build of the program brings to the updater: its build number, the key that
// signs the manifests it accepts, and where the manifest is published.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/net/stream.hpp"

namespace hvcore::update {

inline constexpr const char* kBundleId = "com.mirelle.halvane";

struct Config {
    std::uint64_t build = 0;
    std::string key;           // Base64 of the Ed25519 SubjectPublicKeyInfo; empty: no key
    std::string manifest_url;  // the update server's manifest address
    std::chrono::milliseconds go_ahead_limit{90'000};
    std::string extra_ca_pem;  // certificates trusted besides the system's (tests)

    // The HTTP client settings of one request series with the given read time-out.
    net::GetOptions agent(long read_timeout_s) const;
};

// The values this program was built with.
const Config& built_in();

}  // namespace hvcore::update
