/*
 * Carries length-prefixed frames over a non-blocking TCP socket, driven by watches on
 * link_queue(). A pipe begins with an accepted socket or with an address to dial; both paths meet
 * in ready(), which starts reading and sends what was queued earlier. Incoming bytes are rebuilt
 * into frames by readable(), while outgoing frames wait in out_ until flush() hands them to the
 * kernel. Errors, the end of the stream and close() all lead to finish(), which reports a single
 * reason through on_close. Callbacks may close the pipe or drop its owner, so closed_ is checked
 * again after them.
 */
#include "hvlink/tcp_pipe.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hvlink {

namespace {

// Frames delivered in one turn of the loop before other sources get theirs.
constexpr int kFramesPerTurn = 16;

std::string describe(int err) { return std::strerror(err); }

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Accepts numeric text only, so getaddrinfo does no name lookup that could block the queue; a host
// name comes back as an error.
hvcore::Result<std::unique_ptr<addrinfo, AddrInfoFree>> numeric_address(const std::string& host, std::uint16_t port,
                                                                          bool passive) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return hvcore::Error(gai_strerror(rc));
    return std::unique_ptr<addrinfo, AddrInfoFree>(found);
}

}  // namespace

// An idle connection whose peer has vanished is given up after about 25 s: 10 s of silence, then
// three unanswered probes 5 s apart. The chain stops at the first option refused, leaving the
// later ones unset.
hvcore::Status set_link_socket_options(int fd) {
    const int one = 1, idle = 10, interval = 5, probes = 3;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0)
        return hvcore::Error::os(errno, "socket options");
    return {};
}

// An invalid socket still yields a pipe; start() then reports the failure through on_close, so the
// caller has one place to handle it.
std::shared_ptr<TcpPipe> TcpPipe::adopt(hvcore::Fd socket) {
    if (socket.ok()) {
        ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
        (void)set_link_socket_options(socket.get());
    }
    return std::make_shared<TcpPipe>(Tag{}, std::move(socket), std::string(), 0);
}

std::shared_ptr<TcpPipe> TcpPipe::to(std::string host, std::uint16_t port) {
    return std::make_shared<TcpPipe>(Tag{}, hvcore::Fd(), std::move(host), port);
}

TcpPipe::TcpPipe(Tag, hvcore::Fd socket, std::string host, std::uint16_t port)
    : fd_(std::move(socket)), host_(std::move(host)), port_(port) {}

TcpPipe::~TcpPipe() = default;

// A set host without a socket means dialling. With neither, the pipe ends at once, and a pipe
// closed before its start stays silent.
void TcpPipe::start() {
    if (closed_) return;
    if (!host_.empty() && !fd_.ok()) {
        connect();
        return;
    }
    if (!fd_.ok()) {
        finish("failed: no connection");
        return;
    }
    ready();
}

void TcpPipe::connect() {
    auto addr = numeric_address(host_, port_, false);
    if (!addr) {
        finish("failed: " + addr.error().text());
        return;
    }
    const addrinfo* a = addr->get();
    fd_ = hvcore::Fd(::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.ok()) {
        finish("failed: " + describe(errno));
        return;
    }
    (void)set_link_socket_options(fd_.get());
    // Captures a plain `this`, which holds because the watch below calls it only while `self`
    // keeps the pipe alive.
    auto report = [this](int err) {
        // The network cannot reach the peer for now (no route, interface down): "waiting",
        // which is not retried; anything else is a failure.
        const bool waiting = err == ENETUNREACH || err == EHOSTUNREACH || err == ENETDOWN;
        finish((waiting ? "waiting: " : "failed: ") + describe(err));
    };
    if (::connect(fd_.get(), a->ai_addr, a->ai_addrlen) == 0) {
        ready();
        return;
    }
    if (errno != EINPROGRESS) {
        report(errno);
        return;
    }
    // The pipe owns the watch, so a strong pointer in the callback would form a cycle and keep the
    // pipe alive.
    std::weak_ptr<TcpPipe> weak = weak_from_this();
    write_watch_ = link_queue().watch(fd_.get(), G_IO_OUT, [weak, report](GIOCondition) {
        auto self = weak.lock();
        if (!self || self->closed_) return false;
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded (0)
        // or why it failed.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(self->fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            report(err);
            return false;
        }
        self->ready();
        return false;
    });
}

void TcpPipe::ready() {
    // Keeps the pipe alive through on_ready, where the owner may let go of it.
    auto self = shared_from_this();
    up_ = true;
    // The watch used for connecting must be gone before flush() runs, since flush() adds its own
    // only when write_watch_ is empty.
    write_watch_.reset();
    if (on_ready) on_ready();
    if (closed_) return;
    std::weak_ptr<TcpPipe> weak = self;
    read_watch_ = link_queue().watch(fd_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     [weak](GIOCondition) {
                                         auto pipe = weak.lock();
                                         return pipe && pipe->readable();
                                     });
    // Sends the frames queued before the connection was up, when send() could only append them.
    flush();
}

