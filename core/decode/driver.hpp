// The decode driver: turns an image path into pixels and metadata. Containers go to the
// container reader, raster files to the raster path, everything else to LibRaw. Raw decodes
// are serialised (one half-size and one full-size at a time), concurrent requests for one
// frame share a single decode, the six newest half-size frames stay in memory, and background
// prefetches give way to the photo the user is waiting for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/budget.hpp"
#include "core/base/bytes.hpp"
#include "core/base/service.hpp"
#include "core/base/error.hpp"
#include "core/decode/info.hpp"
#include "core/decode/raster.hpp"

namespace hvcore::decode {

// Metadata without pixels; never waits for a running decode.
Result<Info> info(const std::string& path);

// 16-bit linear RGB with its record; the pedestal, if any, is removed (clamped at 0).
Result<Decoded> decode(const std::string& path, bool half);

// The packed frame of the image. Half-size frames are cached, and a cached frame is the same
// bytes to every caller. `background` marks a prefetch, which fails with "prefetch skipped"
// (kind cancelled) when a foreground half-size decode is under way, also when one arrives while
// the prefetch is inside LibRaw: it ends at LibRaw's next step.
Result<SharedBytes> decode_packed_as(const std::string& path, bool half, bool background);

// The cached half-size frame of the path as the file is now on disk, or none.
std::optional<SharedBytes> cached(const std::string& path, bool half);

// Reserves from the memory budget what a decode of `path` holds at its peak (from the size in
// its header), before any of it is allocated; waits while the budget is spent. Every decode
// here takes it; a caller that decodes through the raster layer itself takes it too. A file
// whose size cannot be read reserves nothing: its decode fails at the same header.
budget::Reservation reserve_decode(const std::string& path, bool half);

// "LibRaw error {code}: {text}".
Error err(int code);

// Queues a background half-size decode and returns at once. The queue is short and keeps the
// newest requests: a request pushed out before its turn is dropped, as the page has moved on.
Status prefetch(std::string path);
// The prefetch thread as the shutdown owner stops it: the queue is dropped and the decode
// under way, if any, is waited for until the deadline.
Service& prefetch_service();

// Seams for tests and benchmarks.
namespace testing {
// Foreground half-size packed decodes under way.
std::int64_t foreground();
// Counts as one more foreground decode for its lifetime.
struct ForegroundMark {
    ForegroundMark();
    ~ForegroundMark();
    ForegroundMark(const ForegroundMark&) = delete;
    ForegroundMark& operator=(const ForegroundMark&) = delete;
};
// Frames produced (decodes that actually ran) since the process started.
std::uint64_t produced();
// Runs at the start of every produced frame, before decoding; empty to remove.
void set_produce_hook(std::function<void(const std::string& path, bool half)> hook);
// Runs at every step of a raw prefetch inside LibRaw, just before it looks whether to give
// way; empty to remove.
void set_step_hook(std::function<void(const std::string& path)> hook);
// Empties the frame cache.
void clear_cache();
// Waits until the prefetch queue is empty and its worker idle.
void drain_prefetch();
}  // namespace testing

}  // namespace hvcore::decode
