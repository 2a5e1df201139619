/*
 * Sends requests by path to an engine that may come and go while they are under way. A start takes
 * three steps: a main-thread job makes the layer, a detached thread spawns the engine, and the
 * engine is published under live_m unless a stop was counted meanwhile. Messages reach the engine
 * through its sender under that same lock. Where several parties may answer, the responder sits in
 * a Slot and the first answer wins. State is shared, so a start under way can still use it after
 * the Router is destroyed.
 */
#include "app/engine_routes.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/ipc.hpp"
#include "core/base/paths.hpp"

namespace halvane::engine {

namespace live = hvgfx::live;
using hvcore::Bytes;

namespace {

Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }

// One request's responder, taken out by whoever answers first.
struct Slot {
    std::mutex m;
    Respond respond;

    bool holds() {
        std::lock_guard lock(m);
        return static_cast<bool>(respond);
    }
    bool answer(int status, Bytes body) {
        // The responder is moved out under the lock and called after it, so a slow one blocks
        // nobody. A second caller finds the slot empty and gets false.
        Respond r;
        {
            std::lock_guard lock(m);
            r = std::exchange(respond, nullptr);
        }
        if (!r) return false;
        r(status, std::move(body));
        return true;
    }
};
using SlotRef = std::shared_ptr<Slot>;

SlotRef slot_for(Respond r) {
    auto s = std::make_shared<Slot>();
    s->respond = std::move(r);
    return s;
}

// Meant for a message that was not queued: everything but `full` reads as "no engine".
const char* refusal(live::Sent s) { return s == live::Sent::full ? "engine queue full" : "no engine"; }

}  // namespace

// live_m guards engine and ending, waiting_m the waiting list, stop_m the stopping flag. Where
// live_m and the engine's stats mutex are both needed, live_m is taken first.
struct Router::State {
    RouterOptions o;
    std::mutex live_m;
    std::optional<live::Engine> engine;
    std::vector<std::shared_future<void>> ending;  // engines let go, still finishing
    // Counts stops. A start remembers the number it saw, and a different one later means a stop
    // came in between: begun at 3, found at 4, the new engine is dropped.
    std::atomic<std::uint64_t> stops{0};

    std::mutex waiting_m;
    std::vector<std::pair<std::chrono::steady_clock::time_point, SlotRef>> waiting;
    std::once_flag watchdog_started;
    std::thread watchdog;
    std::mutex stop_m;
    std::condition_variable stop_cv;
    bool stopping = false;

