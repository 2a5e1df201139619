// hvlink-register [status|on|off|handover]: keeps the systemd user unit that runs hvlink as the
// login item, and prints what the unit's state is afterwards as one JSON line. Any other verb
// is "status"; the exit status is always 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/fsx.hpp"
#include "core/base/json.hpp"
#include "core/base/paths.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using hvcore::Json;

constexpr const char* kUnit = "com.mirelle.halvane.link-agent.service";

// The folder of the programs: this one's real file's.
fs::path programs_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return fs::weakly_canonical(self, ec).parent_path();
}

fs::path unit_file() {
    fs::path base;
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset, and the unit goes under .config
    // in the home folder.
    if (auto v = hvcore::paths::env_utf8("XDG_CONFIG_HOME"); v && !v->empty() && fs::path(*v).is_absolute()) base = *v;
    else base = hvcore::paths::home_dir().value_or(fs::temp_directory_path()) / ".config";
    return base / "systemd" / "user" / kUnit;
}

// The state folder the app and its child use; the user manager may lack the session's
// variables, so the unit names it.
fs::path state_dir() {
    // Made absolute because the service does not start in this program's working directory.
    if (auto v = hvcore::paths::env_utf8("HALVANE_LINK_STATE"); v && !v->empty()) return fs::absolute(*v);
    return hvcore::paths::config_dir() / "link";
}

// One word of a unit's command line, quoted as systemd.syntax reads it: specifiers ("%") and
// variables ("$") doubled, backslashes, quotes and control characters escaped.
std::string unit_word(std::string_view word) {
    // For example, a%b$c comes out as "a%%b$$c", quotes included. Bytes from 0x80 up pass
    // unchanged, which keeps UTF-8 whole; with a signed char they would count as less than 0x20
    // and be escaped.
    std::string out = "\"";
    for (unsigned char c : word) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // Room for a backslash, an x, two digits and the terminating zero.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"";
    return out;
}

std::string unit_text(const fs::path& folder) {
    // on-abnormal restarts the service after a crash by signal or a timeout but not after an
    // ordinary exit code, so an agent that exits with 78 is not started over and over.
    return "[Unit]\n"
           "Description=Halvane Studio phone link\n"
           "\n"
           "[Service]\n"
           "ExecStart=" + unit_word((folder / "hvlink-agent").string()) + " --agent --state " + unit_word(state_dir().string()) + "\n"
           "Restart=on-abnormal\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

struct Ran {
    bool ok = false;
    std::string out, err;
};

// Trimming removes the newline systemctl prints, which lets unit_status compare the output with a
// bare word.
std::string text_of(const hvcore::Bytes& b) {
    return std::string(hvcore::utf8::trim(hvcore::utf8::lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))));
}

Ran systemctl(std::initializer_list<std::string> args) {
    std::vector<std::string> argv = {"systemctl", "--user"};
    argv.insert(argv.end(), args);
    hvcore::proc::RunOptions ro;
    ro.timeout = std::chrono::seconds(30);
    auto r = hvcore::proc::run(argv, ro);
    if (!r) return Ran{false, {}, "systemctl: " + r.error().text()};
    // A run that timed out is not ok, whatever its exit code.
    Ran ran{r->exit_code == 0 && !r->timed_out, text_of(r->out), text_of(r->err)};
    if (r->timed_out) ran.err = "systemctl timed out";
    return ran;
}

// Why a step failed, for the status line.
std::string failure(const Ran& r, std::string_view step) {
    if (!r.err.empty()) return r.err;
    return "systemctl " + std::string(step) + " failed";
}

struct Status {
    std::string word;
    std::optional<std::string> error;
};

Status unit_status(const fs::path& folder) {
    if (::access((folder / "hvlink-agent").c_str(), X_OK) != 0) return {"notFound", std::nullopt};
    std::error_code ec;
    if (!fs::exists(unit_file(), ec)) return {"notRegistered", std::nullopt};
    // The printed word decides, not r.ok: is-enabled exits with an error for a disabled unit
    // although it has answered.
    const Ran r = systemctl({"is-enabled", kUnit});
    if (r.out == "enabled") return {"enabled", std::nullopt};
    // Other words, such as "disabled", count as not registered even though the unit file exists,
    // so "on" writes and enables it again.
    if (!r.out.empty()) return {"notRegistered", std::nullopt};
    // No word at all: the user manager did not answer.
    return {"unknown", failure(r, "is-enabled")};
}

std::optional<std::string> turn_on(const fs::path& folder) {
    const fs::path unit = unit_file();
    if (auto made = hvcore::fsx::create_dirs(unit.parent_path()); !made) return made.error().text();
    if (auto w = hvcore::fsx::write_atomic(unit, unit_text(folder)); !w) return w.error().text();
    // The manager has to read the new file before it can enable it. The first failing step ends
    // the loop, and the written file stays.
    for (const char* step : {"daemon-reload", "enable"}) {
        const Ran r = std::string_view(step) == "enable" ? systemctl({"enable", kUnit}) : systemctl({"daemon-reload"});
        if (!r.ok) return failure(r, step);
    }
    return std::nullopt;
}

std::optional<std::string> turn_off() {
    // Disabling needs the unit file, so it comes before the removal, and the reload after it makes
    // the manager forget the unit. All three steps run even if one fails; the earliest failure is
    // the one reported.
    const Ran off = systemctl({"disable", "--now", kUnit});
    std::error_code ec;
    fs::remove(unit_file(), ec);
    const Ran reload = systemctl({"daemon-reload"});
    if (!off.ok) return failure(off, "disable");
    if (ec) return ec.message();
    if (!reload.ok) return failure(reload, "daemon-reload");
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that closes the pipe early would otherwise kill the program by signal and break the
    // exit status of 0.
    hvcore::proc::ignore_sigpipe();
    std::string verb = argc > 1 ? argv[1] : "status";
    if (verb != "on" && verb != "off" && verb != "handover") verb = "status";
    const fs::path folder = programs_folder();

    if (verb == "handover") {
        // Handover starts the unit only if it is enabled, and prints no status line.
        if (unit_status(folder).word == "enabled") (void)systemctl({"start", kUnit});
        return 0;
    }
    std::optional<std::string> err;
    if (verb == "on") {
        // A unit that is already enabled keeps its file as it is and is merely started below.
        const Status before = unit_status(folder);
        if (before.word == "notFound") err = "no hvlink-agent in " + folder.string();
        else if (before.word != "enabled") err = turn_on(folder);
        // The result is dropped because the status line tells whether the unit is enabled, not
        // whether it runs.
        if (unit_status(folder).word == "enabled") (void)systemctl({"start", kUnit});
    } else if (verb == "off") {
        // "notFound" goes through turn_off too, so a unit left behind after hvlink-agent is gone
        // can still be removed.
        if (unit_status(folder).word != "notRegistered") err = turn_off();
    }
    const Status after = unit_status(folder);
    // An error from the action itself takes precedence over one from asking for the status.
    if (!err) err = after.error;
    Json line{{"bundle", hvcore::utf8::lossy(folder.string())}, {"ev", "agent"}, {"status", after.word}};
    if (err) line["error"] = *err;
    // Error texts may hold invalid UTF-8; the replace handler substitutes it where the default
    // would throw.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
