/*
 * Runs the updater's check, install, relaunch and background loop against a loopback TLS server
 * and real folders on disk. The fixture serves a manifest, its signature and an archive from
 * strings guarded by a mutex, and check and install report through one Slot whose snapshot the
 * tests read. Served strings have to be filled before checked() or install(), which expect a newer
 * build to be on offer. Whether a swap took place is read from the build file in the install
 * folder, not from the return value alone. The two tests at the end use no server and call the
 * folder rules directly.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <fstream>

#include "core/base/proc.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/net/tests/loopback_http.hpp"
#include "core/update/check.hpp"
#include "core/update/folder.hpp"
#include "core/update/install.hpp"
#include "core/update/schedule.hpp"
#include "core/update/tries.hpp"
#include "core/update/tests/update_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hvcore::update::Outcome;
using hvtest::LoopbackHttp;
using namespace hvtest::update;

// POSIX leaves this declaration to the program; posix_spawn below needs it because it takes the
// environment as an argument.
extern char** environ;

namespace {

// SHA-256 gives 32 bytes, so the buffer and the view share that size. The hex text goes into the
// manifest's sha256 field.
std::string sha256_hex(const std::string& bytes) {
    unsigned char d[32];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return hvcore::update::hex(hvcore::ByteView(d, 32));
}

// ASSERT needs a void function and returns only from this one, so after a failed command the
// caller still goes on, with the test already marked as failed.
void run_ok(const std::vector<std::string>& argv) {
    auto r = hvcore::proc::run(argv);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->exit_code, 0) << argv[0] << ": " << std::string(hvcore::as_text(r->err));
}

// One update server on 127.0.0.1 with TLS, an install folder of the old build beside the
// updater's work folder, and the state and log of one updater.
class UpdateInstall : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list: dir_ comes first
    // because the paths need it, and url_ comes after srv_ because it asks the running server for
    // its address.
    UpdateInstall()
        : tries_("HALVANE_UPDATE_STATE", (dir_ / "config/update.json").c_str()),
          log_("HALVANE_LOG", (dir_ / "halvane.log").c_str()),
          srv_([this](const hvtest::HttpRequest& r) { return answer(r); }, LoopbackHttp::Tls{}),
          url_("HALVANE_UPDATE_URL", srv_.url("/update.json").c_str()) {
        make_install_folder(folder_, kOldBuild);
        // The client has to be given the server's own CA, or the TLS connection to it would be
        // refused.
        config_.extra_ca_pem = srv_.ca_pem();
        // No page answers in most of these tests, so each install that gets that far waits this
        // long for a go-ahead. Tests that measure the wait rely on the value.
        config_.go_ahead_limit = 300ms;
    }

    std::string answer(const hvtest::HttpRequest& r) {
        // Held while the reply is built, so a request cannot read a string that a test is
        // replacing at that moment.
        std::lock_guard lk(mu_);
        // An empty manifest stands for nothing published and gives 404, which the updater loop
        // settles as phase "ok".
        if (r.target == "/update.json") return LoopbackHttp::response(manifest_.empty() ? 404 : 200, manifest_);
        if (r.target == "/update.json.sig") return LoopbackHttp::response(200, signature_);
        if (r.target == "/halvane.tar.gz") {
            // A raw reply takes the place of the archive, so a test can send bytes or a status
            // that disagree with a correctly signed manifest.
            if (!raw_archive_reply_.empty()) return raw_archive_reply_;
            return LoopbackHttp::response(200, archive_);
        }
        return LoopbackHttp::response(404, "");
    }

    // Publishes `archive` with a manifest signed by the test key.
    void publish(const std::string& archive, std::uint64_t build = kNewBuild) {
        // Size and digest are taken from the archive itself, so a published update is consistent
        // until a test alters one side.
        nlohmann::ordered_json j = {{"id", "com.mirelle.halvane"}, {"build", build}, {"version", "2.0"},
                                    {"url", srv_.url("/halvane.tar.gz")}, {"sha256", sha256_hex(archive)},
                                    {"size", archive.size()}, {"notes", "new things"}};
        std::lock_guard lk(mu_);
        archive_ = archive;
        manifest_ = j.dump(2);
        // The signature covers the exact bytes that are served, indentation included, so it has to
        // be made after the dump and from the same string.
        signature_ = sign(manifest_);
    }

    // Packs the folders under `stage` into a gzip archive the way a release does.
    std::string pack(const fs::path& stage) {
        // With -C the names are stored relative to the stage, so its folders become the top level
        // of the archive.
        std::vector<std::string> argv = {"/usr/bin/tar", "-czf", (dir_ / "packed.tar.gz").string(), "-C", stage.string()};
        for (const auto& e : fs::directory_iterator(stage)) argv.push_back(e.path().filename().string());
        // Five arguments mean that the stage was empty. tar refuses to create an archive when
        // given no names, but accepts an empty list read from a file.
        if (argv.size() == 5) argv.push_back("--files-from=/dev/null");
        run_ok(argv);
        return hvtest::slurp(dir_ / "packed.tar.gz");
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // check the manifest is still handed on.
    hvcore::update::Manifest checked() {
        auto r = hvcore::update::check(slot_, config_, false);
        EXPECT_EQ(r.outcome, Outcome::available) << r.text;
        return r.manifest;
    }

    // Checks, installs, and reports a failure the way the updater thread does.
    hvcore::Status install(const hvcore::update::SwapOps& ops = hvcore::update::system_swap_ops()) {
        // Each call checks afresh, so what was published last is what gets installed.
        auto m = checked();
        auto st = hvcore::update::install(slot_, config_, folder_, m, ops);
        if (!st) hvcore::update::report_failure(slot_, folder_, m, st.error());
        return st;
    }

    // Looks through all requests since the server started, so it suits tests that ask whether the
    // archive was fetched at all, not in which round.
    bool archive_fetched() {
        for (const auto& r : srv_.requests())
            if (r.target == "/halvane.tar.gz") return true;
        return false;
    }

    // Follows the state until it shows `phase`; false when it does not within `limit`.
    bool reaches(const hvcore::update::Slot& s, const std::string& phase, std::chrono::seconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // wait() returns when seq moves on or after 100 ms, and the short slice lets the loop look
        // at its deadline. A phase that passes between two snapshots can be missed, so wait only
        // for phases in which the updater rests.
        auto st = s.snapshot();
        while (st.phase != phase && std::chrono::steady_clock::now() < until) st = s.wait(st.seq, 100ms);
        return st.phase == phase;
    }

    std::string installed_build() { return hvtest::slurp(folder_ / "halvane-build.txt"); }
    std::string log_text() { return hvtest::slurp(dir_ / "halvane.log"); }
    // The work folder is a sibling of the install folder, which keeps both on one file system, as
    // a rename requires. Its name carries the build being installed.
    fs::path work() const { return dir_ / "opt" / (".halvane-update-" + std::to_string(kNewBuild)); }

    hvtest::TempHome home_;
    hvtest::TempDir dir_;
    hvtest::ScopedEnv tries_, log_;
    std::mutex mu_;
    std::string manifest_, signature_, archive_, raw_archive_reply_;
    // Declared after the mutex and the strings its handler uses, so it is built after them and
    // destroyed before them. Moving it up would let a request touch dead members.
    LoopbackHttp srv_;
    hvtest::ScopedEnv url_;
    fs::path folder_ = dir_ / "opt/halvane";
    hvcore::update::Config config_ = test_config();
    hvcore::update::Slot slot_{kOldBuild};
};

}  // namespace

// Takes one update from packing to restart: the script's output is served as it is, installed
// without an answer from a page, and then relaunched.
TEST_F(UpdateInstall, ReleaseFromTheScriptIsSwappedInAndRelaunched) {
    fs::path stage = dir_ / "stage/halvane";
    make_install_folder(stage, kNewBuild);
    // This file gets mode 04777, setuid and writable by all, so that the mode found after the
    // install shows which bits were dropped.
    hvtest::put(stage / "share/tool", "x");
    ::chmod((stage / "share/tool").c_str(), 04777);
    // The identifier file is passed as the notes, which is why the snapshot is later expected to
    // hold "com.mirelle.halvane" as its notes, without the newline that ends the file.
    run_ok({HV_MAKE_UPDATE, "--key", test_key_file().string(), "--url", srv_.url("/halvane.tar.gz"), "--notes",
            (stage / "halvane.id").string(), stage.string(), (dir_ / "out").string()});
    {
        // Set by hand instead of through publish(), which would make its own manifest and leave
        // the script's untested.
        std::lock_guard lk(mu_);
        archive_ = hvtest::slurp(dir_ / "out/halvane.tar.gz");
        manifest_ = hvtest::slurp(dir_ / "out/update.json");
        signature_ = hvtest::slurp(dir_ / "out/update.json.sig");
    }
    slot_.apply();  // given before the install began: must not cut the wait for the page short
    auto t0 = std::chrono::steady_clock::now();
    auto st = install();
    ASSERT_TRUE(st) << st.error().text() << "\n" << log_text();
    // The limit for the go-ahead is 300 ms, so a quicker install would mean that the earlier
    // apply() had been taken for it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);

    EXPECT_EQ(installed_build(), std::to_string(kNewBuild) + "\n");
    // After a successful swap the previous folder stays in the work folder as "old", whereas a
    // failed install removes the work folder.
    EXPECT_EQ(hvtest::slurp(work() / "old/halvane-build.txt"), std::to_string(kOldBuild) + "\n");
    struct stat st_tool {};
    ASSERT_EQ(::stat((folder_ / "share/tool").c_str(), &st_tool), 0);
    EXPECT_EQ(st_tool.st_mode & 07777, 0755u);  // no setuid, no group or other write
    auto s = slot_.snapshot();
    EXPECT_EQ(s.phase, "install");
    EXPECT_EQ(s.target, kNewBuild);
    EXPECT_EQ(s.done, s.total);
    EXPECT_EQ(s.notes, "com.mirelle.halvane");
    auto tries = hvcore::update::read_tries();
    EXPECT_EQ(tries.target, kNewBuild);
    EXPECT_EQ(tries.tries, 1u);
    std::string log = log_text();
    EXPECT_NE(log.find("update: no go-ahead from the page in time: installing anyway"), std::string::npos) << log;
    EXPECT_NE(log.find("update: build 202612180820 is in place at " + folder_.string()), std::string::npos) << log;

    // The relaunch waits for the old process to end, then starts the new program.
    hvtest::ScopedEnv out("HV_STUB_OUT", (dir_ / "started.txt").c_str());
    // A sleep of 0.3 s plays the old program. The look after 100 ms falls within its life, so
    // nothing may have been started by then.
    pid_t old_process = 0;
    const char* argv[] = {"/bin/sleep", "0.3", nullptr};
    ASSERT_EQ(::posix_spawn(&old_process, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_TRUE(hvcore::update::relaunch(folder_, old_process));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(dir_ / "started.txt"));
    // The child has to be reaped: an exited process keeps its pid until its parent waits for it.
    int status = 0;
    ::waitpid(old_process, &status, 0);
    // The new program starts on its own time, so the file is polled for up to 10 s, 100 rounds of
    // 100 ms.
    for (int i = 0; i < 100 && hvtest::slurp(dir_ / "started.txt").empty(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hvtest::slurp(dir_ / "started.txt"), std::to_string(kNewBuild) + "\n");
}

// The manifest is correct and signed in each case and only the archive reply differs, so the check
// passes and the failure has to come from the download.
TEST_F(UpdateInstall, ArchiveMustHaveTheSignedSizeAndDigest) {
    fs::path stage = dir_ / "stage";
    make_install_folder(stage / "halvane", kNewBuild);
    const std::string good = pack(stage);
    struct Case {
        const char* name;
        std::string reply;
        std::string error;
    };
    std::string changed = good;
    // Flipping one bit in the middle leaves the size as signed, so only the digest can tell.
    changed[changed.size() / 2] ^= 1;
    for (const auto& c : std::vector<Case>{
             {"a byte more", LoopbackHttp::response(200, good + "x"),
              fmt::format("업데이트를 설치하지 못했습니다. (download is larger than the manifest says ({} bytes))", good.size())},
             {"a byte less", LoopbackHttp::response(200, good.substr(0, good.size() - 1)),
              "업데이트 파일을 끝까지 받지 못했습니다. 다시 시도해 주세요."},
             {"a byte changed", LoopbackHttp::response(200, changed), "받은 업데이트 파일이 손상되었습니다. 다시 시도해 주세요."},
             {"an error status", LoopbackHttp::response(502, ""),
              "업데이트 파일을 받지 못했습니다 (서버 응답 502). 잠시 후 다시 시도해 주세요."},
         }) {
        // The good archive is what gets signed; the reply set next overrides only what is sent for
        // it.
        publish(good);
        {
            std::lock_guard lk(mu_);
            raw_archive_reply_ = c.reply;
        }
        auto st = install();
        ASSERT_FALSE(st) << c.name;
        auto s = slot_.snapshot();
        EXPECT_EQ(s.phase, "error") << c.name;
        EXPECT_TRUE(s.blocking) << c.name;
        EXPECT_EQ(s.error, c.error) << c.name << ": " << s.detail;
        EXPECT_EQ(installed_build(), std::to_string(kOldBuild) + "\n") << c.name;
        EXPECT_FALSE(fs::exists(work())) << c.name;  // the install folder is intact, so its work folder goes
    }
}

// A manifest that fails its signature must be dropped before its url is used, hence the look at
// the requests at the end.
TEST_F(UpdateInstall, TamperedManifestIsNotUsedAndNothingIsFetched) {
    fs::path stage = dir_ / "stage";
    make_install_folder(stage / "halvane", kNewBuild);
    publish(pack(stage));
    {
        std::lock_guard lk(mu_);
        // Done after signing. The JSON stays well formed and keeps its length, so nothing but the
        // signature gives the change away.
        manifest_.replace(manifest_.find("2.0"), 3, "2.1");
    }
    auto r = hvcore::update::check(slot_, config_, false);
    EXPECT_EQ(r.outcome, Outcome::bad);
    EXPECT_EQ(slot_.snapshot().phase, "bad");
    EXPECT_EQ(slot_.snapshot().detail, "signature does not match");
    EXPECT_FALSE(archive_fetched());
}

// Three tries of the same build block it while the last one is less than six hours old. All four
// installs fail, since the archive holds the wrong build, so the error text and the number of
// downloads tell a refusal from a later failure.
TEST_F(UpdateInstall, SameBuildStartedThreeTimesWithinSixHoursIsRefusedBeforeDownloading) {
    fs::path stage = dir_ / "stage";
    make_install_folder(stage / "halvane", kOldBuild);  // holds the wrong build: stops after the download
    publish(pack(stage));
    const std::int64_t now = hvcore::update::now();
    struct Case {
        std::uint32_t tries;
        std::int64_t at;
        bool refused;
    };
    // Three tries three hours ago are refused, and so are three tries dated an hour ahead, as
    // after a clock was set back. Two tries are too few, and seven hours are past the limit.
    for (auto c : {Case{3, now - 3 * 3600, true}, Case{3, now + 3600, true}, Case{2, now - 3 * 3600, false},
                   Case{3, now - 7 * 3600, false}}) {
        // Overwrites the record in each round, so a try counted by the round before does not leak
        // into this one.
        hvcore::update::write_tries({kNewBuild, c.tries, c.at});
        auto st = install();
        ASSERT_FALSE(st);
        bool refused = slot_.snapshot().error.find("여러 번") != std::string::npos;
        EXPECT_EQ(refused, c.refused) << c.tries << " tries at " << c.at << ": " << slot_.snapshot().error;
    }
    int fetched = 0;
    for (const auto& r : srv_.requests()) fetched += r.target == "/halvane.tar.gz";
    // Two of the four cases pass the limit and reach the download; the refused ones must not add a
    // request.
    EXPECT_EQ(fetched, 2);
}

// Each case builds a faulty update, signs it properly and installs it, so that only the checks on
// the unpacked folder can stop it. The detail text names the check that did.
TEST_F(UpdateInstall, UnpackedFolderIsCheckedBeforeTheSwap) {
    auto fail_with = [&](const std::function<void(const fs::path& stage)>& make) {
        hvtest::TempDir stage;
        make(stage.path());
        publish(pack(stage.path()));
        // A successful install leaves the new build in the folder and would break the build check
        // of later cases, so the case that succeeds has to come last.
        if (install()) return std::string("installed");
        EXPECT_EQ(installed_build(), std::to_string(kOldBuild) + "\n");
        return slot_.snapshot().detail;
    };
    EXPECT_EQ(fail_with([](const fs::path&) {}), "update holds 0 apps, not one");
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "a", kNewBuild);
                  make_install_folder(s / "b", kNewBuild);
              }),
              "update holds 2 apps, not one");
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "halvane", kNewBuild);
                  // A shell script could be run, but it is not an x86-64 binary, and the update is
                  // refused for that.
                  hvtest::put(s / "halvane/halvane", "#!/bin/sh\n");
              }),
              "update has no x86-64 program named halvane");
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "halvane", kNewBuild);
                  // The number starts with the right twelve digits, 202612180820, followed by
                  // seven zeros, so comparing only the beginning would let it through.
                  hvtest::put(s / "halvane/halvane-build.txt", "2026121808200000000\n");
              }),
              "update holds build \"2026121808200000000\", the manifest says 202612180820");
    // A build file that is a pipe counts as empty rather than holding the updater for good.
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "halvane", kNewBuild);
                  // The regular file has to go first, because mkfifo fails on a name that exists.
                  fs::remove(s / "halvane/halvane-build.txt");
                  ::mkfifo((s / "halvane/halvane-build.txt").c_str(), 0644);
              }),
              "update holds build \"\", the manifest says 202612180820");
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "halvane", kNewBuild);
                  fs::create_symlink("/etc/passwd", s / "halvane/lib/abs");
              }),
              "tree check failed: lib/abs links to the absolute path /etc/passwd");
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "halvane", kNewBuild);
                  // Followed from lib, "here" leads back to lib, the first ".." to the top folder
                  // and the second one out of it. Folded as text, "here/.." cancels out and the
                  // path ends at the top folder.
                  fs::create_directory_symlink(".", s / "halvane/lib/here");
                  // "lib/here/../.." is inside when read as text, outside when the link is followed
                  fs::create_symlink("here/../..", s / "halvane/lib/up");
              }),
              "tree check failed: lib/up links outside the update");
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "halvane", kNewBuild);
                  ::mkfifo((s / "halvane/share").c_str(), 0644);
              }),
              "tree check failed: share is not a file, folder or link");
    // A link that stays inside is fine.
    EXPECT_EQ(fail_with([](const fs::path& s) {
                  make_install_folder(s / "halvane", kNewBuild);
                  fs::create_symlink("libsomething.so.1", s / "halvane/lib/libsomething.so");
              }),
              "installed");
}

// Covers the swap when folders cannot be exchanged in one step, and then the case where the system
// refuses the exchange outright.
TEST_F(UpdateInstall, SecondRenameFailingPutsTheOldFolderBack) {
    fs::path stage = dir_ / "stage";
    make_install_folder(stage / "halvane", kNewBuild);
    publish(pack(stage));
    auto real = hvcore::update::system_swap_ops();
    int renames = 0;
    // Counts the renames and fails only the second. The operations return 0 or an errno value, so
    // EXDEV here reads as a real failure of the system call.
    hvcore::update::SwapOps ops{
        [](const fs::path&, const fs::path&) { return EINVAL; },  // a file system without the exchange
        [&](const fs::path& from, const fs::path& to) { return ++renames == 2 ? EXDEV : real.rename(from, to); },
    };
    auto st = install(ops);
    ASSERT_FALSE(st);
    // The first rename moves the old folder away, the second fails to bring the new one in, and
    // the third puts the old one back.
    EXPECT_EQ(renames, 3);
    EXPECT_EQ(installed_build(), std::to_string(kOldBuild) + "\n");
    EXPECT_EQ(slot_.snapshot().error, "새 버전을 설치 폴더에 넣지 못했습니다. 다시 시도해 주세요.");
    EXPECT_NE(log_text().find("putting the old one back"), std::string::npos);

    // The running folder refused by the system, and refused otherwise.
    for (auto [err, text] : {std::pair{EACCES, "시스템이 앱 교체를 막았습니다. 설치 폴더의 권한을 확인한 뒤 다시 시도해 주세요."},
                             {EBUSY, "실행 중인 앱을 교체하지 못했습니다. 설치 폴더의 권한을 확인한 뒤 다시 시도해 주세요."}}) {
        // The real rename would work here, so a failed install shows that EACCES and EBUSY do not
        // lead to the fallback that EINVAL does. The capture makes a copy because C++17 does not
        // let a lambda capture a structured binding by name.
        hvcore::update::SwapOps refused{[err = err](const fs::path&, const fs::path&) { return err; }, real.rename};
        ASSERT_FALSE(install(refused));
        EXPECT_EQ(slot_.snapshot().error, text);
        EXPECT_EQ(installed_build(), std::to_string(kOldBuild) + "\n");
    }
}

// Stopping during the wait for the go-ahead must give a cancelled error, leave the old build in
// place and not count as a try.
TEST_F(UpdateInstall, QuittingWhileThePageSavesNeverSwaps) {
    fs::path stage = dir_ / "stage";
    make_install_folder(stage / "halvane", kNewBuild);
    publish(pack(stage));
    // With an hour to wait, only stop() can end the install within the 5 s allowed below.
    config_.go_ahead_limit = 1h;
    auto m = checked();
    auto running = std::async(std::launch::async, [&] { return hvcore::update::install(slot_, config_, folder_, m); });
    // Allows up to 10 s for the download and the unpacking. Stopping before "ready" would test
    // another step than the wait for the page.
    for (int i = 0; i < 200 && slot_.snapshot().phase != "ready"; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(slot_.snapshot().phase, "ready");
    slot_.stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    auto st = running.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, hvcore::ErrorKind::cancelled);
    EXPECT_EQ(installed_build(), std::to_string(kOldBuild) + "\n");
    // A target of zero is what read_tries() gives when nothing is recorded, so the quit did not
    // use up a try.
    EXPECT_FALSE(hvcore::update::read_tries().target);
}

// Follows the updater loop through its pauses: nothing published, a refusal for too many tries,
// then an install. The phases "ok" and "error" mark the pauses, and retry() ends each of them.
TEST_F(UpdateInstall, ThreadInstallsOnceThePageRetriesAndEndsWhenTheProgramQuits) {
    hvtest::put(dir_ / "opt/.halvane-update-5/old/halvane", "x");
    // Three starts of the new build within six hours: the next one is refused until the page retries.
    hvcore::update::write_tries({kNewBuild, 3, hvcore::update::now()});
    // The loop blocks until it has installed or is stopped, so it gets a thread of its own while
    // the test acts as the page.
    auto thread = std::async(std::launch::async,
                             [&] { return hvcore::update::run_until_installed(slot_, config_, folder_); });
    ASSERT_TRUE(reaches(slot_, "ok"));  // nothing published yet
    EXPECT_FALSE(fs::exists(dir_ / "opt/.halvane-update-5"));

    fs::path stage = dir_ / "stage";
    make_install_folder(stage / "halvane", kNewBuild);
    publish(pack(stage));
    slot_.retry();  // ends the three-hour pause
    ASSERT_TRUE(reaches(slot_, "error"));
    EXPECT_NE(slot_.snapshot().error.find("여러 번"), std::string::npos) << slot_.snapshot().error;
    EXPECT_FALSE(archive_fetched());
    slot_.retry();  // ends the pause after the failure and forgets the tries
    ASSERT_EQ(thread.wait_for(30s), std::future_status::ready) << log_text();
    EXPECT_TRUE(thread.get());
    EXPECT_EQ(installed_build(), std::to_string(kNewBuild) + "\n");
    // The retry cleared the three earlier tries, so the successful install counts as the first.
    EXPECT_EQ(hvcore::update::read_tries().tries, 1u);

    std::string log = log_text();
    std::size_t at = 0;
    // Each search starts where the last line was found, so the lines must come in this order. The
    // second "retry asked" has to lie after the FAILED line and cannot match the first one again.
    for (std::string line : {"update: still build 202601010000 after 3 tries to install 202612180820",
                             "update: removed .halvane-update-5 (left by the last update)",
                             "update: check: build 202601010000 is current", "update: retry asked by the page",
                             "update: install of build 202612180820 FAILED", "update: retry asked by the page",
                             "update: check: build 202612180820 on the server (this is 202601010000): updating",
                             "update: build 202612180820 is in place"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }

    // A quitting program ends the thread in its pause, without an install.
    {
        std::lock_guard lk(mu_);
        // Back to 404, so the next loop finds no update and goes into its long pause.
        manifest_.clear();
    }
    hvcore::update::Slot quitting{kOldBuild};
    auto again = std::async(std::launch::async,
                            [&] { return hvcore::update::run_until_installed(quitting, config_, folder_); });
    ASSERT_TRUE(reaches(quitting, "ok"));
    quitting.stop();
    ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
    // False means that the loop ended without an install; the run above returned true after one.
    EXPECT_FALSE(again.get());
}

// Programs started from removable disks, mounted images or read-only mounts must not be replaced
// where they lie.
TEST(UpdateFolder, ReplacedOnlyWhereItIsInstalled) {
    // "/mediafiles" starts with the same letters as "/media" but is another folder, so the rule
    // has to match whole path parts.
    for (auto [path, outside] : {std::pair{"/media/user/disk/halvane", true}, {"/run/media/user/disk/halvane", true},
                                 {"/tmp/.mount_halvaXYZ/halvane", true}, {"/mediafiles/halvane", false}}) {
        EXPECT_EQ(hvcore::update::outside_install_place(path), outside) << path;
    }
    std::ifstream mounts("/proc/self/mounts");
    for (std::string dev, point, type, opts; mounts >> dev >> point >> type >> opts;) {
        mounts.ignore(1 << 20, '\n');
        // The kernel lists ro or rw first, so only the start of the options is compared; an option
        // such as "errors=remount-ro" further on does not count. On a machine without a read-only
        // mount this check is skipped.
        if (opts == "ro" || opts.rfind("ro,", 0) == 0) {
            EXPECT_TRUE(hvcore::update::outside_install_place(point)) << point;
            break;
        }
    }
    hvtest::TempDir dir;
    EXPECT_FALSE(hvcore::update::outside_install_place(dir.path()));

    // Refused before any traffic.
    hvtest::TempHome home;
    hvcore::update::Slot s(kOldBuild);
    // An install that got as far as the download would fail with another message, so the text
    // expected below shows that the place is checked first.
    hvcore::update::Manifest m{"com.mirelle.halvane", kNewBuild, "2", "https://127.0.0.1:1/x", std::string(64, '0'), 10, ""};
    auto st = hvcore::update::install(s, test_config(), "/media/user/disk/halvane", m);
    ASSERT_FALSE(st);
    EXPECT_EQ(hvcore::update::user_message(st.error()),
              "앱이 설치 폴더 밖(이동식 디스크 등)에서 실행 중입니다. Halvane Studio를 설치 폴더로 옮긴 뒤 다시 열어 주세요.");
}

// Cleaning goes by the name of the work folder, whatever build number it carries, and must leave
// other folders beside it alone.
TEST(UpdateFolder, LeftoversOfAnEarlierUpdateAreRemovedAtStart) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    hvtest::ScopedEnv log("HALVANE_LOG", (dir / "log.txt").c_str());
    hvtest::put(dir / "opt/.halvane-update-5/old/halvane", "x");
    hvtest::put(dir / "opt/keep/file", "x");
    hvcore::update::clear_leftovers(dir / "opt");
    EXPECT_FALSE(fs::exists(dir / "opt/.halvane-update-5"));
    EXPECT_TRUE(fs::exists(dir / "opt/keep/file"));
    EXPECT_NE(hvtest::slurp(dir / "log.txt").find("update: removed .halvane-update-5 (left by the last update)"),
              std::string::npos);
}
