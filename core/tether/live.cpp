/*
 * Runs gphoto2's movie capture as a child process and hands the newest JPEG to callers that poll
 * by frame count. live_start sets the camera's output, spawns the child and detaches two threads:
 * one cuts standard output with take_jpegs and stores the last frame, the other turns error lines
 * into the message live_frame reports. They meet in one Live object under its mutex, and a
 * generation number keeps the reader of a replaced stream from touching its successor. live_stop
 * ends just the child, while live_end also puts the camera's output setting back. preview_frame
 * takes a single picture through a temporary file instead.
 */
#include "core/tether/live.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"
#include "core/tether/runner.hpp"
#include "core/tether/usb.hpp"

namespace hvcore::tether {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// mu guards the fields below it. It is held for short moves and copies, not while gphoto2 is run
// or ended, so a poll for frames is not held up by either.
struct Live {
    std::mutex mu;
    std::string error;
    std::optional<Bytes> frame;
    std::optional<std::string> restore;
    std::unique_ptr<proc::Piped> child;
    std::optional<Clock::time_point> last_frame;
    // count goes up with each stored frame and is not reset by a new stream, so an `after` from an
    // earlier one still compares; generation tells a reader whether the stream it serves is still
    // current.
    std::uint64_t count = 0, generation = 0;
};
Live& live() {
    // Allocated once and not freed, so detached reader threads can still use it while static
    // objects are destroyed at exit.
    static Live& l = *new Live;
    return l;
}

// SIGTERM first: gphoto2 ends the camera's movie mode and its PTP session.
void end_child(std::unique_ptr<proc::Piped> child) {
    if (child) child->terminate(2000ms);
}

void stream_reader(Fd fd, std::uint64_t generation) {
    Bytes pending;
    pending.reserve(1u << 20);
    std::vector<std::uint8_t> chunk(262144);
    auto& l = live();
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
        auto frames = take_jpegs(pending);
        if (!frames.empty()) {
            std::lock_guard lk(l.mu);
            // A newer live_start has taken over: storing this frame would mix two streams.
            if (l.generation != generation) return;
            // Older frames of the same read are dropped, so three frames arriving together raise
            // count by one.
            l.frame = std::move(frames.back());
            ++l.count;
            l.last_frame = Clock::now();
        }
        // An unfinished frame past 32 MiB is given up; take_jpegs then picks up at the next start
        // marker.
        if (pending.size() > 33554432u) pending.clear();
    }
    std::unique_ptr<proc::Piped> child;
    {
        std::lock_guard lk(l.mu);
        // At end of stream the child is taken out to be ended, but not if the generation moved on,
        // because l.child then belongs to the newer stream.
        if (l.generation == generation) child = std::move(l.child);
    }
    end_child(std::move(child));
}

void error_reader(Fd fd) {
    for_each_line(std::move(fd), [](const std::string& raw) {
        const std::string line(utf8::trim(raw));
        if (line.find("Error") == std::string::npos && line.find("Could not") == std::string::npos &&
            line.find("No camera") == std::string::npos)
            return;
        log_line("live view: " + line);
        auto msg = classify_error(line).msg;
        auto& l = live();
        std::lock_guard lk(l.mu);
        l.error = std::move(msg);
    });
}

}  // namespace

// Cuts from a start marker FF D8 to the next end marker FF D9 and drops bytes in front of the
// start. With 00 FF D8 11 FF D9 FF D8 22, j is 1 and k is 4: the frame is the five bytes FF D8 11
// FF D9, and FF D8 22 stays for the next read.
std::vector<Bytes> take_jpegs(Bytes& buffer) {
    std::vector<Bytes> frames;
    for (;;) {
        if (buffer.size() <= 1) {
            buffer.clear();
            return frames;
        }
        std::size_t j = 0;
        while (j + 1 < buffer.size() && !(buffer[j] == 0xFF && buffer[j + 1] == 0xD8)) ++j;
        if (j + 1 >= buffer.size()) {
            buffer.clear();
            return frames;
        }
        std::size_t k = j + 2;
        while (k + 1 < buffer.size() && !(buffer[k] == 0xFF && buffer[k + 1] == 0xD9)) ++k;
        if (k + 1 >= buffer.size()) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(j));
            return frames;
        }
        frames.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(j), buffer.begin() + static_cast<std::ptrdiff_t>(k + 2));
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k + 2));
    }
}

std::optional<std::pair<std::string, std::string>> live_output_plan(const std::string& current, const std::vector<std::string>& choices) {
    if (std::find(choices.begin(), choices.end(), "TFT + PC") == choices.end()) return std::nullopt;
    const std::string c(utf8::trim(current));
    // An empty value could not be put back later, and one that names both TFT and PC needs no
    // change. A current "TFT" gives {"TFT + PC", "TFT"}.
    if (c.empty() || (c.find("TFT") != std::string::npos && c.find("PC") != std::string::npos)) return std::nullopt;
    return std::pair<std::string, std::string>{"TFT + PC", c};
}

