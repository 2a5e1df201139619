// From a `decode` request to packed bytes for the raw samples at half size, beside LibRaw's
// own `dcraw_emu -h` on the same files; the peak memory and time of one 24 MP decode (a raw
// file and a rotated JPEG made here) against the shim's own decode; the same requests through
// both hosts; and how fast frames are packed. Prints figures; asserts nothing.
//
//   decode_bench [folder-or-file ...]   (default: the samples folder)
//   decode_bench --peak FILE half|full request|shim   (one measured decode, for the parent)
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef HV_BENCH_HOSTS
#include <libsoup/soup.h>
#endif

#include "core/base/fd.hpp"
#include "core/base/proc.hpp"
#include "core/decode/driver.hpp"
#include "core/decode/pack.hpp"
#include "core/decode/raster.hpp"
#include "core/lib/router.hpp"
#include "dng_fixture.hpp"
#include "shim/hv_imageio.h"
#include "shim/hv_jpeg.h"
#include "shim/hv_raw.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both run counts are odd, so the median is a true middle sample: index 2 of 5, index 1 of 3.
constexpr int kRuns = 5;
constexpr int kPeakRuns = 3;
constexpr std::uint32_t kBigW = 6000, kBigH = 4000;

// Goes by the extension alone, in either case. It filters folder listings and picks the shim
// decoder in peak_child, so an extension missing here sends a raw file to the image decoder there.
bool is_raw(const fs::path& p) {
    static const char* kExt[] = {".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".raf",
                                 ".orf", ".rw2", ".pef", ".srw", ".3fr", ".iiq", ".x3f", ".rwl", ".mos", ".erf"};
    std::string e = p.extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII names.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* k) { return e == k; });
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. Failed runs are stored as -1 and sort first, so the result
// turns to -1 once they reach the middle. An empty list gives -1 too.
double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One `dcraw_emu` run (-h: half size) with its image sent to a null output; milliseconds or -1.
double tool_once(const std::string& tool, const fs::path& p, bool half) {
    hvcore::proc::RunOptions o;
    // The tool's output is not collected, so the time holds no copying of a large image through a
    // pipe.
    o.capture = false;
    std::vector<std::string> argv{tool};
    if (half) argv.push_back("-h");
    argv.insert(argv.end(), {"-Z", "-", p.string()});
    auto t0 = Clock::now();
    auto r = hvcore::proc::run(argv, o);
    const double ms = ms_since(t0);
    // A tool that cannot start and one that exits with an error both count as -1.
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
            // Emptied before each timed request, so the first dispatch really decodes and the
            // second, with the same arguments, shows the cost of a cached reply.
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
            // The size is looked up once and outside both timed spans. It is the full size halved
            // with integer division, so 6001 wide prints as 3000.
            if (i == 0) {
                auto info = hvcore::decode::info(f.string());
                if (info) w = info->width / 2, h = info->height / 2;
            }
            if (!tool.empty()) tool_ms.push_back(tool_once(tool, f, true));
        }
        // The error row was already printed inside the loop, so the figures row is skipped.
        if (failed) continue;
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", w, h);
        char tool_text[32] = "-";
        // The dash stays when the tool is absent or when its median says that it failed.
        if (!tool_ms.empty() && median(tool_ms) >= 0) std::snprintf(tool_text, sizeof tool_text, "%.1f ms", median(tool_ms));
        std::printf("%-40s %11s %7.1f ms %7.2f ms %10.1f %14s\n", f.filename().c_str(), size, median(cold),
                    median(warm), static_cast<double>(bytes) / 1e6, tool_text);
    }
    if (tool.empty()) std::printf("dcraw_emu not found (Debian package libraw-bin)\n");
}

// ---- the 24 MP files ----

// A JPEG's EXIF segment holding only an orientation.
std::vector<std::uint8_t> orientation_app1(std::uint16_t orientation) {
    // Little-endian TIFF of 26 bytes: 8 for the header, 2 for the entry count, 12 for the entry
    // and 4 for the next-IFD offset. The orientation is a SHORT, so it fills the first two bytes
    // of the four-byte value field.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD at 8
                                      1, 0,                         // one entry
                                      0x12, 0x01, 3, 0, 1, 0, 0, 0, // Orientation, SHORT, 1
                                      std::uint8_t(orientation), 0, 0, 0,
                                      0, 0, 0, 0};  // no next IFD
    std::vector<std::uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // The JPEG segment length is big-endian and counts its own two bytes but not the marker. Here
    // the segment is 10 + 26 = 36 bytes, so 34 is stored as 0, 34.
    const std::size_t len = seg.size() - 2;
    seg[2] = std::uint8_t(len >> 8);
    seg[3] = std::uint8_t(len);
    return seg;
}

