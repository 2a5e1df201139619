/*
 * Covers live view from the single datagram to the running receiver. jpeg_in cuts a picture out of
 * a datagram, frame hands out the stored picture while it is fresh, and start_stream opens a UDP
 * port, asks the camera to send there and leaves a receiver running in the background. The
 * receiver shares ownership of State and stops once st.streaming is false. Tests therefore wait
 * until they hold the last reference before the FakeCamera, which the receiver still calls, goes
 * out of scope.
 */
#include "core/lumix/live.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/base/fd.hpp"
#include "core/lumix/control.hpp"
#include "core/lumix/tests/fake_camera.hpp"

namespace {

using namespace hvcore::lumix;
using hvcore::Bytes;
using hvcore::ByteView;
using hvcore::Fd;
using hvcore::Json;
using hvtest::FakeCamera;
using namespace std::chrono_literals;

// Lets byte values be written as plain ints; the iterator constructor converts each one, where a
// braced list of bytes would reject the narrowing.
Bytes bytes(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
Bytes cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(LumixLiveFrame, TheJpegCutOutOfADatagram) {
    // An end marker sits in the middle, at bytes 6 and 7, and another at the end. The expected cut
    // is all 11 bytes, so the last end marker counts and not the first.
    const Bytes jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 0xFF, 0xD9, 3, 0xFF, 0xD9});
    struct Case {
        const char* what;
        Bytes datagram;
        std::optional<Bytes> want;
    };
    // The two length rows fix the lower limit: markers with nothing between them make 4 bytes and
    // are refused, while one byte between them makes 5 and is accepted. In the row with a doubled
    // start marker the cut begins at the first one, which gives 13 bytes.
    const Case cases[] = {
        {"a header of any length, bytes after ignored", cat(cat(Bytes(300, 0x11), jpeg), bytes({7, 7})), jpeg},
        {"no header", jpeg, jpeg},
        {"only the first start marker counts", cat(bytes({0xFF, 0xD8}), jpeg),
         cat(bytes({0xFF, 0xD8}), jpeg)},
        {"no end marker", bytes({0, 0xFF, 0xD8, 1, 2, 3, 4, 5}), std::nullopt},
        {"an end marker only before the start", bytes({0xFF, 0xD9, 0xFF, 0xD8, 1, 2, 3}), std::nullopt},
        {"too short to be a picture", bytes({9, 0xFF, 0xD8, 0xFF, 0xD9}), std::nullopt},
        {"just long enough", bytes({9, 0xFF, 0xD8, 0, 0xFF, 0xD9}), bytes({0xFF, 0xD8, 0, 0xFF, 0xD9})},
        {"empty", Bytes(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = jpeg_in(c.datagram);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) EXPECT_EQ(Bytes(got->begin(), got->end()), *c.want) << c.what;
    }
}

TEST(LumixLiveFrame, ServedUntilThreeSecondsOld) {
    FakeCamera camera;
    auto links = camera.links();
    State st;
    // Before the first picture arrives there is nothing to serve.
    EXPECT_FALSE(frame(st, links.clock).has_value());
    st.frame = bytes({0xFF, 0xD8, 1, 2, 0xFF, 0xD9});
    st.frame_time = links.clock.now();
    // The limit is exclusive: 2999 ms after frame_time the picture is still served, and at exactly
    // 3000 ms it no longer is.
    camera.advance(2999ms);
    EXPECT_EQ(frame(st, links.clock), st.frame);
    camera.advance(1ms);
    EXPECT_FALSE(frame(st, links.clock).has_value());
}

// Sends one datagram to the receiver from `from` (any 127/8 address is this machine).
void send_from(const char* from, int port, const Bytes& data) {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The port stays zero, so the system picks a free source port. The address is bound because it
    // is what the receiver tells senders apart by.
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&src), sizeof src), 0) << from;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    ASSERT_EQ(::sendto(s.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst),
              static_cast<ssize_t>(data.size()));
}

