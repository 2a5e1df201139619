/*
 * Decides whether the updater may run and asks the server for a newer build. In check,
 * manifest_url picks the address, fetch_small gets the manifest and then its signature, and the
 * build numbers are compared only after verify_manifest has accepted both. The result goes back to
 * the caller, and the Slot shows the phase meanwhile. report_tries reads the stored record of
 * install tries and compares it with the running build.
 */
#include "core/update/check.hpp"

#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/base/paths.hpp"
#include "core/lib/system.hpp"
#include "core/net/stream.hpp"
#include "core/update/folder.hpp"
#include "core/update/tries.hpp"

namespace hvcore::update {

namespace fs = std::filesystem;

namespace {

// Holds for the manifest and for its signature, since both come through fetch_small.
constexpr std::uint64_t kSmallLimit = 65536;

}  // namespace

Decision decide(const Config& c, const fs::path& exe) {
    const char* no = std::getenv("HALVANE_NO_UPDATE");
    // Unset, empty and "0" leave the updater on; any other value, even "false", turns it off.
    if (no && *no && std::string_view(no) != "0") return {std::nullopt, "HALVANE_NO_UPDATE"};
    if (auto key = parse_pubkey(c.key); !key) return {std::nullopt, "no update key (" + key.error().text() + ")"};
    auto folder = install_folder(exe);
    if (!folder) return {std::nullopt, "not running from an install folder"};
    auto id = bundle_id(*folder);
    if (id != kBundleId) return {std::nullopt, fmt::format("bundle id {}, not {}", debug_form(id), kBundleId)};
    // A folder this user cannot change belongs to someone else (a package manager, root).
    if (!writable(*folder) || !folder->has_parent_path() || !writable(folder->parent_path()))
        return {std::nullopt, "install folder not writable"};
    return {folder, ""};
}

bool override_allowed(std::string_view url) {
    // The address rule parses the address as libcurl will: no user part, and plain http only
    // to this machine ("http://127.0.0.1:80@example.com/" goes to example.com).
    if (!sys::web_address_allowed(url)) return false;
    if (url.starts_with("https://")) return true;
    // Of this machine's names only the number: "localhost" may be resolved elsewhere, and
    // "http://127.0.0.1.example.com/" begins the same way and is somebody else's host.
    constexpr std::string_view loop = "http://127.0.0.1";
    if (!url.starts_with(loop)) return false;
    return url.size() == loop.size() || url[loop.size()] == ':' || url[loop.size()] == '/';
}

std::string manifest_url(const Config& c) {
    // An override that is not allowed is passed over without an error.
    if (auto v = paths::env_utf8("HALVANE_UPDATE_URL"); v && override_allowed(*v)) return *v;
    return c.manifest_url;
}

Result<std::optional<std::string>> fetch_small(const Config& c, const std::string& url,
                                               const std::function<bool()>& cancelled) {
    // The 20 s limit a stalled transfer, not the whole download.
    net::GetOptions opts = c.agent(20);
    opts.cancelled = cancelled;
    opts.headers = {"Cache-Control: no-cache"};
    // An oversized manifest is cut here and then fails its signature check.
    opts.cap = kSmallLimit;
    std::string body;
    HV_TRY(auto reply, net::stream_get(url, opts, [&](ByteView b) -> Status {
               body.append(reinterpret_cast<const char*>(b.data()), b.size());
               return {};
           }));
    // Kept apart from an error because the meaning depends on the file: a missing manifest means
    // nothing newer, a missing signature makes the manifest bad.
    if (reply.status == 404) return std::optional<std::string>();
    if (reply.status >= 400) return Error(fmt::format("HTTP {}", reply.status));
    return std::optional<std::string>(std::move(body));
}

CheckResult check(Slot& s, const Config& c, bool recheck) {
    s.phase(recheck ? "recheck" : "checking");
    // Given to both downloads, so a quitting program need not wait for the server.
    auto quitting = [&s] { return s.stopping(); };
    // Called on the spot, so that each early return ends only the lookup and the state is written
    // in one place below.
    auto outcome = [&]() -> CheckResult {
        std::string url = manifest_url(c);
        auto manifest = fetch_small(c, url, quitting);
        if (!manifest) return {Outcome::offline, manifest.error().text(), {}};
        if (!*manifest) return {Outcome::current, "", {}};
        auto sig = fetch_small(c, url + ".sig", quitting);
        if (!sig) return {Outcome::offline, sig.error().text(), {}};
        if (!*sig) return {Outcome::bad, "manifest without signature", {}};
        auto key = parse_pubkey(c.key);
        if (!key) return {Outcome::bad, key.error().text(), {}};
        auto m = verify_manifest(*key, **manifest, **sig);
        if (!m) return {Outcome::bad, m.error().text(), {}};
        // An equal or lower build is no update, so a server offering 41 never takes build 42 back.
        if (m->build <= c.build) return {Outcome::current, "", {}};
        return {Outcome::available, "", std::move(*m)};
    }();
    // Must come before the switch: a download cancelled by quitting comes back as an error and
    // would otherwise be logged and shown as offline.
    if (s.stopping()) return outcome;
    switch (outcome.outcome) {
        case Outcome::current:
            log(fmt::format("check: build {} is current", c.build));
            s.change([](State& st) {
                st.phase = "ok";
                st.detail.clear();
            });
            break;
        // The phase is left as it was, because the caller carries on with the update from here.
        case Outcome::available:
            log(fmt::format("check: build {} on the server (this is {}): updating", outcome.manifest.build, c.build));
            break;
        case Outcome::offline:
            // The 15 is only text for the log; this function does not do the waiting.
            log(fmt::format("check: server not reached ({}); the app runs, asking again in {} min", outcome.text, 15));
            s.change([&](State& st) {
                st.phase = "offline";
                st.detail = outcome.text;
            });
            break;
        case Outcome::bad:
            log(fmt::format("check: manifest NOT used: {}", outcome.text));
            s.change([&](State& st) {
                st.phase = "bad";
                st.detail = outcome.text;
            });
            break;
    }
    return outcome;
}

void report_tries(const Config& c) {
    Tries t = read_tries();
    // A target of 0 means no update was tried.
    if (t.target == 0) return;
    // With target 42 and build 41 the install has not taken effect, so the record stays and the
    // tries remain known. On build 42 or later it is removed, and the next start logs nothing.
    if (t.target > c.build) {
        log(fmt::format("still build {} after {} tries to install {}", c.build, t.tries, t.target));
        return;
    }
    log(fmt::format("now build {}: the update to {} went in ({} tries)", c.build, t.target, t.tries));
    remove_tries();
}

}  // namespace hvcore::update