// A 6000 x 4000 photo-like JPEG (gradients and grain) that displays turned 90 degrees.
std::string write_big_jpeg(const fs::path& path) {
    std::vector<std::uint8_t> rgb(std::size_t{kBigW} * kBigH * 3);
    // A fixed seed gives the same picture, and so the same decoding work, on each run of the
    // benchmark.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < kBigH; ++y)
        for (std::uint32_t x = 0; x < kBigW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7. It can push a
            // channel out of range, hence the clamps below.
            const int grain = int(seed >> 28) - 8;
            std::uint8_t* p = &rgb[(std::size_t{y} * kBigW + x) * 3];
            p[0] = std::uint8_t(std::clamp(int(x * 255 / kBigW) + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(y * 255 / kBigH) + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(128 + int((x ^ y) & 63) + grain, 0, 255));
        }
    std::uint8_t* out = nullptr;
    std::uint64_t n = 0;
    if (hv_jpeg_encode(rgb.data(), int(kBigW), int(kBigH), 90, nullptr, 0, &out, &n) != 0 || !out)
        return "JPEG encoding failed";
    // The encoder's buffer has to go back through hv_jpeg_free, and this owner does that on each
    // return path below.
    std::unique_ptr<std::uint8_t, void (*)(void*)> own(out, hv_jpeg_free);
    const auto app1 = orientation_app1(6);
    std::ofstream f(path, std::ios::binary);
    // The EXIF segment goes right behind the two-byte start marker, where readers look for it. The
    // rest of the encoded stream follows unchanged from byte 2, so the pixels stay as encoded and
    // only the display orientation is added.
    f.write(reinterpret_cast<const char*>(out), 2);  // SOI
    f.write(reinterpret_cast<const char*>(app1.data()), std::streamsize(app1.size()));
    f.write(reinterpret_cast<const char*>(out + 2), std::streamsize(n - 2));
    return f ? "" : "cannot write " + path.string();
}

// The raw file: a 6000 x 4000 RGGB DNG, 16-bit samples.
std::string write_big_dng(const fs::path& path) {
    hvfixture::DngOptions o;
    o.width = kBigW;
    o.height = kBigH;
    o.black = 512;
    o.white = 16383;
    // Returns an error text, or an empty string on success, like write_big_jpeg, so main can chain
    // the two.
    return hvfixture::write_dng(path, o);
}

// ---- one measured decode in a fresh process ----

long status_kb(const char* field) {
    // A matching line looks like "VmRSS:", a tab, padding, the number and "kB". Skipping the field
    // and one more character lands on the padding, which strtol passes over, and it stops at the
    // unit. Gives -1 when no line starts with the field.
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// Starts counting the peak afresh from what is resident now.
void reset_peak() {
    std::ofstream f("/proc/self/clear_refs");
    // On Linux the value 5 sets VmHWM back to the current resident size. Without it the peak of
    // the warm-up decodes could hide that of the measured one.
    f << "5";
}

// Runs in the process started by measure and reports through one line on standard output. The
// order is fixed: warm up, empty the cache, trim the heap, reset the peak, read the base, then
// decode. A failed decode returns 1 and prints no figures, which measure takes as no result.
int peak_child(const fs::path& file, bool half, bool shim_only, const fs::path& warm_raw, const fs::path& warm_jpeg) {
    // Libraries, thread pools and tables come in on a small decode first, so that the measured
    // decode counts only what it allocates itself.
    for (const auto& w : {warm_raw, warm_jpeg})
        (void)hvcore::dispatch("decode", hvcore::Json{{"path", w.string()}, {"half", half}}, {});
    // The warm-up frames must leave the cache and their freed memory must go back to the system.
    // Otherwise the base would include them, and the measured decode could reuse those pages
    // without showing any growth.
    hvcore::decode::testing::clear_cache();
    ::malloc_trim(0);
    reset_peak();
    // Read after the reset and before the clock starts, so that peak minus base is the growth due
    // to this decode.
    const long base = status_kb("VmRSS:");
    std::size_t bytes = 0;
    auto t0 = Clock::now();
    if (shim_only) {
        if (is_raw(file)) {
            hv_info h{};
            std::uint16_t* out = nullptr;
            if (hv_decode(file.c_str(), half ? 1 : 0, &h, &out) != 0) return 1;
            // Three 16-bit samples per pixel make 6 bytes: a 3000 x 2000 half-size image is
            // 36,000,000 bytes.
            bytes = std::size_t{h.width} * h.height * 6;
            hv_free(out);
        } else {
            // For a reported size of 6000 x 4000 the half-size limit below becomes 3000. At 4096
            // wide or less it is 0, the same value a full-size decode passes.
            int w = 0, h = 0;
            (void)hv_imageio_size(file.c_str(), &w, &h);
            // The driver's rule: a half-size request halves images at least 4097 wide.
            const int max = half && w >= 4097 ? std::max(w, h) / 2 : 0;
            // Into memory of the caller's, as the request decodes into its frame.
            struct Room {
                // Owns the pixels and records their size, and has to outlive the decode call that
                // fills it through the sink.
                std::unique_ptr<std::uint16_t[]> px;
                std::size_t bytes = 0;
            } room;
            auto sink = [](void* self, int sw, int sh) noexcept -> std::uint16_t* {
                auto* r = static_cast<Room*>(self);
                r->bytes = std::size_t(sw) * std::size_t(sh) * 6;
                // The nothrow form returns null when memory runs out, so no exception leaves this
                // noexcept callback. The samples are left uninitialised, so no time goes into
                // zeroing memory that the decoder overwrites. The count is in samples, hence bytes
                // / 2.
                r->px.reset(new (std::nothrow) std::uint16_t[r->bytes / 2]);
                return r->px.get();
            };
            if (hv_imageio_decode_into(file.c_str(), max, sink, nullptr, &room) != 0) return 1;
            bytes = room.bytes;
        }
    } else {
        auto r = hvcore::dispatch("decode", hvcore::Json{{"path", file.string()}, {"half", half}}, {});
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().text().c_str());
            return 1;
        }
        bytes = r->size();
    }
    const double ms = ms_since(t0);
    // The peak is read after the time is taken, so reading it costs the measurement nothing. It is
    // a high-water mark, so it still covers a buffer that has already been freed. This format has
    // to stay in step with the sscanf in measure.
    std::printf("peak_kb=%ld base_kb=%ld ms=%.2f bytes=%zu\n", status_kb("VmHWM:"), base, ms, bytes);
    return 0;
}

