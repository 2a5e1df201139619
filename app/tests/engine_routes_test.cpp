// The engine's routes on a fake shell (main-thread jobs run when the test says so) and, where an
// engine runs, the real one on llvmpipe (forced) with a small prepared program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/engine_routes.hpp"
#include "gfx/tests/probe.hpp"

using halvane::engine::Router;
using hvcore::Bytes;
using hvcore::Json;
namespace engine = halvane::engine;
namespace live = hvgfx::live;

namespace {

struct Answer {
    int status = 0;
    std::string body;
};

// A shell whose main thread is the test: jobs wait until `run_jobs`.
struct FakeShell {
    // Guards `jobs`, so a job may be posted from any thread while the test runs others.
    std::mutex m;
    std::vector<std::function<void()>> jobs;
    std::vector<bool> see_through;
    // When set, posting drops the job and returns false, as a shell does once its main loop has
    // ended.
    bool loop_gone = false;
    // When set, making the layer fails with this text.
    std::optional<std::string> layer_error;

    // Fills the shell's functions in field order: post a job, make the layer, switch see-through.
    // They hold `this`, so the fake must be declared before the router that uses it.
    engine::Shell shell() {
        return {[this](std::function<void()> job) {
                    std::lock_guard lock(m);
                    if (loop_gone) return false;
                    jobs.push_back(std::move(job));
                    return true;
                },
                [this]() -> hvcore::Result<engine::Layer> {
                    if (layer_error) return hvcore::Error(*layer_error);
                    return engine::Layer{};
                },
                [this](bool on) { see_through.push_back(on); }};
    }
    // Takes the whole list out under the lock and runs it after letting go, because a job that
    // posts another would otherwise block on `m`. Such a new job waits for the next call.
    void run_jobs() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(m);
            now.swap(jobs);
        }
        for (auto& j : now) j();
    }
};

struct Call {
    // Shared with the responder, so an answer that arrives after this Call is gone still has a
    // live promise to land in. It must stay above `f`, which is made from it.
    std::shared_ptr<std::promise<Answer>> p = std::make_shared<std::promise<Answer>>();
    std::future<Answer> f = p->get_future();
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);

    engine::Respond respond() {
        return [p = p, n = answers](int status, Bytes body) {
            // A promise takes one value and throws on a second, so only the first answer is
            // stored; later ones are just counted, which lets a test show that none came.
            if (n->fetch_add(1) == 0) p->set_value(Answer{status, std::string(body.begin(), body.end())});
        };
    }
    bool ready() { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Call it once: the future gives its value away, and neither `ready` nor another `get` may
    // follow.
    Answer get() {
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return f.get();
    }
};

// Blocks without running any jobs, so it suits only requests whose answer does not depend on the
// test's main thread.
Answer call(Router& r, std::string_view path, Bytes body = {}) {
    Call c;
    r.handle(path, std::move(body), c.respond());
    return c.get();
}

std::string pct(std::string_view s) {
    std::string out;
    // Goes byte by byte as unsigned, since isalnum is undefined for negative values. Everything
    // but letters and digits is escaped, so an `&` or `=` inside the JSON cannot split the query;
    // `{` becomes `%7B`.
    for (unsigned char ch : s) {
        if (std::isalnum(ch)) out += static_cast<char>(ch);
        else out += fmt::format("%{:02X}", ch);
    }
    return out;
}

Bytes frame(const Json& ops, Json rect = Json::array({0, 0, 4, 4})) {
    return hvgfx::test::envelope(Json{{"rect", rect}, {"t", 1}, {"ops", ops}});
}

// One probe program is all the engine is built with; a frame that names another shader fails.
engine::RouterOptions options(FakeShell& shell) {
    engine::RouterOptions o;
    o.shell = shell.shell();
    o.programs = [] { return std::vector<hvgfx::ShaderSrc>{hvgfx::test::probe_program()}; };
    return o;
}

// Starts the engine through the routes; false (with a skip) when this machine has no GL.
bool start(Router& r, FakeShell& shell) {
    Call c;
    r.handle("/start?force=1", {}, c.respond());
    // Runs what the start posted, without which the answer would not come. The second run, after
    // the answer, picks up jobs posted since, so the see-through switch has happened when this
    // returns.
    shell.run_jobs();
    const Answer a = c.get();
    shell.run_jobs();
    // Only a failure that mentions GLES counts as a machine without GL; any other fails the test.
    if (a.status != 200 && a.body.find("GLES") != std::string::npos) return false;
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200;
}

}  // namespace