Result<Json> live_start() {
    auto& l = live();
    {
        std::lock_guard lk(l.mu);
        if (l.child) return Json{{"ok", true}};
    }
    (void)stop();
    release_ptp();
    // The read stands before the write in one command, so the value parsed below is the one from
    // before the change.
    auto out = output_timeout(gp().arg("--get-config").arg("output").arg("--set-config-value").arg("output=TFT + PC"), 8);
    if (out) {
        auto items = parse_config(text_of(out->out), {"output"});
        if (!items.empty() && !items.front().second.readonly)
            if (auto plan = live_output_plan(items.front().second.current, items.front().second.choices)) {
                std::lock_guard lk(l.mu);
                // A value still waiting to be put back is kept, since the camera's present one may
                // come from an earlier live view.
                if (!l.restore) l.restore = plan->second;
            }
    }
    release_ptp();
    auto child = spawn_piped(gp().arg("--capture-movie").arg("--stdout"));
    if (!child) return spawn_error(child.error());
    child->in.reset();
    Fd so = std::move(child->out), se = std::move(child->err);
    if (!so.ok()) return Error("no stdout");
    std::unique_ptr<proc::Piped> old;
    std::uint64_t generation;
    {
        std::lock_guard lk(l.mu);
        // The lock was free during the gphoto2 calls, so another start may have installed a child
        // meanwhile; it is replaced here and ended after the lock is released.
        old = std::move(l.child);
        l.child = std::make_unique<proc::Piped>(std::move(*child));
        l.frame.reset();
        l.error.clear();
        generation = ++l.generation;
    }
    end_child(std::move(old));
    if (se.ok()) std::thread(error_reader, std::move(se)).detach();
    std::thread(stream_reader, std::move(so), generation).detach();
    return Json{{"ok", true}};
}

bool live_stop() {
    std::unique_ptr<proc::Piped> child;
    {
        auto& l = live();
        std::lock_guard lk(l.mu);
        child = std::move(l.child);
    }
    const bool was = child != nullptr;
    end_child(std::move(child));
    return was;
}

bool live_end() {
    const bool was = live_stop();
    std::optional<std::string> restore;
    {
        auto& l = live();
        std::lock_guard lk(l.mu);
        // Taken out of the shared state, so a second live_end does not set the output again, even
        // if the command below fails.
        restore = std::exchange(l.restore, std::nullopt);
    }
    if (restore) {
        release_ptp();
        auto r = output_timeout(gp().arg("--set-config-value").arg("output=" + *restore), 8);
        if (!r) log_line("live view output: " + r.error().message);
        else if (r->exit_code != 0) log_err("live view output", text_of(r->err));
    }
    return was;
}

// `after` is the count the caller last saw: at count 7, 6 gets the frame and 7 gets none. A
// missing or stale frame is an error once no child is left; with a child, the stream may still be
// starting, so just the count is returned.
Result<std::pair<std::uint64_t, std::optional<Bytes>>> live_frame(std::uint64_t after) {
    auto& l = live();
    std::lock_guard lk(l.mu);
    const bool fresh = l.last_frame && Clock::now() - *l.last_frame < 3s;
    if (!fresh && !l.child) return Error(l.error.empty() ? std::string("라이브 뷰가 멈췄어요") : l.error, ErrorKind::user);
    if (fresh && l.count > after) return std::pair<std::uint64_t, std::optional<Bytes>>{l.count, l.frame};
    return std::pair<std::uint64_t, std::optional<Bytes>>{l.count, std::nullopt};
}

Result<Bytes> preview_frame() {
    (void)stop();
    // A private folder: a file under a name any local user can guess could be swapped.
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "halvane-preview-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Error::os(errno, "preview folder");
    // Removes the folder on every return below, after the picture has been read into the result.
    struct Gone {
        std::string dir;
        ~Gone() {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } gone{tmpl};
    const auto path = tmpl + "/preview.jpg";
    auto r = output_timeout(gp().arg("--capture-preview").arg("--force-overwrite").arg("--filename").arg(path), 30);
    if (!r) return r.error();
    if (r->exit_code != 0) {
        const auto text = text_of(r->err);
        log_err("live view", text);
        // Lets go of desktop mounts so that a next attempt can find the camera free.
        release_ptp();
        std::string last;
        for (auto line : lines_of(text))
            if (!utf8::trim(line).empty()) last = std::string(utf8::trim(line));
        return Error("라이브 뷰를 가져오지 못했어요: " + last, ErrorKind::user);
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) return Error::os(errno ? errno : ENOENT, path);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace hvcore::tether
