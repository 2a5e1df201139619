// The sample photos as the page sends them to the AI commands: upright, at most `longest`
// pixels long, as a JPEG.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/bytes.hpp"
#include "core/decode/raster.hpp"
#include "hv_jpeg.h"

namespace hvtest {

// Empty when the sample is missing.
inline hvcore::Bytes sample_jpeg(const std::string& name, std::uint32_t longest = 2048) {
    const auto path = std::filesystem::path(HV_SAMPLES_DIR) / name;
    if (!std::filesystem::exists(path)) return {};
    auto img = hvcore::decode::open_raster_max(path, longest);
    EXPECT_TRUE(img) << img.error().text();
    if (!img) return {};
    std::vector<std::uint8_t> rgb(img->samples.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(img->samples[i] >> 8);
    std::uint8_t* out = nullptr;
    std::uint64_t len = 0;
    EXPECT_EQ(hv_jpeg_encode(rgb.data(), int(img->width), int(img->height), 90, nullptr, 0, &out, &len), 0);
    hvcore::Bytes b(out, out + len);
    hv_jpeg_free(out);
    return b;
}

}  // namespace hvtest