TEST(EngineRoutes, WithoutAnEngineEveryRouteStillAnswers) {
    FakeShell shell;
    Router r(options(shell));
    EXPECT_EQ(call(r, "/info").body, R"({"on":false,"stats":null})");
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    // Paths match exactly, case included, and the query plays no part in the match. A colour is
    // accepted even with no engine to show it.
    const Case cases[] = {
        {"/tex?op=%7B%7D", 500, "no engine"}, {"/frame", 500, "no engine"},     {"/frame?wait=1", 500, "no engine"},
        {"/bg?rgb=0.1,0.2,0.3", 200, ""},     {"/nothing", 404, ""},            {"", 404, ""},
        {"/Info", 404, ""},                   {"/stop?x=1", 200, ""},
    };
    for (const auto& c : cases) {
        const Answer a = call(r, c.path);
        EXPECT_EQ(a.status, c.status) << c.path;
        EXPECT_EQ(a.body, c.body) << c.path;
    }
    shell.run_jobs();
    EXPECT_EQ(shell.see_through, std::vector<bool>{false}) << "a stop makes the page opaque, engine or not";
}

TEST(EngineRoutes, QueriesAreReadPieceByPiece) {
    struct Case {
        const char* q;
        const char* key;
        std::optional<std::string> value;
    };
    // The first of several equal keys wins, and a key without `=` counts as absent. A `+` stays a
    // plus, and a value that does not decode to UTF-8 reads as empty, not as absent.
    const Case cases[] = {
        {"force=1", "force", "1"},      {"a=2&force=1&force=0", "force", "1"}, {"force", "force", std::nullopt},
        {"forced=1", "force", std::nullopt}, {"op=%7B%22a%22%3A1%7D", "op", R"({"a":1})"}, {"rgb=1+2", "rgb", "1+2"},
        {"op=%FF", "op", ""},           {"wait=", "wait", ""},                 {"", "wait", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::query(c.q, c.key), c.value) << c.q;
}

TEST(EngineRoutes, StartFailuresAnswerWithTheirText) {
    FakeShell shell;
    auto o = options(shell);
    // Fails by itself, so the result does not depend on the machine's graphics.
    o.spawn = [](live::Options) -> hvcore::Result<live::Engine> { return hvcore::Error("no GPU adapter"); };
    Router r(std::move(o));
    Call c;
    r.handle("/start", {}, c.respond());
    shell.run_jobs();
    EXPECT_EQ(c.get().body, "no GPU adapter");

    // The failing spawn is still in place, yet the layer's text is the answer: the layer is made
    // before the engine.
    shell.layer_error = "no main window";
    Call d;
    r.handle("/start", {}, d.respond());
    shell.run_jobs();
    EXPECT_EQ(d.get().body, "no main window");

    // Posting now fails, so the answer comes at once and `call` can be used without running jobs.
    shell.loop_gone = true;
    EXPECT_EQ(call(r, "/start").body, "main thread");
    EXPECT_EQ(call(r, "/info").body, R"({"on":false,"stats":null})");
}

TEST(EngineRoutes, AStopDuringTheStartWins) {
    FakeShell shell;
    Router r(options(shell));
    Call c;
    r.handle("/start?force=1", {}, c.respond());
    // The start's job is still waiting in the fake shell, so this stop lands between the request
    // and its main-thread part.
    EXPECT_EQ(call(r, "/stop").status, 200);
    shell.run_jobs();
    const Answer a = c.get();
    if (a.body.find("GLES") != std::string::npos) GTEST_SKIP() << a.body;
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "stopped while starting");
    EXPECT_EQ(call(r, "/info").body, R"({"on":false,"stats":null})");
}

TEST(EngineRoutes, ARunningEngineTakesFramesUploadsAndColours) {
    FakeShell shell;
    Router r(options(shell));
    if (!start(r, shell)) GTEST_SKIP() << "no GLES 3.2 context";
    EXPECT_EQ(shell.see_through, std::vector<bool>{true});
    EXPECT_EQ(call(r, "/start").status, 200) << "a second start finds the engine running";
    // The second start posted nothing, so it made no second layer.
    EXPECT_TRUE(shell.jobs.empty());

    // The first frame answers the count before it; wait=0 or true is no wait.
    EXPECT_EQ(call(r, "/frame", frame(Json::array())).body, "0");
    for (const char* path : {"/frame?wait=0", "/frame?wait=true"}) {
        const Answer a = call(r, path, frame(Json::array()));
        EXPECT_EQ(a.status, 200);
        EXPECT_FALSE(a.body.empty());
    }
    // An upload of more data than a frame carries, then a waiting frame reads it back.
    Bytes px(4 * 4 * 4, 0);
    // Red 200 and alpha 255 in each pixel, so the first byte read back below must be 200.
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 3] = 255;
    const std::string op = R"({"op":"tex","tex":3,"dim":2,"w":4,"h":4,"internal":32856,"format":6408,"type":5121})";
    EXPECT_EQ(call(r, "/tex?op=" + pct(op), px).status, 200);
    // A missing or unreadable `op` gets the same text as a missing engine, although one is
    // running.
    EXPECT_EQ(call(r, "/tex", px).body, "no engine");
    EXPECT_EQ(call(r, "/tex?op=" + pct("{nope"), px).body, "no engine");
    const Answer read = call(r, "/frame?wait=1",
                             frame(Json::parse(R"([{"op": "read", "source": 3, "w": 4, "h": 4}])")));
    ASSERT_EQ(read.status, 200);
    // 4 x 4 pixels of 4 bytes each.
    ASSERT_EQ(read.body.size(), 64u);
    EXPECT_EQ(static_cast<unsigned char>(read.body[0]), 200);

    for (const char* bg : {"/bg?rgb=0.1,0.2,0.3", "/bg?rgb=0.1,%200.2,%200.3", "/bg"}) EXPECT_EQ(call(r, bg).status, 200);
    const Json info = Json::parse(call(r, "/info").body);
    EXPECT_EQ(info["on"], true);
    // One first frame, two from the loop and the one that reads make 4; uploads are not counted.
    EXPECT_EQ(info["stats"]["frames"], 4);
    EXPECT_EQ(info["stats"]["reads"], 1);

    EXPECT_EQ(call(r, "/stop").status, 200);
    EXPECT_EQ(call(r, "/info").body, R"({"on":false,"stats":null})");
    EXPECT_EQ(call(r, "/frame", frame(Json::array())).body, "no engine");
}

