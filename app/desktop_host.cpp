/*
 * Shows the page in WebKitGTK windows and carries traffic between it and the program. startup
 * prepares the web context, the schemes and the engine router; activate or open then builds the
 * main window, whose view needs that context. Page requests come in through serve_app and
 * serve_ipc, and command replies return to the main thread before they touch WebKit. Events travel
 * the other way as scripts evaluated in the views. GTK objects and the view list belong to the
 * main thread, so other threads post jobs to it or read a locked copy of the labels.
 */
#include "app/desktop_host.hpp"
#include "app/window_protocol.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/assets.hpp"
#include "app/desktop_rules.hpp"
#include "app/engine.hpp"
#include "app/ipc.hpp"
#include "app/lanes.hpp"
#include "app/scheme_reply.hpp"
#include "core/base/fsx.hpp"
#include "core/base/log.hpp"
#include "core/base/paths.hpp"

namespace halvane {

namespace {

// GApplication uses this id to find a running instance, so a second launch passes its files to the
// first one instead of starting another program.
constexpr const char* kAppId = "studio.halvane.Halvane";
constexpr const char* kTitle = "Halvane Studio";
constexpr const char* kStartPage = "halvane://app/index.html";
constexpr const char* kViewerTitle = "Halvane Studio Viewer";
constexpr const char* kViewerPage = "halvane://app/index.html?viewer=1";
// The plain sizes are only what the window starts with; the Min pair becomes a geometry hint that
// stops the user from shrinking it further.
constexpr int kViewerWidth = 1200, kViewerHeight = 800, kViewerMinWidth = 400, kViewerMinHeight = 300;
constexpr int kMainWidth = 1500, kMainHeight = 950, kMainMinWidth = 1000, kMainMinHeight = 650;
// Leaving full screen animates on most window managers; hiding in the middle of it
// leaves the window in a half state, so the hide waits for the animation.
constexpr guint kFullscreenHideDelayMs = 900;

// Marks the page as running in the desktop shell before any of its scripts run.
// Anything the page's Content-Security-Policy blocks is noted there too, for the smoke check.
constexpr const char* kMarkerScript =
    "window.__hvShell = window.__hvShell || {}; window.__hvShell.kind = \"desktop\";"
    "window.__hvShell.blocked = [];"
    "document.addEventListener(\"securitypolicyviolation\", (e) =>"
    " window.__hvShell.blocked.push(e.effectiveDirective + \" \" + e.blockedURI));";

// Smoke check run in the page when HALVANE_SELFTEST=ping: each carrier (a ping must
// overtake a long poll), the shell marker, WebGL2, the engine scheme and local
// storage, every result written to the page log. The wait before
// the last line lets the storage write reach the disk before a test stops us.
constexpr const char* kSelftestScript = R"JS((async () => {
  const post = async (name, init) => {
    try {
      const r = await fetch("hvipc://ipc/" + name, Object.assign({ method: "POST" }, init));
      const t = await r.text();
      return r.ok ? t : r.status + " " + t;
    } catch (e) { return "failed " + e; }
  };
  const log = (msg) => post("hv", { body: JSON.stringify({ cmd: "log", args: { msg } }) });
  // A long poll first (on the current seq, so it waits): the ping after it must not wait for it.
  let polled = false;
  const seq = JSON.parse(await post("hv", { body: JSON.stringify({ cmd: "update_state", args: {} }) })).seq;
  post("hv", { body: JSON.stringify({ cmd: "update_wait", args: { after: seq } }) }).then(() => { polled = true; });
  const ping = await post("hv", { body: JSON.stringify({ cmd: "ping", args: {} }) });
  await log("selftest ping " + ping);
  await log("selftest kind " + (window.__hvShell && window.__hvShell.kind));
  await log("selftest webgl2 " + (document.createElement("canvas").getContext("webgl2") ? "yes" : "no"));
  await log("selftest order " + (polled ? "poll first" : "ping first"));
  await log("selftest bin " + await post("hv_bin", {
    headers: { "x-cmd": "ping", "x-args": "%7B%7D" }, body: new Uint8Array([1, 2, 3]) }));
  let engine;
  try {
    const r = await fetch("hvengine://localhost/start", { method: "POST", body: new Uint8Array([0]) });
    engine = r.status + " " + await r.text();
  } catch (e) { engine = "failed " + e; }
  await log("selftest engine " + engine);
  await log("selftest storage " + (localStorage.getItem("hv.selftest") || "none"));
  const blocked = (window.__hvShell && window.__hvShell.blocked) || [];
  await log("selftest blocked " + (blocked.length ? blocked.join(", ") : "nothing"));
  // The policy is in force: a script written into the page does not run.
  const probe = document.createElement("script");
  probe.textContent = "window.__hvShell.inlineRan = true;";
  document.head.appendChild(probe);
  await new Promise((done) => setTimeout(done, 50));
  await log("selftest inline script " + (window.__hvShell.inlineRan ? "ran" : "refused"));
  localStorage.setItem("hv.selftest", "kept");
  await new Promise((done) => setTimeout(done, 1500));
  await log("selftest done");
})();)JS";

// Check of the engine's layer run when HALVANE_SELFTEST=engine (with a forced start, so also on a
// software rasterizer): the page turns transparent but for an opaque blue band at x 600..800, the
// engine clears to red and its canvas, at (100, 80) and 300 x 200, to green; the check reads the
// screen back while the picture shows, after it has made the window smaller, after the stop, and
// once a second start shows the picture again.
constexpr const char* kEngineSelftestScript = R"JS((async () => {
  const log = (msg) => fetch("hvipc://ipc/hv", { method: "POST", body: JSON.stringify({ cmd: "log", args: { msg } }) });
  // Synchronous requests, as the page's engine link makes them (a read-back needs its bytes
  // before the renderer's call returns).
  const call = (route, body) => {
    const x = new XMLHttpRequest();
    try {
      x.open(route === "info" ? "GET" : "POST", "hvengine://localhost/" + route, false);
      x.overrideMimeType("text/plain; charset=x-user-defined");
      x.send(body || new Uint8Array(0));
    } catch (e) { return "failed " + e; }
    return x.status + " " + Array.from(x.responseText, (c) => c.charCodeAt(0) & 0xff).join(",");
  };
  const frame = (header) => {
    const text = new TextEncoder().encode(JSON.stringify(header));
    const out = new Uint8Array(4 + text.length + (4 - text.length % 4) % 4);
    new DataView(out.buffer).setUint32(0, text.length, true);
    out.set(text, 4);
    return out;
  };
  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
  for (const el of [document.documentElement, document.body]) el.style.setProperty("background", "transparent", "important");
  document.body.style.setProperty("visibility", "hidden", "important");
  const band = document.createElement("div");
  band.style.cssText = "position:fixed;left:600px;top:0;width:200px;height:100%;background:#0000ff;visibility:visible;z-index:2147483647";
  document.body.appendChild(band);
  await log("selftest engine start " + call("start?force=1"));
  await log("selftest engine bg " + call("bg?rgb=1,0,0"));
  // The frame reads one pixel of the canvas back: its bytes come through the scheme unchanged.
  await log("selftest engine frame " + call("frame?wait=1", frame({ rect: [100, 80, 300, 200], t: Date.now(),
    ops: [{ op: "clear", target: 0, color: [0, 1, 0, 1] }, { op: "read", source: 0, x: 0, y: 0, w: 1, h: 1 }] })));
  await wait(2000);
  const info = JSON.parse(String.fromCharCode(...call("info").slice(4).split(",").map(Number)));
  await log("selftest engine shown " + (info.stats && info.stats.shown > 0 ? "some" : "none"));
  // The check reads the screen back, then makes the window smaller: the engine's picture
  // follows, and the check reads it once more.
  const resized = await Promise.race([
    new Promise((done) => window.addEventListener("resize", () => done(true), { once: true })), wait(60000)]);
  await wait(2000);
  await log("selftest engine resized " + (resized ? window.innerWidth : "never"));
  await wait(5000);
  await log("selftest engine stop " + call("stop"));
  await wait(2000);
  await log("selftest engine stopped");
  // A later start finds the layer in place; the page has the check's time to read it once more.
  await wait(5000);
  await log("selftest engine again " + call("start?force=1") + " " + call("bg?rgb=1,0,0") + " " +
    call("frame?wait=1", frame({ rect: [100, 80, 300, 200], t: Date.now(),
      ops: [{ op: "clear", target: 0, color: [0, 1, 0, 1] }] })));
  await wait(2000);
  await log("selftest engine shown again");
  await wait(5000);
  call("stop");
})();)JS";