// Negative values mean that nothing was measured. Sizes are in MiB.
struct Peak {
    double peak_mb = -1;  // resident growth over the start of the decode
    double ms = -1;
    double frame_mb = 0;
};

// Starts this same program once per run, because warmed-up memory and cached frames from one
// decode would spoil the next one's peak. The first run that fails or prints something unexpected
// ends the series, leaving the peak and the time at -1.
Peak measure(const std::string& self, const fs::path& file, bool half, bool shim_only, const fs::path& warm_raw,
             const fs::path& warm_jpeg) {
    std::vector<double> peaks, times;
    Peak p;
    for (int i = 0; i < kPeakRuns; ++i) {
        auto r = hvcore::proc::run({self, "--peak", file.string(), half ? "half" : "full", shim_only ? "shim" : "request",
                                    warm_raw.string(), warm_jpeg.string()});
        if (!r || r->exit_code != 0) return p;
        long peak = 0, base = 0;
        double ms = 0;
        std::size_t bytes = 0;
        const std::string text(r->out.begin(), r->out.end());
        if (std::sscanf(text.c_str(), "peak_kb=%ld base_kb=%ld ms=%lf bytes=%zu", &peak, &base, &ms, &bytes) != 4) return p;
        // Both figures are in kB, so a base of 20480 and a peak of 71680 give 50 MiB.
        peaks.push_back(double(peak - base) / 1024.0);
        times.push_back(ms);
        p.frame_mb = double(bytes) / (1024.0 * 1024.0);
    }
    p.peak_mb = median(peaks);
    p.ms = median(times);
    return p;
}

