/*
 * Works out per-user folders from the environment, read afresh on each call, falling back from the
 * XDG variable to a folder under the home directory and then to a path that needs no home. Only
 * paths are built; no folder is created. The UTF-8 check is separate from these and backs the
 * environment lookup that refuses malformed values.
 */
#include "core/base/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace hvcore::paths {

std::optional<fs::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to suggest; the buffer then gets 16384 bytes.
    std::vector<char> buf(n > 0 ? static_cast<std::size_t>(n) : 16384);
    passwd pw{};
    passwd* out = nullptr;
    // A user without an entry gives 0 with a null `out`, so both are checked. pw_dir points into
    // `buf`, so the path returned must be a copy.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
        *out->pw_dir)
        return fs::path(out->pw_dir);
    return std::nullopt;
}

namespace {

// An XDG variable counts only when it is an absolute path, as the base-directory rules say.
std::optional<fs::path> xdg(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v == '/') return fs::path(v);
    if (auto h = home_dir()) return *h / fallback_under_home;
    return std::nullopt;
}

fs::path temp_root() {
    std::error_code ec;
    auto t = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : t;
}

}  // namespace

fs::path config_dir() {
    if (auto d = xdg("XDG_CONFIG_HOME", ".config")) return *d / "halvane";
    return temp_root() / "halvane";
}

fs::path cache_dir() {
    if (auto d = xdg("XDG_CACHE_HOME", ".cache")) return *d / "halvane";
    return temp_root() / "halvane";
}

fs::path state_dir() {
    if (auto d = xdg("XDG_STATE_HOME", ".local/state")) return *d / "halvane";
    return fs::path("halvane");
}

fs::path data_home() {
    if (auto d = xdg("XDG_DATA_HOME", ".local/share")) return *d;
    return temp_root();
}

fs::path default_log_file() { return state_dir() / "halvane.log"; }

// Decodes one sequence at a time. For E2 82 AC, `cp` starts at 0x02, becomes 0x82, then 0x20AC,
// and `i` moves on by 3. An empty string is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end fails before its missing bytes are read.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Well-shaped bytes can still be refused: overlong forms (C0 80 decodes to 0, which fits
        // one byte), surrogates, and values above 0x10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!valid_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace hvcore::paths