// Timing run when HALVANE_SELFTEST=decode, for the decode benchmark: each entry of the JSON
// list in HALVANE_SELFTEST_FILES ({path, half}) is decoded through the page's carrier, and the
// time from the request to the whole reply in the page goes to the page log.
constexpr const char* kDecodeTimingHead = R"JS((async () => {
  const files = )JS";
// decode_timing_script puts the list between head and tail as a literal, so a list holding one
// entry reads: const files = [{"half":true,"path":"/a.jpg"}]; and the leading semicolon here ends
// that statement.
constexpr const char* kDecodeTimingTail = R"JS(;
  const call = async (cmd, args) => {
    const r = await fetch("hvipc://ipc/hv", { method: "POST", body: JSON.stringify({ cmd, args }) });
    const b = await r.arrayBuffer();
    return [r.ok, b.byteLength];
  };
  for (const f of files) {
    const t0 = performance.now();
    const [ok, n] = await call("decode", { path: f.path, half: f.half });
    const ms = performance.now() - t0;
    await call("log", { msg: "selftest decode " + JSON.stringify({ path: f.path, half: f.half, ok, n, ms }) });
  }
  await call("log", { msg: "selftest done" });
})();)JS";

// Window check run when HALVANE_SELFTEST=window: the page answers the close button itself,
// the check builds a menu with the shell's own item, reports what the system
// opened and opens the viewer, which greets main and is fed in return. Results go to the page log.
// What both window checks start with: a poster for shell commands, a page-log writer and
// the page's own event dispatcher, which each check wraps.
constexpr const char* kWindowSelftestPrelude = R"JS((async () => {
  const post = async (name, body) => {
    try {
      const r = await fetch("hvipc://ipc/" + name, { method: "POST", body: JSON.stringify(body) });
      const t = await r.text();
      return r.ok ? t : r.status + " " + t;
    } catch (e) { return "failed " + e; }
  };
  const log = (msg) => post("hv", { cmd: "log", args: { msg } });
  const shell = window.__hvShell;
  // The page's shell module installs its dispatcher when it loads; wrap that one.
  while (!shell.dispatch) await new Promise((r) => setTimeout(r, 20));
  const prev = shell.dispatch;
)JS";

// Continues the async function the prelude opened and closes it. The dispatcher is replaced before
// open_viewer is posted, so the viewer's hello cannot arrive unheard. Full screen is polled, up to
// 50 times with 100 ms between tries, because the window manager applies it some time after
// set_fullscreen has returned.
constexpr const char* kWindowSelftestMain = R"JS(  shell.dispatch = (event, payload) => {
    // The opened entries and the menu clicks are this check's to handle; the page's own
    // handling of them is checked through the headless host.
    if (prev && event !== "hv-opened" && event !== "hv-menu") prev(event, payload);
    if (event === "hv-close") log("selftest close " + JSON.stringify(payload));
    // The page's own menu item: full screen, focus by label, then hiding from full screen.
    if (event === "hv-menu") (async () => {
      await log("selftest menu " + JSON.stringify(payload));
      await post("set_fullscreen", { on: true });
      for (let i = 0; i < 50 && (await post("is_fullscreen", {})) !== "true"; i++)
        await new Promise((r) => setTimeout(r, 100));
      await log("selftest fullscreen " + await post("is_fullscreen", {}));
      await log("selftest focus viewer " + await post("focus_window", { label: "viewer" }));
      await log("selftest focus main " + await post("focus_window", { label: "main" }));
      await log("selftest hide " + await post("hide_main_window", {}));
    })();
    if (event === "hv-opened") (async () => {
      await log("selftest opened " + await post("opened_paths", {}));
      await log("selftest opened again " + await post("opened_paths", {}));
    })();
    if (event === "halvane-viewer" && payload && payload.kind === "hello")
      post("emit_event", { event: "halvane-viewer", payload: { kind: "state", current: "/photos/a.jpg" }, window: "viewer" });
  };
  await log("selftest menu set " + await post("set_menu", { items: [{ label: "창", items: [
    { id: "win.showMain", label: "메인 창 보기" }, { separator: true },
    { id: "file.open", label: "열기…", accelerator: "Cmd+O" }] }] }));
  await log("selftest title " + await post("set_title", { title: "Halvane Studio" }));
  await post("close_to_page", { on: true });
  await post("open_viewer", {});
  await log("selftest window ready");
})();)JS";

// The viewer's half of the same exchange. It wraps the dispatcher first and says hello second; the
// other way round, main's "state" answer could come before anything here listens for it.
constexpr const char* kWindowSelftestViewer = R"JS(  shell.dispatch = (event, payload) => {
    if (prev) prev(event, payload);
    if (event === "halvane-viewer" && payload && payload.kind === "state") log("selftest viewer state " + payload.current);
  };
  await log("selftest viewer hello " + await post("emit_event", { event: "halvane-viewer", payload: { kind: "hello" }, window: "main" }));
})();)JS";

// Deleter for GObject references. It gives back one reference, which frees the object only when
// nobody else holds one.
struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
// Takes over a reference the caller already owns, such as the one g_menu_new returns. It does not
// sink a floating reference, so widgets are kept as plain pointers and left to their containers.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

using desktop::on_main;
using desktop::share;
using desktop::SharedRequest;

// Runs `fn` on the GTK main thread and waits for its result. Callers are the command
// workers (or the main thread itself, which runs it at once).
template <class T>
T on_main_wait(std::function<T()> fn) {
    // The posted job holds its own share of the promise. get can wake as soon as the value is set,
    // and this function may then return while set_value is still finishing on the main thread.
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    on_main([fn = std::move(fn), done] { done->set_value(fn()); });
    // Waits without a time limit, so a caller must not hold a lock that a job on the main thread
    // needs.
    return result.get();
}

// Being present is enough: a variable set to an empty value counts as set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

