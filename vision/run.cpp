#include "vision/run.hpp"

#include <cstdlib>
#include <string_view>

#include <opencv2/core/utils/logger.hpp>

#include "vision/ml_runner.hpp"

namespace hvvision {

Run start_run(int argc, char** argv) {
    // Standard error carries only our notes and the failure line; the library's own warnings
    // (an unreadable file, a missing plugin) would read as noise to the caller.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    Run run;
    const char* first = std::getenv("HALVANE_VISION_FIRST");
    run.first_call = first && std::string_view(first) == "1";
    for (int i = 0; i < argc; ++i) run.args.emplace_back(argv[i]);
    // Test seam: a factor (0 < s <= 8) on every stage limit that the guard really waits: below 1
    // to reach a time-out quickly, above 1 so real models on a loaded test machine are not cut.
    if (const char* s = std::getenv("HALVANE_VISION_GUARD_SCALE")) {
        char* end = nullptr;
        double v = std::strtod(s, &end);
        if (end && *end == '\0' && v > 0 && v <= 8) run.guard_wait_scale = v;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec && !run.args.empty()) exe = std::filesystem::weakly_canonical(run.args[0], ec);
    run.exe_dir = exe.parent_path();
    run.ml = std::make_shared<ml::Runner>(run.exe_dir);
    return run;
}

}  // namespace hvvision
