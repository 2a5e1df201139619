// 400-pixel thumbnails of a folder of photos, cold (empty cache) and warm, in photos per second,
// beside vipsthumbnail and ImageMagick on the same files at the same size. The folder is made
// at run time in the temporary folder: generated 24 MP JPEGs, raw files with 24 MP embedded
// previews, PNGs and HEICs, plus copies of the sample camera files when they are present.
// Ours runs a folder's requests in parallel on the shared pool, as the browser's batches do;
// the other tools run in as many processes at once, each limited to one thread, and
// vipsthumbnail also once as a single process over the whole list (its own threading).
// Usage: thumbs_bench [copies-per-kind [threads]]   (default 50, all hardware threads)
//        thumbs_bench --make FOLDER [copies-per-kind]   only makes the folder (FOLDER/photos) and keeps it,
//        for the page's browser benchmark
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include "core/base/proc.hpp"
#include "core/library/thumbs.hpp"
#include "shim/hv_imageio.h"
#include "shim/tests/dng_fixture.hpp"
#include "shim/tests/fixtures.hpp"

namespace fs = std::filesystem;
namespace lib = hvcore::library;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A photo-like picture: smooth gradients, a few shapes and sensor-like noise, so that its JPEG
// costs what a camera JPEG costs to entropy-decode.
std::vector<std::uint8_t> scene(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    const float cx = w * (0.3f + 0.1f * (seed % 4)), cy = h * 0.45f, r2 = float(h) * h * 0.08f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float dx = x - cx, dy = y - cy;
            const bool disc = dx * dx + dy * dy < r2;
            float c[3] = {60.0f + 150.0f * x / w, 80.0f + 120.0f * y / h, disc ? 200.0f : 90.0f};
            if ((x / 97 + y / 61) % 7 == 0) c[0] = 230, c[1] = 210;
            for (int k = 0; k < 3; ++k)
                px[(std::size_t(y) * w + x) * 3 + k] = std::uint8_t(std::clamp(c[k] + noise(rng), 0.0f, 255.0f));
        }
    return px;
}

struct Kind {
    std::string name;
    std::vector<std::string> files;
};

struct Rate {
    double per_second = 0;
    std::size_t failed = 0;
    std::uint64_t decodes = 0;
};

Rate ours(const std::vector<std::string>& files) {
    std::atomic<std::size_t> failed{0};
    const auto before = lib::testing::source_decodes();
    const auto t0 = Clock::now();
    tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
        if (!lib::thumbnail(files[i], 400)) failed.fetch_add(1);
    });
    const double t = seconds_since(t0);
    return {files.size() / t, failed.load(), lib::testing::source_decodes() - before};
}