    // Called after the frame is queued, so the reply may already be in. The entry's slot is then
    // empty and the next tick removes it.
    void watch(const SlotRef& slot) {
        {
            std::lock_guard lock(waiting_m);
            waiting.emplace_back(o.clock(), slot);
        }
        if (!o.watchdog_thread) return;
        std::call_once(watchdog_started, [this] {
            // Started by the first waiting frame. The thread holds a bare `this`, which is why
            // ~Router joins it before letting go of the state.
            watchdog = std::thread([this] {
                std::unique_lock lock(stop_m);
                while (!stop_cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping; })) {
                    // Released during the pass so that the destructor can set `stopping` without
                    // waiting for it.
                    lock.unlock();
                    tick();
                    lock.lock();
                }
            });
        });
    }

    void tick() {
        const auto now = o.clock();
        std::lock_guard lock(waiting_m);
        std::erase_if(waiting, [&](auto& entry) {
            // Exactly 4000 ms is not yet late; with a pass about every 200 ms the answer comes
            // roughly 4.0 to 4.2 s after queuing. The responder runs under waiting_m, so it must
            // not lead back to watch on this thread.
            if (entry.second->holds() && now - entry.first > kAnswerWithin)
                entry.second->answer(500, text("the engine did not answer in time"));
            return !entry.second->holds();
        });
    }

    // The start thread: the engine, published unless a stop came in meanwhile.
    static void start_thread(const std::shared_ptr<State>& s, const SlotRef& slot, Layer layer, std::uint64_t gen,
                             bool force) {
        live::Options opts;
        opts.present = std::move(layer.present);
        opts.width = layer.w;
        opts.height = layer.h;
        opts.programs = s->o.programs();
        opts.force = force;
        auto engine = s->o.spawn(std::move(opts));
        if (!engine) {
            slot->answer(500, text(engine.error().text()));
            return;
        }
        if (s->stops.load() != gen) {
            // This thread may wait: the engine is let go before the page hears of it.
            auto ended = engine.value().ended;
            { live::Engine gone = std::move(engine).value(); }
            ended.wait();
            slot->answer(500, text("stopped while starting"));
            return;
        }
        {
            std::lock_guard lock(s->live_m);
            // Two starts can overlap, since `start` sees only a published engine. The later one
            // replaces the earlier, whose future is kept for the destructor to wait on.
            if (s->engine) s->ending.push_back(s->engine->ended);
            s->engine.reset();
            s->engine.emplace(std::move(engine).value());
        }
        s->o.shell.post_main([s] { s->o.shell.see_through(true); });
        slot->answer(200, {});
    }

    // Static, with the state passed as a shared_ptr, because the job and the thread hold it beyond
    // this call. An engine already running is answered with 200 at once, and no layer is made.
    static void start(const std::shared_ptr<State>& s, std::string_view q, Respond respond) {
        std::lock_guard lock(s->live_m);
        if (s->engine) return respond(200, {});
        const bool force = query(q, "force") == "1";
        const std::uint64_t gen = s->stops.load();
        auto slot = slot_for(std::move(respond));
        const bool posted = s->o.shell.post_main([s, slot, gen, force] {
            // The layer needs the main thread, but spawning gets a thread of its own so that the
            // window stays responsive.
            auto layer = s->o.shell.make_layer();
            if (!layer) {
                slot->answer(500, text(layer.error().text()));
                return;
            }
            std::thread([s, slot, layer = std::move(layer).value(), gen, force]() mutable {
                start_thread(s, slot, std::move(layer), gen, force);
            }).detach();
        });
        // A job that was not accepted will not run, so the slot has to be answered here.
        if (!posted) slot->answer(500, text("main thread"));
    }

    void stop(Respond respond) {
        // Raised before the engine is taken, so that a start still spawning notices the stop even
        // though there is nothing to take yet.
        stops.fetch_add(1);
        std::optional<live::Engine> gone;
        {
            std::lock_guard lock(live_m);
            gone = std::exchange(engine, std::nullopt);
            if (gone) ending.push_back(gone->ended);
        }
        // Let go outside live_m, so other requests are not held up by it. The answer does not wait
        // for the engine to finish; its future stays in `ending`.
        gone.reset();
        // Captures a copy of the shell and not `this`, as the job may run after the router is
        // gone.
        o.shell.post_main([shell = o.shell] { shell.see_through(false); });
        respond(200, {});
    }

    void info(Respond respond) {
        hvcore::Json j{{"on", false}, {"stats", nullptr}};
        {
            std::lock_guard lock(live_m);
            if (engine) {
                j["on"] = true;
                std::lock_guard st(engine->stats->m);
                j["stats"] = engine->stats->s.to_json();
            }
        }
        respond(200, text(j.dump()));
    }

    // Pieces that are not numbers are skipped, and a message goes out only if exactly three
    // remain: "0.1,0.2,0.3" is sent, "0.1,,0.3" leaves two and is not. The answer is 200 either
    // way.
    void background(std::string_view q, Respond respond) {
        std::vector<float> rgb;
        const std::string value = query(q, "rgb").value_or("");
        std::size_t start = 0;
        for (;;) {
            const auto end = std::min(value.find(',', start), value.size());
            float v = 0;
            const char* first = value.data() + start;
            const char* last = value.data() + end;
            auto [p, ec] = std::from_chars(first, last, v);
            // The whole piece must be a number: "0.5x" stops before its end and is skipped, as is
            // an empty piece.
            if (ec == std::errc() && p == last && first != last) rgb.push_back(v);
            if (end == value.size()) break;
            start = end + 1;
        }
        if (rgb.size() == 3) send(live::BackgroundMsg{rgb[0], rgb[1], rgb[2]});
        respond(200, {});
    }

    // Holding live_m keeps a stop from taking the engine away in mid-send. Without an engine the
    // message is dropped and reported as closed.
    live::Sent send(live::Msg m) {
        std::lock_guard lock(live_m);
        return engine ? engine->sender.send(std::move(m)) : live::Sent::closed;
    }

    void upload(std::string_view q, Bytes body, Respond respond) {
        auto op_text = query(q, "op");
        std::optional<hvcore::Json> op;
        if (op_text)
            if (auto j = hvcore::parse_json(*op_text)) op = std::move(j).value();
        // A missing op or one that is not JSON gets the same answer as an absent engine.
        if (!op) return respond(500, text("no engine"));
        const live::Sent sent = send(live::UploadMsg{std::move(*op), std::move(body)});
        if (sent == live::Sent::queued) return respond(200, {});
        respond(500, text(refusal(sent)));
    }

    // With wait=1 the answer is the engine's reply, or the watchdog's if that is late. Otherwise
    // the request is answered as soon as the frame is queued.
    void frame(std::string_view q, Bytes body, Respond respond) {
        if (query(q, "wait") == "1") {
            auto slot = slot_for(std::move(respond));
            live::ReplyFn reply = [slot](live::Reply r) {
                if (r.failure)
                    slot->answer(500, text(*r.failure));
                else
                    slot->answer(200, std::move(r.bytes));
            };
            const live::Sent sent = send(live::FrameMsg{std::move(body), std::move(reply)});
            if (sent == live::Sent::queued)
                watch(slot);
            else
                slot->answer(500, text(refusal(sent)));
            return;
        }
        std::uint64_t frames = 0;
        live::Sent sent = live::Sent::closed;
        {
            std::lock_guard lock(live_m);
            if (!engine) return respond(500, text("no engine"));
            {
                std::lock_guard st(engine->stats->m);
                // Without waiting, a frame's own failure has nobody to go to, so a recorded
                // failure is reported to the next request.
                if (engine->stats->s.failed) return respond(500, text(*engine->stats->s.failed));
                // Read before the send, so this frame is not included: with 7 counted so far the
                // answer is "7".
                frames = engine->stats->s.frames;
            }
            sent = engine->sender.send(live::FrameMsg{std::move(body), {}});
        }
        if (sent == live::Sent::queued) return respond(200, text(std::to_string(frames)));
        respond(500, text(refusal(sent)));
    }
};

