// The desktop scheme's side of a request, without WebKit: what reaches the engine's router and
// what the caller hears back. The router itself is checked in engine_routes_test.cpp.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <mutex>

#include "app/engine_scheme.hpp"
#include "gfx/tests/probe.hpp"

namespace engine = halvane::engine;
using hvcore::Bytes;
using hvcore::Json;

namespace {

struct Answer {
    int status = 0;
    std::string body;
};

// A shell whose main-thread jobs run at once, on the caller's thread.
struct Shell {
    // Guards both lists; the test that replaces the spawn function locks it for `forced` as well.
    std::mutex m;
    std::vector<bool> see_through;
    std::vector<bool> forced;  // what each start asked the engine for

    // The functions hold `this`, so the shell must be declared before the router.
    engine::RouterOptions options() {
        engine::RouterOptions o;
        // Nothing is queued: the job is finished when posting returns, so a request can be waited
        // for without anyone running a loop.
        o.shell.post_main = [](std::function<void()> job) {
            job();
            return true;
        };
        o.shell.make_layer = [] { return hvcore::Result<engine::Layer>(engine::Layer{}); };
        o.shell.see_through = [this](bool on) {
            std::lock_guard lock(m);
            see_through.push_back(on);
        };
        o.programs = [] { return std::vector<hvgfx::ShaderSrc>{hvgfx::test::probe_program()}; };
        return o;
    }
};

// Sends one request through the scheme's entry point and waits for its answer. The body is a
// Result, so a test can also pass the error of a body that could not be read.
Answer serve(engine::Router& r, std::string_view uri, bool allowed = true, std::string_view method = "POST",
             hvcore::Result<Bytes> body = Bytes{}) {
    // Shared because a promise cannot be copied, while the callback that holds it may be.
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    engine::serve(r, allowed, method, uri, std::move(body), [p](int status, Bytes b) {
        p->set_value(Answer{status, std::string(b.begin(), b.end())});
    });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << uri;
    return f.get();
}

}  // namespace

TEST(EngineScheme, TheTargetIsThePathAndTheQueryAsSent) {
    // Host and port are ignored and a fragment is cut off, but escapes stay as sent, so that an
    // escaped `&` is not taken for a separator before the query is read. Without a path, or
    // without a valid URI, the target is empty, which the router answers with 404.
    const std::pair<const char*, const char*> cases[] = {
        {"hvengine://localhost/frame?wait=1", "/frame?wait=1"},
        {"hvengine://any.host:99/tex?op=%7B%22a%22%3A1%7D&x=1", "/tex?op=%7B%22a%22%3A1%7D&x=1"},
        {"hvengine://localhost/info#part", "/info"},
        {"hvengine:///stop", "/stop"},
        {"hvengine://localhost", ""},
        {"not a uri", ""},
    };
    for (const auto& [uri, want] : cases) EXPECT_EQ(engine::scheme_target(uri), want) << uri;
}

TEST(EngineScheme, RequestsReachTheRouterOnlyPastTheCheck) {
    Shell shell;
    engine::Router r(shell.options());
    struct Case {
        const char* uri;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"hvengine://localhost/info", 200, R"({"on":false,"stats":null})"},
        {"hvengine://elsewhere/info?x=1", 200, R"({"on":false,"stats":null})"},
        {"hvengine://localhost/frame?wait=1", 500, "no engine"},
        {"hvengine://localhost/tex?op=%7B%7D", 500, "no engine"},
        {"hvengine://localhost/Info", 404, ""},
        {"hvengine://localhost", 404, ""},
    };
    for (const auto& c : cases) {
        const Answer a = serve(r, c.uri);
        EXPECT_EQ(a.status, c.status) << c.uri;
        EXPECT_EQ(a.body, c.body) << c.uri;
    }
    // Neither a refused caller, nor a preflight, nor a body that could not be read runs the stop.
    EXPECT_EQ(serve(r, "hvengine://localhost/stop", false).body, "forbidden");
    EXPECT_EQ(serve(r, "hvengine://localhost/stop", false).status, 403);
    EXPECT_EQ(serve(r, "hvengine://localhost/stop", true, "OPTIONS").status, 204);
    const Answer unread = serve(r, "hvengine://localhost/stop", true, "POST", hvcore::Error("the stream broke"));
    EXPECT_EQ(unread.status, 500);
    EXPECT_EQ(unread.body, "the stream broke");
    // Jobs run at once here, so a stop that had got through would already have left its entry.
    EXPECT_TRUE(shell.see_through.empty());
    // GET runs the stop just as POST does.
    EXPECT_EQ(serve(r, "hvengine://localhost/stop", true, "GET").status, 200);
    EXPECT_EQ(shell.see_through, std::vector<bool>{false});
}

TEST(EngineScheme, TheStartHearsItsForceAndTheEngineItsBodies) {
    Shell shell;
    auto o = shell.options();
    // Notes what the router asked for, then starts the real engine.
    o.spawn = [&shell](hvgfx::live::Options opts) {
        {
            std::lock_guard lock(shell.m);
            shell.forced.push_back(opts.force);
        }
        return hvgfx::live::spawn(std::move(opts));
    };
    engine::Router r(std::move(o));
    // Unforced, llvmpipe is refused; percent-encoded "1" is still "1".
    const Answer refused = serve(r, "hvengine://localhost/start?force=0");
    const Answer started = serve(r, "hvengine://localhost/start?force=%31");
    // Checked before the skip, so it holds on machines without GL too: both requests reached the
    // spawn, unforced first.
    EXPECT_EQ(shell.forced, (std::vector<bool>{false, true}));
    if (started.status != 200) GTEST_SKIP() << "no engine here: " << started.body;
    EXPECT_EQ(refused.status, 500);

    // An upload's pixels go in through one request, come out through another's reply.
    Bytes px(2 * 2 * 4);
    // Sixteen different values, 10 to 25, so swapped channels, rows or pixels would show in the
    // comparison below.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(10 + i);
    const std::string op = R"({"op":"tex","tex":7,"dim":2,"w":2,"h":2,"internal":32856,"format":6408,"type":5121})";
    std::string pct;
    // Escapes all but letters and digits, so the JSON's quotes, colons and commas travel as one
    // query value.
    for (unsigned char ch : op) pct += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : fmt::format("%{:02X}", ch);
    EXPECT_EQ(serve(r, "hvengine://localhost/tex?op=" + pct, true, "POST", px).status, 200);
    // The rectangle and the read both cover the full 2 x 2 texture, so the reply is exactly the 16
    // bytes uploaded.
    const Bytes read = hvgfx::test::envelope(
        Json{{"rect", {0, 0, 2, 2}}, {"t", 1}, {"ops", Json::parse(R"([{"op":"read","source":7,"w":2,"h":2}])")}});
    const Answer back = serve(r, "hvengine://localhost/frame?wait=1", true, "POST", read);
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.body, std::string(px.begin(), px.end()));
    EXPECT_EQ(serve(r, "hvengine://localhost/stop").status, 200);
    // One true from the forced start and one false from the stop; the refused start never made the
    // page see-through.
    EXPECT_EQ(shell.see_through, (std::vector<bool>{true, false}));
}
