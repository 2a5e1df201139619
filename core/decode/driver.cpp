#include "core/decode/driver.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/base/budget.hpp"
#include "core/base/service.hpp"
#include "core/decode/pack.hpp"
#include "core/merged/container.hpp"
#include "shim/hv_raw.h"

namespace hvcore::decode {

namespace {

// Foreground half-size packed decodes under way; prefetches step aside while it is non-zero.
std::atomic<std::int64_t> FOREGROUND{0};

constexpr std::size_t kCacheFrames = 6;
// Prefetches beyond this are stale: the page asks for the neighbours of what it shows now.
constexpr std::size_t kPrefetchQueue = 4;

constexpr const char* kPedModels[] = {
    "Fujifilm X-E3",        "Sony ILCE-6300",      "Nikon D810",          "Canon PowerShot G5 X",
    "Sony DSC-RX1RM2",      "Sony ILCE-7RM2",      "Canon EOS 77D",       "Sony ZV-E10M2",
    "Canon EOS R50",        "Nikon Z f",           "Canon EOS R6",        "Canon EOS RP",
    "Sony ILCE-6600",       "Canon EOS R10",       "Sony ILCE-7RM3",      "Sony ILCE-7RM3A",
    "Nikon Z 30",           "Sony ILCE-9M2",       "Nikon D780",          "Nikon D850",
    "Sony ZV-E10",          "Canon EOS R3",        "Nikon Z fc",          "Canon EOS M100",
    "Canon PowerShot G1 X Mark III", "Canon PowerShot G9 X Mark II", "Sony DSC-RX10M4", "Sony ILCE-9",
    "Nikon D3400",          "Canon PowerShot G7 X Mark III", "Nikon D5600", "Nikon D500",
    "Sony ZV-1",            "Sony ILCE-6700",      "Sony ILCA-99M2",      "Canon EOS-1D X Mark III",
    "Sony ILCE-7CM2",       "Canon EOS 5DS R",     "Canon EOS M3",        "Sony ILCE-1",
    "Sony ILCE-7SM3",
};
static_assert(std::size(kPedModels) == 41);

// What identifies the file's content on disk: a file replaced or rewritten under the same
// name gets a new inode, size or modification time, and its cached frame no longer applies.
struct Stamp {
    bool ok = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_s = 0;
    long mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::string& path) {
    struct stat st {};
    Stamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.ok = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_s = st.st_mtim.tv_sec;
    s.mtime_ns = st.st_mtim.tv_nsec;
    return s;
}

struct CacheEntry {
    std::string path;
    bool half = false;
    Stamp stamp;
    SharedBytes bytes;
};

// The process-wide state lives until the process ends; it is never destroyed, because
// detached prefetch work may still be using it while static destructors run.
struct State {
    std::mutex cache_m;
    std::deque<CacheEntry> cache;  // oldest first

    std::mutex in_flight_m;
    std::condition_variable in_flight_cv;
    std::vector<std::pair<std::string, bool>> in_flight;

    std::mutex full_decode_lock;
    std::mutex half_decode_lock;

    std::once_flag ped_init;

