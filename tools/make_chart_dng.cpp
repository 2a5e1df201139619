// A raw DNG of a 24-patch colour checker for the end-to-end check of the colour-checker tool:
// the fixture writer's sRGB-like camera photographing the chart's published reference colours
// (CIE L*a*b*, D50) under its as-shot light, patches of 80 pixels on a dark surround.
// Usage: make_chart_dng OUT.dng   (prints the patch centres' layout as JSON on stdout)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "dng_fixture.hpp"

namespace {

// The chart's reference values, row by row from the brown patch.
constexpr std::array<std::array<double, 3>, 24> kLab{{
    {37.54, 14.37, 14.92}, {64.66, 19.27, 17.5}, {49.32, -3.82, -22.54}, {43.46, -12.74, 22.72},
    {54.94, 9.61, -24.79}, {70.48, -32.26, -0.37}, {62.73, 35.83, 56.5}, {39.43, 10.75, -45.17},
    {50.57, 48.64, 16.67}, {30.1, 22.54, -20.87}, {71.77, -24.13, 58.19}, {71.51, 18.24, 67.37},
    {28.37, 15.42, -49.8}, {54.38, -39.72, 32.27}, {42.43, 51.05, 28.62}, {81.8, 2.67, 80.41},
    {50.63, 51.28, -14.12}, {49.57, -29.71, -28.32}, {95.19, -1.03, 2.93}, {81.29, -0.57, 0.44},
    {66.89, -0.75, -0.06}, {50.76, -0.13, 0.14}, {35.63, -0.46, -0.48}, {20.64, 0.07, -0.46},
}};

// Linear sRGB (D65 white) of a D50 L*a*b* colour: CIE inverse, then XYZ (D50) -> linear sRGB.
std::array<double, 3> srgb_of(const std::array<double, 3>& lab) {
    const auto inv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    const double fy = (lab[0] + 16) / 116;
    const double X = 0.9642 * inv(fy + lab[1] / 500), Y = inv(fy), Z = 0.8251 * inv(fy - lab[2] / 200);
    return {std::clamp(3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z, 0.0, 1.0),
            std::clamp(-0.9787684 * X + 1.9161415 * Y + 0.033454 * Z, 0.0, 1.0),
            std::clamp(0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z, 0.0, 1.0)};
}

constexpr std::uint32_t kCell = 80, kPatch = 64, kMargin = 40;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_chart_dng OUT.dng\n");
        return 2;
    }
    hvfixture::DngOptions o;
    o.width = kMargin * 2 + kCell * 6;
    o.height = kMargin * 2 + kCell * 4;
    o.make = "Chartmaker";
    o.model = "Linear One";
    o.raw.assign(std::size_t(o.width) * o.height, 0);
    // The fixture's as-shot neutral: white reaches the raw values in these proportions.
    constexpr std::array<double, 3> kNeutral{0.5, 1.0, 0.8};
    constexpr double kScale = 0.55 * 16383;
    for (std::uint32_t y = 0; y < o.height; ++y) {
        for (std::uint32_t x = 0; x < o.width; ++x) {
            const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            double v = 0.03;
            if (x >= kMargin && y >= kMargin && x < o.width - kMargin && y < o.height - kMargin) {
                const std::uint32_t cx = (x - kMargin) / kCell, cy = (y - kMargin) / kCell;
                const std::uint32_t ix = (x - kMargin) % kCell, iy = (y - kMargin) % kCell;
                const std::uint32_t pad = (kCell - kPatch) / 2;
                if (ix >= pad && ix < pad + kPatch && iy >= pad && iy < pad + kPatch) v = srgb_of(kLab[cy * 6 + cx])[std::size_t(c)];
            }
            o.raw[std::size_t(y) * o.width + x] = static_cast<std::uint16_t>(std::lround(v * kScale * kNeutral[std::size_t(c)]));
        }
    }
    const std::string err = hvfixture::write_dng(argv[1], o);
    if (!err.empty()) {
        std::fprintf(stderr, "make_chart_dng: %s\n", err.c_str());
        return 1;
    }
    // Patch centres in fractions of the image, for the clicks.
    const auto fx = [&](std::uint32_t col) { return (kMargin + kCell * col + kCell / 2.0) / o.width; };
    const auto fy = [&](std::uint32_t row) { return (kMargin + kCell * row + kCell / 2.0) / o.height; };
    std::printf("{\"width\":%u,\"height\":%u,\"make\":\"%s\",\"model\":\"%s\",\"corners\":[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]}\n", o.width,
                o.height, o.make.c_str(), o.model.c_str(), fx(0), fy(0), fx(5), fy(0), fx(5), fy(3), fx(0), fy(3));
    return 0;
}
