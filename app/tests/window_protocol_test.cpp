/*
 * Drives the shell's side of the page protocol without a real window. call() hands a command and
 * its JSON to handle_protocol, while close_pressed, system_opened and menu_clicked play the part
 * of the desktop. All of them act on a FakeHost, and the tests read back the reply, the recorded
 * events and flags, or the log. ShellState carries what has to last between calls: the close
 * handshake, the opened paths and the newest frames. A close press can also leave a timer running,
 * which hides the window later unless the page has answered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/window_protocol.hpp"
#include "core/base/tests/test_support.hpp"

using namespace halvane;
using hvcore::Json;

namespace {

// A host whose main window is a flag: records what the shell asks of it.
class FakeHost final : public Host {
public:
    int run() override { return 0; }
    void show_main() override { visible = true, ++shows; }
    void hide_main() override { visible = false, ++hides; }
    hvcore::Status emit(std::string_view window, std::string_view event, const Json& payload) override {
        std::lock_guard lk(mu);
        // Nothing is recorded on failure. For a close press this text reappears in the log, as
        // "page not asked (no page is open)".
        if (!page) return hvcore::Error("no page is open");
        events.push_back({std::string(window), std::string(event), payload});
        return {};
    }
    hvcore::Status emit_frame(std::string_view window, std::string_view event, const Json& payload,
                              hvcore::SharedBytes) override {
        // The bytes are dropped, so a frame event is recorded like a plain one.
        return emit(window, event, payload);
    }
    void quit(int code) override { quit_code = code; }
    // The loop's timer, as a thread of the test's own that sleeps; joined when the host goes.
    void after(unsigned ms, std::function<void()> fn) override {
        // The lock covers only the storing of the thread. fn runs later without it, so it may call
        // emit(), which takes the same mutex.
        std::lock_guard lk(mu);
        timers.emplace_back([ms, fn = std::move(fn)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            fn();
        });
    }
    ~FakeHost() override {
        // Joins without taking mu, since a timer that is still running may need it in emit(). The
        // tests declare ShellState before the host, so the state too is alive until the last timer
        // has run.
        for (auto& t : timers) t.join();
    }
    void open_viewer() override {}
    bool focus_window(std::string_view) override { return true; }
    hvcore::Status set_title(std::string_view, const std::string&) override { return {}; }
    hvcore::Result<bool> fullscreen(std::string_view) override { return full.load(); }
    // The comma sets the flag first and then returns an empty Status, which means success.
    hvcore::Status set_fullscreen(std::string_view, bool on) override { return full = on, hvcore::Status{}; }
    hvcore::Status set_zoom(std::string_view, double) override { return {}; }
    void set_menu(std::vector<MenuItem> m) override { menu = std::move(m); }
    hvcore::Result<Json> dialog(const DialogRequest&) override { return Json(true); }
    void exit_acknowledged() override { ++exit_acks; }

    struct Event {
        std::string window, event;
        Json payload;
    };
    // Gives a copy made under the lock, so a test can read it while timers are still running.
    std::vector<Event> taken() {
        std::lock_guard lk(mu);
        return events;
    }

    // These are atomic because a timer's thread can hide the window while the test reads them.
    // quit_code starts at -1 since 0 is a real exit code.
    std::atomic<bool> visible{true}, full{false};
    std::atomic<int> shows{0}, hides{0}, exit_acks{0}, quit_code{-1};
    bool page = true;
    std::vector<MenuItem> menu;

private:
    std::mutex mu;
    std::vector<Event> events;
    std::vector<std::thread> timers;
};

std::vector<std::string> log_messages(const hvtest::TempHome& home) {
    std::ifstream in(home.path() / "state" / "halvane" / "halvane.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        // Keeps what follows the first "] ", so tests compare messages without the prefix of the
        // log line. A line without that mark is kept whole, and a missing file gives an empty
        // list.
        auto end = line.find("] ");
        out.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return out;
}

ipc::Reply call(std::string_view name, const Json& payload, ShellState& s, Host& h, std::string_view caller = "main") {
    // An empty result means the name is not a command of the protocol. That fails the test, and a
    // failed Reply stands in so the caller can go on.
    auto r = handle_protocol(name, payload, s, h, caller);
    EXPECT_TRUE(r.has_value()) << name;
    return r ? *r : ipc::Reply::failure("not handled");
}

std::string text(const ipc::Reply& r) { return r.ok ? std::string(r.bytes.begin(), r.bytes.end()) : "error: " + r.error; }

// With the 500 ms watchdog this sleeps 750 ms; the margin allows for a timer thread that wakes
// late.
void wait_past_watchdog() { std::this_thread::sleep_for(std::chrono::milliseconds(kCloseWatchdogMs + 250)); }

}  // namespace

TEST(ClosePress, OffHidesAtOnceAndLogsThePress) {
    hvtest::TempHome home;
    ShellState s;
    FakeHost h;
    // A new state has the page off, so the window hides within this call and no event is sent. The
    // result is the number of the press, counted from 1.
    EXPECT_EQ(close_pressed(s, h), 1u);
    EXPECT_FALSE(h.visible);
    EXPECT_TRUE(h.taken().empty());
    EXPECT_EQ(log_messages(home), std::vector<std::string>{"close button #1: page off"});
}

TEST(ClosePress, OnAndAcknowledgedKeepsTheWindow) {
    hvtest::TempHome home;
    ShellState s;
    FakeHost h;
    EXPECT_EQ(text(call("close_to_page", {{"on", true}}, s, h)), "null");
    EXPECT_EQ(close_pressed(s, h), 1u);
    auto ev = h.taken();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, "hv-close");
    // The payload is the number of the press, which the page sends back as seq.
    EXPECT_EQ(ev[0].payload, Json(1));
    EXPECT_EQ(text(call("close_ack", {{"seq", 1}}, s, h)), "null");
    // The window is still visible before the deadline even without an answer, so only a look after
    // it shows that the acknowledgement counted.
    wait_past_watchdog();
    EXPECT_TRUE(h.visible);
    EXPECT_EQ(h.hides, 0);
    EXPECT_EQ(log_messages(home),
              (std::vector<std::string>{"close button: the page takes it (true)", "close button #1: page asked"}));
}

TEST(ClosePress, OnWithoutAnswerHidesAfterTheWatchdog) {
    hvtest::TempHome home;
    ShellState s;
    FakeHost h;
    call("close_to_page", {{"on", true}}, s, h);
    auto pressed = std::chrono::steady_clock::now();
    close_pressed(s, h);
    // Looks 200 ms before the deadline, when the window must still be there. The loop below then
    // allows up to 5 s, so a slow machine does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(kCloseWatchdogMs - 200));
    EXPECT_TRUE(h.visible) << "hidden before the page had its 500 ms";
    while (h.visible && std::chrono::steady_clock::now() - pressed < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(h.visible);
    EXPECT_EQ(log_messages(home), (std::vector<std::string>{"close button: the page takes it (true)",
                                                            "close button #1: page asked",
                                                            "close button #1: no answer from the page, hidden"}));
}

TEST(ClosePress, EmitFailureHidesAtOnceWithTheReason) {
    hvtest::TempHome home;
    ShellState s;
    FakeHost h;
    // The page had asked to take the button, but an event that cannot be delivered will get no
    // answer, so there is nothing to wait for.
    h.page = false;
    call("close_to_page", {{"on", true}}, s, h);
    close_pressed(s, h);
    EXPECT_FALSE(h.visible);
    EXPECT_EQ(log_messages(home).back(), "close button #1: page not asked (no page is open)");
}

TEST(ClosePress, AcknowledgementsCoverEarlierPressesOnly) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> acks;
        int hides;  // watchdogs that hid the window
    };
    // An acknowledgement of n covers presses 1 to n, and a lower number that comes later does not
    // undo it. With {1}, press 2 is uncovered and one watchdog hides the window; with {0}, both
    // do, as presses are counted from 1.
    const Case cases[] = {
        {"ack of press 2 covers both", {2}, 0},
        {"ack of press 1 leaves press 2", {1}, 1},
        {"late ack of 1 after 2 changes nothing", {2, 1}, 0},
        {"ack 0 changes nothing", {0}, 2},
    };
    for (const auto& c : cases) {
        hvtest::TempHome home;
        ShellState s;
        FakeHost h;
        call("close_to_page", {{"on", true}}, s, h);
        close_pressed(s, h);
        close_pressed(s, h);
        for (auto a : c.acks) EXPECT_EQ(text(call("close_ack", {{"seq", a}}, s, h)), "null") << c.name;
        wait_past_watchdog();
        // Counts the calls rather than the visible flag, which could not tell one watchdog from
        // two.
        EXPECT_EQ(h.hides, c.hides) << c.name;
    }
}

TEST(ClosePress, CommandsRejectBadArguments) {
    hvtest::TempHome home;
    ShellState s;
    FakeHost h;
    // A negative seq is an invalid type, while a value of the wrong type for "on" below is
    // reported as a missing argument.
    EXPECT_EQ(text(call("close_ack", {{"seq", -1}}, s, h)).rfind("error: invalid type", 0), 0u);
    EXPECT_EQ(text(call("close_ack", Json(nullptr), s, h)), "error: missing arg 'seq'");
    EXPECT_EQ(text(call("close_to_page", {{"on", "yes"}}, s, h)), "error: missing arg 'on'");
    // A refused command must leave the handshake as it was.
    EXPECT_FALSE(s.close.enabled);
    EXPECT_EQ(s.close.acked, 0u);
    // Asks handle_protocol directly, because call() treats an unknown name as a test failure.
    EXPECT_FALSE(handle_protocol("nosuch", nullptr, s, h).has_value());
    // The page may not make the shell's own events.
    EXPECT_FALSE(call("emit_event", {{"event", "hv-close"}, {"payload", 9}}, s, h).ok);
    EXPECT_TRUE(h.taken().empty());
}

TEST(HideMainWindow, LogsAndHides) {
    hvtest::TempHome home;
    ShellState s;
    FakeHost h;
    EXPECT_EQ(text(call("hide_main_window", nullptr, s, h)), "null");
    EXPECT_FALSE(h.visible);
    EXPECT_EQ(log_messages(home), std::vector<std::string>{"close button: the page closes the window"});
}

TEST(SystemOpened, TwoFilesAndALinkThenTheListDrains) {
    ShellState s;
    FakeHost h;
    h.visible = false;
    // Three of the four are taken: %20 becomes a space, the https link is skipped, and the HALVANE
    // scheme is accepted in capitals and kept as written.
    EXPECT_EQ(system_opened({"file:///photos/a%20b.jpg", "https://example.com/x", "file:///photos/c.ARW",
                             "HALVANE://gallery/join?c=1"},
                            s, h),
              3u);
    EXPECT_TRUE(h.visible);
    auto ev = h.taken();
    // One event announces all three entries. It carries no data, so the page has to fetch the list
    // with opened_paths.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, "hv-opened");
    EXPECT_TRUE(ev[0].payload.is_null());
    EXPECT_EQ(text(call("opened_paths", nullptr, s, h)),
              R"(["/photos/a b.jpg","/photos/c.ARW","HALVANE://gallery/join?c=1"])");
    // Fetching empties the list, so no entry is handed out twice.
    EXPECT_EQ(text(call("opened_paths", nullptr, s, h)), "[]");
}

TEST(SystemOpened, NothingUsableShowsNothing) {
    ShellState s;
    FakeHost h;
    h.visible = false;
    // The second address names another host, so its path is not one on this machine.
    EXPECT_EQ(system_opened({"https://example.com/a.jpg", "file://elsewhere/a.jpg"}, s, h), 0u);
    EXPECT_FALSE(h.visible);
    EXPECT_TRUE(h.taken().empty());
    // Before the page is there the entries wait for it.
    h.page = false;
    // The event fails without a page, yet the entry is counted and stays in the state until it is
    // fetched.
    EXPECT_EQ(system_opened({"file:///a.jpg"}, s, h), 1u);
    EXPECT_EQ(text(call("opened_paths", nullptr, s, h)), R"(["/a.jpg"])");
}

TEST(Menu, ShowMainIsTheShellsOthersGoToThePage) {
    FakeHost h;
    h.visible = false;
    // Ids are compared by case. This spelling goes to the page like any other id, while
    // win.showMain is handled by the shell and sends no event, hence two events for three clicks.
    menu_clicked("win.showmain", h);
    EXPECT_FALSE(h.visible);
    menu_clicked("win.showMain", h);
    EXPECT_TRUE(h.visible);
    menu_clicked("file.open", h);
    auto ev = h.taken();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].event, "hv-menu");
    EXPECT_EQ(ev[0].payload, "win.showmain");
    EXPECT_EQ(ev[1].payload, "file.open");
    menu_clicked("app.quit", h);
    EXPECT_EQ(h.quit_code, 0);
}

TEST(Menu, AcceleratorsInGtkForm) {
    // Cmd becomes <Primary> while Ctrl becomes <Control>, modifiers keep their written order, and
    // a single letter turns lower case. In "Cmd++" the second plus is the key itself.
    const std::pair<const char*, const char*> ok[] = {
        {"Cmd+O", "<Primary>o"},
        {"Shift+Cmd+Z", "<Shift><Primary>z"},
        {"Alt+Cmd+Left", "<Alt><Primary>Left"},
        {"Ctrl+Cmd+Equal", "<Control><Primary>equal"},
        {"Cmd+Backspace", "<Primary>BackSpace"},
        {"Cmd++", "<Primary>plus"},
        {"Shift+Cmd+Backslash", "<Shift><Primary>backslash"},
        {"Cmd+Comma", "<Primary>comma"},
        {"F2", "F2"},
        {"Cmd+Enter", "<Primary>Return"},
        {"cmd+1", "<Primary>1"},
    };
    for (auto [in, want] : ok) {
        auto got = menu_accel(in);
        ASSERT_TRUE(got.has_value()) << in << ": " << got.error().text();
        EXPECT_EQ(*got, want) << in;
    }
    // An empty string, a missing key, an unknown modifier, an unknown key and a function key out
    // of range all have to fail.
    for (const char* bad : {"", "Cmd+", "Hyper+K", "Cmd+NoSuchKey", "F99"}) EXPECT_FALSE(menu_accel(bad).has_value()) << bad;
}

TEST(Menu, TreeFromThePage) {
    ShellState s;
    FakeHost h;
    // The J delimiter is needed: the label "(없음)" contains a bracket followed by a quote, which
    // would end a plain raw string.
    Json items = Json::parse(R"J([
      {"label": "파일", "items": [
        {"id": "file.open", "label": "열기…", "accelerator": "Cmd+O"},
        {"separator": true},
        {"label": "최근 자료 열기", "items": [{"id": "recent.0", "label": "(없음)", "enabled": false}]}
      ]},
      {"label": "창", "items": [{"id": "win.showMain", "label": "메인 창 보기"}]}
    ])J");
    EXPECT_EQ(text(call("set_menu", {{"items", items}}, s, h)), "null");
    ASSERT_EQ(h.menu.size(), 2u);
    // The accelerator is converted when the menu is set, and an item that does not say otherwise
    // is enabled.
    EXPECT_EQ(menu_json(h.menu)[0]["items"][0], Json({{"id", "file.open"}, {"label", "열기…"}, {"accel", "<Primary>o"}, {"enabled", true}}));
    EXPECT_TRUE(h.menu[0].items[1].separator);
    EXPECT_FALSE(h.menu[0].items[2].items[0].enabled);
    // A broken item leaves the previous menu in place.
    auto bad = call("set_menu", {{"items", Json::parse(R"([{"id":"x","label":"X","accelerator":"Cmd+Nope"}])")}}, s, h);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("menu item 'x'"), std::string::npos);
    // Still the two menus set first; the refused list had a single entry.
    EXPECT_EQ(h.menu.size(), 2u);
}

TEST(WindowOperations, FullScreenToggleAndWindowLabels) {
    ShellState s;
    FakeHost h;
    EXPECT_EQ(text(call("toggle_fullscreen", nullptr, s, h, "viewer")), "true");
    // The fake host has one flag for all its windows, so what the viewer turned on is seen by main
    // as well.
    EXPECT_EQ(text(call("is_fullscreen", nullptr, s, h)), "true");
    EXPECT_EQ(text(call("set_fullscreen", {{"on", false}}, s, h)), "false");
    // The label in the arguments decides the window, even though the caller is main.
    EXPECT_EQ(text(call("set_title", {{"title", "a.jpg — 3/12 — Halvane Studio"}, {"label", "other"}}, s, h)),
              "error: unknown window 'other' (the windows are main and viewer)");
    // The fake host accepts any zoom, so the refusal of 0 has to come from the protocol.
    EXPECT_FALSE(call("set_zoom", {{"zoom", 0}}, s, h).ok);
    EXPECT_EQ(text(call("set_zoom", {{"zoom", 1.25}}, s, h)), "null");
    EXPECT_EQ(text(call("dialog_confirm", {{"message", "삭제할까요?"}}, s, h)), "true");
    EXPECT_EQ(text(call("dialog_confirm", Json::object(), s, h)), "error: missing arg 'message'");
    EXPECT_EQ(text(call("exit_ack", nullptr, s, h)), "null");
    EXPECT_EQ(h.exit_acks, 1);
}

TEST(EventFrames, OnlyTheNewestOfEachEventIsFetchedAndItIsTheSameBytes) {
    ShellState s;
    FakeHost h;
    const hvcore::SharedBytes a(hvcore::Bytes{1, 2, 3}), b(hvcore::Bytes{4}), other(hvcore::Bytes{5, 5});
    // keep() holds one frame for each event name and returns a number for it. Storing b under
    // hv-live therefore drops a, while the hv-preview frame is untouched.
    const auto ida = s.frames.keep("hv-live", a);
    const auto idother = s.frames.keep("hv-preview", other);
    auto r = call("event_frame", {{"id", ida}}, s, h);
    ASSERT_TRUE(r.ok) << r.error;
    // Compares addresses, not contents: the reply has to share the kept buffer instead of copying
    // it.
    EXPECT_EQ(r.bytes.data(), a.data());
    const auto idb = s.frames.keep("hv-live", b);
    EXPECT_NE(idb, ida);
    EXPECT_EQ(text(call("event_frame", {{"id", ida}}, s, h)),
              fmt::format("error: frame {} is no longer held (a newer one replaced it)", ida));
    EXPECT_EQ(call("event_frame", {{"id", idb}}, s, h).bytes.data(), b.data());
    // Another event's newest stays held beside it; a number never given is refused.
    EXPECT_EQ(call("event_frame", {{"id", idother}}, s, h).bytes.data(), other.data());
    EXPECT_FALSE(call("event_frame", {{"id", 999}}, s, h).ok);
    EXPECT_FALSE(call("event_frame", Json::object(), s, h).ok);
}
