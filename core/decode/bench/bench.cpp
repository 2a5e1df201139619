// From a `decode` request to packed bytes for the raw samples at half size, beside LibRaw's
// own `dcraw_emu -h` on the same files, and how fast frames are packed. Prints figures;
// asserts nothing.
//
//   decode_bench [folder-or-file ...]   (default: the samples folder)
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/proc.hpp"
#include "core/decode/driver.hpp"
#include "core/decode/pack.hpp"
#include "core/lib/router.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

bool is_raw(const fs::path& p) {
    static const char* kExt[] = {".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".raf",
                                 ".orf", ".rw2", ".pef", ".srw", ".3fr", ".iiq", ".x3f", ".rwl", ".mos", ".erf"};
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* k) { return e == k; });
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One `dcraw_emu -h` run with its image sent to a null output; milliseconds or -1.
double tool_once(const std::string& tool, const fs::path& p) {
    hvcore::proc::RunOptions o;
    o.capture = false;
    auto t0 = Clock::now();
    auto r = hvcore::proc::run({tool, "-h", "-Z", "-", p.string()}, o);
    const double ms = ms_since(t0);
    return r && r->exit_code == 0 ? ms : -1;
}

void bench_requests(const std::vector<fs::path>& files) {
    const std::string tool = hvcore::proc::find_program({"dcraw_emu"}).value_or("");
    std::printf("decode request -> packed bytes, half size, %d runs each (median), %u cores\n", kRuns,
                std::thread::hardware_concurrency());
    std::printf("%-40s %11s %10s %10s %10s %14s\n", "file", "size", "request", "cached", "MB", "dcraw_emu -h");
    for (const auto& f : files) {
        const hvcore::Json args{{"path", f.string()}, {"half", true}};
        std::vector<double> cold, warm, tool_ms;
        std::size_t bytes = 0;
        unsigned w = 0, h = 0;
        bool failed = false;
        for (int i = 0; i < kRuns && !failed; ++i) {
            hvcore::decode::testing::clear_cache();
            auto t0 = Clock::now();
            auto r = hvcore::dispatch("decode", args, {});
            cold.push_back(ms_since(t0));
            if (!r) {
                std::printf("%-40s %s\n", f.filename().c_str(), r.error().text().c_str());
                failed = true;
                break;
            }
            bytes = r->size();
            t0 = Clock::now();
            auto again = hvcore::dispatch("decode", args, {});
            warm.push_back(ms_since(t0));
            if (i == 0) {
                auto info = hvcore::decode::info(f.string());
                if (info) w = info->width / 2, h = info->height / 2;
            }
            if (!tool.empty()) tool_ms.push_back(tool_once(tool, f));
        }
        if (failed) continue;
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", w, h);
        char tool_text[32] = "-";
        if (!tool_ms.empty() && median(tool_ms) >= 0) std::snprintf(tool_text, sizeof tool_text, "%.1f ms", median(tool_ms));
        std::printf("%-40s %11s %7.1f ms %7.2f ms %10.1f %14s\n", f.filename().c_str(), size, median(cold),
                    median(warm), static_cast<double>(bytes) / 1e6, tool_text);
    }
    if (tool.empty()) std::printf("dcraw_emu not found (Debian package libraw-bin)\n");
}

void bench_packing() {
    std::printf("\npacking (16-bit samples -> binary16 frame), %s conversion\n",
                hvcore::decode::f16c_active() ? "F16C" : "software");
    std::printf("%-14s %12s %12s %22s\n", "image", "ms", "MP/s", "zeroed frame alone ms");
    struct Size {
        std::uint32_t w, h;
        float offset;
    };
    for (const Size s : {Size{3000, 2000, 0}, Size{6000, 4000, 0}, Size{6000, 4000, 512}}) {
        hvcore::decode::Info rec;
        rec.width = rec.raw_width = s.w;
        rec.height = rec.raw_height = s.h;
        rec.kind = "raw";
        rec.offset = s.offset;
        rec.scale = 1.01f;
        std::vector<std::uint16_t> samples(std::size_t{s.w} * s.h * 3);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
        std::vector<double> runs;
        for (int i = 0; i < kRuns + 2; ++i) {
            auto t0 = Clock::now();
            auto f = hvcore::decode::pack_parts(rec, samples.data(), samples.size());
            runs.push_back(ms_since(t0));
            if (!f) return;
        }
        std::vector<double> alloc;
        for (int i = 0; i < kRuns; ++i) {
            auto t0 = Clock::now();
            hvcore::Bytes frame(samples.size() * 2 + 512);
            alloc.push_back(ms_since(t0));
            if (frame[frame.size() / 2] != 0) return;
        }
        const double ms = median(runs);
        const double mp = static_cast<double>(s.w) * s.h / 1e6;
        char name[32];
        std::snprintf(name, sizeof name, "%ux%u%s", s.w, s.h, s.offset > 0 ? " ped" : "");
        std::printf("%-14s %12.2f %12.0f %22.2f\n", name, ms, mp / (ms / 1000.0), median(alloc));
    }
    // The software conversion alone, single thread, for comparison with the instruction.
    std::vector<float> in(1 << 22);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 65536) / 65535.0f;
    std::vector<std::uint16_t> out(in.size());
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = hvcore::decode::f32_to_f16(in[i]);
    const double soft = ms_since(t0);
    t0 = Clock::now();
    hvcore::decode::f32_to_f16_n(in.data(), out.data(), in.size());
    const double bulk = ms_since(t0);
    std::printf("one thread, %zu values: software %.2f ms, bulk %.2f ms\n", in.size(), soft, bulk);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) inputs.emplace_back(argv[i]);
    if (inputs.empty()) inputs.emplace_back(HV_SAMPLES_DIR);
    std::vector<fs::path> files;
    for (const auto& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            for (const auto& e : fs::directory_iterator(in, ec))
                if (e.is_regular_file() && is_raw(e.path())) files.push_back(e.path());
        } else if (fs::is_regular_file(in, ec)) {
            files.push_back(in);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) std::printf("no raw files found\n");
    else bench_requests(files);
    bench_packing();
    return 0;
}
