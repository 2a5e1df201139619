/*
 * Covers what the program keeps outside the user's photos: settings documents, cache folders and
 * the log, along with the startup reply that reports some of this state. Each test gets its own
 * temporary home, and scoped environment variables steer the rest, so files and variables have to
 * be set before the call that reads them. Storage functions are called directly, while page-facing
 * behaviour goes through hvcore::dispatch.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/base/fsx.hpp"
#include "core/base/log.hpp"
#include "core/base/storage.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/lib/system.hpp"

using hvcore::Json;
namespace fs = std::filesystem;

namespace {
using hvtest::slurp;
}  // namespace

TEST(Settings, RoundTripIsPrettyPrintedAndPrivate) {
    hvtest::TempHome home;
    // A document that was not written yet reads as a successful null, not as an error.
    EXPECT_TRUE(hvcore::storage::read_settings("albums")->is_null());
    Json v = {{"b", {1, 2}}, {"a", "한국어"}};
    ASSERT_TRUE(hvcore::storage::write_settings("albums", v));
    EXPECT_EQ(*hvcore::storage::read_settings("albums"), v);
    fs::path file = home.path() / "config/halvane/albums.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A key on its own line with two blanks of indent shows the document is pretty-printed.
    EXPECT_NE(slurp(file).find("\n  \"a\""), std::string::npos);
    // No temporary file is left beside it.
    int n = 0;
    for (auto& e : fs::directory_iterator(file.parent_path())) (void)e, ++n;
    EXPECT_EQ(n, 1);
}

TEST(Settings, DamagedFileReadsAsNullAndBadNamesCreateNothing) {
    hvtest::TempHome home;
    fs::create_directories(home.path() / "config/halvane");
    std::ofstream(home.path() / "config/halvane/recipes.json") << "{not json";
    // Damage also reads as null, so a caller cannot tell it from a document that does not exist.
    // Bad names, in contrast, are errors for reading and writing alike.
    EXPECT_TRUE(hvcore::storage::read_settings("recipes")->is_null());
    for (const char* bad : {"", "a.b", "a/b", "a b", "../x"}) {
        EXPECT_EQ(hvcore::storage::write_settings(bad, 1).error().text(), "bad settings name") << bad;
        EXPECT_EQ(hvcore::storage::read_settings(bad).error().text(), "bad settings name") << bad;
    }
    EXPECT_FALSE(fs::exists(home.path() / "config/halvane/a b.json"));
}

TEST(Settings, ConcurrentReaderNeverSeesAHalfWrittenDocument) {
    hvtest::TempHome home;
    Json big = Json::array();
    // Twenty thousand entries make the document large, which gives the reader time to catch a
    // write in progress.
    for (int i = 0; i < 20000; ++i) big.push_back("entry-" + std::to_string(i));
    ASSERT_TRUE(hvcore::storage::write_settings("catalogs", big));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            auto v = hvcore::storage::read_settings("catalogs");
            // A half-written document would not parse and would read as null, so null counts as
            // torn here; the file exists before the thread starts.
            if (!v || v->is_null()) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(hvcore::storage::write_settings("catalogs", big));
    stop = true;
    reader.join();
    // Without at least one read, a torn count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(CacheFolders, EmptyNameIsTheCacheRootAndClearingRemovesIt) {
    hvtest::TempHome home;
    // An empty name is valid here, unlike for settings. The call also creates the folder, which
    // the write below relies on.
    auto root = hvcore::storage::cache_dir("");
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, home.path() / "cache/halvane");
    std::ofstream(*root / "thumbs.bin") << "x";
    ASSERT_TRUE(hvcore::storage::clear_cache(""));
    EXPECT_FALSE(fs::exists(*root));
    // Clearing a folder that does not exist counts as success.
    EXPECT_TRUE(hvcore::storage::clear_cache("never-made"));
    EXPECT_EQ(hvcore::storage::cache_dir("a/b").error().text(), "bad cache name");
    auto r = hvcore::dispatch("cache_dir", {{"name", "deliver-7"}}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->begin(), r->end())["path"], (home.path() / "cache/halvane/deliver-7").string());
}

TEST(SystemCommands, StartupReadsEnvironmentAndArguments) {
    hvtest::TempHome home;
    // Set but empty still turns perf on: the variable's presence counts, not its value.
    hvtest::ScopedEnv perf("HALVANE_PERF", "");
    hvtest::ScopedEnv open("HALVANE_OPEN", nullptr);
    hvtest::ScopedEnv st("HALVANE_SELFTEST", nullptr);
    hvtest::ScopedEnv sc("HALVANE_PERF_SCENARIO", "scroll");
    std::string photo = (home.path() / "a.jpg").string();
    std::ofstream(photo) << "x";
    // The first argument that names an existing file is opened, so the flag, the empty string and
    // the missing path are passed over.
    Json r = hvcore::sys::startup({"--flag", "", "/no/such", photo});
    // One byte is held back from gethostname, so the zeroed array stays terminated even if the
    // name is cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // The build configured here names no gallery service.
    EXPECT_EQ(r.dump(), Json({{"galleryUrl", ""}, {"hostName", host}, {"logFile", "~/state/halvane/halvane.log"}, {"open", photo}, {"perf", true}, {"perfScenario", "scroll"}, {"selftest", nullptr}}).dump());
    {
        // A log outside the home folder is named in full.
        hvtest::ScopedEnv other("HALVANE_LOG", "/var/tmp/hv.log");
        EXPECT_EQ(hvcore::sys::startup({})["logFile"], "/var/tmp/hv.log");
    }
    EXPECT_TRUE(hvcore::sys::startup({"/no/such"})["open"].is_null());
    // A set HALVANE_OPEN wins over the arguments even when empty, so the existing photo is not
    // chosen.
    hvtest::ScopedEnv open2("HALVANE_OPEN", "");
    EXPECT_EQ(hvcore::sys::startup({photo})["open"], "");
}

TEST(SystemCommands, PageLogAppendsToTheDefaultLog) {
    hvtest::TempHome home;
    ASSERT_TRUE(hvcore::dispatch("log", {{"msg", "[t] page says hi"}}, {}));
    // A call without msg is accepted and adds an empty line, the second newline in the text
    // expected below.
    ASSERT_TRUE(hvcore::dispatch("log", Json::object(), {}));
    // A message cannot forge a second line.
    ASSERT_TRUE(hvcore::dispatch("log", {{"msg", "[t] a\n[t] forged\r\nend"}}, {}));
    EXPECT_EQ(slurp(home.path() / "state/halvane/halvane.log"), "[t] page says hi\n\n[t] a\\n[t] forged\\r\\nend\n");
}

// The page's lines follow the same log variable as the native ones: the file it names, a missing
// folder on the way created, nothing at all when it is set empty.
TEST(SystemCommands, PageLogFollowsTheLogVariable) {
    hvtest::TempHome home;
    const auto named = home.path() / "elsewhere/run.log";
    {
        hvtest::ScopedEnv log("HALVANE_LOG", named.c_str());
        ASSERT_TRUE(hvcore::dispatch("log", {{"msg", "[t] from the page"}}, {}));
        hvcore::log_line("from the core");
    }
    const std::string text = slurp(named);
    // The page's line is written as received, while the native line carries a prefix ending in "]
    // ", so it is searched for and not compared in full.
    EXPECT_TRUE(text.starts_with("[t] from the page\n")) << text;
    EXPECT_NE(text.find("] from the core\n"), std::string::npos) << text;
    {
        hvtest::ScopedEnv off("HALVANE_LOG", "");
        ASSERT_TRUE(hvcore::dispatch("log", {{"msg", "[t] dropped"}}, {}));
    }
    // Switching the log off must not fall back to the default file, and the file named earlier
    // stays as it was.
    EXPECT_FALSE(fs::exists(home.path() / "state/halvane/halvane.log"));
    EXPECT_EQ(slurp(named), text);
}

TEST(Router, AddressRewriteCutsVariantsOutsideSidecarCommands) {
    hvtest::TempHome home;
    // "1" is alphanumeric, so it counts as a variant and mkdir makes "notes". The tail "b-c" below
    // is not, so that name is kept whole.
    std::string addr = (home.path() / "notes#1").string();
    ASSERT_TRUE(hvcore::dispatch("mkdir", {{"path", addr}}, {}));
    EXPECT_TRUE(fs::is_directory(home.path() / "notes"));
    std::string kept = (home.path() / "a#b-c").string();
    ASSERT_TRUE(hvcore::dispatch("mkdir", {{"path", kept}}, {}));
    EXPECT_TRUE(fs::is_directory(kept));
}
