// The app log: its line form, its silence when it cannot write, whole lines from many writers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/tests/test_support.hpp"

namespace fs = std::filesystem;
using hvtest::slurp;

TEST(AppLog, LineFormatAndFolderCreation) {
    hvtest::TempHome home;
    fs::path log = home.path() / "deep/er/app.log";
    // TempHome has unset this variable; being declared later, this setting is undone first, and
    // TempHome then restores the value from before the test.
    hvtest::ScopedEnv env("HALVANE_LOG", log.c_str());
    hvcore::log_line("hello");
    hvcore::log_line("trailing\n");
    std::string text = slurp(log);
    // A message's own newline is kept and another is added, so "trailing\n" ends in an empty line.
    // Only the first stamp is checked digit by digit.
    std::regex line(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] hello\n\[[^\]]+\] trailing\n\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(AppLog, UnwritableOrEmptyPathIsSilent) {
    hvtest::TempHome home;
    {
        hvtest::ScopedEnv env("HALVANE_LOG", "");
        hvcore::log_line("lost");
    }
    {
        // Folders cannot be created under /proc, even by root, so this path fails for every user.
        hvtest::ScopedEnv env("HALVANE_LOG", "/proc/nope/app.log");
        hvcore::log_line("lost");
    }
    // Reaching this point is the whole check: neither call threw or ended the process.
    SUCCEED();
}

TEST(AppLog, ConcurrentWritersProduceWholeLines) {
    hvtest::TempHome home;
    fs::path log = home.path() / "app.log";
    hvtest::ScopedEnv env("HALVANE_LOG", log.c_str());
    // Long lines make it likely that a line written in several pieces would be broken up by
    // another thread.
    const std::string payload(3000, 'x');
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) hvcore::log_line(std::to_string(t) + payload);
        });
    for (auto& t : ts) t.join();
    std::ifstream f(log);
    std::string l;
    int n = 0;
    // The single digit is the thread number, 0 to 7, in front of the payload.
    std::regex whole(R"(\[[^\]]+\] \d)" + payload);
    while (std::getline(f, l)) {
        ++n;
        EXPECT_TRUE(std::regex_match(l, whole));
    }
    // 8 threads with 50 lines each; a lost line or a stray newline changes the count.
    EXPECT_EQ(n, 400);
}
