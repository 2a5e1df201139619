/*
 * Turns the values generated by the build into the updater's Config and derives the HTTP options
 * from it.
 */
#include "core/update/config.hpp"

#include <fmt/format.h>

namespace hvcore::update {

// Defined in the file the build generates from its settings.
extern const std::uint64_t kBuildNumber;
extern const char* const kUpdateKey;
extern const char* const kUpdateUrl;

net::GetOptions Config::agent(long read_timeout_s) const {
    net::GetOptions o;
    o.user_agent = fmt::format("HalvaneStudio/0.1.0 build {}", build);
    o.connect_timeout_s = 15;
    // Bounds the silence between data, so a slow but steady download may take longer.
    o.stall_timeout_s = read_timeout_s;
    o.max_redirects = 5;
    o.extra_ca_pem = extra_ca_pem;
    return o;
}

const Config& built_in() {
    // Filled once on the first call, even with several threads, so the returned reference stays
    // valid while the program runs.
    static const Config c = [] {
        Config v;
        v.build = kBuildNumber;
        v.key = kUpdateKey;
        v.manifest_url = kUpdateUrl;
        return v;
    }();
    return c;
}

}  // namespace hvcore::update