TEST(EngineRoutes, AFailedEngineRefusesFramesWithItsFailure) {
    FakeShell shell;
    Router r(options(shell));
    if (!start(r, shell)) GTEST_SKIP() << "no GLES 3.2 context";
    // The engine has no program called `x`, so the draw cannot be carried out.
    const auto unknown = frame(Json::parse(R"([{"op": "sources", "list": ["x"]}, {"op": "draw", "fs": 0, "target": 0}])"));
    const Answer a = call(r, "/frame?wait=1", unknown);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "a shader the engine was not built with");
    // The failure is kept: an empty frame that would do no harm itself is answered with the same
    // text.
    EXPECT_EQ(call(r, "/frame", frame(Json::array())).body, a.body);
}

namespace {

// An engine that sticks in its frames until let go, behind a queue of 1 MiB.
struct Stuck {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;

    // Starts the real engine with a small queue and a frame callback that blocks. Both functions
    // hold `this`, so the Stuck must outlive the router.
    engine::Spawn spawn() {
        return [this](live::Options o) {
            o.queue_cap = 1 << 20;
            o.on_frame = [this](std::uint64_t) {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return go; });
            };
            return live::spawn(std::move(o));
        };
    }
    // `go` stays true, so frames after this pass without waiting.
    void release() {
        std::lock_guard lock(m);
        go = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(EngineRoutes, TheWatchdogAnswersAStuckEngineAndTheLateAnswerIsDropped) {
    FakeShell shell;
    Stuck stuck;
    auto o = options(shell);
    o.spawn = stuck.spawn();
    // No thread of its own: the watchdog looks only when the test calls `tick`, so nothing depends
    // on real time.
    o.watchdog_thread = false;
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto base = std::chrono::steady_clock::now();
    // Time stands still at `base` until the test stores a new number of milliseconds.
    o.clock = [now, base] { return base + std::chrono::milliseconds(now->load()); };
    Router r(std::move(o));
    if (!start(r, shell)) {
        stuck.release();
        GTEST_SKIP() << "no GLES 3.2 context";
    }
    Call waiting;
    r.handle("/frame?wait=1", frame(Json::array()), waiting.respond());
    now->store(4000);
    r.tick();
    EXPECT_FALSE(waiting.ready()) << "4.0 s is not yet more than 4 s";
    // A full queue refuses at once; the watchdog has nothing to do with it.
    EXPECT_EQ(call(r, "/frame", Bytes(1 << 20, 0)).body, "0");
    // The body before this one was 1 MiB, the queue's whole capacity, so even 16 bytes more find
    // no room.
    EXPECT_EQ(call(r, "/frame", Bytes(16, 0)).body, "engine queue full");
    EXPECT_EQ(call(r, "/frame?wait=1", Bytes(16, 0)).body, "engine queue full");
    EXPECT_EQ(call(r, "/tex?op=%7B%7D", Bytes(16, 0)).body, "engine queue full");
    // One millisecond past the limit is enough.
    now->store(4001);
    r.tick();
    ASSERT_TRUE(waiting.ready());
    const Answer a = waiting.get();
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "the engine did not answer in time");
    stuck.release();
    // The engine answers late; nobody hears it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Two frames are done once the stuck one and the 1 MiB one have gone through; the refused ones
    // do not count. By then the late answer has had its chance.
    while (Json::parse(call(r, "/info").body)["stats"]["frames"] != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waiting.answers->load(), 1);
}
