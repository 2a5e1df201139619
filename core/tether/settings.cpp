/*
 * Reads the camera's settings with gphoto2 commands and writes one back at a time. A read and a
 * write both stop the session and live view first, run their commands, and then start again what
 * was running. A read lists the configuration tree, asks for the names found in it, and uses one
 * table to turn the names different cameras use into fixed keys. When a read finds a capture
 * target in the tree, it can also switch that target to suit the card's presence.
 */
#include "core/tether/settings.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/tether/detect.hpp"
#include "core/tether/usb.hpp"

namespace hvcore::tether {

namespace {

struct Row {
    const char* key;
    std::vector<std::string> names;
};
// Row order is the order of the items in the reply, and name order is preference: a camera that
// lists both "iso" and "isospeed" is asked for "iso" alone.
const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {"iso", {"iso", "isospeed"}},
        {"aperture", {"aperture", "f-number", "fnumber"}},
        {"shutter", {"shutterspeed", "shutterspeed2", "exposuretime"}},
        {"expcomp", {"exposurecompensation", "exposurecompensation2"}},
        {"wb", {"whitebalance"}},
        {"ctemp", {"colortemperature", "colortemp"}},
        {"format", {"imageformat", "imagequality"}},
        {"mode", {"autoexposuremode", "expprogram", "exposureprogram"}},
        {"batt", {"batterylevel", "battery"}},
        {"shots", {"availableshots", "remainingshots"}},
        {"lens", {"lensname", "lens"}},
        {"focal", {"focallength"}},
        {"serial", {"serialnumber"}},
    };
    return rows;
}

bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

void check_capture_target() {
    if (!target_check_due()) return;
    // One run answers both questions: the same text holds the capturetarget block and the storage
    // sections that card_in reads.
    auto r = output_timeout(gp().arg("--get-config").arg("capturetarget").arg("--storage-info"), 10);
    if (!r) return;
    const auto info = text_of(r->out);
    auto items = parse_config(info, {"capturetarget"});
    if (items.empty()) return;
    const auto& target = items.front().second;
    auto card = card_in(info);
    // Text without a storage section counts as no card when the run succeeded. After a failed run
    // it proves nothing, so the target is left as it is.
    if (card == Card::unknown) {
        if (r->exit_code != 0) return;
        card = Card::absent;
    }
    const char* where = card == Card::present ? "in" : "out";
    auto pick = pick_capture_target(target.current, target.choices, card);
    if (!pick) {
        log_line(fmt::format("tether: capture target {} (card {})", target.current, where));
        return;
    }
    // A failure to set the target is logged and goes no further, so the settings read that led
    // here still gives its answer.
    auto set = output_timeout(gp().arg("--set-config-value").arg("capturetarget=" + *pick), 10);
    if (!set) log_err("capture target", set.error().message);
    else if (set->exit_code != 0) log_err("capture target", text_of(set->err));
    else log_line(fmt::format("tether: capture target {} → {} (card {})", target.current, *pick, where));
}

}  // namespace

// One storage with a capacity above zero is enough for present: "totalcapacity=31154688 KB" yields
// the word "31154688". With storage sections but no such line the answer is absent, and without a
// section it is unknown.
Card card_in(std::string_view text) {
    if (!has(text, "[Storage")) return Card::unknown;
    for (auto raw : lines_of(text)) {
        auto line = utf8::trim(raw);
        if (!line.starts_with("totalcapacity=")) continue;
        auto rest = utf8::trim(line.substr(14));
        auto word = std::string(rest.substr(0, rest.find_first_of(" \t")));
        if (!word.empty() && word[0] == '+') word.erase(0, 1);
        // The digit test must come before stoull, which accepts a minus sign and wraps the value
        // to a huge positive number.
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // Digits too long for 64 bits make stoull throw; that line is then passed over like a
        // malformed one.
        try {
            if (std::stoull(word) > 0) return Card::present;
        } catch (...) {
        }
    }
    return Card::absent;
}