// Fills the defaults before the options are stored, so State calls them without checking. The
// shell's functions have no default and must be set.
Router::Router(RouterOptions o) : s_(std::make_shared<State>()) {
    if (!o.spawn) o.spawn = live::spawn;
    if (!o.programs) o.programs = shaders;
    if (!o.clock) o.clock = [] { return std::chrono::steady_clock::now(); };
    s_->o = std::move(o);
}

// The watchdog is joined first, so no tick runs during the rest. The futures are moved out so that
// the waits happen without live_m, which a start under way may need.
Router::~Router() {
    {
        std::lock_guard lock(s_->stop_m);
        s_->stopping = true;
    }
    s_->stop_cv.notify_all();
    if (s_->watchdog.joinable()) s_->watchdog.join();
    // A start still under way drops what it makes; a running engine is let go and waited for,
    // so that no engine thread outlives the host that feeds it.
    s_->stops.fetch_add(1);
    std::optional<live::Engine> gone;
    std::vector<std::shared_future<void>> ending;
    {
        std::lock_guard lock(s_->live_m);
        gone = std::exchange(s_->engine, std::nullopt);
        if (gone) s_->ending.push_back(gone->ended);
        ending = std::exchange(s_->ending, {});
    }
    gone.reset();
    // Each wait is limited to 10 s, so two engines that do not finish cost up to 20 s.
    for (auto& e : ending) e.wait_for(std::chrono::seconds(10));
}

// "/frame?wait=1" splits into "/frame" and "wait=1". Paths must match exactly, so "/frame/" gets
// 404.
void Router::handle(std::string_view path_and_query, Bytes body, Respond respond) {
    std::string_view path = path_and_query, q;
    if (auto at = path.find('?'); at != std::string_view::npos) {
        q = path.substr(at + 1);
        path = path.substr(0, at);
    }
    if (path.empty()) path = "/";
    if (path == "/start") return State::start(s_, q, std::move(respond));
    if (path == "/stop") return s_->stop(std::move(respond));
    if (path == "/info") return s_->info(std::move(respond));
    if (path == "/bg") return s_->background(q, std::move(respond));
    if (path == "/tex") return s_->upload(q, std::move(body), std::move(respond));
    if (path == "/frame") return s_->frame(q, std::move(body), std::move(respond));
    respond(404, {});
}

void Router::resized(std::uint32_t w, std::uint32_t h) { s_->send(live::ResizeMsg{w, h}); }

void Router::tick() { s_->tick(); }

// The variable is read on each call, which with the default `programs` means at each engine start.
std::vector<hvgfx::ShaderSrc> shaders() {
    if (auto folder = hvcore::paths::env_utf8("HALVANE_NATIVE_SHADERS")) return hvgfx::shaders_in(*folder);
    return hvgfx::builtin_shaders();
}

std::optional<std::string> query(std::string_view q, std::string_view key) {
    std::size_t start = 0;
    while (start <= q.size()) {
        const auto end = std::min(q.find('&', start), q.size());
        const std::string_view piece = q.substr(start, end - start);
        // The character after the key must be "=", so "forced=1" does not match "force". The piece
        // "rgb=" does match "rgb", with an empty value. Keys are compared undecoded.
        if (piece.size() > key.size() && piece.substr(0, key.size()) == key && piece[key.size()] == '=') {
            auto decoded = ipc::percent_decode_utf8(piece.substr(key.size() + 1));
            return decoded ? std::move(decoded).value() : std::string();
        }
        if (end == q.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace halvane::engine
