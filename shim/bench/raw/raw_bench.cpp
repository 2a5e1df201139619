// Half-size raw decoding through the shim, per sample file, beside LibRaw's own
// command-line tool on the same files. Prints figures; asserts nothing.
//
//   raw_bench [folder-or-file ...]   (default: the samples folder)
#include <omp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <libraw/libraw.h>

#include "hvshim.h"

// Passed to posix_spawn in tool_once, so the tool runs with this process's own environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Odd, so the sorted runs have a true middle: with 5 runs, median() picks index 2.
constexpr int kRuns = 5;

// Goes by the file name alone. The extension is lower-cased first, so "IMG_1.CR2" matches ".cr2".
bool is_raw(const fs::path& p) {
    static const char* kExt[] = {".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".raf",
                                 ".orf", ".rw2", ".pef", ".srw", ".3fr", ".iiq", ".x3f", ".rwl", ".mos", ".erf"};
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* k) { return e == k; });
}

// Takes its own copy, so sorting leaves the caller's run order alone. The vector must not be
// empty, because element 0 is read even then.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds of one shim half-size decode, or a negative LibRaw code.
double shim_once(const fs::path& p, unsigned* w, unsigned* h) {
    hv_info info{};
    uint16_t* px = nullptr;
    auto t0 = Clock::now();
    int rc = hv_decode(p.c_str(), 1, &info, &px);
    auto t1 = Clock::now();
    // The clock has already stopped here, so neither hv_free nor the copying of the size counts as
    // decode time. On failure w and h keep the caller's values.
    if (rc != 0) return rc;
    hv_free(px);
    *w = info.width, *h = info.height;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

std::string find_tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin";
    std::size_t start = 0;
    // The test is <= so that the part after the last colon is tried too. For "/usr/bin" (8
    // characters) end becomes 8 and start 9, which ends the loop.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        // An empty PATH entry leaves the bare tool name, which access() looks up in the current
        // directory.
        fs::path cand = fs::path(all.substr(start, end - start)) / name;
        if (::access(cand.c_str(), X_OK) == 0) return cand.string();
        start = end + 1;
    }
    return {};
}

// Milliseconds of one `dcraw_emu -h` run writing its image to a null output, or -1.
double tool_once(const std::string& tool, const fs::path& p) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string file = p.string();
    // posix_spawn wants an array of mutable char pointers closed by a null pointer. The strings
    // behind it, tool and file, stay alive until the child has been waited for.
    std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>("-h"), const_cast<char*>("-Z"),
                            const_cast<char*>("-"), file.data(), nullptr};
    pid_t pid = 0;
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    // The actions were needed just for the spawn call, so they are released before rc is looked
    // at, on success and failure alike.
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; retrying on EINTR makes sure the child is reaped and the
    // time covers its whole run, process start included.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    auto t1 = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) inputs.emplace_back(argv[i]);
    if (inputs.empty()) inputs.emplace_back(HV_SAMPLES_DIR);
    std::vector<fs::path> files;
    for (const auto& in : inputs) {
        std::error_code ec;
        // The error_code overloads report a missing path as neither directory nor file, so it is
        // skipped instead of throwing. Folders are not searched recursively. A file named outright
        // is taken whatever its extension.
        if (fs::is_directory(in, ec)) {
            for (const auto& e : fs::directory_iterator(in, ec))
                if (e.is_regular_file() && is_raw(e.path())) files.push_back(e.path());
        } else if (fs::is_regular_file(in, ec)) {
            files.push_back(in);
        }
    }
    // Directory order is unspecified; sorting keeps the table in the same order from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::printf("no raw files found\n");
        return 0;
    }
    const std::string tool = find_tool("dcraw_emu");
    std::printf("LibRaw %s (deflate DNG: %s), %u cores, OpenMP max threads %d, %d runs each (median)\n",
                hv_libraw_version(), (libraw_capabilities() & (1u << 6)) ? "yes" : "no",
                std::thread::hardware_concurrency(), omp_get_max_threads(), kRuns);
    std::printf("%-40s %12s %12s %14s %10s\n", "file", "size", "shim ms", "dcraw_emu -h", "ratio");

    double total_shim = 0;
    for (const auto& f : files) {
        unsigned w = 0, h = 0;
        std::vector<double> shim, emu;
        double first = shim_once(f, &w, &h);  // warms the page cache
        if (first < 0) {
            std::printf("%-40s decode failed: %s\n", f.filename().c_str(), hv_strerror(int(first)));
            continue;
        }
        for (int r = 0; r < kRuns; ++r) shim.push_back(shim_once(f, &w, &h));
        if (!tool.empty())
            for (int r = 0; r < kRuns; ++r) emu.push_back(tool_once(tool, f));
        const double s = median(shim);
        total_shim += s;
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", w, h);
        // A failed tool run counts as -1, which sorts to the front. Three failures out of five put
        // -1 in the middle, and the row then shows "n/a".
        if (!emu.empty() && median(emu) > 0) {
            const double e = median(emu);
            std::printf("%-40s %12s %12.1f %14.1f %9.2fx\n", f.filename().c_str(), size, s, e, s / e);
        } else {
            std::printf("%-40s %12s %12.1f %14s %10s\n", f.filename().c_str(), size, s, "n/a", "");
        }
    }

    // The decode driver runs half-size decodes side by side, one OpenMP thread each: the
    // whole machine's throughput is what a folder of photos sees.
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    auto t0 = Clock::now();
    for (unsigned t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            unsigned w, h;
            // Thread t takes every n-th job, so the threads share no counter. With 3 files and n =
            // 4 there are 12 jobs, and thread 1 runs k = 1, 5, 9, which are files 1, 2 and 0. Over
            // all threads each file is decoded n times.
            for (std::size_t k = t; k < files.size() * n; k += n) shim_once(files[k % files.size()], &w, &h);
        });
    for (auto& t : pool) t.join();
    const double all = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("concurrent: %zu half-size decodes on %u threads in %.1f ms (%.1f ms per file, sequential %.1f)\n",
                files.size() * n, n, all, all / double(files.size() * n), total_shim / double(files.size()));
    if (tool.empty()) std::printf("dcraw_emu not found (Debian package libraw-bin)\n");
    return 0;
}
