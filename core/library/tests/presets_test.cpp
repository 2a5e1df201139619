#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/library/presets.hpp"

using hvcore::Json;
namespace fs = std::filesystem;
namespace lib = hvcore::library;

namespace {

using hvtest::slurp;

std::string call(const std::string& name, const Json& args) {
    auto r = hvcore::dispatch(name, args, {});
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}

Json presets(const std::string& tag, int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"name", tag + std::to_string(i)}, {"adjust", {{"exposure", i * 0.01}}}});
    return list;
}

}  // namespace

TEST(Presets, RoundTripThroughTheRouterAndFileForm) {
    hvtest::TempHome home;
    EXPECT_EQ(call("read_presets", Json::object()), "[]");
    Json list = {{{"name", "Warm"}, {"adjust", {{"temp", 12}, {"exposure", 0.3}}}}};
    EXPECT_EQ(call("write_presets", {{"data", list}}), R"({"ok":true})");
    fs::path file = home.path() / "config/halvane/presets.json";
    EXPECT_EQ(lib::presets_path(), file);
    EXPECT_EQ(slurp(file),
              "[\n  {\n    \"adjust\": {\n      \"exposure\": 0.3,\n      \"temp\": 12\n    },\n"
              "    \"name\": \"Warm\"\n  }\n]");
    EXPECT_EQ(Json::parse(call("read_presets", Json::object())), list);
    // Whatever the page stores comes back as it is; a missing "data" stores null.
    EXPECT_EQ(call("write_presets", {{"data", {{"odd", true}}}}), R"({"ok":true})");
    EXPECT_EQ(call("read_presets", Json::object()), R"({"odd":true})");
    EXPECT_EQ(call("write_presets", Json::object()), R"({"ok":true})");
    EXPECT_EQ(call("read_presets", Json::object()), "null");
}

TEST(Presets, DamagedFileReadsEmptyAndIsKeptAsideByTheNextSave) {
    hvtest::TempHome home;
    fs::path file = home.path() / "config/halvane/presets.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[{\"name\": \"Warm\", \"adj";
    EXPECT_EQ(lib::read_presets(), Json::array());
    ASSERT_TRUE(lib::write_presets(presets("n", 1)));
    EXPECT_EQ(lib::read_presets(), presets("n", 1));
    EXPECT_EQ(slurp(file.string() + ".damaged"), "[{\"name\": \"Warm\", \"adj");
}

// A writer killed at any moment leaves the previous list or the next one, never a
// torn file that would read back as [] and be saved over by the page; once a save has
// returned, the list it stored (or a later one) is what is read back.
TEST(Presets, KilledWriterLeavesOldOrNewDocument) {
    hvtest::TempHome home;
    const Json a = presets("a", 3000), b = presets("b", 3000), first = presets("first", 10);
    ASSERT_TRUE(lib::write_presets(first));
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        // The child says through the pipe each time a save has returned.
        int saved[2];
        ASSERT_EQ(::pipe(saved), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(saved[0]);
            for (int i = 0;; ++i) {
                (void)lib::write_presets(i % 2 ? b : a);
                const char one = 1;
                (void)!::write(saved[1], &one, 1);
            }
            ::_exit(0);
        }
        ::close(saved[1]);
        char c = 0;
        // The last child is killed only after a whole save, however slow the machine is.
        if (round == kRounds - 1) ASSERT_EQ(::read(saved[0], &c, 1), 1);
        else std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 4));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool returned = round == kRounds - 1 || ::read(saved[0], &c, 1) == 1;
        ::close(saved[0]);
        Json now = lib::read_presets();
        EXPECT_TRUE(now == first || now == a || now == b) << "round " << round << ": "
                                                          << now.dump().substr(0, 80);
        if (returned) EXPECT_NE(now, first) << "round " << round << ": a returned save is not on disk";
    }
}
