// Export speed: a 24 MP 8-bit body to JPEG q90 and a 16-bit body to TIFF and HEIC, in
// megapixels per second, beside cjpeg, vips and heif-enc on the same pixels. The tools' times
// include starting the program and reading their input file; ours include metadata, the ICC
// profile and the atomic write. Usage: export_bench [width height]
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/base/fsx.hpp"
#include "core/base/proc.hpp"
#include "core/export/writer.hpp"

namespace fs = std::filesystem;
using namespace hvcore;
using clock_type = std::chrono::steady_clock;

namespace {

// Returns the shortest of the runs, which is the one least disturbed by other work on the machine.
// The first failing run ends the measurement with -1, the value line() reads as no result.
double seconds_of(const std::function<bool()>& f, int runs = 3) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = clock_type::now();
        if (!f()) return -1;
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    return best;
}

bool run_tool(const std::vector<std::string>& argv) {
    // A missing program ends here without a message, while one that runs and fails prints its
    // error text. As run_tool is what gets timed, this lookup is part of the tools' figures.
    if (!proc::find_program({argv[0]})) return false;
    proc::RunOptions o;
    o.capture = true;
    auto r = proc::run(argv, o);
    if (!r || r->exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(),
                     r ? std::string(r->err.begin(), r->err.end()).c_str() : r.error().text().c_str());
        return false;
    }
    return true;
}

void line(const char* what, double mp, double s, double ref = 0) {
    if (s < 0) {
        std::printf("%-28s (tool missing or failed)\n", what);
        return;
    }
    std::printf("%-28s %8.1f ms  %7.1f MP/s", what, s * 1e3, mp / s);
    // Our own rows pass no ref, and a failed export of ours passes -1; neither gives a ratio.
    if (ref > 0) std::printf("  (%.2fx ours)", s / ref);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The size is taken from the arguments only when both are given; a lone width is ignored.
    std::uint32_t w = argc > 2 ? std::atoi(argv[1]) : 6000, h = argc > 2 ? std::atoi(argv[2]) : 4000;
    double mp = w * double(h) / 1e6;
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "hvexportbench.XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());

    // A smooth gradient with some texture, like a photo rather than noise or a flat field.
    Bytes px8(std::size_t{w} * h * 3), px16(std::size_t{w} * h * 6);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::size_t i = (std::size_t{y} * w + x) * 3;
            // The first two channels ramp across and down the image. The third is a pattern
            // repeating every 256 pixels, with values from 8000 to 255 * 200 + 8000 = 59000, which
            // still fits 16 bits.
            std::uint16_t v[3] = {static_cast<std::uint16_t>(x * 65535ull / w),
                                  static_cast<std::uint16_t>(y * 65535ull / h),
                                  static_cast<std::uint16_t>(((x ^ y) & 255) * 200 + 8000)};
            for (int c = 0; c < 3; ++c) {
                // The 8-bit buffer takes the high byte, so both depths show the same picture. A
                // value of 0x1234 is stored as 12 here and as 34 12 in the little-endian 16-bit
                // buffer.
                px8[i + c] = static_cast<std::uint8_t>(v[c] >> 8);
                px16[2 * (i + c)] = static_cast<std::uint8_t>(v[c]);
                px16[2 * (i + c) + 1] = static_cast<std::uint8_t>(v[c] >> 8);
            }
        }
    // The same pixels as PPM files for the tools (16-bit PPM samples are big-endian).
    auto ppm = [&](const fs::path& p, bool deep) {
        std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + (deep ? "65535" : "255") + "\n";
        Bytes b(head.begin(), head.end());
        if (!deep) {
            b.insert(b.end(), px8.begin(), px8.end());
        } else {
            // Swaps each pair of bytes on the way out; without it the tools would read different
            // pixels from ours.
            for (std::size_t i = 0; i < px16.size(); i += 2) {
                b.push_back(px16[i + 1]);
                b.push_back(px16[i]);
            }
        }
        (void)fsx::write_atomic(p, b);
    };
    ppm(dir / "in8.ppm", false);
    ppm(dir / "in16.ppm", true);
    bool have_vips = proc::find_program({"vips"}).has_value();
    // Prepares the input for heif-enc ahead of the measurements, so the conversion is not charged
    // to that tool.
    if (have_vips) run_tool({"vips", "copy", (dir / "in16.ppm").string(), (dir / "in16.png").string()});

    std::printf("export of %ux%u (%.1f MP), best of 3\n", w, h, mp);

    // One options object serves all the exports below, so the quality and the XMP record set here
    // stay in force for the TIFF and HEIC rows too.
    export_::ExportOpts o;
    o.width = w;
    o.height = h;
    o.format = "jpeg";
    o.quality = 90;
    o.path = (dir / "ours.jpg").string();
    o.xmp = exif::Xmp{};
    // A rating makes the packet carry an attribute in addition to its fixed text.
    o.xmp->rating = 3;
    double ours_jpeg = seconds_of([&] { return bool(export_::write(o, px8)); });
    line("jpeg q90 (ours, +ICC +XMP)", mp, ours_jpeg);
    // Sampling 1x1 here and subsampling off for vips keep both tools at full colour resolution, so
    // the two rows compare like with like.
    line("cjpeg -quality 90 -sample 1x1", mp,
         seconds_of([&] {
             return run_tool({"cjpeg", "-quality", "90", "-sample", "1x1", "-outfile", (dir / "cjpeg.jpg").string(),
                              (dir / "in8.ppm").string()});
         }),
         ours_jpeg);
    line("vips jpegsave Q=90", mp,
         seconds_of([&] {
             return run_tool({"vips", "jpegsave", (dir / "in8.ppm").string(), (dir / "vips.jpg").string(), "--Q", "90",
                              "--subsample-mode", "off"});
         }),
         ours_jpeg);

    o.format = "tiff16";
    o.path = (dir / "ours.tif").string();
    o.tiff_compression = "none";
    double ours_tiff = seconds_of([&] { return bool(export_::write(o, px16)); });
    line("tiff16 uncompressed (ours)", mp, ours_tiff);
    line("vips tiffsave 16-bit", mp,
         seconds_of([&] { return run_tool({"vips", "tiffsave", (dir / "in16.ppm").string(), (dir / "vips.tif").string()}); }),
         ours_tiff);
    o.tiff_compression = "lzw";
    // Passes 1 for runs, so this figure and its vips counterpart are single measurements.
    double ours_lzw = seconds_of([&] { return bool(export_::write(o, px16)); }, 1);
    line("tiff16 lzw (ours)", mp, ours_lzw);
    line("vips tiffsave lzw predictor", mp,
         seconds_of([&] {
             return run_tool({"vips", "tiffsave", (dir / "in16.ppm").string(), (dir / "vips_lzw.tif").string(),
                              "--compression", "lzw", "--predictor", "horizontal"});
         }, 1),
         ours_lzw);

    o.format = "heic";
    o.path = (dir / "ours.heic").string();
    double ours_heic = seconds_of([&] { return bool(export_::write(o, px16)); }, 1);
    line("heic q90 (ours)", mp, ours_heic);
    line("heif-enc -q 90 (16-bit PNG in)", mp,
         seconds_of([&] {
             // Without vips there is no PNG to read, so the row is reported as unavailable and
             // heif-enc is not started.
             return have_vips && run_tool({"heif-enc", "-q", "90", "-o", (dir / "enc.heic").string(),
                                           (dir / "in16.png").string()});
         }, 1),
         ours_heic);

    // The error_code overload does not throw, so leftovers that cannot be deleted do not turn a
    // finished benchmark into a failure.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