void bench_peaks(const std::string& self, const fs::path& raw, const fs::path& jpeg, const fs::path& warm_raw,
                 const fs::path& warm_jpeg) {
    const std::string tool = hvcore::proc::find_program({"dcraw_emu"}).value_or("");
    std::printf("\none 24 MP decode in a fresh process, %d runs (median): resident growth (MiB) and time\n", kPeakRuns);
    std::printf("%-22s %6s %9s %9s %11s %10s %11s %10s %8s %14s\n", "file", "size", "frame", "source", "request",
                "peak", "shim", "shim peak", "ratio", "dcraw_emu");
    for (const auto& file : {raw, jpeg}) {
        for (bool half : {true, false}) {
            // The same file at the same size goes through the whole request and then through the
            // shim alone, so the difference is what the request adds in packing and copying.
            const Peak req = measure(self, file, half, false, warm_raw, warm_jpeg);
            const Peak shim = measure(self, file, half, true, warm_raw, warm_jpeg);
            std::error_code ec;
            const double source = double(fs::file_size(file, ec)) / (1024.0 * 1024.0);
            char tool_text[32] = "-";
            // The LibRaw tool is timed on raw files only; the JPEG rows keep the dash.
            if (!tool.empty() && is_raw(file)) {
                std::vector<double> t;
                for (int i = 0; i < kPeakRuns; ++i) t.push_back(tool_once(tool, file, half));
                std::snprintf(tool_text, sizeof tool_text, "%.1f ms", median(t));
            }
            // A ratio of 1.20 means the request took a fifth longer than the shim. A shim time of
            // zero or below prints 0 instead of dividing by it.
            std::printf("%-22s %6s %7.1f M %7.1f M %8.1f ms %8.1f M %8.1f ms %8.1f M %8.2f %14s\n",
                        file.filename().c_str(), half ? "half" : "full", req.frame_mb, source, req.ms, req.peak_mb,
                        shim.ms, shim.peak_mb, shim.ms > 0 ? req.ms / shim.ms : 0.0, tool_text);
        }
    }
    std::printf("(frame: the packed reply; shim: its own decode alone; ratio: request / shim time)\n");
}

// ---- through the hosts ----

