// The two buffers between the engine and the screen: the screen gets the newest picture, and an
// engine two pictures ahead of it is refused instead of waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/engine_pictures.hpp"

using halvane::engine::PictureBuffers;

namespace {

bool put(PictureBuffers& b, std::uint8_t value, std::uint32_t w = 1) {
    const std::vector<std::uint8_t> px(std::size_t{w} * 4, value);
    return b.put(px, w, 1);
}

// What the screen takes: "-" for nothing, else the picture's first byte and width.
std::string take(PictureBuffers& b) {
    std::string got = "-";
    b.take([&](std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h) {
        got = std::to_string(px[0]) + "/" + std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(px.size());
    });
    return got;
}

}  // namespace

TEST(EnginePictures, TheScreenTakesTheNewestAndAThirdPictureWaitingIsRefused) {
    PictureBuffers b;
    EXPECT_EQ(take(b), "-") << "nothing handed over yet";
    EXPECT_TRUE(put(b, 1));
    EXPECT_TRUE(put(b, 2, 3));
    EXPECT_FALSE(put(b, 3)) << "both buffers wait for the screen: no drawable";
    EXPECT_EQ(take(b), "2/3x1/12") << "the newest, with its own size";
    EXPECT_EQ(take(b), "-") << "a take lets both buffers go";

    // Taken in between, the engine never runs out: each put finds a buffer again.
    for (std::uint8_t v = 10; v < 16; ++v) {
        ASSERT_TRUE(put(b, v));
        EXPECT_EQ(take(b), std::to_string(v) + "/1x1/4");
    }
    // A screen that comes back after a refusal gets the last picture that found a buffer.
    EXPECT_TRUE(put(b, 22));
    EXPECT_TRUE(put(b, 23));
    EXPECT_FALSE(put(b, 24));
    EXPECT_EQ(take(b), "23/1x1/4");
}