// With choices "Internal RAM" and "Memory card", a present card picks the second and any other
// state the first. The result is the camera's own spelling, since the lowercase copies serve just
// for matching and share their indexes with the choices.
std::optional<std::string> pick_capture_target(const std::string& current, const std::vector<std::string>& choices, Card card) {
    std::vector<std::string> lower;
    for (const auto& c : choices) lower.push_back(utf8::lower(c));
    auto ram = [](const std::string& l) { return has(l, "ram") || has(l, "internal"); };
    std::optional<std::size_t> found;
    const bool in = card == Card::present;
    // With a card in, a choice that names both card and RAM is preferred; without one, the choice
    // must name RAM and no card.
    for (std::size_t i = 0; i < lower.size() && !found; ++i)
        if (in ? has(lower[i], "card") && ram(lower[i]) : ram(lower[i]) && !has(lower[i], "card")) found = i;
    for (std::size_t i = 0; in && i < lower.size() && !found; ++i)
        if (has(lower[i], "card")) found = i;
    // Two choices that name neither card nor RAM are told apart by position: the second for a
    // card, the first without.
    if (!found && choices.size() == 2 &&
        std::none_of(lower.begin(), lower.end(), [&](const std::string& l) { return has(l, "card") || ram(l); }))
        found = in ? 1 : 0;
    if (!found || utf8::trim(choices[*found]) == utf8::trim(current)) return std::nullopt;
    return choices[*found];
}

Json config_item_json(const ConfigItem& i) {
    return Json{{"choices", i.choices}, {"current", i.current}, {"key", i.key}, {"label", i.label}, {"name", i.name}, {"readonly", i.readonly}};
}

Paused pause_camera_users() {
    Paused p;
    // The status is taken before stop(), while it can still report the running session and its
    // folder.
    const auto s = status();
    if (s.value("running", false) && s.contains("folder") && s["folder"].is_string()) p.folder = s["folder"].get<std::string>();
    (void)stop();
    p.live = live_end();
    release_ptp();
    return p;
}

// At most one of the two is started: when live view had been running, the folder is not used.
void resume_camera_users(const Paused& p) {
    if (p.live) (void)live_start();
    else if (!p.folder.empty()) (void)start(p.folder, "%f.%C");
}

Result<Json> get_config() {
    const auto paused = pause_camera_users();
    // The reading sits in a lambda so that its early error returns still lead to the resume below.
    auto read = [&]() -> Result<Json> {
        HV_TRY(auto list, output_timeout(gp().arg("--list-config"), 12));
        const auto text = text_of(list.out) + "\n" + text_of(list.err);
        // The text is searched as well as the exit code, so a missing camera is caught even when
        // the program exits with 0.
        if (list.exit_code != 0 || has(text, "No camera found") || has(text, "Could not detect any camera")) {
            log_err("config", text);
            return Error(classify_error(text).msg, ErrorKind::user);
        }
        std::set<std::string> present;
        for (auto raw : lines_of(text)) {
            auto line = utf8::trim(raw);
            auto slash = line.rfind('/');
            // The last part of the path is kept: "/main/imgsettings/iso" becomes "iso", the form
            // the table uses.
            present.emplace(slash == std::string_view::npos ? line : line.substr(slash + 1));
        }
        if (present.count("capturetarget")) check_capture_target();
        std::vector<std::string> queried;
        for (const auto& row : table())
            for (const auto& n : row.names)
                if (present.count(n)) {
                    queried.push_back(n);
                    break;
                }
        Json items = Json::array();
        if (queried.empty()) return Json{{"items", items}};
        auto cmd = gp().arg("--get-config");
        for (const auto& n : queried) cmd.arg(n);
        HV_TRY(auto got, output_timeout(cmd, 15));
        const auto parsed = parse_config(text_of(got.out), queried);
        for (const auto& row : table()) {
            auto it = std::find_if(parsed.begin(), parsed.end(), [&](const auto& e) {
                return std::find(row.names.begin(), row.names.end(), e.first) != row.names.end();
            });
            if (it == parsed.end()) continue;
            auto item = it->second;
            // The row's key replaces the parsed one, so callers see "shutter" whether the camera
            // calls it "shutterspeed" or "exposuretime".
            item.key = row.key;
            items.push_back(config_item_json(item));
        }
        return Json{{"items", items}};
    };
    auto reply = read();
    resume_camera_users(paused);
    return reply;
}

Result<Json> set_config(const std::string& name, const std::string& value) {
    // The name cannot contain "=", so the first "=" in the joined argument is the one between name
    // and value. A bad name is turned down before the pause, leaving a running session
    // undisturbed.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        }))
        return Error("bad setting name", ErrorKind::invalid);
    const auto paused = pause_camera_users();
    auto write = [&]() -> Result<Json> {
        HV_TRY(auto r, output_timeout(gp().arg("--set-config-value").arg(name + "=" + value), 15));
        if (r.exit_code != 0) {
            const auto err = text_of(r.err);
            log_err("set-config", err);
            return Error("설정 실패: " + std::string(utf8::trim(err)), ErrorKind::user);
        }
        return Json{{"ok", true}};
    };
    auto reply = write();
    resume_camera_users(paused);
    return reply;
}

}  // namespace hvcore::tether