    std::mutex hook_m;
    std::function<void(const std::string&, bool)> hook;
    std::function<void(const std::string&)> step_hook;
    std::atomic<std::uint64_t> produced{0};
};

State& state() {
    static State& s = *new State;
    return s;
}

std::function<void(const std::string&)> step_hook() {
    auto& s = state();
    std::lock_guard lk(s.hook_m);
    return s.step_hook;
}

void ped_init() {
    std::call_once(state().ped_init, [] {
        std::string list;
        for (const char* m : kPedModels) {
            if (!list.empty()) list.push_back(';');
            list += m;
        }
        hv_set_ped_models(list.c_str());
    });
}

std::optional<SharedBytes> lookup(const std::string& path, bool half, const Stamp& now) {
    if (!now.ok) return std::nullopt;
    auto& s = state();
    std::lock_guard lk(s.cache_m);
    for (const auto& e : s.cache)
        if (e.half == half && e.path == path && e.stamp == now) return e.bytes;
    return std::nullopt;
}

void store(const std::string& path, bool half, const Stamp& stamp, SharedBytes bytes) {
    auto& s = state();
    std::lock_guard lk(s.cache_m);
    // An older frame of the same path is stale (the file changed); it must not take a slot.
    std::erase_if(s.cache, [&](const CacheEntry& e) { return e.half == half && e.path == path; });
    s.cache.push_back(CacheEntry{path, half, stamp, std::move(bytes)});
    while (s.cache.size() > kCacheFrames) s.cache.pop_front();
}

struct Foreground {
    bool on;
    explicit Foreground(bool o) : on(o) {
        if (on) FOREGROUND.fetch_add(1);
    }
    ~Foreground() {
        if (on) FOREGROUND.fetch_sub(1);
    }
    Foreground(const Foreground&) = delete;
    Foreground& operator=(const Foreground&) = delete;
};

// Owns an in-flight entry: on every way out it removes it and wakes the waiters.
struct Done {
    const std::string& path;
    bool half;
    ~Done() {
        auto& s = state();
        {
            std::lock_guard lk(s.in_flight_m);
            std::erase_if(s.in_flight, [&](const auto& e) { return e.second == half && e.first == path; });
        }
        s.in_flight_cv.notify_all();
    }
};

Status c_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Error("path holds a NUL byte");
    return {};
}

std::mutex& decode_lock(bool half) {
    return half ? state().half_decode_lock : state().full_decode_lock;
}

// What a decode holds at its peak, per pixel of the stored image: the decoded 16-bit RGB, the
// working copies beside it and the packed half-float frame. A raw decode at half size holds
// the sensor data and a quarter-size image.
constexpr std::uint64_t kDecodeBytesPerPixel = 16;
constexpr std::uint64_t kHalfRawBytesPerPixel = 6;

}  // namespace

budget::Reservation reserve_decode(const std::string& path, bool half) {
    std::uint64_t w = 0, h = 0, per_pixel = kDecodeBytesPerPixel;
    if (merged::is_container(path)) {
        if (auto i = merged::info(path)) w = i->width, h = i->height;
    } else if (is_raster(path)) {
        if (auto d = raster_dimensions(path)) w = d->first, h = d->second;
    } else if (c_path(path)) {
        hv_info hi{};
        if (hv_info_only(path.c_str(), &hi) == 0) w = hi.width, h = hi.height;
        if (half) per_pixel = kHalfRawBytesPerPixel;
    }
    return budget::reserve(budget::image_bytes(w, h, per_pixel));
}

namespace {

// LibRaw through the shim into memory the caller owns. `Room` makes that memory from the
// complete record: (Info record) -> pointer to width x height x 3 samples, or null.
template <class Room>
struct RawInto {
    const std::string& path;
    bool half;
    bool background;
    Room room;
    Info record;

    static std::uint16_t* sink(void* self, const hv_info* h) noexcept {
        auto* me = static_cast<RawInto*>(self);
        try {
            me->record = with_look(Info::from_hv(*h), me->path);
            me->record.halved = me->half;
            return me->room(me->record);
        } catch (...) {
            return nullptr;  // no memory: the shim reports it
        }
    }

    // The user is waiting for a photo: a prefetch already inside LibRaw ends at its next step.
    static int stop(void* self) noexcept {
        auto* me = static_cast<RawInto*>(self);
        if (!me->background) return 0;
        if (auto hook = step_hook()) hook(me->path);
        return FOREGROUND.load() != 0 || stop_requested() ? 1 : 0;
    }

