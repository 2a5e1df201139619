// Quitting the program while it changes files: the end waits for the work (which stops at its
// next clean point) instead of cutting it, so no photo is left without its side files.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using hvcore::Json;
using namespace std::chrono_literals;

// The program serving headless in a home of its own, with its first line read.
class Program {
public:
    // Starts the program with its standard output on a pipe, reads one line and cuts the address
    // and the token out of it. A step that fails returns early and leaves token_ empty, which is
    // what ok() tests.
    explicit Program(const fs::path& home) {
        int out[2];
        // Both ends close on exec, so the child keeps only the copy that is put on descriptor 1
        // below.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // rfind(prefix, 0) is 0 when v starts with the prefix and npos otherwise, so a
            // variable is kept only when it has none of the three prefixes.
            if (v.rfind("HOME=", 0) && v.rfind("XDG_", 0) && v.rfind("HALVANE_", 0)) env.push_back(v);
        }
        for (const char* v : {"HOME=", "XDG_CONFIG_HOME=/config", "XDG_CACHE_HOME=/cache", "XDG_STATE_HOME=/state",
                              "XDG_DATA_HOME=/data"}) {
            // The home goes in after the equals sign: with home /tmp/h, XDG_CACHE_HOME=/cache
            // becomes XDG_CACHE_HOME=/tmp/h/cache, and HOME= becomes HOME=/tmp/h.
            std::string s(v);
            auto eq = s.find('=');
            env.push_back(s.substr(0, eq + 1) + home.string() + s.substr(eq + 1));
        }
        env.push_back("HALVANE_PERF=1");
        // envp points into the strings of env, so env must be complete before this loop and stay
        // unchanged until the spawn: another push_back could move them.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = HV_HALVANE_BIN;
        // Port 0 lets the system pick a free port; the real number is read from the printed line.
        char serve[] = "--serve", port[] = "--port", zero[] = "0";
        char* argv[] = {bin.data(), serve, port, zero, nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        int rc = ::posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The parent's write end is already closed, so if the child dies before printing a full
        // line, read() returns 0 and the loop ends instead of blocking.
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
        ::close(out[0]);
        // "halvane: serving http://127.0.0.1:PORT/#t=TOKEN"
        auto at = line.find("http://");
        auto tok = line.find("#t=");
        if (at == std::string::npos || tok == std::string::npos) return;
        base_ = line.substr(at, line.find('/', at + 7) - at);
        token_ = line.substr(tok + 3, line.find('\n') - tok - 3);
    }
    ~Program() {
        // Once wait() has reaped the child, its number may belong to another process and must not
        // be signalled.
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return !token_.empty(); }
    // POST /api/<cmd> with JSON arguments; the answer's status.
    long post(const std::string& cmd, const Json& args) const {
        CURL* c = curl_easy_init();
        std::string url = base_ + "/api/" + cmd, body = args.dump(), sink;
        curl_slist* h = curl_slist_append(nullptr, ("x-hv-token: " + token_).c_str());
        h = curl_slist_append(h, "content-type: application/json");
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
        // curl does not copy the body or the header list, so body and h have to live until the
        // transfer is over.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        // This also bounds how long the test can wait when it joins the thread that posts.
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
        // Returning the full size tells curl the data was taken; a smaller count would abort the
        // transfer. The plus turns the lambda into the plain function pointer that a variadic call
        // needs.
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        curl_easy_perform(c);
        // Stays 0 when no response came, for example because the program ended first.
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(h);
        curl_easy_cleanup(c);
        return status;
    }
    void terminate() const { ::kill(pid_, SIGTERM); }
    // The exit status, or -1 when the program has not ended within `limit`.
    int wait(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        int st = 0;
        while (std::chrono::steady_clock::now() < until) {
            // waitpid has no time limit of its own, so it is asked without blocking every 10 ms.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                ended_ = true;
                // A death by signal gives 128 plus its number, as in a shell: SIGTERM (15) gives
                // 143 and cannot pass for a clean 0.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string base_, token_;
};

std::size_t entries(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    // A folder that does not exist yet sets ec and counts as 0, so the test can poll the
    // destination before the move has made it.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

TEST(Quit, DuringAMoveOfTwoHundredPhotosEveryPhotoKeepsItsSideFiles) {
    hvtest::TempDir home;
    // The photos on another file system where there is one, so each of their side files is
    // copied (slowly) after its photo has moved: the moment a cut would orphan them.
    std::string tmpl = fs::exists("/dev/shm") ? "/dev/shm/hvquit.XXXXXX" : (home / "src.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // mkdtemp writes the final name into tmpl itself, so src can only be taken from it afterwards.
    const fs::path src = tmpl, dest = home / "dest";
    // src may lie outside home, whose own removal would then miss it. Declared before app, it is
    // removed after the program has ended.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{src};
    // 1 MiB for each photo, about 200 MiB in all, so that the move lasts long enough to be
    // interrupted.
    const std::string big_mask(1 << 20, 'm');
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        const std::string name = fmt::format("IMG_{:04}.JPG", i);
        hvtest::put(src / name, "photo " + std::to_string(i));
        hvtest::put(src / ".halvane" / (name + ".json"), R"({"v":1,"edit":)" + std::to_string(i) + "}");
        hvtest::put(src / ".halvane" / (name + ".a1.mask.png"), big_mask);
        paths.push_back((src / name).string());
    }
    Program app(home.path());
    ASSERT_TRUE(app.ok());
    // post() blocks until the move is answered, so it needs a thread of its own while this one
    // sends the signal.
    std::thread mover([&] { (void)app.post("move_files", {{"paths", paths}, {"dest", dest.string()}}); });
    // Quit once the move is under way.
    for (int i = 0; i < 3000 && entries(dest / ".halvane") < 6; ++i) std::this_thread::sleep_for(2ms);
    // Six entries are about three photos' worth at two side files each, far from the 400 of a full
    // move. The loop gives up after 3000 × 2 ms = 6 s.
    app.terminate();
    const int status = app.wait(30s);
    mover.join();
    EXPECT_EQ(status, 0);

    std::size_t moved = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string name = fmt::format("IMG_{:04}.JPG", i);
        const bool there = fs::exists(dest / name), here = fs::exists(src / name);
        ASSERT_NE(there, here) << name << " is in both folders or in neither";
        const fs::path side = (there ? dest : src) / ".halvane", other = (there ? src : dest) / ".halvane";
        moved += there;
        EXPECT_EQ(hvtest::slurp(side / (name + ".json")), R"({"v":1,"edit":)" + std::to_string(i) + "}") << name;
        // Comparing the size is enough to show a copy that was cut short.
        EXPECT_EQ(fs::file_size(side / (name + ".a1.mask.png")), big_mask.size()) << name;
        EXPECT_FALSE(fs::exists(other / (name + ".json"))) << name;
        EXPECT_FALSE(fs::exists(other / (name + ".a1.mask.png"))) << name;
    }
    EXPECT_GT(moved, 0u);
    // The upper bound holds only for a move between file systems. Within one, plain renames could
    // finish all 200 before the signal arrives.
    if (fs::status(src).type() != fs::file_type::unknown && ::access("/dev/shm", F_OK) == 0)
        EXPECT_LT(moved, 200u) << "the quit came after the whole move";
    // No half-written copy is left behind.
    for (const auto& dir : {dest, dest / ".halvane"})
        for (auto& e : fs::directory_iterator(dir))
            EXPECT_FALSE(hvcore::fsx::temp_owner(e.path().filename().string())) << e.path();
}

}  // namespace
