// A pipe carries whole frames between the computer and one phone and reports once when the
// transport ends. Every pipe lives on the link queue: its callbacks run there and it is
// driven from there.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "hvlink/encoding.hpp"

namespace hvlink {

class LinkPipe {
public:
    virtual ~LinkPipe() = default;

    // "lan" for TCP; reported in the "connected" and "peers" events.
    virtual std::string_view route() const = 0;
    virtual void start() = 0;
    // Sends one frame; `done` runs on the queue once the transport has taken all of it. After
    // the pipe has ended nothing is sent and `done` never runs.
    virtual void send(Bytes frame, std::function<void()> done = {}) = 0;
    // Ends the pipe with the reason "closed".
    virtual void close() = 0;
    // The largest received frame body the pipe accepts; a longer one ends it with
    // "frame too large (<n> bytes)" before any of its body is kept.
    virtual void set_frame_limit(std::size_t bytes) = 0;

    // One received frame; the next is read only after this returns.
    std::function<void(ByteView)> on_frame;
    // The transport ended; called at most once, and the last callback of the pipe.
    std::function<void(const std::string& reason)> on_close;
};

}  // namespace hvlink
