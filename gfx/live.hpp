// The engine thread "hvgfx": it owns the GL context and the Replayer for its whole life and
// serves one message queue. Frames are replayed in order, every one of them (textures and caches
// must stay in step with the page); presents are paced. The host only sends messages and reads
// the statistics under their lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "gfx/replayer.hpp"

namespace hvgfx::live {

// What a waiting frame is answered with: its read-back bytes, or the engine's failure.
struct Reply {
    std::optional<std::string> failure;
    Bytes bytes;
};
using ReplyFn = std::function<void(Reply)>;  // called exactly once, on the engine thread

struct FrameMsg {
    Bytes body;
    ReplyFn reply;  // none: nobody waits
};
struct UploadMsg {
    Json op;
    Bytes bytes;
};
struct ResizeMsg {
    std::uint32_t w = 0, h = 0;
};
struct BackgroundMsg {
    float r = 0, g = 0, b = 0;
};
using Msg = std::variant<FrameMsg, UploadMsg, ResizeMsg, BackgroundMsg>;

// A page faster than the GPU must not grow memory without end: once this much pixel and frame
// data waits, the queue refuses more and the page falls back to drawing itself.
inline constexpr std::uint64_t kQueueCap = std::uint64_t{256} << 20;

enum class Sent : std::uint8_t { queued, full, closed };

class Channel;

// The sending end of the engine's queue; the host's only one. Dropping it closes the queue:
// the engine finishes what it holds and ends.
class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> c) : c_(std::move(c)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept;
    ~Sender();
    Sent send(Msg m) const;

private:
    std::shared_ptr<Channel> c_;
};

struct Stats {
    std::uint64_t frames = 0, shown = 0, reads = 0;
    double warm_ms = 0, last_frame_ms = 0;
    std::deque<double> frame_ms;
    std::vector<std::string> warnings;
    std::deque<std::array<double, 3>> recent;
    std::optional<std::string> failed;
    Json textures = Json::array({0, 0, Json::array()});

    // Keys in alphabetical order, as `/info` sends them.
    Json to_json() const;
    // Keeps the first 50.
    void warn(std::vector<std::string> texts);
};

struct SharedStats {
    mutable std::mutex m;
    Stats s;
};

// Where the engine shows its picture: the composed window image, rows top-down, RGBA 8-bit.
// True when it reached the screen. None: the engine replays and reads back, and shows nothing.
using Present = std::function<bool(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h)>;

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Options {
    Present present;
    std::uint32_t width = 0, height = 0;
    std::vector<ShaderSrc> programs;
    bool force = false;
    TextureSource hook;
    Clock clock;  // the pacing clock; none: steady_clock
    std::uint64_t queue_cap = kQueueCap;
    // Runs on the engine thread at the end of each frame's ops, before its GL errors are
    // gathered, with the number of frames before it (a seam for making the GPU fail).
    std::function<void(std::uint64_t)> on_frame;
};

struct Engine {
    Sender sender;
    std::shared_ptr<SharedStats> stats;
    std::shared_future<void> ended;  // ready once the engine thread has let go of everything
};

// Starts the engine thread and waits for its start: the GL context (software rasterizers only
// when forced), the Replayer, the warm-up of the prepared programs.
hvcore::Result<Engine> spawn(Options options);

// The texture summary of `/info`: [count, MiB in all, the 12 largest described].
Json texture_summary(const Replayer& r);

// A "read" op's reply bytes: clipped to the source first, zeros where it lies outside.
Bytes read_bytes(Replayer& r, const Json& op);

}  // namespace hvgfx::live