// Runs `make(chunk)` for `jobs` chunks of the list at once.
Rate processes(const std::vector<std::string>& files, int jobs,
               const std::function<std::vector<std::string>(const std::vector<std::string>&)>& make,
               const std::vector<std::string>& env) {
    std::vector<std::vector<std::string>> chunks(static_cast<std::size_t>(jobs));
    for (std::size_t i = 0; i < files.size(); ++i) chunks[i % chunks.size()].push_back(files[i]);
    std::atomic<std::size_t> failed{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (const auto& c : chunks) {
        if (c.empty()) continue;
        threads.emplace_back([&, c] {
            hvcore::proc::RunOptions o;
            o.env = env;
            auto r = hvcore::proc::run(make(c), o);
            if (!r || r->exit_code != 0) failed.fetch_add(c.size());
        });
    }
    for (auto& t : threads) t.join();
    return {files.size() / seconds_since(t0), failed.load(), 0};
}

std::string cell(const Rate& r) {
    char buf[64];
    if (r.per_second <= 0) return "-";
    std::snprintf(buf, sizeof buf, "%.1f%s", r.per_second, r.failed ? " (failed)" : "");
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const bool make_only = argc > 2 && std::string(argv[1]) == "--make";
    const int at = make_only ? 3 : 1;
    const int copies = argc > at ? std::max(1, std::atoi(argv[at])) : 50;
    const int jobs = !make_only && argc > 2 ? std::max(1, std::atoi(argv[2])) : int(tbb::info::default_concurrency());
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, std::size_t(jobs));
    std::string tmpl = (fs::temp_directory_path() / "hvthumbs.XXXXXX").string();
    const fs::path root = make_only ? fs::path(argv[2]) : fs::path(::mkdtemp(tmpl.data()));
    const fs::path photos = root / "photos", out_vips = root / "vips", out_magick = root / "magick";
    fs::create_directories(photos);
    fs::create_directories(out_vips);
    fs::create_directories(out_magick);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

    std::printf("making the folder in %s ...\n", root.c_str());
    std::map<std::string, Kind> kinds;
    auto add_copies = [&](const std::string& kind, const fs::path& original, int n) {
        auto& k = kinds[kind];
        k.name = kind;
        for (int i = 0; i < n; ++i) {
            const fs::path to = photos / (original.stem().string() + "_" + std::to_string(i) + original.extension().string());
            fs::copy_file(original, to, fs::copy_options::overwrite_existing);
            k.files.push_back(to.string());
        }
    };
    const fs::path gen = root / "originals";
    fs::create_directories(gen);
    {
        // Two of each generated kind, the portrait one with EXIF orientation 6 (or flip 6).
        for (int v = 0; v < 2; ++v) {
            const auto px = scene(6000, 4000, unsigned(v + 1));
            const fs::path jpg = gen / ("jpeg24mp_" + std::to_string(v) + ".jpg");
            hvfix::write_jpeg(jpg.string(), px, 6000, 4000, 92, v ? hvfix::orientation_exif(6) : std::vector<std::uint8_t>{});
            add_copies("JPEG 24 MP", jpg, copies / 2);

            hvfixture::DngOptions o;
            o.width = 600;
            o.height = 400;
            o.orientation = v ? 6 : 1;
            o.preview = true;
            o.preview_width = 6000;
            o.preview_height = 4000;
            o.preview_rgb = px;
            const fs::path dng = gen / ("raw_preview24mp_" + std::to_string(v) + ".dng");
            if (auto why = hvfixture::write_dng(dng, o); !why.empty()) std::printf("raw fixture: %s\n", why.c_str());
            add_copies("raw, 24 MP preview", dng, copies / 2);

            const auto small = scene(3000, 2000, unsigned(v + 7));
            const fs::path png = gen / ("png6mp_" + std::to_string(v) + ".png");
            hvfix::write_png(png.string(), 3000, 2000, 3, 8, small);
            add_copies("PNG 6 MP", png, copies / 2);
        }
    }
    const fs::path samples(HV_SAMPLES_DIR);
    const std::vector<std::pair<std::string, std::string>> sample_files = {
        {"apple-iphone-13-pro-max.heic", "HEIC 12 MP"}, {"apple-iphone-7-plus.heic", "HEIC 12 MP"},
        {"blackmagic-pocket-cinema-4k.dng", "raw without preview"},
        {"olympus-e-p3.jpg", "JPEG camera"}, {"samsung-galaxy-s7.jpg", "JPEG camera"},
        {"canon-powershot-sx60-hs.jpg", "JPEG camera"},
    };
    bool have_heic = false;
    for (const auto& [file, kind] : sample_files) {
        if (!fs::exists(samples / file)) continue;
        have_heic |= kind.rfind("HEIC", 0) == 0;
        add_copies(kind, samples / file, kind.rfind("HEIC", 0) == 0 ? copies / 2 : copies / 3);
    }
    if (!have_heic) {
        // No samples: HEICs of our own, written through the image I/O layer.
        const auto px8 = scene(4032, 3024, 11);
        std::vector<std::uint16_t> px16(px8.begin(), px8.end());
        for (auto& v : px16) v = std::uint16_t(v * 257);
        const fs::path heic = gen / "heic12mp.heic";
        hv_imageio_write(heic.c_str(), 0, px16.data(), 4032, 3024, nullptr, 0.8f, 0, nullptr);
        add_copies("HEIC 12 MP", heic, copies);
    }

    std::vector<std::string> all;
    for (const auto& [_, k] : kinds) all.insert(all.end(), k.files.begin(), k.files.end());
    if (make_only) {
        std::printf("%zu photos in %s\n", all.size(), photos.c_str());
        return 0;
    }
    std::printf("%zu photos, %d threads, 400 px\n\n", all.size(), jobs);

    const auto vips = hvcore::proc::find_program({"vipsthumbnail"});
    const auto magick = hvcore::proc::find_program({"convert"});
    auto vips_cmd = [&](const std::vector<std::string>& files) {
        std::vector<std::string> a = {*vips, "-s", "400", "-o", (out_vips / "%s.jpg[Q=85]").string()};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    auto magick_cmd = [&](const std::vector<std::string>& files) {
        // One convert per file would count program start-up; mogrify takes the whole list.
        std::vector<std::string> a = {"mogrify", "-path", out_magick.string(), "-format", "jpg", "-quality", "85",
                                      "-define", "jpeg:size=800x800", "-thumbnail", "400x400"};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };

    std::printf("%-22s %6s %10s %10s %12s %12s %12s\n", "photos per second", "files", "ours cold", "ours warm",
                "vips 1 proc", "vips x N", "magick x N");
    auto row = [&](const std::string& name, const std::vector<std::string>& files) {
        std::error_code ec;
        fs::remove_all(lib::cache_dir(), ec);
        const Rate cold = ours(files);
        const Rate warm = ours(files);
        if (warm.decodes != 0) std::printf("warm run decoded %llu photos\n", (unsigned long long)warm.decodes);
        Rate v1, vn, mn;
        if (vips) {
            v1 = processes(files, 1, vips_cmd, {});
            vn = processes(files, jobs, vips_cmd, {"VIPS_CONCURRENCY=1"});
        }
        if (magick) mn = processes(files, jobs, magick_cmd, {"MAGICK_THREAD_LIMIT=1"});
        std::printf("%-22s %6zu %10s %10s %12s %12s %12s\n", name.c_str(), files.size(), cell(cold).c_str(),
                    cell(warm).c_str(), cell(v1).c_str(), cell(vn).c_str(), cell(mn).c_str());
    };
    for (const auto& [name, k] : kinds) row(name, k.files);
    row("whole folder", all);
    std::printf("\n(failed) marks a tool that could not read some of the files; '-' a tool not installed.\n");

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
