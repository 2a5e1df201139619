// Whether the updater may run at all, and one check of the update server for a newer build.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/update/config.hpp"
#include "core/update/manifest.hpp"
#include "core/update/state.hpp"

namespace hvcore::update {

// The start rules in order; the first that fails names the reason the updater stays off.
struct Decision {
    std::optional<std::filesystem::path> folder;  // the install folder when the updater is on
    std::string reason;
};
Decision decide(const Config& c, const std::filesystem::path& exe);

// An override of the manifest address is taken only for https, or plain http to 127.0.0.1.
bool override_allowed(std::string_view url);
// HALVANE_UPDATE_URL when allowed, else the configured address.
std::string manifest_url(const Config& c);

// One small GET: the body (at most 64 KiB of it), none for 404, or an error.
Result<std::optional<std::string>> fetch_small(const Config& c, const std::string& url,
                                               const std::function<bool()>& cancelled = {});

enum class Outcome { current, offline, bad, available };
struct CheckResult {
    Outcome outcome = Outcome::current;
    std::string text;   // offline and bad: why
    Manifest manifest;  // available: the validated manifest
};
// One check; moves the state through "checking" (or "recheck") to its outcome. A check the
// quitting program cut short changes nothing.
CheckResult check(Slot& s, const Config& c, bool recheck);

// Start of the updater thread: logs how the last update went and forgets a finished one.
void report_tries(const Config& c);

}  // namespace hvcore::update