std::string menu_label(const std::string& label) {
    // GTK reads "_" as a mnemonic mark; the page's labels are plain text.
    std::string out;
    // Doubling the mark makes GTK draw it: "my_file" becomes "my__file" and shows as "my_file",
    // where the single mark would vanish and underline the f.
    for (char c : label) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// Writes compact JSON to be pasted into a script as a literal. Bytes that are not valid UTF-8,
// which a file name may contain, turn into the replacement character; with the library's default
// handler dump would throw on them.
std::string js_json(const hvcore::Json& v) { return v.dump(-1, ' ', false, hvcore::Json::error_handler_t::replace); }

using desktop::read_body;

// Keeps an absent header (nullopt) apart from one sent with an empty value (""). The text is
// copied because the pointer belongs to the header table.
std::optional<std::string> header(SoupMessageHeaders* h, const char* name) {
    if (!h) return std::nullopt;
    const char* v = soup_message_headers_get_one(h, name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string uri_host(const char* uri) {
    std::unique_ptr<GUri, void (*)(GUri*)> u(uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr,
                                             g_uri_unref);
    // The host string belongs to the GUri, so it is copied into the result before u goes out of
    // scope.
    const char* h = u ? g_uri_get_host(u.get()) : nullptr;
    return h ? h : "";
}

// The page comes from one scheme and fetches from another, which makes each command reply
// cross-origin. Without this header WebKit would keep the reply from the page's script.
const std::vector<desktop::Header> kIpcHeaders{{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)}};

// The Host built on GtkApplication. Signal handlers, timers and posted jobs hold a bare this, so
// the object has to outlive the event loop and the jobs queued on it. Methods of the public
// interface may be called from workers; the private ones run on the main thread unless they take a
// lock.
class DesktopHost final : public Host {
public:
    // G_APPLICATION_HANDLES_OPEN makes GApplication turn command-line arguments into files and
    // emit "open" for them; a launch without arguments emits "activate" instead.
    DesktopHost(ShellState& state, ipc::Lanes& lanes, int argc, char** argv)
        : state_(state), lanes_(lanes), args_(desktop::application_args(argc, argv)),
          app_(gtk_application_new(kAppId, G_APPLICATION_HANDLES_OPEN)) {
        // argv_ points into the strings of args_, so args_ must not change once this loop has run.
        for (auto& a : args_) argv_.push_back(a.data());
        // Ends the array as C expects of argv. The null is not counted: run passes args_.size() as
        // the argument count.
        argv_.push_back(nullptr);
        // Names the application menu and the window class.
        g_set_application_name(kTitle);
        // GApplication emits "startup" once, in the first instance, before any "activate" or
        // "open". ensure_main relies on that order, since make_view uses the context and content
        // manager created there.
        g_signal_connect(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<DesktopHost*>(self)->startup();
                         }), this);
        g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<DesktopHost*>(self)->activate();
                         }), this);
        // Comes for files named at launch and also for those a second launch forwards, so open
        // must cope with a window that already exists.
        g_signal_connect(app_.get(), "open",
                         G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer self) {
                             static_cast<DesktopHost*>(self)->open(files, n);
                         }), this);
        // Emitted after the main loop has ended, still inside g_application_run, so run has not
        // returned yet when the window is taken down.
        g_signal_connect(app_.get(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<DesktopHost*>(self)->shutdown();
                         }), this);
    }

    // The end of the event loop; main's shutdown takes it from there.
    int run() override {
        // Blocks until the application ends.
        int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args_.size()), argv_.data());
        // The loop's own status knows nothing of the code handed to quit, so after quit(3) it is
        // replaced and run returns 3. An end that did not go through finish_quit keeps the status
        // from GApplication.
        if (quit_asked_) status = exit_code_.load();
        return status;
    }

    // Posted without waiting for the result, so a worker may go on before the window has changed.
    // The same holds for hide_main.
    void show_main() override {
        on_main([this] { show_main_now(); });
    }

    void hide_main() override {
        on_main([this] { hide_main_now(); });
    }

    // An empty window name addresses each open view; a label addresses just that one. The page's
    // dispatcher gets no third argument here, because the event carries no frame.
    hvcore::Status emit(std::string_view window, std::string_view event, const hvcore::Json& payload) override {
        return dispatch(window, event, payload, std::nullopt);
    }

    // The page hears the event with the number of its bytes, which stay here (the newest of
    // each event) until it fetches them through "event_frame": a GBytes over the same bytes.
    hvcore::Status emit_frame(std::string_view window, std::string_view event, const hvcore::Json& payload,
                              hvcore::SharedBytes frame) override {
        // With no page to fetch them the bytes are not stored. dispatch is still called, as it
        // words the error for the caller.
        if (!has_view(std::string(window))) return dispatch(window, event, payload, std::nullopt);
        return dispatch(window, event, payload, state_.frames.keep(event, std::move(frame)));
    }

    // Builds one call as script text and posts it. Event "hv-menu" with payload {"id":"a"} and
    // frame 7 becomes dispatch("hv-menu", {"id":"a"}, 7); without a frame the last argument is
    // left out. Success means the script was posted, not that the page has handled it.
    hvcore::Status dispatch(std::string_view window, std::string_view event, const hvcore::Json& payload,
                            std::optional<std::uint64_t> frame) {
        std::string label(window);
        // Checked on the calling thread against the copied labels, so that the caller gets an
        // error at once instead of a silent loss on the main thread.
        if (!has_view(label))
            return hvcore::Error(label.empty() ? "no page is open" : fmt::format("no page is open in window {}", label));
        // The && chain lets the script do nothing while the page has not yet installed its
        // dispatcher. Event and payload go through js_json, so quotes and line breaks in them stay
        // inside their literals.
        std::string script = fmt::format(
            "window.__hvShell && window.__hvShell.dispatch && window.__hvShell.dispatch({}, {}{});",
            js_json(hvcore::Json(std::string(event))), js_json(payload), frame ? fmt::format(", {}", *frame) : "");
        // Owns copies of label and script, since the string_view arguments may be gone when the
        // job runs. The views are looked up afresh here: one closed in the meantime is no longer
        // in the list and is skipped.
        on_main([this, label = std::string(window), script = std::move(script)] {
            for (const auto& v : views_)
                if (label.empty() || v.label == label)
                    webkit_web_view_evaluate_javascript(v.view, script.data(), static_cast<gssize>(script.size()),
                                                        nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        return {};
    }

    // The page holds edits for 400 ms before saving them; it is asked first and given
    // a bounded while to write them, so quitting never loses the last edit.
    void quit(int code) override {
        // The whole sequence runs on the main thread, which is why exiting_ needs no lock although
        // quit may be called from elsewhere.
        on_main([this, code] {
            // Later calls are ignored while a quit is under way, so the first exit code stands and
            // only one timer is started.
            if (exiting_) return;
            exiting_ = true;
            exit_code_ = code;
            // A failed emit means that no main page is open. Nobody could answer then, so the loop
            // is ended without the wait.
            if (!emit("main", kExitEvent, nullptr)) {
                finish_quit();
                return;
            }
            hvcore::log_line("quit: asking the page to save");
            // Puts an upper limit on the wait. exit_acknowledged normally calls finish_quit
            // earlier; this timer does it when the page stays silent.
            g_timeout_add(kExitWaitMs, [](gpointer self) -> gboolean {
                auto* host = static_cast<DesktopHost*>(self);
                hvcore::log_line("quit: no answer from the page");
                host->finish_quit();
                return G_SOURCE_REMOVE;
            }, this);
        });
    }

    // Moves the job to the heap and leaves it to GLib, whose destroy notify deletes it whether it
    // ran or its source was dropped first. Called on the main thread with ms 0, the job still
    // waits for a later turn of the loop, which the engine's post_main in startup depends on.
    void after(unsigned ms, std::function<void()> fn) override {
        using Job = std::function<void()>;
        // g_timeout_add_full is safe from any thread; the callback runs on the main loop.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            [](gpointer p) -> gboolean {
                (*static_cast<Job*>(p))();
                // Makes the timer fire once; G_SOURCE_CONTINUE would run the job again every ms
                // milliseconds.
                return G_SOURCE_REMOVE;
            },
            new Job(std::move(fn)), [](gpointer p) { delete static_cast<Job*>(p); });
    }

    void exit_acknowledged() override {
        on_main([this] {
            // An answer that comes without a quit in progress is ignored, so a stray message from
            // the page cannot end the program.
            if (exiting_) finish_quit();
        });
    }

    void open_viewer() override {
        on_main([this] {
            // At most one viewer exists. Its destroy handler sets viewer_ back to null, so the
            // next call after closing builds a new window, and a call while it is open only brings
            // it forward.
            if (!viewer_) make_viewer();
            present(viewer_);
        });
    }

    // Returns false only when no window has that label. A hidden or minimized window counts as
    // found, because present shows it again.
    bool focus_window(std::string_view label) override {
        return on_main_wait<bool>([this, label = std::string(label)] {
            GtkWindow* w = window(label);
            if (w) present(w);
            return w != nullptr;
        });
    }

    // Waits for the main thread so that a label without a window comes back to the caller as an
    // error, where a posted job could only drop it.
    hvcore::Status set_title(std::string_view label, const std::string& title) override {
        return on_main_wait<hvcore::Status>([this, label = std::string(label), title]() -> hvcore::Status {
            GtkWindow* w = window(label);
            if (!w) return hvcore::Error(fmt::format("window {} is not open", label));
            gtk_window_set_title(w, title.c_str());
            return {};
        });
    }

    // Reports the state the window system last confirmed, not what set_fullscreen last asked for.
    // An error means there is no such window, which is kept apart from a plain false.
    hvcore::Result<bool> fullscreen(std::string_view label) override {
        return on_main_wait<hvcore::Result<bool>>([this, label = std::string(label)]() -> hvcore::Result<bool> {
            GtkWindow* w = window(label);
            if (!w) return hvcore::Error(fmt::format("window {} is not open", label));
            return is_fullscreen(w);
        });
    }

    // Success means that the request was sent. The window manager may take a while or refuse, so a
    // caller that needs the outcome has to ask fullscreen afterwards, as the window check does in
    // its loop.
    hvcore::Status set_fullscreen(std::string_view label, bool on) override {
        return on_main_wait<hvcore::Status>([this, label = std::string(label), on]() -> hvcore::Status {
            GtkWindow* w = window(label);
            if (!w) return hvcore::Error(fmt::format("window {} is not open", label));
            if (on)
                gtk_window_fullscreen(w);
            else
                gtk_window_unfullscreen(w);
            return {};
        });
    }

    // Searches the views instead of the windows, since the zoom belongs to the web view. A level
    // of 1.0 is the page's natural size.
    hvcore::Status set_zoom(std::string_view label, double zoom) override {
        return on_main_wait<hvcore::Status>([this, label = std::string(label), zoom]() -> hvcore::Status {
            for (const auto& v : views_)
                if (v.label == label) {
                    webkit_web_view_set_zoom_level(v.view, zoom);
                    return {};
                }
            return hvcore::Error(fmt::format("window {} is not open", label));
        });
    }

    // The old menu stays in place until the job runs; build_menu then takes it apart and sets up
    // the new one in a single turn of the loop.
    void set_menu(std::vector<MenuItem> menu) override {
        on_main([this, menu = std::move(menu)] { build_menu(menu); });
    }

    // Blocks until the user has answered, so it has to be called from a worker. On the main thread
    // the wait would stop the very loop that delivers the answer.
    hvcore::Result<hvcore::Json> dialog(const DialogRequest& request) override {
        auto answer = std::make_shared<std::promise<hvcore::Result<hvcore::Json>>>();
        auto result = answer->get_future();
        // The request is copied into the job, while the promise is shared with the dialog's
        // handlers, which fulfil it long after show_dialog has returned.
        on_main([this, request, answer] { show_dialog(request, answer); });
        return result.get();
    }

private:
    // Ties a label to its web view. The view's destroy handler in make_view removes the entry, so
    // the bare pointer does not stay in the list after the widget has gone.
    struct View {
        std::string label;
        WebKitWebView* view;  // owned by its window
    };
    using DialogAnswer = std::shared_ptr<std::promise<hvcore::Result<hvcore::Json>>>;

    // The flag is set before the loop is told to end, because run reads it afterwards to decide
    // whose exit status counts.
    void finish_quit() {
        quit_asked_ = true;
        g_application_quit(G_APPLICATION(app_.get()));
    }

    // Whether a page is there to hear an event; the list itself is the main thread's.
    bool has_view(const std::string& label) const {
        // Workers call this through emit while the main thread may be rewriting the list, hence
        // the lock. The answer can be out of date once the lock is released, and dispatch copes
        // with that by looking through views_ again. An empty label matches the first view found,
        // so it asks whether any page is open.
        std::lock_guard lk(view_labels_mu_);
        for (const auto& l : view_labels_)
            if (label.empty() || l == label) return true;
        return false;
    }

    // Rebuilds the shared copy of the labels from views_. It has to follow each change to views_:
    // make_view calls it after adding a view and again from the destroy handler.
    void note_views() {
        std::lock_guard lk(view_labels_mu_);
        view_labels_.clear();
        for (const auto& v : views_) view_labels_.push_back(v.label);
    }

    // Null stands both for an unknown label and for a window that is not open now, and callers
    // treat the two alike. The pointers change on the main thread, so the lookup must happen there
    // too.
    GtkWindow* window(const std::string& label) const {
        if (label == "main") return main_;
        if (label == "viewer") return viewer_;
        return nullptr;
    }

    // Covers the three ways a window can be out of sight: minimized, hidden by hide_main, or
    // behind other windows.
    static void present(GtkWindow* w) {
        gtk_window_deiconify(w);
        gtk_widget_show(GTK_WIDGET(w));
        gtk_window_present(w);
    }

    static bool is_fullscreen(GtkWindow* w) {
        // A window that has not been realized has no GdkWindow yet and counts as not full screen.
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
        return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
    }

    // Names the window a command came from. A view that is not in the list is taken for "main".
    std::string label_of(WebKitWebView* view) const {
        for (const auto& v : views_)
            if (v.view == view) return v.label;
        return "main";
    }

    // Window "viewer": the same page with ?viewer=1. Its close button closes it.
    void make_viewer() {
        // Runs only while viewer_ is null, which open_viewer checks; a second call would overwrite
        // the pointer to a window still open.
        GtkWidget* win = gtk_application_window_new(app_.get());
        viewer_ = GTK_WINDOW(win);
        gtk_window_set_title(viewer_, kViewerTitle);
        gtk_window_set_default_size(viewer_, kViewerWidth, kViewerHeight);
        GdkGeometry min{};
        min.min_width = kViewerMinWidth;
        min.min_height = kViewerMinHeight;
        gtk_window_set_geometry_hints(viewer_, nullptr, &min, GDK_HINT_MIN_SIZE);
        // The menu bar is set on the application and would otherwise show in this window as well.
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(win), FALSE);
        // Lets open_viewer build a fresh window next time, and makes window("viewer") return null
        // until then.
        g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<DesktopHost*>(self)->viewer_ = nullptr;
                         }), this);
        WebKitWebView* view = make_view("viewer");
        // Static because the load handler receives only the character pointer and reads it at a
        // later time; a local string would be gone by then.
        static const std::string viewer_js = std::string(kWindowSelftestPrelude) + kWindowSelftestViewer;
        watch_window_selftest(view, viewer_js.c_str());
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        // Loading starts last, after the view has its handlers and its place in the window, so no
        // load event can pass unnoticed.
        webkit_web_view_load_uri(view, kViewerPage);
    }

    // The page's menu as the window's menu bar. Each item gets an action of its own so
    // that it can be disabled on its own; a click sends the item's id to the page.
    void build_menu(const std::vector<MenuItem>& menu) {
        // Takes down what the previous menu set up. An empty accelerator list unbinds the
        // shortcut, which would otherwise go on pointing at an action that no longer exists.
        for (const auto& [name, id] : menu_actions_) {
            const char* none[] = {nullptr};
            gtk_application_set_accels_for_action(app_.get(), ("app." + name).c_str(), none);
            g_action_map_remove_action(G_ACTION_MAP(app_.get()), name.c_str());
        }
        // Must be empty before fill_menu runs: that function takes a name found here as an action
        // already added and would skip creating it.
        menu_actions_.clear();
        GPtr<GMenu> bar(g_menu_new());
        fill_menu(bar.get(), menu);
        // The application keeps its own reference to the model, so bar may drop its reference on
        // return.
        gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar.get()));
    }

    // Adds the items to one section at a time and calls itself for submenus. The list [Open,
    // separator, Quit] becomes two sections of one item each, and GTK draws the line between them.
    void fill_menu(GMenu* into, const std::vector<MenuItem>& items) {
        // Separators are the borders between sections in GTK's menu model.
        GPtr<GMenu> section(g_menu_new());
        // Hands the collected section over and starts a new one. Empty sections are left out, so a
        // separator at the start, at the end or right after another one leaves no stray line.
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
                g_menu_append_section(into, nullptr, G_MENU_MODEL(section.get()));
            // A new object is needed here: into still refers to the old section, and further items
            // added to that one would land above the separator.
            section.reset(g_menu_new());
        };
        for (const auto& m : items) {
            if (m.separator) {
                close_section();
                continue;
            }
            // The nested call shares menu_actions_, so a command that appears in two different
            // menus still gets a single action.
            if (m.submenu) {
                GPtr<GMenu> sub(g_menu_new());
                fill_menu(sub.get(), m.items);
                g_menu_append_submenu(section.get(), menu_label(m.label).c_str(), G_MENU_MODEL(sub.get()));
                continue;
            }
            // An item keeps a name made from its id where the id can be one, so the same
            // command has the same action whichever menu the page built last.
            std::string name = !m.id.empty() && g_action_name_is_valid(("hv." + m.id).c_str())
                                   ? "hv." + m.id
                                   : fmt::format("hvmenu{}", next_menu_action_++);
            // The id "file.open" has given "hv.file.open" by now, while an empty id, or one with
            // characters that action names forbid, such as a space, has given a numbered name like
            // "hvmenu0".
            if (menu_actions_.count(name)) {
                // The same command listed twice shares its action.
                g_menu_append(section.get(), menu_label(m.label).c_str(), ("app." + name).c_str());
                // The first entry with this name decides the enabled state and the shortcut; those
                // of later entries with the same name are not looked at.
                continue;
            }
            GPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
            g_simple_action_set_enabled(action.get(), m.enabled);
            // Keeps the way back from action name to id. For numbered names the id cannot be read
            // from the name itself.
            menu_actions_[name] = m.id;
            // The handler looks the id up by the action's name at click time, so nothing has to be
            // allocated per item. A name no longer in the map is ignored.
            g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                                 auto* host = static_cast<DesktopHost*>(self);
                                 auto it = host->menu_actions_.find(g_action_get_name(G_ACTION(a)));
                                 if (it != host->menu_actions_.end()) menu_clicked(it->second, *host);
                             }), this);
            // Actions added to the application are addressed with the prefix "app.", hence the
            // detailed name built below. The map holds its own reference, so the local one may go.
            g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
            std::string detailed = "app." + name;
            guint key = 0;
            GdkModifierType mods{};
            if (!m.accel.empty()) {
                gtk_accelerator_parse(m.accel.c_str(), &key, &mods);
                // GTK leaves the key at 0 when it cannot read the accelerator. The item then goes
                // into the menu without a shortcut.
                if (key != 0) {
                    const char* accels[] = {m.accel.c_str(), nullptr};
                    gtk_application_set_accels_for_action(app_.get(), detailed.c_str(), accels);
                }
            }
            g_menu_append(section.get(), menu_label(m.label).c_str(), detailed.c_str());
        }
        // The last group has no separator after it, so it must be closed here or its items would
        // be lost.
        close_section();
    }

    // Shows the dialog and returns at once; the response handler fulfils the promise later. File
    // and folder dialogs answer with a path, a list of paths or null, ask and confirm with true or
    // false, and a plain message with null.
    void show_dialog(const DialogRequest& r, const DialogAnswer& answer) {
        GtkWindow* parent = window(r.window);
        // A request from a window that is not open is attached to the main window.
        if (!parent) parent = main_;
        using Kind = DialogRequest::Kind;
        if (r.kind == Kind::open_file || r.kind == Kind::open_folder) {
            bool folder = r.kind == Kind::open_folder;
            std::string title = !r.title.empty() ? r.title : (folder ? "Open Folder" : "Open");
            // This object is no widget, so no window owns it. The reference returned here is kept
            // until the response handler drops it.
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                title.c_str(), parent, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                nullptr, nullptr);
            GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
            gtk_file_chooser_set_select_multiple(fc, r.multiple);
            // Limits the choice to files with a local path, since the answer is made of paths and
            // not of URIs.
            gtk_file_chooser_set_local_only(fc, TRUE);
            if (!r.default_path.empty()) gtk_file_chooser_set_current_folder(fc, r.default_path.c_str());
            for (const auto& [name, exts] : r.filters) {
                GtkFileFilter* f = gtk_file_filter_new();
                gtk_file_filter_set_name(f, name.c_str());
                // Patterns match letter case exactly; camera files come in both.
                for (const auto& e : exts) {
                    // The extension "jpg" gives "*.jpg" and "*.JPG". Mixed case such as "*.Jpg"
                    // matches neither pattern.
                    std::string lower = "*." + e, upper = "*." + e;
                    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
                    for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
                    gtk_file_filter_add_pattern(f, lower.c_str());
                    // An extension without letters gives the same text twice, so the second
                    // pattern is left out.
                    if (upper != lower) gtk_file_filter_add_pattern(f, upper.c_str());
                }
                gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
            }
            // What the response handler needs after this function has returned. It hangs on the
            // chooser and is deleted together with it.
            struct Pending {
                DialogAnswer answer;
                bool multiple;
            };
            g_object_set_data_full(G_OBJECT(chooser), "hv-answer", new Pending{answer, r.multiple},
                                   [](gpointer p) { delete static_cast<Pending*>(p); });
            g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                                 auto* p = static_cast<Pending*>(g_object_get_data(G_OBJECT(d), "hv-answer"));
                                 // Stays null when the user cancels, which tells the page apart
                                 // from an accepted but empty choice in a multiple dialog.
                                 hvcore::Json out = nullptr;
                                 if (response == GTK_RESPONSE_ACCEPT) {
                                     hvcore::Json paths = hvcore::Json::array();
                                     // The list and each string in it belong to the caller;
                                     // g_slist_free_full below releases both.
                                     GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                     for (GSList* f = files; f; f = f->next) {
                                         // JSON text has to be UTF-8, which a name on disk need
                                         // not be. The conversion replaces invalid bytes, so the
                                         // text can always be written out.
                                         gchar* valid = g_filename_display_name(static_cast<char*>(f->data));
                                         paths.push_back(std::string(valid));
                                         g_free(valid);
                                     }
                                     g_slist_free_full(files, g_free);
                                     // A dialog that allows several files answers with an array
                                     // even when one was picked; a single-choice dialog answers
                                     // with the bare string.
                                     if (p->multiple) out = paths;
                                     else if (!paths.empty()) out = paths[0];
                                 }
                                 p->answer->set_value(out);
                                 // Gives back the reference from gtk_file_chooser_native_new.
                                 // Pending goes away with the chooser, so p must not be used after
                                 // this.
                                 g_object_unref(d);
                             }), nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
            // Does not block. The function returns while the chooser is on screen, and the worker
            // in dialog keeps waiting on the future.
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
            return;
        }
        // The level wins over the kind: a confirm with level "warning" shows the warning icon yet
        // keeps its OK and Cancel buttons, as those are chosen from the kind alone.
        GtkMessageType type = r.level == "error"     ? GTK_MESSAGE_ERROR
                              : r.level == "warning" ? GTK_MESSAGE_WARNING
                              : r.kind == Kind::message ? GTK_MESSAGE_INFO
                                                        : GTK_MESSAGE_QUESTION;
        GtkButtonsType buttons = r.kind == Kind::ask       ? GTK_BUTTONS_YES_NO
                                 : r.kind == Kind::confirm ? GTK_BUTTONS_OK_CANCEL
                                                           : GTK_BUTTONS_OK;
        // The message goes in as an argument to "%s" because this function takes a printf format,
        // and a text like "100% done" would be misread as one.
        GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                type, buttons, "%s", r.message.c_str());
        gtk_window_set_title(GTK_WINDOW(box), r.title.empty() ? kTitle : r.title.c_str());
        // answered guards the promise. Both the response handler and the cleanup can reach it, and
        // setting a std::promise a second time throws.
        struct Pending {
            DialogAnswer answer;
            Kind kind;
            bool answered = false;
        };
        // Runs when the box lets go of its data, which covers the case where the parent window is
        // destroyed and no response ever comes. Without it the worker in dialog would wait for
        // good.
        g_object_set_data_full(G_OBJECT(box), "hv-answer", new Pending{answer, r.kind}, [](gpointer p) {
            auto* pending = static_cast<Pending*>(p);
            // A dialog destroyed with its window counts as declined.
            if (!pending->answered)
                pending->answer->set_value(pending->kind == Kind::message ? hvcore::Json(nullptr) : hvcore::Json(false));
            delete pending;
        });
        // Closing the box by its title bar or with Escape also arrives here, with a response that
        // is neither YES nor OK, and so counts as false.
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                             auto* p = static_cast<Pending*>(g_object_get_data(G_OBJECT(d), "hv-answer"));
                             if (!p->answered) {
                                 // Set before the box is destroyed below, because that leads to
                                 // the cleanup, which would otherwise answer again.
                                 p->answered = true;
                                 if (p->kind == Kind::message) p->answer->set_value(hvcore::Json(nullptr));
                                 else p->answer->set_value(hvcore::Json(response == GTK_RESPONSE_YES ||
                                                                        response == GTK_RESPONSE_OK));
                             }
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }), nullptr);
        gtk_widget_show(box);
    }

    // Files dragged in from the file manager. WebKit's own drop handling gives the page
    // File objects without their paths, so the paths are read here from the text/uri-list
    // GTK hands the web view. WebKit asks for the data while the drag hovers (our handler
    // runs before its own), so the list is kept from then and sent as "hv-drop" when the
    // drop comes; data that only arrives after the drop is sent when it arrives.
    void watch_drops(WebKitWebView* view) {
        // A file drag normally runs through motion, data received, leave and drop. drag_inside_
        // marks the stretch between enter and leave, and dropping_ marks a drop that is still
        // waiting for its data.
        g_signal_connect(view, "drag-motion",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) -> gboolean {
                             auto* host = static_cast<DesktopHost*>(self);
                             // GTK repeats this signal as the pointer moves; only the first one
                             // after entering resets the state and reports "enter".
                             if (!host->drag_inside_) {
                                 host->drag_inside_ = true;
                                 host->dropping_ = false;
                                 host->drag_paths_.clear();
                                 host->emit_drop("enter");
                             }
                             // FALSE passes the signal on to WebKit's own handler, which is the
                             // one that asks for the data.
                             return FALSE;
                         }), this);
        // GTK sends "drag-leave" before "drag-drop" too, so the kept list survives it.
        g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                             auto* host = static_cast<DesktopHost*>(self);
                             host->drag_inside_ = false;
                             host->emit_drop("leave");
                         }), this);
        g_signal_connect(view, "drag-drop",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) -> gboolean {
                             auto* host = static_cast<DesktopHost*>(self);
                             host->drag_inside_ = false;
                             // An empty list here means that the data has not come yet. The drop
                             // is noted, and the data handler below sends it on arrival.
                             if (host->drag_paths_.empty()) host->dropping_ = true;
                             else host->emit_drop("drop");
                             return FALSE;
                         }), this);
        g_signal_connect(view, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                        gpointer self) {
                             auto* host = static_cast<DesktopHost*>(self);
                             gchar** uris = gtk_selection_data_get_uris(data);
                             // A drag without a URI list, such as selected text, has nothing to
                             // offer as a path.
                             if (!uris) return;
                             // Data may be delivered more than once during a drag. Replacing the
                             // list keeps the same file from being counted twice.
                             host->drag_paths_.clear();
                             // The array ends with a null pointer. Entries without a usable result
                             // are skipped, and so are those that start with "halvane:", as they
                             // are links and not files.
                             for (gchar** u = uris; *u; ++u)
                                 if (auto p = desktop::opened_entry(*u); p && p->rfind("halvane:", 0) != 0)
                                     host->drag_paths_.push_back(std::move(*p));
                             g_strfreev(uris);
                             // The late case: the drop signal came first, so its event is sent
                             // now. Clearing the flag first keeps a further delivery from
                             // reporting the same drop again.
                             if (host->dropping_) {
                                 host->dropping_ = false;
                                 host->emit_drop("drop");
                             }
                         }), this);
    }

    // Sends {"type":"enter","paths":[]} for enter and leave; only "drop" carries the kept paths.
    // The result of emit is ignored, since without a page there is nobody to tell.
    void emit_drop(const char* type) {
        hvcore::Json paths = hvcore::Json::array();
        if (std::string_view(type) == "drop") {
            // A drop that yielded no paths sends no event.
            if (drag_paths_.empty()) return;
            paths = drag_paths_;
            // Emptied once copied, so the list is reported for one drop only.
            drag_paths_.clear();
        }
        (void)emit("main", kDropEvent, hvcore::Json{{"type", type}, {"paths", paths}});
    }

    // Builds what the windows need later, in order: the context with its storage, the schemes, the
    // engine router and the shared content manager. It makes no window itself.
    void startup() {
        // The page's lasting data, local storage among it, lives under the config directory, apart
        // from the cache, so emptying the cache directory does not lose it.
        auto data_dir = hvcore::paths::config_dir() / "webdata";
        auto cache_dir = hvcore::paths::cache_dir() / "webcache";
        (void)hvcore::fsx::create_dirs(data_dir);
        (void)hvcore::fsx::create_dirs(cache_dir);
        GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
        context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
        // WebKit accepts this only before the context has started a web process, so it has to come
        // before the first view.
        webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);

        webkit_web_context_register_uri_scheme(
            context_.get(), "halvane",
            [](WebKitURISchemeRequest* r, gpointer self) { static_cast<DesktopHost*>(self)->serve_app(r); }, this,
            nullptr);
        webkit_web_context_register_uri_scheme(
            context_.get(), "hvipc",
            [](WebKitURISchemeRequest* r, gpointer self) { static_cast<DesktopHost*>(self)->serve_ipc(r); }, this,
            nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
        // Counting as secure lets the page use features kept for secure origins, and the CORS
        // setting lets it fetch from hvipc, which is a different origin from its own.
        for (const char* scheme : {"halvane", "hvipc"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        engine::RouterOptions eo;
        // Always a later turn of the loop, even from the main thread: the router posts while it
        // holds its lock, and a job run at once (a start's layer, whose making may allocate sizes
        // and so tell the router of them) would take that lock again.
        eo.shell.post_main = [this](std::function<void()> job) {
            // Once the loop has ended a posted job might never run. Returning false tells the
            // router that the job was not taken.
            if (loop_gone_) return false;
            after(0, std::move(job));
            return true;
        };
        eo.shell.make_layer = [this]() -> hvcore::Result<engine::Layer> {
            // Making the layer creates widgets, which only the thread running the default main
            // loop may do. Any other thread gets an error instead.
            if (!g_main_context_is_owner(g_main_context_default())) return hvcore::Error("not on the main thread");
            // The stack exists only between ensure_main and the destruction of the main window.
            if (!main_stack_) return hvcore::Error("no main window");
            return engine::make_layer(main_stack_);
        };
        eo.shell.see_through = [this](bool on) {
            // Does nothing before the main view exists or after it has been destroyed, since
            // main_view_ is null then.
            if (main_view_) engine::see_through(main_view_, on);
        };
        engine_ = std::make_unique<engine::Router>(std::move(eo));
        // The engine's scheme uses the same caller test as serve_ipc. The context keeps a
        // reference to the router, which is why engine_ is declared ahead of context_ and so
        // destroyed after it.
        engine::attach(context_.get(), *engine_, [this](WebKitURISchemeRequest* r) { return caller_allowed(r); });

        // One manager serves both views, so the marker script added here runs in the main page and
        // in the viewer.
        content_.reset(webkit_user_content_manager_new());
        // Document start puts the marker ahead of the page's own scripts, which may read it.
        // Frames inside the page do not get it.
        WebKitUserScript* marker =
            webkit_user_script_new(kMarkerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), marker);
        // The manager holds its own reference to the script; this gives back ours.
        webkit_user_script_unref(marker);

        add_app_menu();
        // A session logging out or `kill` asks politely; leave as the Quit item does.
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            g_unix_signal_add(sig, [](gpointer self) -> gboolean {
                // GLib runs this callback from the main loop and not inside the signal handler, so
                // ordinary code such as quit may be called.
                static_cast<DesktopHost*>(self)->quit(0);
                // Keeps the handler installed. A second signal during the wait for the page then
                // reaches quit again, which ignores it, and the page still gets its time to save.
                return G_SOURCE_CONTINUE;
            }, this);
    }

    void add_app_menu() {
        GPtr<GSimpleAction> quit_action(g_simple_action_new("quit", nullptr));
        g_signal_connect(quit_action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                             static_cast<DesktopHost*>(self)->quit(0);
                         }), this);
        // "quit" is not entered in menu_actions_, so build_menu leaves it and its shortcut alone
        // whenever the page replaces its menu.
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(quit_action.get()));
        // GTK reads <Primary> as the platform's main modifier, which is Ctrl on Linux.
        const char* accels[] = {"<Primary>q", nullptr};
        gtk_application_set_accels_for_action(app_.get(), "app.quit", accels);
        GPtr<GMenu> menu(g_menu_new());
        g_menu_append(menu.get(), "Quit", "app.quit");
        gtk_application_set_app_menu(app_.get(), G_MENU_MODEL(menu.get()));
    }

    // Also reached when the program is launched again without files; ensure_main then finds the
    // window and it is only brought to the front.
    void activate() {
        ensure_main();
        show_main_now();
    }

    // Files and links handed over on the command line or by a second launch.
    void open(GFile** files, int n) {
        // Remembers whether this call created the window, which the last line needs to tell a
        // first launch from a running program.
        bool first = ensure_main();
        std::vector<std::string> uris;
        for (int i = 0; i < n; ++i) {
            // The URI is a fresh GLib string, so it is released with g_free and copied into the
            // vector.
            std::unique_ptr<char, void (*)(gpointer)> uri(g_file_get_uri(files[i]), g_free);
            uris.emplace_back(uri ? uri.get() : "");
        }
        // With nothing usable a running window is left alone, but a first launch still
        // opens its window: otherwise the program would run with nothing on screen.
        if (system_opened(uris, state_, *this) == 0 && first) show_main_now();
    }

    void shutdown() {
        // Set before the window goes, so that anything the engine tries to post while its widgets
        // are destroyed is refused.
        loop_gone_ = true;
        // The destroy handlers clear main_ and its companions and take the view out of views_.
        if (main_) gtk_widget_destroy(GTK_WIDGET(main_));
    }

    // Creates window "main" with the page when it does not exist; true when it was made now.
    bool ensure_main() {
        // Lets activate and open call this freely: the window and its handlers are set up once for
        // as long as it exists.
        if (main_) return false;
        GtkWidget* win = gtk_application_window_new(app_.get());
        main_ = GTK_WINDOW(win);
        gtk_window_set_title(main_, kTitle);
        gtk_window_set_default_size(main_, kMainWidth, kMainHeight);
        GdkGeometry min{};
        min.min_width = kMainMinWidth;
        min.min_height = kMainMinHeight;
        gtk_window_set_geometry_hints(main_, nullptr, &min, GDK_HINT_MIN_SIZE);
        // Closing the main window never quits: the page decides, or the window hides.
        g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* host = static_cast<DesktopHost*>(self);
                             close_pressed(host->state_, *host);
                             // TRUE stops GTK's default handling, which would destroy the window
                             // together with the page.
                             return TRUE;
                         }), this);
        // The three pointers are cleared together, since show_main_now, make_layer and see_through
        // test them before use.
        g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* host = static_cast<DesktopHost*>(self);
                             host->main_ = nullptr;
                             host->main_stack_ = nullptr;
                             host->main_view_ = nullptr;
                         }), this);

        WebKitWebView* view = make_view("main");
        // Only the main view is watched, and emit_drop addresses "main" to match.
        watch_drops(view);
        // The page on top of the engine's slot, from launch: a start only fills the slot.
        main_stack_ = engine::make_stack(view);
        main_view_ = view;
        // Keeps the router informed of the slot's size, so the stack and engine_ must both exist
        // by now.
        engine::follow_size(main_stack_, *engine_);
        gtk_container_add(GTK_CONTAINER(win), main_stack_);
        // Shows the contents but not the window itself. show_main_now does that later, so a first
        // launch that opens files can leave it to system_opened.
        gtk_widget_show(GTK_WIDGET(view));
        gtk_widget_show(main_stack_);
        // Picks the script for three of the checks; "window" is handled by watch_window_selftest
        // below. An unknown value leaves the script empty, and no handler is connected.
        if (const char* selftest = std::getenv("HALVANE_SELFTEST")) {
            const std::string_view which(selftest);
            if (which == "ping") selftest_script_ = kSelftestScript;
            if (which == "decode") selftest_script_ = decode_timing_script();
            if (which == "engine") selftest_script_ = kEngineSelftestScript;
            if (!selftest_script_.empty())
                g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                                     // This event comes after each finished load, reloads
                                     // included; run_selftest lets only the first one through.
                                     if (e == WEBKIT_LOAD_FINISHED) static_cast<DesktopHost*>(self)->run_selftest(v);
                                 }), this);
        }
        // Kept static for the same reason as the viewer's script: the handler holds on to the bare
        // pointer.
        static const std::string main_js = std::string(kWindowSelftestPrelude) + kWindowSelftestMain;
        watch_window_selftest(view, main_js.c_str());
        webkit_web_view_load_uri(view, kStartPage);
        return true;
    }

    // Creates a view with the shared context and content manager and its own settings, and enters
    // it in views_. The caller puts it in a window, which then owns it, and loads the address once
    // its own handlers are connected.
    WebKitWebView* make_view(const std::string& label) {
        GPtr<WebKitSettings> settings(webkit_settings_new());
        webkit_settings_set_enable_webgl(settings.get(), TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
        if (env_set("HALVANE_DEBUG")) {
            webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
            webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
        }
        // The context and the content manager can be given only at construction, hence
        // g_object_new with properties instead of setters.
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                  "user-content-manager", content_.get(), "settings",
                                                  settings.get(), nullptr));
        g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
        g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                             return nullptr;  // the page never opens windows of its own
                         }), nullptr);
        g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog), nullptr);
        // Writes WebKit's numeric reason to the log; the view and its window stay as they are.
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                             hvcore::log_line(fmt::format("web process ended (reason {})", int(reason)));
                         }), nullptr);
        // Removes the view first and refreshes the label copy second. After that has_view says no,
        // and dispatch reports an error for this window.
        g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                             auto* host = static_cast<DesktopHost*>(self);
                             std::erase_if(host->views_, [w](const View& v) { return GTK_WIDGET(v.view) == w; });
                             host->note_views();
                         }), this);
        // From here on the view counts as one of ours, so caller_allowed can accept it and events
        // can reach it.
        views_.push_back(View{label, view});
        note_views();
        return view;
    }

    // Compares pointers only. Null, which a request without a view gives, is never ours.
    bool ours(WebKitWebView* v) const {
        if (!v) return false;
        for (const auto& view : views_)
            if (view.view == v) return true;
        return false;
    }

    // Navigation stays on the app origin: links elsewhere and new windows go nowhere.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
        // Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to the
        // default handling.
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* nav =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
            // The program's own loads of the start and viewer pages pass through here too, so
            // those addresses must satisfy is_app_uri.
            if (uri && desktop::is_app_uri(uri))
                webkit_policy_decision_use(d);
            else
                webkit_policy_decision_ignore(d);
            return TRUE;
        }
        // Refused whatever the address, so even a link to the app's own page does not open another
        // window.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(d);
            return TRUE;
        // Response decisions end up here and keep WebKit's standard behaviour.
        default:
            return FALSE;
        }
    }

    // The page's alert and confirm as native message dialogs; the page waits until one
    // is answered. Other dialog kinds keep WebKit's own.
    static gboolean script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
        // Shows the box and returns TRUE before the user has answered. The page's script stays
        // paused until webkit_script_dialog_close is called in the response handler.
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
        bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWidget* box = gtk_message_dialog_new(
            GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
            webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), kTitle);
        // The extra reference keeps the dialog open after this handler returns; without it WebKit
        // would take the question as finished. It is dropped when the box is destroyed.
        g_object_set_data_full(G_OBJECT(box), "hv-script-dialog", webkit_script_dialog_ref(dialog),
                               [](gpointer p) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(p)); });
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                             auto* sd = static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(d), "hv-script-dialog"));
                             // Only a confirm has an answer to store. Closing the box without a
                             // button gives another response than OK and so counts as no.
                             if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                                 webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
                             // Lets the waiting script go on, so the answer has to be stored
                             // before this call.
                             webkit_script_dialog_close(sd);
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }), nullptr);
        gtk_widget_show(box);
        return TRUE;
    }

    // Does nothing when the window does not exist; creating it is left to ensure_main.
    void show_main_now() {
        if (!main_) return;
        gtk_window_deiconify(main_);
        gtk_widget_show(GTK_WIDGET(main_));
        gtk_window_present(main_);
    }

    // Hides at once in the normal case. From full screen it leaves that state first and hides 900
    // ms later, so the window is still visible when this returns.
    void hide_main_now() {
        if (!main_) return;
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(main_));
        bool fullscreen = w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
        if (!fullscreen) {
            gtk_widget_hide(GTK_WIDGET(main_));
            return;
        }
        // Only sends the request; the timer started next does the hiding.
        gtk_window_unfullscreen(main_);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kFullscreenHideDelayMs,
            [](gpointer win) -> gboolean {
                // Works on the window the timer was given and not on main_, which may have become
                // null by now. The timer's own reference keeps the pointer valid and is released
                // when the timer is removed.
                gtk_widget_hide(GTK_WIDGET(win));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(main_), g_object_unref);
    }

    // The page itself (halvane://app/...), from the files compiled into the program.
    void serve_app(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // The handler is called for the whole halvane: scheme, so addresses outside the app origin
        // are turned away here with a 404.
        if (!uri || !desktop::is_app_uri(uri)) {
            desktop::finish_request(request, 404, "text/plain; charset=utf-8", std::string_view("not found"));
            return;
        }
        // The path comes without the query, so index.html and index.html?viewer=1 get the same
        // file. A null path becomes "", which find reads as index.html.
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto asset = assets::find(path ? path : "");
        if (!asset) {
            desktop::finish_request(request, 404, "text/plain; charset=utf-8", std::string_view("not found"));
            return;
        }
        // The page reaches only its own files and the two command schemes.
        desktop::finish_request(request, 200, asset->mime, hvcore::ByteView(asset->bytes),
                                {{"Content-Security-Policy", assets::content_policy("hvipc: hvengine:")}});
    }

    // The page's commands (hvipc://ipc/<name>). Only our own views showing the app origin
    // may call; the work runs on a worker and the answer comes back here when done, in
    // whatever order the commands finish.
    // Our own view showing the app page, asking from the app origin: the one caller of the
    // command and engine schemes.
    bool caller_allowed(WebKitURISchemeRequest* request) const {
        // Gathers three facts and leaves the verdict to desktop::caller_allowed: whether the view
        // is ours and has an address, what that address is, and which Origin the request names.
        // The view's address is read at request time, so it reflects what is shown now.
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const char* page = ours(view) ? webkit_web_view_get_uri(view) : nullptr;
        auto origin = header(webkit_uri_scheme_request_get_http_headers(request), "Origin");
        return desktop::caller_allowed(page != nullptr, page ? page : "", origin);
    }

    // Checks the caller and reads the request on the main thread, then lets ipc_action sort it
    // into work for a lane or an immediate answer. It returns while the work is still running, and
    // WebKit waits for the reply until finish posts it.
    void serve_ipc(WebKitURISchemeRequest* request) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        // Comes before anything else is read, so a refused caller starts no work.
        if (!caller_allowed(request)) {
            desktop::finish_request(request, 403, "text/plain; charset=utf-8", std::string_view("forbidden"));
            return;
        }
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        desktop::IpcRequest r;
        r.method = method ? method : "GET";
        // WebKit asks this way before a request with extra headers such as x-cmd. The answer lists
        // what is allowed, and the page's engine may remember it for 600 seconds, or ten minutes.
        if (r.method == "OPTIONS") {
            auto allow = kIpcHeaders;
            allow.emplace_back("Access-Control-Allow-Methods", "POST");
            allow.emplace_back("Access-Control-Allow-Headers", "content-type, x-cmd, x-args");
            allow.emplace_back("Access-Control-Max-Age", "600");
            desktop::finish_request(request, 204, "text/plain", std::string_view(), allow);
            return;
        }
        r.host = uri_host(webkit_uri_scheme_request_get_uri(request));
        const char* path = webkit_uri_scheme_request_get_path(request);
        r.path = path ? path : "";
        r.x_cmd = header(headers, "x-cmd");
        r.x_args = header(headers, "x-args");
        // The result is either the bytes or an error; a body that cannot be read ends the request
        // here, before a command is chosen.
        auto body = read_body(request);
        if (!body) {
            desktop::finish_request(request, 500, "text/plain; charset=utf-8", std::string_view(body.error().text()),
                                    kIpcHeaders);
            return;
        }
        r.body = std::move(*body);
        // Looked up now because views_ belongs to the main thread and the command runs on a
        // worker.
        std::string caller = label_of(view);

        // Keeps the request alive until the last copy of finish has gone, however long the command
        // takes.
        auto req = share(request);
        // May be called from any thread: it only posts, and the reply itself is written on the
        // main thread. Its bytes are shared, so passing a large result along does not copy it.
        auto finish = [req](int status, std::string type, hvcore::SharedBytes body) {
            on_main([req, status, type = std::move(type), body = std::move(body)] {
                desktop::finish_request(req.get(), status, type, body, kIpcHeaders);
            });
        };
        // Turns a command's result into a response: bytes with status 200, or the error text with
        // status 500, which the page sees as r.ok being false.
        auto from_reply = [finish](ipc::Reply reply) {
            if (reply.ok) return finish(200, "application/octet-stream", std::move(reply.bytes));
            finish(500, "text/plain; charset=utf-8", hvcore::to_bytes(reply.error));
        };
        // Three outcomes are possible: a router command for the lanes, a shell command handled
        // with this host, or a ready answer such as an error, which needs no worker.
        std::visit(
            [&](auto&& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, ipc::RouterCall>) {
                    lanes_.run(std::move(a), from_reply);
                } else if constexpr (std::is_same_v<A, desktop::ProtocolCall>) {
                    // A dialog waits for the user: it must not hold a thread the small commands need.
                    const bool dialog = a.name.rfind("dialog_", 0) == 0;
                    // The flag is worked out beforehand because a is moved into the job in this
                    // same call. "dialog_open" would go to the io lane, "set_title" to the
                    // interactive one.
                    lanes_.submit(dialog ? ipc::Lane::io : ipc::Lane::interactive,
                                  [this, a = std::move(a), caller = std::move(caller), from_reply]() mutable {
                                      auto reply = handle_protocol(a.name, a.payload, state_, *this, caller);
                                      // An empty reply means that handle_protocol does not know
                                      // the name, so the page gets an error instead of a request
                                      // that never ends.
                                      from_reply(reply ? std::move(*reply) : unknown_shell_command(a.name));
                                  });
                } else {
                    finish(a.status, "text/plain; charset=utf-8", hvcore::to_bytes(a.text));
                }
            },
            desktop::ipc_action(std::move(r)));
    }

    // Does nothing unless HALVANE_SELFTEST is exactly "window". The script pointer is kept as the
    // handler's data, so it must stay valid as long as the view; both callers pass a static
    // string.
    static void watch_window_selftest(WebKitWebView* view, const char* script) {
        const char* selftest = std::getenv("HALVANE_SELFTEST");
        if (!selftest || std::string_view(selftest) != "window") return;
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer js) {
                             if (e == WEBKIT_LOAD_FINISHED)
                                 webkit_web_view_evaluate_javascript(v, static_cast<const char*>(js), -1, nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr);
                         }), const_cast<char*>(script));
    }

    void run_selftest(WebKitWebView* view) {
        if (selftest_done_) return;
        // Set before the script starts, so a page that loads again does not run the check twice.
        selftest_done_ = true;
        webkit_web_view_evaluate_javascript(view, selftest_script_.data(), static_cast<gssize>(selftest_script_.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The list is parsed and written out again, so only JSON reaches the script.
    static std::string decode_timing_script() {
        const char* files = std::getenv("HALVANE_SELFTEST_FILES");
        // An unset variable, broken JSON or a value that is not an array all end as an empty list.
        // The script then times nothing and goes straight to "selftest done".
        hvcore::Json list = hvcore::parse_json(files ? files : "").value_or(hvcore::Json::array());
        if (!list.is_array()) list = hvcore::Json::array();
        return std::string(kDecodeTimingHead) + js_json(list) + kDecodeTimingTail;
    }

    // Held by reference, like the lanes, so the caller must keep both alive longer than the host.
    ShellState& state_;
    ipc::Lanes& lanes_;
    std::vector<std::string> args_;
    // Pointers into args_, with a null at the end.
    std::vector<char*> argv_;
    GPtr<GtkApplication> app_;
    // The engine's routes; their scheme is registered on the context, which goes first.
    std::unique_ptr<engine::Router> engine_;
    // Created in startup, so it is empty until the application runs.
    GPtr<WebKitWebContext> context_;
    GPtr<WebKitUserContentManager> content_;
    GtkWindow* main_ = nullptr;    // held by the application while it exists
    GtkWindow* viewer_ = nullptr;  // likewise
    GtkWidget* main_stack_ = nullptr;     // main's overlay: the page over the engine's slot
    WebKitWebView* main_view_ = nullptr;  // main's page; both main thread only
    // Atomic because the router may ask to post from a thread other than the one running shutdown.
    std::atomic<bool> loop_gone_{false};
    std::vector<View> views_;      // main thread only
    mutable std::mutex view_labels_mu_;
    std::vector<std::string> view_labels_;  // the labels of views_, for other threads
    std::map<std::string, std::string> menu_actions_;  // action name -> the page's item id
    // Not reset when the menu is rebuilt, so a numbered name from an old menu does not come back
    // for a different item.
    unsigned next_menu_action_ = 0;
    bool drag_inside_ = false, dropping_ = false;  // main thread only, like the paths
    std::vector<std::string> drag_paths_;
    // Set as soon as a quit begins, whereas quit_asked_ below is set once the loop is actually
    // told to end.
    bool exiting_ = false;  // main thread only
    // Holds the code of the first quit; it means nothing until quit_asked_ is true.
    std::atomic<int> exit_code_{0};
    std::atomic<bool> quit_asked_{false};
    bool selftest_done_ = false;
    // A member because the load handler reads it after ensure_main has returned. Empty when no
    // check was chosen.
    std::string selftest_script_;
};

}  // namespace

// Only builds the host and connects its signals. GTK's startup and the first window wait until run
// is called.
std::unique_ptr<Host> make_desktop_host(ShellState& state, ipc::Lanes& lanes, int argc, char** argv) {
    return std::make_unique<DesktopHost>(state, lanes, argc, argv);
}

}  // namespace halvane
