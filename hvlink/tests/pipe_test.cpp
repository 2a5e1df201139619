// The TCP pipe over loopback: framing limits, the ends of a stream, sends and closes.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "hvlink/tcp_pipe.hpp"

namespace hvlink {
namespace {

using namespace std::chrono_literals;

// What one pipe reported, gathered on the queue and read by the test thread.
struct Seen {
    // Guards the fields below: callbacks write them on the link queue while the test thread waits
    // for them, so both sides go through note() and wait().
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> frames;
    std::vector<std::string> closes;
    int dones = 0;
    bool up = false;

    // The handlers keep a bare pointer to this Seen, so it has to outlive the last callback of the
    // pipe. Frame bytes are copied into an own vector, so the record does not depend on the buffer
    // behind the view.
    void watch(LinkPipe& pipe) {
        pipe.on_frame = [this](ByteView f) { note([&] { frames.emplace_back(f.begin(), f.end()); }); };
        pipe.on_close = [this](const std::string& r) { note([&] { closes.push_back(r); }); };
    }
    template <class F>
    void note(F f) {
        // f runs with m held and the mutex is not recursive, so f may touch the fields directly
        // but must not call note(), wait() or reason().
        std::lock_guard lock(m);
        f();
        cv.notify_all();
    }
    template <class P>
    bool wait(P pred, std::chrono::milliseconds limit = 20s) {
        // The predicate is evaluated with m held. On a timeout the answer is the predicate's last
        // value, so false means the event did not come within the limit.
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, pred);
    }
    std::string reason() {
        wait([&] { return !closes.empty(); });
        std::lock_guard lock(m);
        return closes.empty() ? "<none>" : closes.front();
    }
};

// A listener on 127.0.0.1 whose accepted pipes report into `seen`, started at once.
struct Server {
    Seen seen;
    std::shared_ptr<TcpPipe> pipe;
    std::unique_ptr<TcpListener> listener;
    // Read when a connection is accepted, so a test may still change it after construction,
    // provided it does so before its client connects.
    std::size_t limit = link::max_frame;

