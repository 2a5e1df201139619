/*
 * Collects the settings and the facts about this computer that the service is started with. The
 * functions keep no state between calls and report no errors: what cannot be read or understood
 * gives way to a default, an empty value or the next source in line. Configuration makes a round
 * trip through read_config and save_config, which must agree on key names and types.
 */
#include "hvlink/service/setup.hpp"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/base/utf8.hpp"
#include "hvlink/crypto.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/state_dir.hpp"

namespace hvlink::service {

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--register") {
            // Takes the next argument whatever it looks like: "--register --enable" gives the verb
            // "--enable" and leaves enable false, while "--enable --register" gives enable true
            // and the verb "status".
            o.register_verb = has_value ? args[i + 1] : "status";
            break;
        }
        if (a == "--enable") o.enable = true;
        else if (a == "--agent") o.agent = true;
        else if (a == "--state" && has_value) o.state = fs::absolute(args[++i]);
        else if (a == "--name" && has_value) o.name = args[++i];
    }
    return o;
}

Config read_config(const fs::path& file) {
    auto text = hvcore::fsx::read_text(file);
    if (!text) return {};
    auto j = hvcore::parse_json(*text);
    if (!j || !j->is_object()) return {};
    Config c;
    // One mistyped key discards everything: {"name":"A","enabled":"yes"} yields no name either. A
    // null value counts as mistyped too.
    bool wrong = false;
    auto text_of = [&](const char* key, std::optional<std::string>& into) {
        auto it = j->find(key);
        if (it == j->end()) return;
        if (it->is_string()) into = it->get<std::string>();
        else wrong = true;
    };
    text_of("defaultSessionDir", c.default_session_dir);
    text_of("name", c.name);
    text_of("cert", c.cert);
    if (auto it = j->find("enabled"); it != j->end()) {
        if (it->is_boolean()) c.enabled = it->get<bool>();
        else wrong = true;
    }
    return wrong ? Config{} : c;
}

void save_config(const fs::path& file, const Config& config) {
    // Absent fields are left out, not written as null, which read_config would take for a wrong
    // type. Built from scratch, the object also drops keys unknown to this code.
    Json j = Json::object();
    if (config.default_session_dir) j["defaultSessionDir"] = *config.default_session_dir;
    if (config.name) j["name"] = *config.name;
    if (config.enabled) j["enabled"] = *config.enabled;
    if (config.cert) j["cert"] = *config.cert;
    (void)create_state_dir(file.parent_path());
    (void)hvcore::fsx::write_atomic(file, json_data(j));
}

Timeouts timeouts_from(const char* text) {
    Timeouts t;
    if (!text) return t;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        // Without a comma the count is npos, so the item is all that remains.
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        long long ms = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The whole value must be a number, so "500ms" is refused, as are 0, negative and
        // overflowing ones. "pairing=500,handshake=x" sets pairing to 500 ms and leaves handshake
        // at 30000.
        if (ec != std::errc() || end != value.data() + value.size() || ms <= 0) continue;
        if (key == "pairing") t.pairing = std::chrono::milliseconds(ms);
        else if (key == "handshake") t.handshake = std::chrono::milliseconds(ms);
    }
    return t;
}

fs::path default_state_dir() { return hvcore::paths::config_dir() / "link"; }

namespace {

std::string host_name() {
    // Zeroed, with the last byte withheld from gethostname, so the text is terminated even if the
    // name is cut short.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return hvcore::utf8::lossy(buf);
}

// The value of KEY= in an environment-style file (systemd's machine-info), quotes removed.
std::string machine_info(const fs::path& file, std::string_view key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // The length test comes first because line[key.size()] must exist. Requiring '=' right
        // there keeps a longer key with the same beginning from matching.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        // Two characters at least, so that a lone quote is not taken for both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return hvcore::utf8::lossy(value);
    }
    return {};
}

}  // namespace

std::string computer_name() {
    std::string pretty = machine_info("/etc/machine-info", "PRETTY_HOSTNAME");
    // Trimming serves the test only: a blank name falls through to the host name, any other is
    // returned untrimmed.
    if (!hvcore::utf8::trim(pretty).empty()) return pretty;
    std::string host = host_name();
    return host.empty() ? "Computer" : host;
}

std::string host_key() {
    std::string id;
    // The file's trailing newline must go, or it would become part of the hashed text and change
    // the key.
    if (auto text = hvcore::fsx::read_text("/etc/machine-id")) id = std::string(hvcore::utf8::trim(*text));
    if (id.empty()) id = host_name();
    if (id.empty()) id = "mac";
    const std::string text = "hvlink host " + id;
    const auto digest = crypto::sha256(to_bytes(text));
    return hex(ByteView(digest).first(8));
}

std::string self_exe(const std::string& argv0) {
    std::error_code ec;
    // This link names the running binary even when argv0 is a bare command name found through
    // PATH.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return argv0;
    return p.string();
}

}  // namespace hvlink::service