// A started program in its own process group, ended with its group.
class Started {
public:
    // Gives nothing if the pipe or the start fails. With pipe_out the child's standard output can
    // be read through line(); otherwise it goes to /dev/null, as standard error does in both
    // cases.
    static std::optional<Started> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        bool pipe_out) {
        int p[2] = {-1, -1};
        // Close-on-exec keeps both original pipe ends out of the started program. The copy that
        // dup2 makes on descriptor 1 lacks that flag, so it is the one end that survives there.
        if (pipe_out && ::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
        // The write end is owned locally and closes when this function returns. If the parent kept
        // it open, line() would never see the end of the output.
        hvcore::Fd r(p[0]), w(p[1]);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (pipe_out) posix_spawn_file_actions_adddup2(&fa, w.get(), 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (!pipe_out) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered after the child itself, which is what lets the
        // destructor signal the child and its helpers together through the negative pid.
        posix_spawnattr_setpgroup(&at, 0);
        // These arrays only point into the strings of argv and env, so both have to stay alive
        // until posix_spawnp returns. Each array must end with a null pointer.
        std::vector<char*> cargv, cenv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (char** e = environ; *e; ++e) cenv.push_back(*e);
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        pid_t pid = -1;
        // Searches PATH, so a bare name such as xvfb-run works. Errors come back as the return
        // value, not through errno.
        const int rc = posix_spawnp(&pid, cargv[0], &fa, &at, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        if (rc != 0) return std::nullopt;
        Started s;
        s.pid_ = pid;
        s.out_ = std::move(r);
        return s;
    }
    // The source is left with pid -1, so its destructor returns early and does not stop the
    // program that has just been handed over.
    Started(Started&& o) noexcept : pid_(std::exchange(o.pid_, -1)), out_(std::move(o.out_)) {}
    Started& operator=(Started&&) = delete;
    ~Started() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        // Allows up to 50 x 100 ms = 5 seconds for a normal exit. After that the group is killed
        // and the child is waited for, so it does not stay behind as a zombie.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // One line of standard output, or none at its end.
    std::optional<std::string> line() {
        // Reads one byte at a time, so nothing beyond the newline is consumed and the next call
        // starts at the next line. Text left without a newline at the end is dropped. The call
        // blocks until the program writes or closes its output.
        std::string s;
        char c;
        while (::read(out_.get(), &c, 1) == 1) {
            if (c == '\n') return s;
            s.push_back(c);
        }
        return std::nullopt;
    }

private:
    Started() = default;
    pid_t pid_ = -1;
    hvcore::Fd out_;
};

// A home of its own for a host under test.
std::vector<std::string> host_env(const fs::path& home) {
    for (const char* d : {"home", "config", "cache", "state", "data", "run"}) fs::create_directories(home / d);
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    fs::permissions(home / "run", fs::perms::owner_all);
    std::vector<std::string> env{"HOME=" + (home / "home").string(),       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_STATE_HOME=" + (home / "state").string(),
                                 "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                 "HALVANE_LOG=" + (home / "app.log").string(), "HALVANE_PERF=1",
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(),
                                 "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"};
    if (::getuid() == 0) env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    return env;
}

// One request to time. Runs with the same label are pooled into one median, and their order in the
// list matters: a cached run has to follow the cold run of the same path.
struct HostRun {
    fs::path path;
    bool half;
    std::string label;
};

// Milliseconds for each label, with -1 for a request that failed.
struct HostTimes {
    std::map<std::string, std::vector<double>> by_label;
};

#ifdef HV_BENCH_HOSTS
// The page's WebSocket bridge, spoken by libsoup's client on this thread's main context.
class Bridge {
public:
    // Connects asynchronously and then runs the main context until the callback has stored the
    // connection. The callback writes through the address of the local b, so b must not be moved
    // before spin returns. A failed connection leaves conn_ null and gives no bridge.
    static std::optional<Bridge> open(const std::string& url) {
        Bridge b;
        b.session_ = soup_session_new();
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        if (!msg) return std::nullopt;
        soup_session_websocket_connect_async(
            b.session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer self) {
                auto* me = static_cast<Bridge*>(self);
                me->conn_ = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, nullptr);
                me->waiting_ = false;
            },
            &b);
        g_object_unref(msg);
        b.spin(30000);
        if (!b.conn_) return std::nullopt;
        // Zero lifts libsoup's limit on incoming messages. Its default is far smaller than a
        // decoded frame, and a larger message would close the connection.
        soup_websocket_connection_set_max_incoming_payload_size(b.conn_, 0);
        return b;
    }
    // The source's pointers become null, so its destructor releases neither object a second time.
    Bridge(Bridge&& o) noexcept
        : session_(std::exchange(o.session_, nullptr)), conn_(std::exchange(o.conn_, nullptr)) {}
    Bridge& operator=(Bridge&&) = delete;
    ~Bridge() {
        if (conn_) g_object_unref(conn_);
        if (session_) g_object_unref(session_);
    }

    // One `decode` call; the time until its whole reply is here, or -1.
    double decode(const fs::path& path, bool half, std::size_t& bytes) {
        const hvcore::Json head{{"id", ++id_},
                                {"name", "hv"},
                                {"payload", {{"cmd", "decode"}, {"args", {{"path", path.string()}, {"half", half}}}}}};
        const std::string text = head.dump();
        // A request is a 4-byte length, in this machine's byte order, followed by that many bytes
        // of JSON.
        std::vector<std::uint8_t> frame(4 + text.size());
        const auto n = std::uint32_t(text.size());
        std::memcpy(frame.data(), &n, 4);
        std::memcpy(frame.data() + 4, text.data(), text.size());
        reply_ = 0;
        ok_ = false;
        // The handler is connected for this call only and removed before returning. Left in place,
        // handlers would pile up and each later reply would be parsed once per earlier call.
        const gulong sig = g_signal_connect(conn_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* m, gpointer self) {
                                                auto* me = static_cast<Bridge*>(self);
                                                gsize len = 0;
                                                const auto* d = static_cast<const std::uint8_t*>(g_bytes_get_data(m, &len));
                                                std::uint32_t hn = 0;
                                                if (len >= 4) std::memcpy(&hn, d, 4);
                                                // A reply has the same layout with the frame's bytes
                                                // after the JSON. The head length is capped by what
                                                // follows the first four bytes. Parsing runs with
                                                // exceptions off, since this is called from C code;
                                                // bad JSON gives a value that is not an object, so
                                                // the call counts as failed.
                                                const auto h = hvcore::Json::parse(std::string_view(reinterpret_cast<const char*>(d) + 4,
                                                                                                    std::min<std::size_t>(hn, len - 4)),
                                                                                   nullptr, false);
                                                me->ok_ = h.is_object() && h.value("ok", false);
                                                // What remains is the body: a message of 1,000,104
                                                // bytes with a 100-byte head carries 1,000,000.
                                                me->reply_ = len - 4 - hn;
                                                me->waiting_ = false;
                                            }),
                                            this);
        waiting_ = true;
        auto t0 = Clock::now();
        soup_websocket_connection_send_binary(conn_, frame.data(), frame.size());
        spin(120000);
        const double ms = ms_since(t0);
        g_signal_handler_disconnect(conn_, sig);
        bytes = reply_;
        // ok_ was cleared before sending, so a missing reply ends as -1 just like a refused one.
        return ok_ ? ms : -1;
    }

