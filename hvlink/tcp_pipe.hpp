// Frames over TCP: a 32-bit big-endian length, then the body. Also the listener that hands
// each accepted connection over as a pipe, with the link's socket options.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "hvlink/constants.hpp"
#include "hvlink/pipe.hpp"
#include "hvlink/queue.hpp"

namespace hvlink {

// No-delay, and keep-alive probes after 10 s idle, every 5 s, 3 of them.
hvcore::Status set_link_socket_options(int fd);

class TcpPipe final : public LinkPipe, public std::enable_shared_from_this<TcpPipe> {
    struct Tag {};

public:
    // A connection the listener accepted.
    static std::shared_ptr<TcpPipe> adopt(hvcore::Fd socket);
    // An outgoing connection to a numeric address, opened when the pipe starts.
    static std::shared_ptr<TcpPipe> to(std::string host, std::uint16_t port);

    TcpPipe(Tag, hvcore::Fd socket, std::string host, std::uint16_t port);
    ~TcpPipe() override;

    std::string_view route() const override { return "lan"; }
    void start() override;
    void send(Bytes frame, std::function<void()> done = {}) override;
    void close() override { finish("closed"); }
    void set_frame_limit(std::size_t bytes) override { limit_ = bytes; }

    bool closed() const { return closed_; }
    // Runs once when the connection is up; not used by the session.
    std::function<void()> on_ready;

private:
    struct Out {
        Bytes bytes;  // length prefix and body
        std::size_t sent = 0;
        std::function<void()> done;
    };

    void connect();
    void ready();
    bool readable();
    void flush();
    void finish(const std::string& reason);

    hvcore::Fd fd_;
    std::string host_;  // empty for an accepted connection
    std::uint16_t port_ = 0;
    bool up_ = false;
    bool closed_ = false;
    std::size_t limit_ = link::max_frame;
    Source read_watch_, write_watch_;
    std::deque<Out> out_;
    std::uint8_t header_[4] = {};
    std::size_t header_have_ = 0;
    bool in_body_ = false;
    Bytes body_;
    std::size_t body_have_ = 0;
};

class TcpListener {
    struct Tag {};

public:
    using Accept = std::function<void(std::shared_ptr<TcpPipe>)>;
    // Listens on a numeric address (port 0: any free one); each accepted connection reaches
    // `on_accept` on the queue as a pipe that is not yet started. Made and used on the queue.
    static hvcore::Result<std::unique_ptr<TcpListener>> open(const std::string& host, std::uint16_t port,
                                                             Accept on_accept);
    TcpListener(Tag, hvcore::Fd fd, std::uint16_t port, Accept on_accept);

    std::uint16_t port() const { return port_; }

private:
    hvcore::Fd fd_;
    std::uint16_t port_;
    Accept on_accept_;
    Source watch_;
};

}  // namespace hvlink
