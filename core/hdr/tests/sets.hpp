// What the merge tests share: the scene the sets are made from (the Olympus sample, reduced,
// or nothing when the samples folder is missing) and a container's pixels read back.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/decode/pack.hpp"
#include "core/merged/container.hpp"
#include "tools/merge_sets.hpp"

namespace hvtest {

// The sample photo, linear, with its long side at most `max_side`; null when it is missing.
inline const hvfixture::Image* merge_scene(std::uint32_t max_side) {
    static std::mutex mu;
    static std::map<std::uint32_t, std::optional<hvfixture::Image>> made;
    std::lock_guard lock(mu);
    auto it = made.find(max_side);
    if (it == made.end()) {
        hvfixture::Image img;
        const std::string why = hvfixture::load_scene(std::string(HV_SAMPLES_DIR) + "/olympus-e-p3.jpg", max_side, img);
        it = made.emplace(max_side, why.empty() ? std::optional(std::move(img)) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
}

// The container's pixels as floats, with its record.
struct Merged {
    hvcore::decode::Info info;
    hvfixture::Image image;
};
inline std::optional<Merged> read_merged(const std::string& path) {
    auto frame = hvcore::merged::packed(path, false);
    auto info = hvcore::merged::info(path);
    if (!frame || !info) return std::nullopt;
    const hvcore::SharedBytes& b = *frame;
    std::uint32_t j = 0;
    std::memcpy(&j, b.data(), 4);
    const std::size_t at = 4 + j + ((4 - j % 4) % 4);
    Merged m{*info, {}};
    m.image.width = info->width;
    m.image.height = info->height;
    m.image.rgb.resize(std::size_t(info->width) * info->height * 3);
    for (std::size_t i = 0; i < m.image.rgb.size(); ++i) {
        std::uint16_t h;
        std::memcpy(&h, b.data() + at + i * 2, 2);
        m.image.rgb[i] = hvcore::decode::f16_to_f32(h);
    }
    return m;
}

}  // namespace hvtest
