#include "core/vision/warmup.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/vision/client.hpp"
#include "core/vision/runner.hpp"
#include "hv_jpeg.h"

namespace hvcore::vision {

void warm_up() {
    // A plain grey picture: what is warmed is the tool's start and its models, not an answer.
    std::vector<std::uint8_t> grey(256 * 256 * 3, 128);
    std::uint8_t* data = nullptr;
    std::uint64_t len = 0;
    if (hv_jpeg_encode(grey.data(), 256, 256, 90, nullptr, 0, &data, &len) != 0 || !data) return;
    const Bytes jpeg(data, data + len);
    hv_jpeg_free(data);

    const auto t0 = std::chrono::steady_clock::now();
    for (const char* verb : {"body", "landmarks2", "facemesh"}) {
        if (answered(verb)) continue;
        // Each run logs and marks itself; the answers are not wanted.
        if (std::string_view(verb) == "body") (void)body(jpeg);
        else (void)helper_json(verb, jpeg);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    log_line(fmt::format("vision warm-up: {} ms", ms));
}

}  // namespace hvcore::vision