private:
    Bridge() = default;
    // Lets the callbacks run on this thread, where they clear waiting_. The flag is set here
    // first, because the previous call left it false and the loop would otherwise end at once.
    void spin(int limit_ms) {
        waiting_ = true;
        auto t0 = Clock::now();
        while (waiting_ && ms_since(t0) < limit_ms) g_main_context_iteration(nullptr, TRUE);
    }
    SoupSession* session_ = nullptr;
    SoupWebsocketConnection* conn_ = nullptr;
    bool waiting_ = false;
    bool ok_ = false;
    std::size_t reply_ = 0;
    int id_ = 0;
};

// Starts the program as a server, learns its address from its output, opens the bridge and sends
// the runs one at a time. Returns nothing if any step before the runs fails; a single failed
// request is kept as -1. The server is stopped when its local object goes out of scope, after the
// bridge has been closed.
std::optional<HostTimes> headless_times(const std::string& program, const fs::path& home, const std::vector<HostRun>& runs) {
    auto server = Started::spawn({program, "--serve", "--port", "0"}, host_env(home), true);
    if (!server) return std::nullopt;
    std::string address;
    // The address may follow other output, so up to 20 lines are read. If it is in none of them,
    // the search below fails on the empty string.
    for (int i = 0; i < 20; ++i) {
        auto l = server->line();
        if (!l) return std::nullopt;
        if (l->rfind("halvane: serving ", 0) == 0) {
            // The prefix "halvane: serving " is 17 characters long.
            address = l->substr(17);
            break;
        }
    }
    const auto hash = address.find("/#t=");
    if (hash == std::string::npos) return std::nullopt;
    // Dropping the first four letters, "http", and putting "ws" in front gives the WebSocket
    // scheme; an address with https would turn into wss by the same cut. The text after the four
    // characters "/#t=" moves from the fragment into the t parameter, since a fragment is not sent
    // to a server.
    const std::string url = "ws" + address.substr(4, hash - 4) + "/ws?t=" + address.substr(hash + 4) + "&win=main";
    auto bridge = Bridge::open(url);
    if (!bridge) return std::nullopt;
    HostTimes t;
    for (const auto& r : runs) {
        std::size_t bytes = 0;
        t.by_label[r.label].push_back(bridge->decode(r.path, r.half, bytes));
    }
    return t;
}
#endif

// The window times the requests itself. The list of files goes in through the environment and the
// results come back as lines in the log, which is polled here. Both xvfb-run and Xvfb must be
// installed, since the window needs a virtual display.
std::optional<HostTimes> desktop_times(const std::string& program, const fs::path& home, const std::vector<HostRun>& runs) {
    if (!hvcore::proc::find_program({"xvfb-run"}) || !hvcore::proc::find_program({"Xvfb"})) return std::nullopt;
    hvcore::Json files = hvcore::Json::array();
    for (const auto& r : runs) files.push_back({{"path", r.path.string()}, {"half", r.half}});
    auto env = host_env(home);
    env.push_back("HALVANE_SELFTEST=decode");
    env.push_back("HALVANE_SELFTEST_FILES=" + files.dump());
    const fs::path log = home / "app.log";  // HALVANE_LOG of host_env: the page's lines go there too
    auto app = Started::spawn({"xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", program}, env, false);
    if (!app) return std::nullopt;
    HostTimes t;
    auto t0 = Clock::now();
    std::vector<double> found;
    // Polls every 200 ms for up to five minutes. Each pass reads the log from the start and clears
    // found first, so earlier lines are not counted twice.
    while (ms_since(t0) < 300000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ifstream f(log);
        std::string line;
        bool done = false;
        found.clear();
        while (std::getline(f, line)) {
            if (line == "selftest done") done = true;
            if (line.rfind("selftest decode ", 0) != 0) continue;
            // The prefix "selftest decode " is 16 characters long and JSON follows it. A failed or
            // unreadable result still adds -1, which keeps later results in line with their runs.
            auto j = hvcore::Json::parse(line.substr(16), nullptr, false);
            found.push_back(j.is_object() && j.value("ok", false) ? j.value("ms", -1.0) : -1.0);
        }
        if (done) break;
    }
    // Results carry no label here and are matched to runs by position, so any difference in count
    // makes the whole set unusable.
    if (found.size() != runs.size()) return std::nullopt;
    for (std::size_t i = 0; i < runs.size(); ++i) t.by_label[runs[i].label].push_back(found[i]);
    return t;
}

