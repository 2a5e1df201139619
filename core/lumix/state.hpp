// The remote's one process-wide record, and the ways its operations reach the camera.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/lumix/camera.hpp"
#include "core/lumix/clock.hpp"
#include "core/lumix/listing.hpp"
#include "core/lumix/replies.hpp"

namespace hvcore::lumix {

// The port the camera is asked to send its live view to.
inline constexpr int kLivePort = 49199;

struct State {
    // Held only for short copies and updates, never while the camera is asked something;
    // http_lock may be held while taking it, never the other way round.
    std::mutex lock;
    std::string host{kDefaultHost};
    std::string folder;
    std::deque<std::string> lines;  // the last 50, oldest first
    std::optional<Bytes> frame;
    std::optional<std::chrono::steady_clock::time_point> frame_time;
    std::set<std::string> seen;  // picture ids not to download
    bool connected = false;
    bool raw = true;
    // Shared with the live-view receiver, which may outlive the call that started it.
    std::shared_ptr<std::atomic<bool>> streaming = std::make_shared<std::atomic<bool>>(false);
    // Two downloads at once would fetch the same new picture into the same ".part" file.
    std::mutex downloading;
};

// The record behind the router's commands, made on first use and kept for the whole process.
const std::shared_ptr<State>& shared_state();

std::string host(State& st);
// Appends to the in-memory log, keeping the newest 50 lines.
void log(State& st, std::string line);

using Fetch = std::function<Status(const std::string& url, const std::filesystem::path& dest)>;

// How the operations reach the camera: the real network by default, stand-ins in tests.
struct Links {
    Exchange cam;
    BrowsePage browse;
    Fetch fetch;
    Clock clock;
    int live_port = kLivePort;
};

// The camera at the record's host, as it is at each request.
Links camera_links(const std::shared_ptr<State>& st);

}  // namespace hvcore::lumix
