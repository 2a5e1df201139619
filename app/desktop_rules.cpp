/*
 * Decides, without touching a window, what the desktop host may do with input from outside: page
 * requests, opened URIs and the command line. A request is judged in two independent steps,
 * caller_allowed for who is asking and ipc_action for what is asked, the latter yielding either a
 * call to run or a Refusal with a status and text. The URI and argument functions turn their input
 * into plain strings. Nothing here keeps state between calls.
 */
#include "app/desktop_rules.hpp"
#include "app/window_protocol.hpp"

#include <glib.h>

#include <array>
#include <memory>

#include <fmt/format.h>

namespace halvane::desktop {

namespace {

struct UriUnref {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// Parsed without decoding the path, which the callers decode themselves.
UriPtr parse_raw(std::string_view text) {
    // The copy supplies the terminating NUL that g_uri_parse needs and a string_view doesn't
    // promise.
    std::string s(text);
    return UriPtr(g_uri_parse(s.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr));
}

bool same_ascii_nocase(const char* a, std::string_view b) {
    return a && std::string_view(a).size() == b.size() && g_ascii_strncasecmp(a, b.data(), b.size()) == 0;
}

// The body's JSON, or null when it is empty or not JSON; nesting past the reader's depth is
// refused outright.
hvcore::Result<hvcore::Json> json_or_null(const hvcore::Bytes& body) {
    if (body.empty()) return hvcore::Json(nullptr);
    auto v = hvcore::parse_json(hvcore::as_text(body));
    // Only the too_large error survives; other parse failures fall through to null, so a malformed
    // body reaches the command as a null payload.
    if (!v && v.error().kind == hvcore::ErrorKind::too_large) return v;
    return v ? std::move(*v) : hvcore::Json(nullptr);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    // Read from the raw text rather than a parser, which would decode "%61pp" into
    // "app": to the web view that is a different origin.
    constexpr std::string_view scheme = "halvane://";
    // The size test comes first so that the comparison can't read past the end of the view.
    if (uri.size() < scheme.size() || g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) != 0)
        return false;
    std::string_view rest = uri.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return authority == "app";
}

// All conditions must hold; a request without an origin is refused, not treated as local.
bool caller_allowed(bool our_view, std::string_view page_uri, const std::optional<std::string>& origin) {
    return our_view && is_app_uri(page_uri) && origin && *origin == kAppOrigin;
}

bool is_protocol_name(std::string_view name) { return is_shell_command(name); }

IpcAction ipc_action(IpcRequest r) {
    if (r.host != "ipc") return Refusal{404, "not found"};
    if (r.method != "POST") return Refusal{405, fmt::format("method {} not allowed", r.method)};
    std::string_view name(r.path);
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);

    if (name == "hv") {
        auto payload = json_or_null(r.body);
        if (!payload) return Refusal{500, payload.error().text()};
        auto call = ipc::hv_call(*payload);
        if (!call) return Refusal{500, call.error().text()};
        return std::move(call).value();
    }
    if (name == "hv_bin") {
        std::optional<std::string_view> x_cmd, x_args;
        if (r.x_cmd) x_cmd = *r.x_cmd;
        if (r.x_args) x_args = *r.x_args;
        // Only the body is moved; x_cmd and x_args still view strings held by r.
        auto call = ipc::hv_bin_call(x_cmd, x_args, std::move(r.body));
        if (!call) return Refusal{500, call.error().text()};
        return std::move(call).value();
    }
    if (is_protocol_name(name)) {
        auto payload = json_or_null(r.body);
        if (!payload) return Refusal{500, payload.error().text()};
        return ProtocolCall{std::string(name), std::move(*payload)};
    }
    return Refusal{404, fmt::format("unknown shell command '{}'", name)};
}

std::optional<std::string> opened_entry(std::string_view uri) {
    auto u = parse_raw(uri);
    if (!u) return std::nullopt;
    const char* scheme = g_uri_get_scheme(u.get());
    if (same_ascii_nocase(scheme, "halvane")) return std::string(uri);
    if (!same_ascii_nocase(scheme, "file")) return std::nullopt;
    const char* host = g_uri_get_host(u.get());
    if (host && *host && !same_ascii_nocase(host, "localhost")) return std::nullopt;
    const char* path = g_uri_get_path(u.get());
    if (!path || !*path) return std::nullopt;
    // Unescaped to bytes with a length, since a C string would hide whatever follows a "%00". A
    // malformed escape gives null.
    std::unique_ptr<GBytes, void (*)(GBytes*)> raw(g_uri_unescape_bytes(path, -1, nullptr, nullptr), g_bytes_unref);
    if (!raw) return std::nullopt;
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(raw.get(), &n));
    // No file path holds a NUL; a URI that smuggles one in names nothing.
    if (p && std::string_view(p, n).find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<gchar, void (*)(gpointer)> valid(g_utf8_make_valid(p ? p : "", static_cast<gssize>(n)), g_free);
    return std::string(valid.get());
}

// Drops the server options and regroups the rest, options before files: {"halvane", "--port",
// "8080", "a.txt", "-v"} becomes {"halvane", "-v", "--", "a.txt"}.
std::vector<std::string> application_args(int argc, char** argv) {
    std::vector<std::string> out, files;
    out.emplace_back(argc > 0 && argv[0] ? argv[0] : "halvane");
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--serve" || a == "--test-routes" || a.substr(0, 7) == "--port=") continue;
        if (a == "--port") {
            ++i;
            continue;
        }
        // A lone "-" counts as a file.
        if (a.size() > 1 && a.front() == '-')
            out.emplace_back(a);
        else
            files.emplace_back(a);
    }
    for (; i < argc; ++i) files.emplace_back(argv[i]);
    if (!files.empty()) {
        // The separator keeps a file named "-n", given after "--", from being read as an option
        // later.
        out.emplace_back("--");
        for (auto& f : files) out.push_back(std::move(f));
    }
    return out;
}

}  // namespace halvane::desktop