void bench_hosts(const fs::path& dir, const fs::path& raw, const fs::path& jpeg) {
#ifdef HV_HALVANE_PROGRAM
    const std::string program = HV_HALVANE_PROGRAM;
#else
    const std::string program;
#endif
    std::printf("\nrequest -> whole reply through each host, 24 MP files, %d runs (median)\n", kPeakRuns);
    // An empty path or a file that cannot be executed skips the host figures but not the
    // benchmarks after it.
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        std::printf("the program is not built; no host figures\n");
        return;
    }
    // Each cold request names a file of its own (a link), so the host's frame cache misses.
    std::vector<HostRun> runs;
    for (const auto& [file, name] : {std::pair{raw, "raw"}, std::pair{jpeg, "jpeg"}}) {
        for (int i = 0; i < kPeakRuns; ++i) {
            fs::path link = dir / ("link-" + std::to_string(i) + "-" + file.filename().string());
            std::error_code ec;
            // Making a link fails if the name exists, so an old one is removed first. A hard link
            // gives a new path without copying a file of this size.
            fs::remove(link, ec);
            fs::create_hard_link(file, link, ec);
            // The order is deliberate: the first request fills the cache for this link and the
            // second repeats it exactly. Two files, three links each and three requests per link
            // make 18 runs.
            runs.push_back({link, true, std::string(name) + " half"});
            runs.push_back({link, true, std::string(name) + " half, cached"});
            runs.push_back({link, false, std::string(name) + " full"});
        }
    }
    std::printf("%-22s %12s %12s\n", "request", "headless", "desktop");
    // Stays empty when the benchmark is built without the libsoup client, and the column then
    // shows dashes.
    std::optional<HostTimes> headless;
#ifdef HV_BENCH_HOSTS
    headless = headless_times(program, dir / "headless-home", runs);
#endif
    auto desktop = desktop_times(program, dir / "desktop-home", runs);
    // Collected in the order of the runs, because the map inside HostTimes would sort the rows by
    // name.
    std::vector<std::string> labels;
    for (const auto& r : runs)
        if (std::find(labels.begin(), labels.end(), r.label) == labels.end()) labels.push_back(r.label);
    for (const auto& l : labels) {
        // Gives the median for this row's label, or a dash when the host gave no figures.
        auto cell = [&](const std::optional<HostTimes>& t) {
            char s[32] = "-";
            if (t && t->by_label.count(l)) std::snprintf(s, sizeof s, "%.1f ms", median(t->by_label.at(l)));
            return std::string(s);
        };
        std::printf("%-22s %12s %12s\n", l.c_str(), cell(headless).c_str(), cell(desktop).c_str());
    }
    if (!headless) std::printf("(no headless figures: the host did not start or answer)\n");
    if (!desktop) std::printf("(no desktop figures: no virtual display, or the window did not answer)\n");
}

void bench_packing() {
    std::printf("\npacking (16-bit samples -> binary16 frame), %s conversion\n",
                hvcore::decode::f16c_active() ? "F16C" : "software");
    std::printf("%-14s %12s %12s %22s\n", "image", "ms", "MP/s", "zeroed frame alone ms");
    struct Size {
        std::uint32_t w, h;
        float offset;
    };
    // The last two sizes are equal and differ only in the offset, so comparing those rows shows
    // what subtracting an offset costs.
    for (const Size s : {Size{3000, 2000, 0}, Size{6000, 4000, 0}, Size{6000, 4000, 512}}) {
        hvcore::decode::Info rec;
        rec.width = rec.raw_width = s.w;
        rec.height = rec.raw_height = s.h;
        rec.kind = "raw";
        rec.offset = s.offset;
        rec.scale = 1.01f;
        std::vector<std::uint16_t> samples(std::size_t{s.w} * s.h * 3);
        // Multiplies the index and keeps bits 16 to 31 of the product, which scatters values over
        // the 16-bit range and repeats exactly on each run. Index 1 gives 2654435761 >> 16 =
        // 40503.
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
            // Times a zero-filled buffer of two bytes per sample plus 512, to show how much of the
            // packing time could be memory alone. For 3000 x 2000 that is 36,000,512 bytes.
            hvcore::Bytes frame(samples.size() * 2 + 512);
            alloc.push_back(ms_since(t0));
            // Reading a byte gives the buffer a use, so the allocation cannot simply be optimised
            // away.
            if (frame[frame.size() / 2] != 0) return;
        }
        const double ms = median(runs);
        const double mp = static_cast<double>(s.w) * s.h / 1e6;
        char name[32];
        std::snprintf(name, sizeof name, "%ux%u%s", s.w, s.h, s.offset > 0 ? " ped" : "");
        // Megapixels over seconds: 24 MP in 12 ms prints as 2000.
        std::printf("%-14s %12.2f %12.0f %22.2f\n", name, ms, mp / (ms / 1000.0), median(alloc));
    }
    // The software conversion alone, single thread, for comparison with the instruction.
    std::vector<float> in(1 << 22);
    // Runs evenly from 0 to 1 with both ends included, and repeats 64 times over the 4,194,304
    // values.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 65536) / 65535.0f;
    std::vector<std::uint16_t> out(in.size());
    auto t0 = Clock::now();
    // Converts one value per call; the bulk function below gets the same input, so the two times
    // compare directly.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = hvcore::decode::f32_to_f16(in[i]);
    const double soft = ms_since(t0);
    t0 = Clock::now();
    hvcore::decode::f32_to_f16_n(in.data(), out.data(), in.size());
    const double bulk = ms_since(t0);
    std::printf("one thread, %zu values: software %.2f ms, bulk %.2f ms\n", in.size(), soft, bulk);
}

