/*
 * Turns a page's named JSON calls into calls on Host and changes to ShellState, and sends the
 * shell's own events the other way. handle_protocol checks the name against kCommands, then walks
 * a chain of branches; each one checks its arguments before it touches the host, and errors go
 * back as failure replies. Two exchanges span several calls: close_pressed numbers a press and
 * starts a timer that compares this number with what close_ack recorded, and system_opened queues
 * entries under a lock until opened_paths takes them. Menus pass through parse_menu, which has
 * menu_accel translate each shortcut, before the host sees them.
 */
#include "app/window_protocol.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "app/desktop_rules.hpp"
#include "core/base/log.hpp"
#include "core/lib/router.hpp"

namespace halvane {

using hvcore::Error;
using hvcore::Json;
namespace args = hvcore::args;

namespace {

// handle_protocol turns away a name that is not listed here before it reaches its branches, so a
// new command needs both an entry and a branch. A listed name without a branch ends in
// unknown_shell_command.
constexpr std::array<std::string_view, 20> kCommands = {
    "close_ack",      "opened_paths",   "close_to_page", "hide_main_window", "exit_ack",
    "open_viewer",    "focus_window",   "set_title",     "is_fullscreen",    "set_fullscreen",
    "toggle_fullscreen", "set_zoom",    "set_menu",      "dialog_open",      "dialog_message",
    "dialog_ask",     "dialog_confirm", "emit_event",    "show_main",        "event_frame"};

// The replace handler puts U+FFFD where a string holds invalid UTF-8. The default handler would
// throw instead, and file names or titles can carry such bytes.
ipc::Reply json_reply(const Json& v) {
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    return ipc::Reply::success(hvcore::Bytes(text.begin(), text.end()));
}

// Success without a value still has a body, the JSON text null, so a page can parse every reply
// built here the same way.
ipc::Reply null_reply() { return json_reply(nullptr); }

ipc::Reply failure(const Error& e) { return ipc::Reply::failure(e.text()); }

// The window a call names with `label`, else the caller's own.
hvcore::Result<std::string> window_label(const Json& payload, std::string_view caller) {
    // The caller's label passes the same check as one from the payload, so later code only ever
    // gets "main" or "viewer".
    std::string label = args::str_or(payload, "label", caller);
    if (label != "main" && label != "viewer")
        return Error(fmt::format("unknown window '{}' (the windows are main and viewer)", label));
    return label;
}

// `seq` must be a press number: a non-negative integer.
hvcore::Result<std::uint64_t> press_number(const Json& payload) {
    const Json* v = args::get(payload, "seq");
    // A JSON integer may be stored as signed or unsigned, so a signed one is accepted once it
    // proves non-negative. 3 passes; -1, 3.0 and "3" are refused as a wrong type, and an absent
    // key gets its own message.
    if (!v || !(v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)))
        return v ? args::invalid_type(v, "u64") : Error("missing arg 'seq'");
    return v->get<std::uint64_t>();
}

// Raises the acknowledged number to seq and never lowers it. With 5 recorded, a late 3 changes
// nothing and a 7 is stored. A failed exchange reloads cur, so the loop compares again with
// whatever another thread wrote in between.
void record_ack(CloseToPage& c, std::uint64_t seq) {
    std::uint64_t cur = c.acked.load();
    while (cur < seq && !c.acked.compare_exchange_weak(cur, seq)) {
    }
}

hvcore::Result<DialogRequest> dialog_request(DialogRequest::Kind kind, const Json& payload, std::string_view caller) {
    DialogRequest r;
    r.kind = kind;
    HV_TRY(r.window, window_label(payload, caller));
    r.title = args::str_or(payload, "title", "");
    // File and folder pickers return from this block, so they need no message and their level is
    // not set here. The other kinds skip it and must bring a message.
    if (kind == DialogRequest::Kind::open_file || kind == DialogRequest::Kind::open_folder) {
        r.multiple = args::flag(payload, "multiple", false);
        r.default_path = args::str_or(payload, "defaultPath", "");
        // An explicit null counts as no filters, the same as a missing key. Any other value that
        // is not an array is an error.
        if (const Json* f = args::get(payload, "filters"); f && !f->is_null()) {
            if (!f->is_array()) return args::invalid_type(f, "a list of filters");
            for (const auto& one : *f) {
                HV_TRY(auto name, args::req_str(one, "name"));
                HV_TRY(auto exts, args::text_list(one, "extensions"));
                r.filters.emplace_back(std::move(name), std::move(exts));
            }
        }
        return r;
    }
    HV_TRY(r.message, args::req_str(payload, "message"));
    r.level = args::str_or(payload, "kind", "info");
    // The level is checked here so that a host only has three values to handle.
    if (r.level != "info" && r.level != "warning" && r.level != "error")
        return Error(fmt::format("unknown dialog kind '{}' (info, warning or error)", r.level));
    return r;
}

// An empty result means the name is no dialog command, and handle_protocol goes on to its
// remaining branches. The payload matters only for dialog_open, where the directory flag picks
// between two kinds.
std::optional<DialogRequest::Kind> dialog_kind(std::string_view name, const Json& payload) {
    if (name == "dialog_open")
        return args::flag(payload, "directory", false) ? DialogRequest::Kind::open_folder : DialogRequest::Kind::open_file;
    if (name == "dialog_message") return DialogRequest::Kind::message;
    if (name == "dialog_ask") return DialogRequest::Kind::ask;
    if (name == "dialog_confirm") return DialogRequest::Kind::confirm;
    return std::nullopt;
}

// Builds one level of the tree and calls itself for sub-menus. The first bad item fails the whole
// menu, so the host never receives half of one. The top level has depth 0, so nine levels are
// accepted and a tenth is refused.
hvcore::Result<std::vector<MenuItem>> parse_items(const Json& items, int depth) {
    if (!items.is_array()) return args::invalid_type(&items, "a list of menu items");
    // A menu deeper than this is a loop in the page's builder, not a menu.
    if (depth > 8) return Error("menu nested too deeply");
    std::vector<MenuItem> out;
    for (const auto& j : items) {
        if (!j.is_object()) return args::invalid_type(&j, "a menu item");
        MenuItem m;
        // A separator is settled first, so it needs neither label nor id, and other keys on it are
        // ignored.
        if (args::flag(j, "separator", false)) {
            m.separator = true;
            out.push_back(std::move(m));
            continue;
        }
        HV_TRY(m.label, args::req_str(j, "label"));
        m.enabled = args::flag(j, "enabled", true);
        // The presence of items makes an entry a sub-menu, even when the list is empty. Its id and
        // accelerator are then not read; only a leaf must have an id, because that is what a click
        // reports.
        if (const Json* sub = args::get(j, "items")) {
            m.submenu = true;
            HV_TRY(m.items, parse_items(*sub, depth + 1));
        } else {
            HV_TRY(m.id, args::req_str(j, "id"));
            // An empty accelerator means none. One that menu_accel cannot translate is an error,
            // wrapped with the item's id so the page's author can find it.
            if (auto accel = args::opt_str(j, "accelerator"); accel && !accel->empty()) {
                auto gtk = menu_accel(*accel);
                if (!gtk) return gtk.error().wrap(fmt::format("menu item '{}'", m.id));
                m.accel = std::move(*gtk);
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

bool is_shell_command(std::string_view name) {
    for (auto known : kCommands)
        if (name == known) return true;
    return false;
}

std::optional<ipc::Reply> handle_protocol(std::string_view name, const Json& payload, ShellState& state, Host& host,
                                          std::string_view caller) {
    if (!is_shell_command(name)) return std::nullopt;
    auto& close = state.close;

    // The number goes through record_ack, so acknowledging press 5 also settles the watchdogs of
    // presses 1 to 4.
    if (name == "close_ack") {
        auto seq = press_number(payload);
        if (!seq) return failure(seq.error());
        record_ack(close, *seq);
        return null_reply();
    }
    if (name == "close_to_page") {
        auto on = args::req_flag(payload, "on");
        if (!on) return failure(on.error());
        close.enabled.store(*on);
        hvcore::log_line(fmt::format("close button: the page takes it ({})", *on ? "true" : "false"));
        return null_reply();
    }
    if (name == "hide_main_window") {
        hvcore::log_line("close button: the page closes the window");
        host.hide_main();
        return null_reply();
    }
    if (name == "opened_paths") {
        std::vector<std::string> taken;
        {
            std::lock_guard lk(state.opened.mu);
            // Swapping under the lock hands each entry out once and leaves the queue empty for
            // system_opened. The JSON is built after the lock is released, so a long list does not
            // hold up other threads.
            taken.swap(state.opened.items);
        }
        return json_reply(Json(taken));
    }
    if (name == "exit_ack") {
        host.exit_acknowledged();
        return null_reply();
    }
    if (name == "show_main") {
        host.show_main();
        return null_reply();
    }
    if (name == "open_viewer") {
        host.open_viewer();
        return null_reply();
    }
    if (name == "focus_window") {
        // The label is required here, with no fallback to the caller, and goes to the host without
        // the window_label check.
        auto label = args::req_str(payload, "label");
        if (!label) return failure(label.error());
        return json_reply(host.focus_window(*label));
    }

    // Every command below passes this check, including those that do not use the label, so an
    // unknown label fails them too. Commands that must work regardless of it belong above.
    auto label = window_label(payload, caller);
    if (!label) return failure(label.error());

    if (name == "set_title") {
        auto title = args::req_str(payload, "title");
        if (!title) return failure(title.error());
        if (auto st = host.set_title(*label, *title); !st) return failure(st.error());
        return null_reply();
    }
    if (name == "is_fullscreen") {
        auto on = host.fullscreen(*label);
        if (!on) return failure(on.error());
        return json_reply(*on);
    }
    if (name == "set_fullscreen" || name == "toggle_fullscreen") {
        bool want = false;
        if (name == "set_fullscreen") {
            auto on = args::req_flag(payload, "on");
            if (!on) return failure(on.error());
            want = *on;
        } else {
            // Toggling reads the window's present state and asks for the opposite. Both commands
            // answer with the state requested, so the page learns the result of a toggle without a
            // second call.
            auto now = host.fullscreen(*label);
            if (!now) return failure(now.error());
            want = !*now;
        }
        if (auto st = host.set_fullscreen(*label, want); !st) return failure(st.error());
        return json_reply(want);
    }
    if (name == "set_zoom") {
        auto zoom = args::opt_f64(payload, "zoom");
        // The page offers 90 % to 140 %; anything outside a sane range is a fault upstream.
        if (!zoom || !std::isfinite(*zoom) || *zoom < 0.25 || *zoom > 5)
            return ipc::Reply::failure("zoom must be a number from 0.25 to 5");
        if (auto st = host.set_zoom(*label, *zoom); !st) return failure(st.error());
        return null_reply();
    }
    if (name == "set_menu") {
        const Json* items = args::get(payload, "items");
        if (!items) return ipc::Reply::failure("missing arg 'items'");
        auto menu = parse_menu(*items);
        if (!menu) return failure(menu.error());
        host.set_menu(std::move(*menu));
        return null_reply();
    }
    // Sits after the exact names because dialog_kind covers four commands at once and gives
    // nothing for the rest. The checked label is passed as the default window.
    if (auto kind = dialog_kind(name, payload)) {
        auto req = dialog_request(*kind, payload, *label);
        if (!req) return failure(req.error());
        auto answer = host.dialog(*req);
        if (!answer) return failure(answer.error());
        return json_reply(*answer);
    }
    if (name == "event_frame") {
        const auto id = args::count(payload, "id", 0);
        auto frame = state.frames.find(id);
        if (!frame) return ipc::Reply::failure(fmt::format("frame {} is no longer held (a newer one replaced it)", id));
        // The frame's content is the reply itself and does not go through json_reply, so the page
        // must not expect JSON text here.
        return ipc::Reply::success(std::move(*frame));
    }
    if (name == "emit_event") {
        auto event = args::req_str(payload, "event");
        if (!event) return failure(event.error());
        // Pages talk to each other on their own channels; the shell's own events are the
        // shell's to send, so a page cannot fake a close press or an exit request.
        if (event->rfind("halvane-", 0) != 0)
            return ipc::Reply::failure(fmt::format("the page may only send 'halvane-' events, not '{}'", *event));
        std::string to = args::str_or(payload, "window", "");
        if (!to.empty() && to != "main" && to != "viewer")
            return ipc::Reply::failure(fmt::format("unknown window '{}' (the windows are main and viewer)", to));
        // A window that is not open simply does not hear it, as with a broadcast channel.
        (void)host.emit(to, *event, args::any(payload, "payload"));
        return null_reply();
    }
    return unknown_shell_command(name);
}

ipc::Reply unknown_shell_command(std::string_view name) {
    return ipc::Reply::failure(fmt::format("unknown shell command '{}'", name));
}

std::uint64_t close_pressed(ShellState& state, Host& host) {
    auto& close = state.close;
    // fetch_add returns the old value, so adding one gives this press a number that no other press
    // shares, even with concurrent calls.
    std::uint64_t n = close.seq.fetch_add(1) + 1;
    std::string status;
    bool asked = false;
    if (close.enabled.load()) {
        auto sent = host.emit("", kCloseEvent, Json(n));
        asked = sent.has_value();
        status = asked ? "asked" : fmt::format("not asked ({})", sent.error().text());
    } else {
        status = "off";
    }
    hvcore::log_line(fmt::format("close button #{}: page {}", n, status));
    // With the page not in charge of the button, or the event not delivered, nobody would answer,
    // so the window is hidden now instead of after the wait.
    if (!asked) {
        host.hide_main();
        return n;
    }
    // A timer of the host's loop: the state and the host live as long as the loop runs.
    host.after(kCloseWatchdogMs, [&state, &host, n] {
        if (state.close.acked.load() < n) {
            hvcore::log_line(fmt::format("close button #{}: no answer from the page, hidden", n));
            host.hide_main();
        }
    });
    return n;
}

std::size_t system_opened(const std::vector<std::string>& uris, ShellState& state, Host& host) {
    std::vector<std::string> kept;
    for (const auto& uri : uris)
        if (auto entry = desktop::opened_entry(uri)) kept.push_back(std::move(*entry));
    // Nothing usable means no side effects: the window is not raised and no event goes out.
    if (kept.empty()) return 0;
    {
        // The entries are queued before the event is sent, so a page that reacts with opened_paths
        // finds them. The event carries no data itself.
        std::lock_guard lk(state.opened.mu);
        state.opened.items.insert(state.opened.items.end(), kept.begin(), kept.end());
    }
    host.show_main();
    // Not sent (no page yet) is fine: the entries wait until the page asks for them.
    (void)host.emit("", kOpenedEvent, nullptr);
    return kept.size();
}

void menu_clicked(std::string_view id, Host& host) {
    if (id == kShowMainId) {
        host.show_main();
        return;
    }
    if (id == kQuitId) {
        host.quit(0);
        return;
    }
    (void)host.emit("", kMenuEvent, Json(std::string(id)));
}

hvcore::Result<std::vector<MenuItem>> parse_menu(const Json& items) { return parse_items(items, 0); }

// Splits the text at plus signs, maps every part but the last through kMods and the last through
// kKeys, then tries single characters and function keys. "Ctrl+Alt+F5" becomes "<Control><Alt>F5".
// Input is lowered before comparison, so names in both tables must be lower case.
hvcore::Result<std::string> menu_accel(std::string_view text) {
    static const std::pair<std::string_view, std::string_view> kMods[] = {
        {"cmd", "<Primary>"}, {"cmdorctrl", "<Primary>"}, {"commandorcontrol", "<Primary>"},
        {"command", "<Primary>"}, {"ctrl", "<Control>"}, {"control", "<Control>"},
        {"alt", "<Alt>"}, {"option", "<Alt>"}, {"shift", "<Shift>"}, {"super", "<Super>"}};
    static const std::pair<std::string_view, std::string_view> kKeys[] = {
        {"equal", "equal"}, {"plus", "plus"}, {"minus", "minus"}, {"comma", "comma"},
        {"period", "period"}, {"backslash", "backslash"}, {"slash", "slash"},
        {"bracketleft", "bracketleft"}, {"bracketright", "bracketright"}, {"backspace", "BackSpace"},
        {"delete", "Delete"}, {"enter", "Return"}, {"return", "Return"}, {"escape", "Escape"},
        {"esc", "Escape"}, {"tab", "Tab"}, {"space", "space"}, {"left", "Left"}, {"right", "Right"},
        {"up", "Up"}, {"down", "Down"}, {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"}, {"semicolon", "semicolon"}, {"quote", "apostrophe"},
        {"backquote", "grave"}, {"=", "equal"}, {"-", "minus"}, {",", "comma"}, {".", "period"},
        {"/", "slash"}, {"\\", "backslash"}, {"[", "bracketleft"}, {"]", "bracketright"},
        {";", "semicolon"}, {"'", "apostrophe"}, {"`", "grave"}, {"+", "plus"}};
    auto lower = [](std::string_view s) {
        std::string out(s);
        // The cast to unsigned char is required: std::tolower is undefined for the negative values
        // a plain char can hold.
        for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes text.size() so that a text ending in one plus yields an empty last part.
    // "Cmd+" splits into "Cmd" and "" and is refused below, while "Cmd++" splits into "Cmd" and
    // "+".
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        if (plus == start && plus + 1 == text.size()) {  // a trailing "++": the plus key
            parts.push_back("+");
            break;
        }
        if (plus == std::string_view::npos) plus = text.size();
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (parts.empty() || parts.back().empty()) return Error(fmt::format("accelerator '{}' names no key", text));
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto p = lower(parts[i]);
        bool found = false;
        for (auto [name, gtk] : kMods)
            if (p == name) {
                // A modifier given twice, or under two names, is written once: "Cmd+Command+S"
                // gives "<Primary>s".
                if (out.find(gtk) == std::string::npos) out += gtk;
                found = true;
                break;
            }
        if (!found) return Error(fmt::format("accelerator '{}': unknown modifier '{}'", text, parts[i]));
    }
    auto key = lower(parts.back());
    for (auto [name, gtk] : kKeys)
        if (key == name) return out + std::string(gtk);
    // Letters and digits stand for themselves in lower case. A lone "f" is caught here as a
    // letter, so the function key test below only sees longer texts.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return out + key;
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < key.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(key[i]))) return Error(fmt::format("accelerator '{}': unknown key", text));
            n = n * 10 + (key[i] - '0');
        }
        // F1 to F24 are accepted. "F0" and "F25" parse as numbers but fall through to the unknown
        // key error.
        if (n >= 1 && n <= 24) return out + "F" + std::to_string(n);
    }
    return Error(fmt::format("accelerator '{}': unknown key '{}'", text, parts.back()));
}

// Not the inverse of parse_menu: the shortcut appears under accel in GTK's form, where parse_menu
// reads accelerator in the page's form.
Json menu_json(const std::vector<MenuItem>& menu) {
    Json out = Json::array();
    for (const auto& m : menu) {
        if (m.separator) {
            out.push_back({{"separator", true}});
        } else if (m.submenu) {
            out.push_back({{"label", m.label}, {"enabled", m.enabled}, {"items", menu_json(m.items)}});
        } else {
            out.push_back({{"id", m.id}, {"label", m.label}, {"accel", m.accel}, {"enabled", m.enabled}});
        }
    }
    return out;
}

}  // namespace halvane
