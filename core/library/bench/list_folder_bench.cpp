// Listing a folder of 5,000 photo files, beside `ls -l` and `find -printf` on the same
// folder (each run includes starting the program, which is what a user waits for too).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/proc.hpp"
#include "core/library/folder.hpp"

namespace fs = std::filesystem;

namespace {

// Made on the first call and shared by the three benchmarks; main removes it. Besides the photos
// it holds 20 day folders and a hidden one, so a listing meets subfolders too.
const fs::path& folder() {
    static const fs::path dir = [] {
        // mkdtemp writes the final name over the X's, so the template has to be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "hvbench.XXXXXX").string();
        fs::path d = ::mkdtemp(tmpl.data());
        const char* exts[] = {"CR3", "jpg", "NEF", "ARW", "heic"};
        for (int i = 0; i < 5000; ++i)
            std::ofstream(d / ("IMG_" + std::to_string(10000 + i) + "." + exts[i % 5])) << "x";
        for (int i = 0; i < 20; ++i) fs::create_directory(d / ("day" + std::to_string(i)));
        fs::create_directory(d / ".halvane");
        return d;
    }();
    return dir;
}

void BM_list_folder(benchmark::State& state) {
    const std::string dir = folder().string();
    for (auto _ : state) {
        auto r = hvcore::library::list_folder(dir);
        benchmark::DoNotOptimize(r);
    }
}

void run_tool(benchmark::State& state, std::vector<std::string> argv) {
    // A tool that is not installed is reported as an error instead of being timed as a failed
    // start.
    if (!hvcore::proc::find_program({argv[0]})) {
        state.SkipWithError("program not found");
        return;
    }
    for (auto _ : state) {
        auto r = hvcore::proc::run(argv);
        benchmark::DoNotOptimize(r);
    }
}

void BM_ls_l(benchmark::State& state) { run_tool(state, {"ls", "-l", folder().string()}); }

void BM_find_printf(benchmark::State& state) {
    // The depth limit keeps find out of the day folders, so like ls it reads one level; it prints
    // name, size, modification time and type.
    run_tool(state, {"find", folder().string(), "-maxdepth", "1", "-printf", "%f %s %T@ %y\n"});
}

}  // namespace

BENCHMARK(BM_list_folder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ls_l)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_printf)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // If a filter left no benchmark to run, this call makes the folder just to remove it. A failed
    // removal is ignored.
    fs::remove_all(folder(), ec);
}