// Polls in real time, because the receiver is a real thread. It tries for about three seconds (300
// times 10 ms), then checks one last time.
template <class F>
bool eventually(F pred) {
    for (int i = 0; i < 300; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// Compares whole queries, so "mode=startstream" would not match a request that also carries a
// value.
int count_of(FakeCamera& camera, const std::string& query) {
    auto asked = camera.asked();
    return static_cast<int>(std::count(asked.begin(), asked.end(), query));
}

TEST(LumixLiveView, OneReceiverTakesOnlyTheCamerasFramesAndStopsWithDisconnect) {
    FakeCamera camera;
    auto links = camera.links();
    // Port 0 lets the system choose, so tests do not collide on a fixed port. The number actually
    // bound is read back below from the startstream request.
    links.live_port = 0;
    auto st = std::make_shared<State>();
    // The port 5000 belongs to the camera's HTTP side. Datagrams come from another source port, so
    // the receiver has to compare addresses only.
    st->host = "127.0.0.1:5000";
    ASSERT_EQ(start_stream(st, links).value(), (Json{{"ok", true}}));
    ASSERT_EQ(start_stream(st, links).value(), (Json{{"ok", true}}));
    auto asked = camera.asked();
    ASSERT_EQ(asked.size(), 1u) << "the second start asks nothing";
    ASSERT_TRUE(asked[0].starts_with("mode=startstream&value="));
    const int port = std::stoi(asked[0].substr(asked[0].find("value=") + 6));

    const Bytes jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9});
    send_from("127.0.0.1", port, cat(Bytes(40, 0), jpeg));
    ASSERT_TRUE(eventually([&] { return frame(*st, links.clock).has_value(); }));
    EXPECT_EQ(*frame(*st, links.clock), jpeg);

    // Cut short, or from another host: the frame held stays.
    send_from("127.0.0.1", port, bytes({0, 0xFF, 0xD8, 1, 2, 3, 4}));
    // This one is a complete picture, so the sender's address is the one ground for dropping it.
    send_from("127.0.0.2", port, bytes({0xFF, 0xD8, 9, 9, 9, 0xFF, 0xD9}));
    // That nothing happens cannot be polled for, so the receiver gets a fixed time to take in both
    // datagrams.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(*frame(*st, links.clock), jpeg);

    // A second on, the camera is reminded that live view is watched.
    EXPECT_EQ(count_of(camera, "mode=getstate"), 0);
    // The fake clock has not moved during the real sleeps above. It stands still again after this
    // step, so exactly one reminder is due.
    camera.advance(1100ms);
    ASSERT_TRUE(eventually([&] { return count_of(camera, "mode=getstate") == 1; }));

    disconnect(*st);
    EXPECT_FALSE(status(*st)["streaming"]);
    // The receiver holds the record until it has ended; the test's camera must outlive it.
    ASSERT_TRUE(eventually([&] { return st.use_count() == 1; })) << "the receiver ends";
    // Counted after the receiver has let go of the State, when it can send nothing more.
    EXPECT_EQ(count_of(camera, "mode=stopstream"), 1);
}

TEST(LumixLiveView, StartsAfterABusyCameraOrGivesUpAndFreesThePort) {
    struct Case {
        const char* what;
        std::deque<std::string> replies;
        int waits;
        bool starts;
    };
    // Both forms of err_busy and a failed request lead to another try. There are at most four
    // tries, with a 700 ms wait after each failed one, the last included. Success on the fourth
    // try thus means 3 waits and 4 requests, and giving up means 4 waits and 4 requests.
    const Case cases[] = {
        {"busy three times, then started", {"err_busy", "<result>err_busy</result>", "<down>", "<result>ok</result>"}, 3,
         true},
        {"busy for good", {"err_busy"}, 4, false},
    };
    for (const auto& c : cases) {
        FakeCamera camera;
        auto links = camera.links();
        links.live_port = 0;
        auto st = std::make_shared<State>();
        // The key leaves out "&value=" and the port, which differs from run to run.
        camera.replies["mode=startstream"] = c.replies;
        auto started = start_stream(st, links);
        auto timeline = camera.timeline();
        EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "wait 700"), c.waits) << c.what;
        EXPECT_EQ(camera.asked().size(), std::min<std::size_t>(4, c.waits + 1)) << c.what;
        if (c.starts) {
            ASSERT_TRUE(started.has_value()) << c.what << ": " << started.error().text();
            EXPECT_TRUE(st->streaming->load());
            // Clearing the flag without calling disconnect is enough to end the receiver, and it
            // still sends stopstream.
            st->streaming->store(false);
            ASSERT_TRUE(eventually([&] { return st.use_count() == 1; })) << c.what;
            EXPECT_EQ(count_of(camera, "mode=stopstream"), 1) << c.what;
        } else {
            ASSERT_FALSE(started.has_value()) << c.what;
            EXPECT_EQ(started.error().text(), "카메라가 라이브 뷰를 시작하지 않았어요");
            EXPECT_FALSE(st->streaming->load());
        }
    }
}

TEST(LumixLiveView, APortInUseIsReportedAndNothingIsAsked) {
    // Held the way a finishing receiver holds it.
    Fd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The bind asked for port 0, so getsockname is needed to learn which port the system gave.
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);

    FakeCamera camera;
    auto links = camera.links();
    links.live_port = ntohs(addr.sin_port);
    auto st = std::make_shared<State>();
    auto started = start_stream(st, links);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().text().starts_with("라이브 뷰 포트를 열 수 없어요: Address already in use"))
        << started.error().text();
    EXPECT_FALSE(st->streaming->load());
    // The port is opened before the camera is asked, so a camera is not told to stream to a port
    // nobody holds.
    EXPECT_TRUE(camera.timeline().empty());
}

}  // namespace