// A folder of our own, removed at the end.
struct TempDir {
    // Stays empty if the folder could not be made, and the destructor then removes nothing.
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "decode-bench-XXXXXX").string();
        // mkdtemp writes the real name over the X characters in place, which is why it works on a
        // local, writable string.
        if (::mkdtemp(t.data())) path = t;
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // This is how measure starts the program again: the file, the size, the mode and the two
    // warm-up files. It is checked first, so the child does one decode and never starts the
    // benchmarks itself.
    if (argc == 7 && std::string_view(argv[1]) == "--peak")
        return peak_child(argv[2], std::string_view(argv[3]) == "half", std::string_view(argv[4]) == "shim", argv[5],
                          argv[6]);
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) inputs.emplace_back(argv[i]);
    if (inputs.empty()) inputs.emplace_back(HV_SAMPLES_DIR);
    std::vector<fs::path> files;
    for (const auto& in : inputs) {
        std::error_code ec;
        // Folders are searched one level deep and only for raw extensions. A file named directly
        // is taken whatever its extension.
        if (fs::is_directory(in, ec)) {
            for (const auto& e : fs::directory_iterator(in, ec))
                if (e.is_regular_file() && is_raw(e.path())) files.push_back(e.path());
        } else if (fs::is_regular_file(in, ec)) {
            files.push_back(in);
        }
    }
    // Folder order is unspecified, so sorting keeps the rows in the same order between runs.
    std::sort(files.begin(), files.end());
    if (files.empty()) std::printf("no raw files found\n");
    else bench_requests(files);

    // Declared before anything that uses the folder, so it is removed last, when the hosts started
    // below have already ended.
    TempDir tmp;
    const fs::path raw = tmp.path / "raw-24mp.dng", jpeg = tmp.path / "rotated-24mp.jpg";
    const fs::path warm_raw = tmp.path / "warm.dng", warm_jpeg = tmp.path / "warm.jpg";
    // Each step runs only if the earlier ones left e empty, so the first error is the one
    // reported.
    std::string e = write_big_dng(raw);
    if (e.empty()) e = write_big_jpeg(jpeg);
    if (e.empty()) e = hvfixture::write_dng(warm_raw, hvfixture::DngOptions{});
    if (e.empty()) {
        // A flat grey 64 x 48 image is enough here: it only has to bring the JPEG decoder's code
        // and tables into memory before the peak is measured.
        std::vector<std::uint8_t> px(64 * 48 * 3, 100);
        std::uint8_t* out = nullptr;
        std::uint64_t n = 0;
        if (hv_jpeg_encode(px.data(), 64, 48, 90, nullptr, 0, &out, &n) == 0 && out) {
            // The temporary stream closes at the end of this statement, so the file is complete
            // before any child process opens it.
            std::ofstream(warm_jpeg, std::ios::binary).write(reinterpret_cast<const char*>(out), std::streamsize(n));
            hv_jpeg_free(out);
        }
    }
    if (!e.empty()) {
        std::printf("cannot make the 24 MP files: %s\n", e.c_str());
    } else {
        // The link gives the full path of the running program, so the child starts correctly
        // whatever argv[0] or the current folder is.
        bench_peaks(fs::read_symlink("/proc/self/exe").string(), raw, jpeg, warm_raw, warm_jpeg);
        bench_hosts(tmp.path, raw, jpeg);
    }
    // Packing makes its samples in memory, so it runs even when the files above could not be made.
    bench_packing();
    return 0;
}
