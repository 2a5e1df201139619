#include <gtest/gtest.h>

#include <string>

#include "core/base/proc.hpp"

namespace {

// The OpenMP runtime's own account of its settings as the program starts ("--port x"
// fails at once, after the runtime has loaded): the last value it prints for `name`.
std::string omp_setting(const std::vector<std::string>& env, const std::string& name) {
    std::vector<std::string> argv{"env", "-u", "OMP_WAIT_POLICY", "-u", "KMP_BLOCKTIME", "OMP_DISPLAY_ENV=VERBOSE"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {HV_HALVANE_BIN, "--port", "x"});
    auto r = hvcore::proc::run(argv);
    if (!r) return "not started: " + r.error().text();
    EXPECT_EQ(r->exit_code, 101);
    std::string err(r->err.begin(), r->err.end());
    auto at = err.rfind("  " + name + " = '");
    if (at == std::string::npos) return "not shown";
    at += name.size() + 6;
    return err.substr(at, err.find('\'', at) - at);
}

TEST(Process, OpenMpWorkersSleepBetweenRegionsUnlessTheUserSaidOtherwise) {
    // PASSIVE means no spinning after a parallel region: a spin count of 0.
    EXPECT_EQ(omp_setting({}, "GOMP_SPINCOUNT"), "0");
    EXPECT_EQ(omp_setting({"OMP_WAIT_POLICY=ACTIVE"}, "OMP_WAIT_POLICY"), "ACTIVE");
}

}  // namespace