    Status run() {
        hv_info h{};
        const int c = hv_decode_into(path.c_str(), half ? 1 : 0, &h, &RawInto::sink, &RawInto::stop, this);
        if (c == HV_RAW_CANCELLED && background) return Error("prefetch skipped", ErrorKind::cancelled);
        if (c != 0) return err(c);
        return {};
    }
};

Result<SharedBytes> raw_packed(const std::string& path, bool half, bool background) {
    std::optional<FrameRoom> frame;
    auto room = [&](const Info& record) -> std::uint16_t* {
        auto r = frame_room(record);
        if (!r) return nullptr;
        frame = std::move(*r);
        return frame->pixels();
    };
    RawInto<decltype(room)> d{path, half, background, room, {}};
    HV_TRY_VOID(d.run());
    if (!frame) return err(HV_RAW_NO_IMAGE);
    const std::size_t n = std::size_t{d.record.width} * d.record.height * 3;
    to_half_in_place(frame->pixels(), n, d.record.offset, d.record.scale);
    return std::move(frame->bytes).share();
}

Result<SharedBytes> produce(const std::string& path, bool half, bool background) {
    auto& s = state();
    {
        std::function<void(const std::string&, bool)> hook;
        {
            std::lock_guard lk(s.hook_m);
            hook = s.hook;
        }
        if (hook) hook(path, half);
    }
    if (merged::is_container(path)) {
        auto held = reserve_decode(path, half);
        s.produced.fetch_add(1);
        return merged::packed(path, half);
    }
    if (is_raster(path)) {
        ped_init();
        auto held = reserve_decode(path, half);
        s.produced.fetch_add(1);
        return raster_packed(path, half);
    }
    ped_init();
    std::lock_guard lk(decode_lock(half));
    if (background && FOREGROUND.load() != 0) return Error("prefetch skipped", ErrorKind::cancelled);
    HV_TRY_VOID(c_path(path));
    // Taken under the lock: memory is not held by a decode that is only waiting its turn.
    auto held = reserve_decode(path, half);
    s.produced.fetch_add(1);
    return raw_packed(path, half, background);
}

}  // namespace

Error err(int code) { return Error(fmt::format("LibRaw error {}: {}", code, hv_strerror(code))); }

Result<Info> info(const std::string& path) {
    if (merged::is_container(path)) return merged::info(path);
    if (is_raster(path)) return raster_info(path);
    HV_TRY_VOID(c_path(path));
    hv_info h{};
    const int c = hv_info_only(path.c_str(), &h);
    if (c != 0) return err(c);
    return with_look(Info::from_hv(h), path);
}

Result<Decoded> decode(const std::string& path, bool half) {
    ped_init();
    if (is_raster(path)) {
        auto held = reserve_decode(path, half);
        return decode_raster(path, half);
    }
    Decoded d;
    {
        std::lock_guard lk(decode_lock(half));
        HV_TRY_VOID(c_path(path));
        auto held = reserve_decode(path, half);
        auto room = [&](const Info& record) -> std::uint16_t* {
            d.px.resize(std::size_t{record.width} * record.height * 3);
            return d.px.data();
        };
        RawInto<decltype(room)> into{path, half, false, room, {}};
        HV_TRY_VOID(into.run());
        d.info = std::move(into.record);
    }
    if (d.info.offset > 0) {
        const float offset = d.info.offset, scale = d.info.scale;
        auto& v = d.px;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, v.size(), 1 << 15),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i < r.end(); ++i) {
                                  float x = (static_cast<float>(v[i]) - offset) * scale;
                                  x = std::clamp(x, 0.0f, 65535.0f);
                                  v[i] = static_cast<std::uint16_t>(x);
                              }
                          });
        d.info.offset = 0;
        d.info.scale = 1;
    }
    return d;
}

std::optional<SharedBytes> cached(const std::string& path, bool half) {
    return lookup(path, half, stamp_of(path));
}

Result<SharedBytes> decode_packed_as(const std::string& path, bool half, bool background) {
    const Stamp stamp = stamp_of(path);
    if (auto hit = lookup(path, half, stamp)) return std::move(*hit);
    Foreground fg(half && !background);

    auto& s = state();
    {
        std::unique_lock lk(s.in_flight_m);
        auto busy = [&] {
            return std::any_of(s.in_flight.begin(), s.in_flight.end(),
                               [&](const auto& e) { return e.second == half && e.first == path; });
        };
        s.in_flight_cv.wait(lk, [&] { return !busy(); });
        if (auto hit = lookup(path, half, stamp)) return std::move(*hit);
        if (background && FOREGROUND.load() != 0) return Error("prefetch skipped", ErrorKind::cancelled);
        s.in_flight.emplace_back(path, half);
    }
    Done done{path, half};
    HV_TRY(auto frame, produce(path, half, background));
    // The cache and every caller hold the same bytes.
    if (half) store(path, half, stamp, frame);
    return frame;
}

