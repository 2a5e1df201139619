// Runs the built tool as the client does and hands back its exit status and both streams.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/proc.hpp"

namespace hvtest {

struct Outcome {
    int status;
    std::string out, err;
};

inline Outcome run_tool(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), HV_VISION_BIN);
    // The real models on a full-size sample can outlast a 10 s stage limit when the test run
    // shares the machine; a run that tests the limit sets its own factor.
    bool scaled = false;
    for (const auto& e : env) scaled = scaled || e.starts_with("HALVANE_VISION_GUARD_SCALE=");
    if (!scaled) env.emplace_back("HALVANE_VISION_GUARD_SCALE=4");
    hvcore::proc::RunOptions opts;
    opts.timeout = std::chrono::seconds(120);
    opts.env = std::move(env);
    auto r = hvcore::proc::run(args, opts);
    EXPECT_TRUE(r.has_value());
    if (!r) return {-1, "", ""};
    return {r->exit_code, std::string(hvcore::as_text(r->out)), std::string(hvcore::as_text(r->err))};
}

// A sample photo of the shared samples folder (it may be missing: callers skip then).
inline std::filesystem::path sample(const char* name) { return std::filesystem::path(HV_SAMPLES_DIR) / name; }

// Whether the ML sidecar was built beside the tool (the real models can run).
inline bool sidecar_built() { return std::filesystem::exists(std::filesystem::path(HV_VISION_BIN).parent_path() / "vision-ml" / "main.js"); }

}  // namespace hvtest
