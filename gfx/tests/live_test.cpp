// The engine thread on the GL Mesa offers here (llvmpipe, forced), without a window layer unless
// a test gives it a presenter.
#include <GLES3/gl32.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "gfx/gl.hpp"
#include "gfx/live.hpp"
#include "gfx/tests/probe.hpp"

using hvgfx::Bytes;
using hvgfx::Json;
namespace live = hvgfx::live;

namespace {

// The options the tests start from, which some then spoil or extend. With force set, spawn accepts
// a software GL such as llvmpipe; without it that GL is refused as "not a hardware GPU". The probe
// program is there because a start with an empty program list is an error.
live::Options forced() {
    live::Options o;
    o.force = true;
    o.programs = {hvgfx::test::probe_program()};
    return o;
}

// Waits, after the engine is dropped, for its thread to let go of the GL: nothing of a test's
// engine may outlive it.
struct Ends {
    // A shared copy of the engine's end signal, so it can still be waited on after the Engine
    // object itself is gone.
    std::shared_future<void> f;
    // The wait is bounded and its outcome ignored: a stuck thread delays the run by 60 s at most.
    ~Ends() { f.wait_for(std::chrono::seconds(60)); }
};

// Locals are destroyed in reverse order, so the engine goes first, which ends its thread, and Ends
// waits after that. Declared the other way round, Ends would sit out its 60 s waiting for an
// engine that is still alive. The future is copied before the result is moved from. This is a
// macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which must be
// the test.
#define SPAWN_OR_SKIP(engine, options)                                                                     \
    auto engine##_r = live::spawn(options);                                                                \
    if (!engine##_r && engine##_r.error().text().find("GLES") != std::string::npos)                       \
        GTEST_SKIP() << engine##_r.error().text();                                                         \
    ASSERT_TRUE(engine##_r) << engine##_r.error().text();                                                  \
    Ends engine##_ends{engine##_r.value().ended};                                                          \
    live::Engine engine = std::move(engine##_r).value()

// Sends a frame that someone waits for and returns its answer.
live::Reply frame_wait(const live::Engine& e, Bytes body) {
    // The callback holds the promise through a shared_ptr: that keeps the lambda copyable, which a
    // captured promise would not, and keeps the promise alive until the callback is gone.
    auto p = std::make_shared<std::promise<live::Reply>>();
    auto f = p->get_future();
    // A message with a callback is a waiting frame; the later tests pass {} where nobody waits.
    // Each frame may be answered once: a second set_value on the same promise would throw.
    EXPECT_EQ(e.sender.send(live::FrameMsg{std::move(body), [p](live::Reply r) { p->set_value(std::move(r)); }}),
              live::Sent::queued);
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
}

// The rect is x, y, width and height, so the default is a 4 x 4 canvas, whose full read is 64
// bytes. The t shows up in the "recent" list of the stats, where a frame without one has 0.
Json header(Json ops, Json rect = Json::array({0, 0, 4, 4})) { return Json{{"rect", rect}, {"t", 5}, {"ops", ops}}; }

}  // namespace

// Each refusal comes back as an error of spawn itself, with its own beginning, and not as the
// failure of some later frame.
TEST(Live, StartsOnlyWithWhatItNeeds) {
    auto o = forced();
    o.programs.clear();
    auto none = live::spawn(o);
    ASSERT_FALSE(none);
    // Asked before the texts are compared: if no GLES context can be made here, none of the other
    // refusals can be reached.
    if (none.error().text().find("GLES") != std::string::npos) GTEST_SKIP() << none.error().text();
    EXPECT_EQ(none.error().text(), "shaders: no prepared shaders (scripts/native-shaders/gen.sh did not run at build time)");
    o = forced();
    o.programs.front().glsl450 = "#version 450\nvoid main() { nope; }\n";
    // rfind with position 0 can match only at the start, so 0 means "begins with". The rest of the
    // text is the compiler's and is not pinned.
    EXPECT_EQ(live::spawn(o).error().text().rfind("shaders: probe: ", 0), 0u);
    o = forced();
    o.force = false;
    auto unforced = live::spawn(o);
    if (unforced) GTEST_SKIP() << "a hardware GPU answered";
    EXPECT_EQ(unforced.error().text().rfind("not a hardware GPU (", 0), 0u) << unforced.error().text();
}

TEST(Live, FramesReplayAndWaitingFramesGetTheirReadBack) {
    SPAWN_OR_SKIP(e, forced());
    const Json clear = Json::parse(R"({"op": "clear", "target": 0, "color": [1, 0, 0, 1]})");
    const Json read = Json::parse(R"({"op": "read", "source": 0, "x": 0, "y": 0, "w": 4, "h": 4})");
    auto r = frame_wait(e, hvgfx::test::envelope(header(Json::array({clear, read}))));
    ASSERT_FALSE(r.failure);
    ASSERT_EQ(r.bytes.size(), 64u);
    for (std::size_t i = 0; i < 64; i += 4) EXPECT_EQ((Bytes(r.bytes.begin() + i, r.bytes.begin() + i + 4)), (Bytes{255, 0, 0, 255}));

    // Two reads answer one after the other; a float read is 16 bytes a pixel; a read over the
    // corner of a 16 x 16 canvas holds the texture only where it overlaps.
    const Json two_by_two = Json::parse(R"({"op": "read", "source": 0, "w": 2, "h": 2, "type": 5126})");
    r = frame_wait(e, hvgfx::test::envelope(header(Json::array({read, two_by_two}))));
    EXPECT_EQ(r.bytes.size(), 64u + 64u);
    const Json corner = Json::parse(R"({"op": "read", "source": 0, "x": -4, "y": -4, "w": 8, "h": 8})");
    r = frame_wait(e, hvgfx::test::envelope(header(Json::array({clear, corner}), Json::array({0, 0, 16, 16}))));
    ASSERT_EQ(r.bytes.size(), 256u);
    // The read starts at (-4, -4), so pixel (x, y) of the answer shows canvas pixel (x - 4, y -
    // 4). Pixel (3, 3) is canvas (-1, -1), outside, and stays zero; (4, 4) is canvas (0, 0) and
    // red; (7, 7) is canvas (3, 3), still inside, with alpha 255.
    EXPECT_EQ(r.bytes[(3 * 8 + 3) * 4], 0);
    EXPECT_EQ(r.bytes[(4 * 8 + 4) * 4], 255);
    EXPECT_EQ(r.bytes[(7 * 8 + 7) * 4 + 3], 255);

    // Malformed frames are frames without ops: counted and answered empty.
    std::uint64_t before = 0;
    {
        // The engine thread shares these stats, hence the lock. The block releases it before the
        // next frame is sent, or the engine could block on counting the very frame the test waits
        // for.
        std::lock_guard lock(e.stats->m);
        before = e.stats->s.frames;
    }
    // The first four bytes are the header's length, low byte first: 200 is claimed and two bytes
    // follow.
    const Bytes too_long{200, 0, 0, 0, '{', '}'};
    Bytes not_json = hvgfx::test::envelope(Json(1));
    // Byte 4 is the first of the header text. The length stays right, so it is the JSON parser
    // that has to refuse this one.
    not_json[4] = '#';
    for (const Bytes& body : {Bytes{1, 2, 3}, too_long, not_json}) {
        r = frame_wait(e, body);
        EXPECT_FALSE(r.failure);
        EXPECT_TRUE(r.bytes.empty());
    }
    std::lock_guard lock(e.stats->m);
    // Checked straight after the last answer, so a frame must be counted before its answer goes
    // out. The four reads are one, two and one from the well-formed frames.
    EXPECT_EQ(e.stats->s.frames, before + 3);
    EXPECT_EQ(e.stats->s.reads, 4u);
    const Json info = e.stats->s.to_json();
    EXPECT_EQ(info["recent"].back()[0], 0) << "no t in a malformed frame";
    EXPECT_EQ(info["textures"][0], 1) << "the canvas";
    EXPECT_EQ(info.dump().substr(0, 10), R"({"failed":)");
}

// A failure is permanent: the frame in which it happens and the waiting one after it get the same
// text, so no caller is left without an answer.
TEST(Live, AFailureAnswersEveryLaterWaitingFrame) {
    auto o = forced();
    // The GPU goes wrong during the third frame.
    o.on_frame = [](std::uint64_t before) {
        // The argument counts the frames already replayed, so 2 is the third. 0x1234 is no texture
        // target, and the call raises a GL error without changing a binding. The hook has to run
        // on the engine's thread, where the context is current.
        if (before == 2) glBindTexture(0x1234, 0);
    };
    SPAWN_OR_SKIP(e, o);
    const Bytes plain = hvgfx::test::envelope(header(Json::array()));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(frame_wait(e, plain).failure);
    const auto r = frame_wait(e, plain);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->rfind("GPU: ", 0), 0u) << *r.failure;
    EXPECT_EQ(frame_wait(e, plain).failure, r.failure);
    std::lock_guard lock(e.stats->m);
    EXPECT_EQ(e.stats->s.failed, r.failure);
    // The later frame repeats the failure in its answer but adds no second warning.
    EXPECT_EQ(e.stats->s.warnings.size(), 1u);
}

TEST(Live, AnUnknownProgramFailsTheEngine) {
    SPAWN_OR_SKIP(e, forced());
    // A draw names its fragment text by index into the sources list. This text belongs to no
    // prepared program, which fails the whole engine and not just the draw.
    const auto r = frame_wait(
        e, hvgfx::test::envelope(header(Json::parse(
               R"([{"op": "sources", "list": ["not prepared"]}, {"op": "draw", "fs": 0, "target": 0}])"))));
    EXPECT_EQ(r.failure, "a shader the engine was not built with");
}

namespace {

// A presenter that can be held, to let messages pile up behind it.
struct Screen {
    // Guards every field below, since the presenter runs on the engine's thread and the test looks
    // on from its own.
    std::mutex m;
    std::condition_variable cv;
    // The test sets hold to keep the next present from returning; the presenter sets inside to say
    // that the engine thread is now parked in it.
    bool hold = false, inside = false;
    int calls = 0;
    Bytes last;
    std::uint32_t w = 0, h = 0;

    live::Present present() {
        // Captures this, so a test must declare its Screen before the engine: the Screen then
        // outlives the thread that calls in here.
        return [this](std::span<const std::uint8_t> px, std::uint32_t pw, std::uint32_t ph) {
            std::unique_lock lock(m);
            calls += 1;
            last.assign(px.begin(), px.end());
            w = pw;
            h = ph;
            inside = true;
            cv.notify_all();
            // Waiting releases the mutex, so the test can read the fields and clear hold while the
            // engine thread stays put. With hold false this returns at once.
            cv.wait(lock, [&] { return !hold; });
            inside = false;
            return true;
        };
    }
};

}  // namespace

TEST(Live, QueuedFramesAreAllReplayedAndOnlyTheLastIsShown) {
    Screen screen;
    auto o = forced();
    o.present = screen.present();
    o.width = 8;
    o.height = 6;
    const auto frozen = std::chrono::steady_clock::now();
    o.clock = [frozen] { return frozen; };  // 50 ms never pass
    SPAWN_OR_SKIP(e, o);
    {
        std::unique_lock lock(screen.m);
        // Looked at without waiting, so the first present must have been made by the time spawn
        // returns.
        EXPECT_EQ(screen.calls, 1) << "the start shows the background";
        screen.hold = true;
    }
    // The size is unchanged; the message is sent for the present it causes, in which the engine
    // thread gets caught.
    ASSERT_EQ(e.sender.send(live::ResizeMsg{8, 6}), live::Sent::queued);
    {
        std::unique_lock lock(screen.m);
        // Until the thread is known to be inside the presenter, it could still take the frames
        // below one by one instead of letting them queue.
        ASSERT_TRUE(screen.cv.wait_for(lock, std::chrono::seconds(60), [&] { return screen.inside; }));
    }
    // Red everywhere, then the picture's bottom row green (GL row 0 of the canvas).
    const Json ops = Json::parse(R"([{"op": "clear", "target": 0, "color": [1, 0, 0, 1]},
        {"op": "sub", "tex": 18446744073709551612, "w": 4, "h": 1, "format": 6408, "type": 5121,
         "data": "AP8A/wD/AP8A/wD/AP8A/w=="}])");
    // The canvas covers columns 2 to 5 and rows 1 to 4 of the 8 x 6 window, which leaves
    // background on all four sides.
    const Bytes body = hvgfx::test::envelope(header(ops, Json::array({2, 1, 4, 4})));
    for (int i = 0; i < 9; ++i) ASSERT_EQ(e.sender.send(live::FrameMsg{body, {}}), live::Sent::queued);
    auto p = std::make_shared<std::promise<live::Reply>>();
    auto done = p->get_future();
    ASSERT_EQ(e.sender.send(live::FrameMsg{body, [p](live::Reply r) { p->set_value(std::move(r)); }}), live::Sent::queued);
    {
        std::lock_guard lock(screen.m);
        screen.hold = false;
        screen.cv.notify_all();
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The present after the last frame is counted once the presenter has returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::lock_guard s(e.stats->m);
        if (e.stats->s.shown > 0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard s(e.stats->m);
        EXPECT_EQ(e.stats->s.frames, 10u);
        // Counts presents made for frames. The presenter itself saw three calls: the start, the
        // resize, and one for all ten frames.
        EXPECT_EQ(e.stats->s.shown, 1u);
    }
    std::unique_lock lock(screen.m);
    EXPECT_EQ(screen.calls, 3);
    // The window picture: 8 x 6, rows from the top, the canvas at (2, 1), grey elsewhere.
    ASSERT_EQ(screen.w, 8u);
    ASSERT_EQ(screen.last.size(), 8u * 6 * 4);
    // Rows are 8 pixels of 4 bytes, so (2, 1) begins at byte (1 * 8 + 2) * 4 = 40.
    const auto at = [&](int x, int y) { return Bytes(screen.last.begin() + (y * 8 + x) * 4, screen.last.begin() + (y * 8 + x) * 4 + 4); };
    EXPECT_EQ(at(0, 0), (Bytes{29, 29, 31, 255}));
    EXPECT_EQ(at(2, 1), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(at(5, 4), (Bytes{0, 255, 0, 255})) << "the canvas's GL row 0 is the picture's bottom row";
    // One step past the canvas, to the right here and below it on the next line.
    EXPECT_EQ(at(6, 4), (Bytes{29, 29, 31, 255}));
    EXPECT_EQ(at(2, 5), (Bytes{29, 29, 31, 255}));
}

TEST(Live, AFullQueueRefusesMoreAndAClosedOneEverything) {
    Screen screen;
    auto o = forced();
    o.present = screen.present();
    o.queue_cap = 1 << 20;
    SPAWN_OR_SKIP(e, o);
    {
        std::unique_lock lock(screen.m);
        // Set before the message goes out; afterwards the present might already have returned.
        screen.hold = true;
    }
    ASSERT_EQ(e.sender.send(live::BackgroundMsg{0, 0, 0}), live::Sent::queued);
    {
        std::unique_lock lock(screen.m);
        ASSERT_TRUE(screen.cv.wait_for(lock, std::chrono::seconds(60), [&] { return screen.inside; }));
    }
    // Two of these make 1 << 20 bytes, exactly the cap. Both are taken, so a full cap is still
    // allowed, and a frame and an upload draw on the same room.
    const Bytes half(512 << 10, 0);
    EXPECT_EQ(e.sender.send(live::FrameMsg{half, {}}), live::Sent::queued);
    EXPECT_EQ(e.sender.send(live::UploadMsg{Json::object(), half}), live::Sent::queued);
    EXPECT_EQ(e.sender.send(live::FrameMsg{half, {}}), live::Sent::full);
    EXPECT_EQ(e.sender.send(live::ResizeMsg{2, 2}), live::Sent::queued) << "messages without data still pass";
    {
        std::lock_guard lock(screen.m);
        screen.hold = false;
        screen.cv.notify_all();
    }
    // Once handled, the room is there again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    live::Sent sent = live::Sent::full;
    while (sent == live::Sent::full && std::chrono::steady_clock::now() < deadline) {
        sent = e.sender.send(live::FrameMsg{half, {}});
        if (sent == live::Sent::full) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(sent, live::Sent::queued);

    // Copied first, because the engine is then moved into a scope that ends at once. Its
    // destruction must end the thread, which this future reports.
    auto ended = e.ended;
    { live::Engine gone = std::move(e); }
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}
