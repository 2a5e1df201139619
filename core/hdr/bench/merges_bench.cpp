// The merges on the sets of tools/make_merge_sets, timed, with their peak memory and a quality
// figure against the sets' truth. scripts/bench-merges.sh runs it beside other tools on the same
// frames.
//
//   merges_bench SETS OUT       HDR, focus stack and panorama of SETS/{bracket,stack,sweep};
//                               writes OUT/{hdr,stack}.tif (sRGB) for the other tools' figures
//   merges_bench psnr A B       PSNR of two images in sRGB, B's size (A cropped or clamped)
//   merges_bench radiance A B   radiance error of A (linear TIFF) against the truth B
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/tests/test_support.hpp"
#include "core/decode/driver.hpp"
#include "core/focus/stack.hpp"
#include "core/hdr/merge.hpp"
#include "core/hdr/tests/sets.hpp"
#include "core/pano/register.hpp"
#include "core/pano/stitch.hpp"
#include "tools/merge_sets.hpp"

namespace fs = std::filesystem;
using hvfixture::Image;

namespace {

std::vector<std::string> frames(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        const fs::path p = dir / (prefix + std::to_string(i) + ".tif");
        if (!fs::exists(p)) break;
        out.push_back(p.string());
    }
    return out;
}

std::optional<Image> linear(const std::string& path) {
    auto d = hvcore::decode::decode(path, false);
    if (!d) return std::nullopt;
    Image img;
    img.width = d->info.width, img.height = d->info.height;
    img.rgb.resize(d->px.size());
    for (std::size_t i = 0; i < d->px.size(); ++i) img.rgb[i] = float(d->px[i] / 65535.0);
    return img;
}

double srgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// PSNR in sRGB over the truth's size, 5 % borders left out (where the frames' scaling and the
// tools' crops differ).
double psnr(const Image& a, const Image& truth) {
    const std::uint32_t mx = truth.width / 20, my = truth.height / 20;
    double se = 0;
    std::size_t n = 0;
    for (std::uint32_t y = my; y + my < truth.height; ++y)
        for (std::uint32_t x = mx; x + mx < truth.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double av = srgb(a.at(std::min(x, a.width - 1), std::min(y, a.height - 1), c));
                const double d = av - srgb(truth.at(x, y, c));
                se += d * d;
                ++n;
            }
    return n ? 10 * std::log10(1.0 / (se / double(n))) : 0.0;
}

// Median relative error of green where the truth is at least 0.02.
double radiance_error(const Image& a, const Image& truth) {
    std::vector<double> e;
    for (std::size_t p = 0; p < truth.rgb.size() / 3 && p < a.rgb.size() / 3; ++p) {
        const double t = truth.rgb[p * 3 + 1];
        if (t >= 0.02) e.push_back(std::abs(a.rgb[p * 3 + 1] - t) / t);
    }
    if (e.empty()) return 0;
    std::nth_element(e.begin(), e.begin() + std::ptrdiff_t(e.size() / 2), e.end());
    return e[e.size() / 2];
}

// A merge's container read back, kept as an sRGB TIFF for the other tools' figures and measured
// against the set's truth.
template <class R, class Measure>
std::string against_truth(const R& r, const fs::path& truth_path, const fs::path& tif, Measure measure) {
    if (!r) return "failed: " + r.error().text();
    auto m = hvtest::read_merged(r->path);
    auto truth = linear(truth_path.string());
    if (!m || !truth) return "no result";
    hvfixture::write_tiff16(tif, m->image, {});
    return measure(m->image, *truth);
}

template <class F>
void timed(const char* name, F&& run) {
    hvtest::PeakMemory mem;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string quality = run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-24s %8.2f s  peak +%6ld MiB  %s\n", name, s, mem.available() ? mem.grown_mib() : -1L, quality.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "psnr") {
        auto a = linear(argv[2]), b = linear(argv[3]);
        if (!a || !b) return 1;
        std::printf("%.2f\n", psnr(*a, *b));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "radiance") {
        auto a = linear(argv[2]), b = linear(argv[3]);
        if (!a || !b) return 1;
        std::printf("%.4f\n", radiance_error(*a, *b));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: merges_bench SETS OUT | psnr A B | radiance A B\n");
        return 2;
    }
    const fs::path sets = argv[1], out = argv[2];
    fs::create_directories(out);

    timed("halvane hdr_merge", [&] {
        return against_truth(hvcore::hdr::merge(frames(sets / "bracket", "b"), (out / "hdr.hvhdr").string()),
                             sets / "bracket" / "truth.tif", out / "hdr.tif", [](const Image& m, const Image& t) {
                                 return fmt::format("radiance error (median) {:.4f}", radiance_error(m, t));
                             });
    });
    timed("halvane focus_stack", [&] {
        return against_truth(hvcore::focus::stack(frames(sets / "stack", "s"), (out / "stack.hvhdr").string()),
                             sets / "stack" / "truth.tif", out / "stack.tif", [](const Image& m, const Image& t) {
                                 return fmt::format("PSNR to the truth {:.2f} dB", psnr(m, t));
                             });
    });
    timed("halvane pano_merge", [&] {
        const auto paths = frames(sets / "sweep", "p");
        auto r = hvcore::pano::stitch(paths, std::nullopt);
        if (!r) return "failed: " + r.error().text();
        std::error_code ec;
        fs::rename(r->path, out / "pano.hvhdr", ec);
        // The pair offsets against the yaws the sweep was made with.
        nlohmann::json truth;
        std::ifstream(sets / "sweep" / "truth.json") >> truth;
        auto info = hvcore::decode::info(paths[0]);
        auto half = hvcore::decode::decode(paths[0], true);
        if (!info || !half) return std::string("no frames");
        const auto g = hvcore::pano::geometry(half->info.width, half->info.height, double(info->focal_len));
        std::vector<hvcore::pano::Preview> p;
        for (const auto& path : paths)
            if (auto f = hvcore::decode::decode(path, true)) p.push_back(hvcore::pano::cyl_preview(hvcore::pano::develop(*f), g));
        double worst = 0;
        for (std::size_t t = 1; t < p.size(); ++t)
            if (auto d = hvcore::pano::align(p[t - 1], p[t], g, t)) {
                const double want = (truth["yaw"][t].get<double>() - truth["yaw"][t - 1].get<double>()) * g.f * g.s;
                worst = std::max({worst, std::abs(d->first - want), std::abs(double(d->second))});
            }
        return fmt::format("{}x{}, worst pair offset error {:.2f} preview px ({:.3f} deg)", r->width, r->height, worst,
                           worst / (g.f * g.s) * 180 / M_PI);
    });
    return 0;
}