    Server() {
        link_queue().run([&] {
            // Port 0 lets the kernel choose a free port, which port() then answers.
            auto l = TcpListener::open("127.0.0.1", 0, [this](std::shared_ptr<TcpPipe> p) {
                pipe = p;
                p->set_frame_limit(limit);
                seen.watch(*p);
                p->start();
                // Set last, after pipe is assigned and started, so a test that has waited for up
                // can use server.pipe.
                seen.note([&] { seen.up = true; });
            });
            ASSERT_TRUE(l) << l.error().text();
            listener = std::move(*l);
        });
    }
    // Runs on the queue, where the callbacks run too. The listener goes first, then on_close is
    // detached so that dropping the pipe does not report into this Seen.
    ~Server() {
        link_queue().run([&] {
            listener.reset();
            if (pipe) pipe->on_close = nullptr;
            pipe.reset();
        });
    }
    std::uint16_t port() const { return listener->port(); }
};

// A plain blocking client socket, the phone's end.
struct Client {
    int fd = -1;
    explicit Client(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { close(); }
    void write(ByteView b) {
        std::size_t off = 0;
        while (off < b.size()) {
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return; otherwise SIGPIPE would end the test
            // process.
            ssize_t w = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (w <= 0) return;  // the pipe may end the connection while we write
            off += static_cast<std::size_t>(w);
        }
    }
    // Clearing fd makes a second call harmless, which matters because the destructor closes again
    // after a test did so itself.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void reset() {
        linger l{1, 0};  // close with RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    // Everything until the end of the stream or `limit`.
    Bytes read_all(std::chrono::milliseconds limit = 5s) {
        // Splits the limit into seconds and microseconds: 1500 ms becomes {1, 500000}. The timeout
        // applies to each recv() and starts anew whenever data arrives.
        timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Bytes out;
        std::uint8_t buf[65536];
        for (;;) {
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            // Zero is the end of the stream and a negative value a timeout or error. The caller
            // gets what arrived before it and cannot tell the two apart.
            if (r <= 0) return out;
            out.insert(out.end(), buf, buf + r);
        }
    }
};

// The announced length and the real body size are separate so that a header can promise more than
// follows. framed(10, 4) gives 00 00 00 0a and then the four bytes 07 26 45 64.
Bytes framed(std::uint32_t announced, std::size_t body_bytes) {
    auto h = u32be(announced);
    Bytes b(h.begin(), h.end());
    for (std::size_t i = 0; i < body_bytes; ++i) b.push_back(static_cast<std::uint8_t>(i * 31 + 7));
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TcpPipe, ReceiveTable) {
    enum class End { close, reset };
    struct Case {
        const char* name;
        Bytes sent;
        std::size_t limit;
        End end;
        std::vector<std::size_t> frames;
        std::string reason;
    };
    const std::size_t max = link::max_frame, ready = link::max_frame_before_ready;
    // In "one byte more" only 1000 body bytes follow the header, so the refusal has to come from
    // the announced length alone. An end inside a header counts as a plain close, while one inside
    // a body is a "short body".
    const Case cases[] = {
        {"largest frame", framed(8388608, 8388608), max, End::close, {8388608}, "closed"},
        {"one byte more", framed(8388609, 1000), max, End::close, {}, "frame too large (8388609 bytes)"},
        {"empty frame, then more", framed(0, 0) + framed(3, 3), max, End::close, {0, 3}, "closed"},
        {"end after a frame", framed(5, 5), max, End::close, {5}, "closed"},
        {"end inside a body", framed(10, 4), max, End::close, {}, "short body"},
        {"end inside a header", Bytes{0, 0}, max, End::close, {}, "closed"},
        {"reset", framed(2, 2), max, End::reset, {2}, "Connection reset by peer"},
        {"waiting limit", framed(65536, 65536) + framed(65537, 10), ready, End::close, {65536},
         "frame too large (65537 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.limit = c.limit;
        Client client(server.port());
        client.write(c.sent);
        // A reset must come after the pipe has read what was sent, or the data is lost with it.
        if (c.end == End::reset) server.seen.wait([&] { return server.seen.frames.size() == c.frames.size(); });
        c.end == End::close ? client.close() : client.reset();
        EXPECT_EQ(server.seen.reason(), c.reason);
        // Declared after server, so it is released before ~Server goes to the queue, where a
        // callback could be waiting for this mutex.
        std::lock_guard lock(server.seen.m);
        ASSERT_EQ(server.seen.frames.size(), c.frames.size());
        // Offset of the first body, behind its 4-byte header. For the frames {0, 3} it goes from 4
        // to 4 + 0 + 4 = 8, where the second body starts.
        std::size_t at = 4;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(server.seen.frames[i].size(), c.frames[i]);
            EXPECT_TRUE(std::equal(server.seen.frames[i].begin(), server.seen.frames[i].end(), c.sent.begin() + at));
            at += c.frames[i] + 4;
        }
        EXPECT_EQ(server.seen.closes.size(), 1u);
    }
}

TEST(TcpPipe, SendsFramesAndReportsEachOneTaken) {
    Server server;
    Client client(server.port());
    ASSERT_TRUE(server.seen.wait([&] { return server.seen.up; }));
    // Larger than the socket buffers, so the pipe has to wait for the phone to read.
    const Bytes big = Bytes(3 << 20, 0x5a);
    Bytes got;
    // Has to be reading before the test waits for the three completions, since the big frame
    // cannot leave until somebody drains the socket.
    std::thread reader([&] { got = client.read_all(); });
    link_queue().run([&] {
        server.pipe->send(to_bytes("hi"), [&] { server.seen.note([&] { ++server.seen.dones; }); });
        server.pipe->send(big, [&] { server.seen.note([&] { ++server.seen.dones; }); });
        server.pipe->send({}, [&] { server.seen.note([&] { ++server.seen.dones; }); });
    });
    // EXPECT and not ASSERT: returning here would destroy a thread that was not joined, which
    // terminates the process.
    EXPECT_TRUE(server.seen.wait([&] { return server.seen.dones == 3; }));
    link_queue().run([&] { server.pipe->close(); });
    reader.join();
    // framed(n, 0) is used for its header alone; for the 3 MiB frame that is 00 30 00 00. The
    // empty send still shows up as a header of four zero bytes.
    EXPECT_EQ(got, framed(2, 0) + to_bytes("hi") + framed(static_cast<std::uint32_t>(big.size()), 0) + big + framed(0, 0));
}

TEST(TcpPipe, ClosingEndsOnceAndLaterSendsGoNowhere) {
    Server server;
    Client client(server.port());
    ASSERT_TRUE(server.seen.wait([&] { return server.seen.up; }));
    std::vector<std::string> during_close;
    link_queue().run([&] {
        server.pipe->on_close = [&](const std::string& r) { during_close.push_back(r); };
        server.pipe->close();
        EXPECT_EQ(during_close, std::vector<std::string>{"closed"});  // before close() returned
        server.pipe->close();
        server.pipe->send(to_bytes("late"), [&] { server.seen.note([&] { ++server.seen.dones; }); });
    });
    EXPECT_TRUE(client.read_all().empty());
    std::this_thread::sleep_for(100ms);
    // After the pause, an empty job through the queue orders the reads below after the work the
    // queue did before it.
    link_queue().run([] {});
    EXPECT_EQ(during_close.size(), 1u);
    EXPECT_EQ(server.seen.dones, 0);
}

TEST(TcpPipe, OutgoingConnectionsCarryFramesBothWays) {
    Server server;
    Seen mine;
    std::shared_ptr<TcpPipe> out = TcpPipe::to("127.0.0.1", server.port());
    link_queue().run([&] {
        mine.watch(*out);
        out->on_ready = [&] { mine.note([&] { mine.up = true; }); };
        // Sent before start(), so the pipe has to hold the frame until the connection exists; the
        // server then expects it as its first frame.
        out->send(to_bytes("queued before the connection was up"));
        out->start();
    });
    ASSERT_TRUE(mine.wait([&] { return mine.up; }));
    ASSERT_TRUE(server.seen.wait([&] { return server.seen.frames.size() == 1; }));
    EXPECT_EQ(as_text(server.seen.frames[0]), "queued before the connection was up");
    link_queue().run([&] { server.pipe->send(to_bytes("back")); });
    ASSERT_TRUE(mine.wait([&] { return mine.frames.size() == 1; }));
    EXPECT_EQ(as_text(mine.frames[0]), "back");
    link_queue().run([&] { out->close(); });
    EXPECT_EQ(server.seen.reason(), "closed");
    link_queue().run([&] { out.reset(); });
}

TEST(TcpPipe, ARefusedConnectionFails) {
    std::uint16_t free_port = 0;
    {
        // Opening and dropping a server yields a port that was free a moment ago and has no
        // listener now, so connecting to it is refused.
        Server gone;
        free_port = gone.port();
    }
    Seen seen;
    auto out = TcpPipe::to("127.0.0.1", free_port);
    link_queue().run([&] {
        seen.watch(*out);
        out->start();
    });
    EXPECT_EQ(seen.reason(), "failed: Connection refused");
    // A malformed address does not fail in to(); the error arrives through on_close after start(),
    // as for a refused connection.
    auto bad = TcpPipe::to("not an address", 1);
    Seen bad_seen;
    link_queue().run([&] {
        bad_seen.watch(*bad);
        bad->start();
    });
    // rfind with position 0 tests for a prefix only, so the rest of the error text is left open.
    EXPECT_EQ(bad_seen.reason().rfind("failed: ", 0), 0u);
    link_queue().run([&] {
        out.reset();
        bad.reset();
    });
}

TEST(TcpPipe, SocketOptions) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(set_link_socket_options(fd));
    auto get = [&](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        ::getsockopt(fd, level, name, &v, &len);
        return v;
    };
    EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
    // With these three values an idle connection whose peer has vanished is given up after about
    // 10 + 3 * 5 = 25 seconds.
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 3);
    ::close(fd);
}

}  // namespace
}  // namespace hvlink