// Asks the kernel for no more than the rest of the current header or body, so one recv never
// crosses into the next frame. A 5-byte body may arrive as 3 bytes and then 2; body_have_ carries
// the count between calls. The result tells the watch whether to go on.
bool TcpPipe::readable() {
    // Stopping after the turn's share loses nothing: unread bytes stay in the socket, which
    // remains readable for the next turn.
    for (int frames = 0; frames < kFramesPerTurn && !closed_;) {
        std::uint8_t* into = in_body_ ? body_.data() + body_have_ : header_ + header_have_;
        const std::size_t want = in_body_ ? body_.size() - body_have_ : 4 - header_have_;
        const ssize_t r = ::recv(fd_.get(), into, want, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            finish(describe(errno));
            break;
        }
        if (r == 0) {
            // The peer finished its stream: between frames (or inside a header) that is the
            // ordinary end, inside a body the frame is cut off.
            finish(in_body_ ? "short body" : "closed");
            break;
        }
        if (!in_body_) {
            header_have_ += static_cast<std::size_t>(r);
            if (header_have_ < 4) continue;
            header_have_ = 0;
            const std::uint32_t n = u32be(ByteView(header_, 4), 0);
            // Checked before body_ is sized, because the length comes from the peer and could ask
            // for almost 4 GiB. A body of exactly limit_ bytes passes.
            if (n > limit_) {
                finish("frame too large (" + std::to_string(n) + " bytes)");
                break;
            }
            // An empty frame goes straight to delivery: a recv for 0 bytes would return 0 and look
            // like the end of the stream.
            if (n > 0) {
                in_body_ = true;
                body_.assign(n, 0);
                continue;
            }
        } else {
            body_have_ += static_cast<std::size_t>(r);
            if (body_have_ < body_.size()) continue;
            in_body_ = false;
            body_have_ = 0;
        }
        Bytes frame = std::move(body_);
        // A moved-from buffer has no promised content; clearing it makes sure a following empty
        // frame is delivered empty.
        body_.clear();
        ++frames;
        // The handler may close the pipe, which the loop condition notices before another recv.
        if (on_frame) on_frame(frame);
    }
    return !closed_;
}

// On a closed pipe the frame is dropped and `done` does not run. Otherwise the prefix and the body
// go into one buffer, so a partial write can stop anywhere in either.
void TcpPipe::send(Bytes frame, std::function<void()> done) {
    if (closed_) return;
    Out out;
    const auto n = u32be(static_cast<std::uint32_t>(frame.size()));
    out.bytes.reserve(4 + frame.size());
    out.bytes.insert(out.bytes.end(), n.begin(), n.end());
    out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
    out.done = std::move(done);
    out_.push_back(std::move(out));
    // A size of 1 means nothing was waiting. With more, the earlier frames are still held up by a
    // full socket, and their write watch will reach this one in order.
    if (up_ && out_.size() == 1) flush();
}

// Writes from the front of the queue until it is empty or the socket is full. A 1000-byte frame
// takes 1004 bytes here; if the kernel accepts 600, `sent` becomes 600 and the next round offers
// the other 404.
void TcpPipe::flush() {
    auto self = shared_from_this();
    while (!out_.empty() && !closed_) {
        Out& o = out_.front();
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t w = ::send(fd_.get(), o.bytes.data() + o.sent, o.bytes.size() - o.sent, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!write_watch_) {
                    std::weak_ptr<TcpPipe> weak = self;
                    write_watch_ = link_queue().watch(fd_.get(), G_IO_OUT, [weak](GIOCondition) {
                        if (auto pipe = weak.lock()) {
                            pipe->write_watch_.reset();
                            pipe->flush();  // watches again while output is left
                        }
                        return false;
                    });
                }
                return;
            }
            finish("send: " + describe(errno));
            return;
        }
        o.sent += static_cast<std::size_t>(w);
        if (o.sent < o.bytes.size()) continue;
        // Taken out first because pop_front destroys the entry. It is posted rather than called,
        // so it cannot change out_ in the middle of this loop. It means the kernel has the bytes,
        // not that the peer received them.
        auto sent = std::move(o.done);
        out_.pop_front();
        if (sent) link_queue().post(std::move(sent));
    }
    write_watch_ = Source();
}

// Only the first call counts, so the first reason is the one reported. Frames still queued are
// discarded along with their `done` callbacks.
void TcpPipe::finish(const std::string& reason) {
    if (closed_) return;
    auto self = weak_from_this().lock();  // the owner may let go of the pipe in on_close
    closed_ = true;
    // The watches go before the descriptor is closed, as its number could soon belong to another
    // socket.
    read_watch_.reset();
    write_watch_.reset();
    out_.clear();
    fd_.reset();
    if (on_close) {
        // Moved to a local, so the callback stays intact if the owner changes on_close while it
        // runs.
        auto cb = std::move(on_close);
        on_close = nullptr;
        cb(reason);
    }
}

hvcore::Result<std::unique_ptr<TcpListener>> TcpListener::open(const std::string& host, std::uint16_t port,
                                                               Accept on_accept) {
    HV_TRY(auto addr, numeric_address(host, port, true));
    const addrinfo* a = addr.get();
    hvcore::Fd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return hvcore::Error::os(errno, "listener");
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        return hvcore::Error::os(errno, "listener");
    // With port 0 the system picks the port, so the real one is read back from the socket.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return hvcore::Error::os(errno, "listener");
    const std::uint16_t actual = bound.ss_family == AF_INET6
                                     ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return std::make_unique<TcpListener>(Tag{}, std::move(fd), actual, std::move(on_accept));
}

// watch_ is the last member and so is destroyed first, before the descriptor and the handler that
// its callback uses.
TcpListener::TcpListener(Tag, hvcore::Fd fd, std::uint16_t port, Accept on_accept)
    : fd_(std::move(fd)), port_(port), on_accept_(std::move(on_accept)) {
    // The watch dies with the listener, so `this` is never used after it.
    watch_ = link_queue().watch(fd_.get(), G_IO_IN, [this](GIOCondition) {
        // One wake-up may stand for several waiting connections, so it accepts until accept4 has
        // no more to give.
        for (;;) {
            hvcore::Fd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!conn.ok()) return true;  // drained, or a failure the next turn retries
            on_accept_(TcpPipe::adopt(std::move(conn)));
        }
    });
}

}  // namespace hvlink