// ---- prefetch queue ----

namespace {

// One background thread, started with the first prefetch and stopped at quit.
struct Prefetcher final : Service {
    std::mutex m;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::string> queue;  // oldest first
    bool busy = false;
    bool stopping = false;
    bool running = false;  // the worker has not returned
    std::thread worker;

    std::string_view name() const override { return "decode prefetch"; }

    // Started by the first prefetch; the lock is held.
    Status start() override {
        if (worker.joinable() || stopping) return {};
        try {
            worker = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            return Error("failed to spawn thread");
        }
        running = true;
        return {};
    }

    Status stop(Deadline deadline) override {
        std::unique_lock lk(m);
        stopping = true;
        queue.clear();
        wake.notify_all();
        // A raw decode under way ends at LibRaw's next step (the quit is asked for before the
        // services stop); a raster one cannot be cut, and the program ends without it if it runs late.
        if (!idle.wait_until(lk, deadline, [&] { return !running; })) return Error("a prefetch decode is still running");
        lk.unlock();
        if (worker.joinable()) worker.join();
        return {};
    }

    void work() {
        std::unique_lock lk(m);
        for (;;) {
            wake.wait(lk, [&] { return stopping || !queue.empty(); });
            if (stopping) break;
            // The user is waiting for a photo: step aside until it is done.
            if (FOREGROUND.load() != 0) {
                wake.wait_for(lk, std::chrono::milliseconds(10));
                continue;
            }
            std::string path = std::move(queue.front());
            queue.pop_front();
            busy = true;
            lk.unlock();
            try {
                (void)decode_packed_as(path, true, true);  // fills the cache; errors are dropped
            } catch (...) {
                // a failed allocation in a background decode must not end the process
            }
            lk.lock();
            busy = false;
            idle.notify_all();
        }
        running = false;
        busy = false;
        idle.notify_all();
    }
};

Prefetcher& prefetcher() {
    static Prefetcher& p = *new Prefetcher;
    return p;
}

}  // namespace

Service& prefetch_service() { return prefetcher(); }

Status prefetch(std::string path) {
    auto& p = prefetcher();
    {
        std::lock_guard lk(p.m);
        if (p.stopping) return {};
        HV_TRY_VOID(p.start());
        std::erase(p.queue, path);
        p.queue.push_back(std::move(path));
        while (p.queue.size() > kPrefetchQueue) p.queue.pop_front();
    }
    p.wake.notify_one();
    return {};
}

namespace testing {

std::int64_t foreground() { return FOREGROUND.load(); }

ForegroundMark::ForegroundMark() { FOREGROUND.fetch_add(1); }
ForegroundMark::~ForegroundMark() { FOREGROUND.fetch_sub(1); }

std::uint64_t produced() { return state().produced.load(); }

void set_produce_hook(std::function<void(const std::string&, bool)> hook) {
    auto& s = state();
    std::lock_guard lk(s.hook_m);
    s.hook = std::move(hook);
}

void set_step_hook(std::function<void(const std::string& path)> hook) {
    auto& s = state();
    std::lock_guard lk(s.hook_m);
    s.step_hook = std::move(hook);
}

void clear_cache() {
    auto& s = state();
    std::lock_guard lk(s.cache_m);
    s.cache.clear();
}

void drain_prefetch() {
    auto& p = prefetcher();
    std::unique_lock lk(p.m);
    p.idle.wait(lk, [&] { return p.queue.empty() && !p.busy; });
}

}  // namespace testing

}  // namespace hvcore::decode
