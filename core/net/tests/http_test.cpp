/*
 * Drives hvcore::net::request with JSON requests and checks the JSON answer or the error text that
 * comes back. Except where a refusal is expected with no server at all, a test starts a
 * LoopbackHttp whose handler plays the remote side. It then reads srv.requests() to see what
 * really went over the wire, which is how a refused request is told from one that was sent and
 * failed. The last test also relies on the umask replacement and its counter, which are shared by
 * the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "core/base/fsx.hpp"

#include "core/base/tests/test_support.hpp"
#include "core/net/http.hpp"
#include "core/net/tests/loopback_http.hpp"

using hvcore::Json;
using hvtest::LoopbackHttp;
namespace fs = std::filesystem;

namespace {
// Atomic because the download threads of the last test could reach umask at the same time.
std::atomic<int> g_umask_calls{0};
}  // namespace

// Every umask call of this test program passes through here and is counted.
extern "C" mode_t umask(mode_t mask) {
    ++g_umask_calls;
    // RTLD_NEXT finds the next definition after this one, the C library's. Calling umask by name
    // here would recurse without end. The static makes the lookup happen once, and its
    // initialisation is thread-safe.
    static const auto real = reinterpret_cast<mode_t (*)(mode_t)>(::dlsym(RTLD_NEXT, "umask"));
    return real(mask);
}

TEST(Http, AddressRuleRefusesBeforeSending) {
    struct Case { const char* url; bool ok; };
    for (auto c : {Case{"http://example.org/", false}, Case{"ftp://127.0.0.1/", false},
                   Case{"http://localhost.example.org/", false}, Case{"http://127.0.0.10/", false}}) {
        auto r = hvcore::net::request({{"url", c.url}});
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().text(), "only https (or localhost) URLs are allowed") << c.url;
    }
    EXPECT_EQ(hvcore::net::request(Json::object()).error().text(), "missing url");
    // A url of the wrong type is reported just like an absent one.
    EXPECT_EQ(hvcore::net::request({{"url", 5}}).error().text(), "missing url");
}

// An HTTP error status still gives a value, with the status and body for the caller to judge; the
// error side of the result is for requests that got no answer.
TEST(Http, StatusAndBodyAreAnAnswerNotAFailure) {
    LoopbackHttp srv([](const hvtest::HttpRequest& r) {
        if (r.target == "/missing") return LoopbackHttp::response(404, "nope");
        return LoopbackHttp::response(200, r.method + " " + r.body);
    });
    auto r = hvcore::net::request({{"url", srv.url("/missing")}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["status"], 404);
    EXPECT_EQ((*r)["body"], "nope");
    // json null is a four-byte body with the JSON content type
    auto j = hvcore::net::request({{"url", srv.url("/x")}, {"method", "POST"}, {"json", nullptr}});
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["body"], "POST null");
    EXPECT_EQ(srv.requests().back().headers["content-type"], "application/json");
}

TEST(Http, FileBodyWinsOverJsonAndHeadersAreChecked) {
    hvtest::TempDir dir;
    std::ofstream(dir / "up.bin") << "FILEBYTES";
    LoopbackHttp srv([](const hvtest::HttpRequest& r) { return LoopbackHttp::response(200, r.body); });
    // Both "file" and "json" are given, and the echoed body shows that the file was sent. X-Skip
    // has a number for its value, so it is left out while the request itself goes on.
    auto r = hvcore::net::request({{"url", srv.url("/u")}, {"method", "PUT"}, {"file", (dir / "up.bin").string()},
                                   {"json", {{"a", 1}}}, {"headers", {{"X-One", "1"}, {"X-Skip", 5}}}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["body"], "FILEBYTES");
    EXPECT_EQ(srv.requests().back().headers["x-one"], "1");
    EXPECT_EQ(srv.requests().back().headers.count("x-skip"), 0u);
    // A line break inside a value would end the header and start a second one, X-Injected, so the
    // whole request is refused.
    auto bad = hvcore::net::request({{"url", srv.url("/u")}, {"headers", {{"X-A", "1\r\nX-Injected: 2"}}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(srv.requests().size(), 1u);  // the refused request sent nothing
    // A body file that cannot be opened fails the request instead of sending an empty body.
    EXPECT_FALSE(hvcore::net::request({{"url", srv.url("/u")}, {"file", "/no/such"}}));
}

TEST(Http, FileRangeSendsOnlyThatPartAndRefusesOneOutsideTheFile) {
    hvtest::TempDir dir;
    std::ofstream(dir / "raw.bin") << "0123456789";
    const auto file = (dir / "raw.bin").string();
    LoopbackHttp srv([](const hvtest::HttpRequest& r) { return LoopbackHttp::response(200, r.body); });
    struct Case { Json offset, length; const char* body; const char* error; };
    // The file has 10 bytes. Offset 4 with length 3 is bytes 4 to 6, "456"; 7 + 3 = 10 ends
    // exactly at the end, and an empty range at 10 is still inside. 8 + 3 = 11 runs past the end,
    // and 11 starts past it even with length 0. A negative, fractional or absent offset is
    // malformed, which is a different error.
    for (const auto& c : {Case{4, 3, "456", nullptr}, Case{7, 3, "789", nullptr}, Case{10, 0, "", nullptr},
                          Case{8, 3, nullptr, "range outside the file"}, Case{11, 0, nullptr, "range outside the file"},
                          Case{-1, 3, nullptr, "bad file range"}, Case{1.5, 3, nullptr, "bad file range"},
                          Case{nullptr, 3, nullptr, "bad file range"}}) {
        Json req{{"url", srv.url("/part")}, {"method", "PUT"}, {"file", file}, {"length", c.length}};
        // A null offset stands for a request with a length but no "offset" key.
        if (!c.offset.is_null()) req["offset"] = c.offset;
        auto r = hvcore::net::request(req);
        if (c.error) {
            ASSERT_FALSE(r) << req.dump();
            EXPECT_EQ(r.error().text(), c.error) << req.dump();
        } else {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)["body"], c.body) << req.dump();
        }
    }
    EXPECT_EQ(srv.requests().size(), 3u);  // refused ranges sent nothing
}

TEST(Http, RedirectsKeepTheAddressRuleAndDropPageHeadersOnHostChange) {
    // Answers which of the page's headers arrived.
    auto seen = [](const hvtest::HttpRequest& r) {
        std::string out;
        for (const char* h : {"authorization", "cookie", "x-api-key", "content-type"})
            if (r.headers.count(h)) out += std::string(out.empty() ? "" : ",") + h;
        return LoopbackHttp::response(200, out.empty() ? "none" : out);
    };
    // Declared before srv, so that srv, whose handler refers to it through `other`, is stopped
    // first.
    LoopbackHttp target(seen);
    std::string other = "http://localhost:" + std::to_string(target.port()) + "/final";
    LoopbackHttp srv([&](const hvtest::HttpRequest& r) {
        if (r.target == "/away") return LoopbackHttp::response(302, "", "Location: http://example.org/\r\n");
        // Here "localhost:1" is a user name and password, and the host is example.org. A check
        // that reads the text up to the first colon would take it for localhost.
        if (r.target == "/user") return LoopbackHttp::response(302, "", "Location: http://localhost:1@example.org/\r\n");
        if (r.target == "/loop") return LoopbackHttp::response(302, "", "Location: /loop\r\n");
        // 307 makes the client repeat the method and body, so content-type must arrive again after
        // the redirect.
        if (r.target == "/same") return LoopbackHttp::response(307, "", "Location: /final\r\n");
        if (r.target == "/final") return seen(r);
        // Other targets, such as /hop, are sent to the second server under its other name.
        return LoopbackHttp::response(307, "", "Location: " + other + "\r\n");
    });
    EXPECT_EQ(hvcore::net::request({{"url", srv.url("/user")}}).error().text(),
              "only https (or localhost) URLs are allowed");
    const Json page_headers = {{"Authorization", "Bearer s3cret"}, {"Cookie", "a=b"}, {"X-Api-Key", "k"}};
    auto kept = hvcore::net::request({{"url", srv.url("/same")}, {"method", "POST"}, {"json", 1}, {"headers", page_headers}});
    ASSERT_TRUE(kept) << kept.error().text();
    // The names come in the order of the list in `seen`, not in the order they arrived.
    EXPECT_EQ((*kept)["body"], "authorization,cookie,x-api-key,content-type");
    auto moved = hvcore::net::request({{"url", srv.url("/hop")}, {"method", "POST"}, {"json", 1}, {"headers", page_headers}});
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ((*moved)["body"], "content-type");  // 127.0.0.1 -> localhost is another host; the body stays JSON
    EXPECT_EQ(hvcore::net::request({{"url", srv.url("/away")}}).error().text(),
              "only https (or localhost) URLs are allowed");
    // /loop redirects to itself, so the request ends only because the number of redirects is
    // limited.
    EXPECT_NE(hvcore::net::request({{"url", srv.url("/loop")}}).error().text().find("too many redirects"),
              std::string::npos);
}

TEST(Http, DownloadsOnlySuccessfulImagesAndLeavesNoPartialFile) {
    hvtest::TempDir dir;
    LoopbackHttp srv([](const hvtest::HttpRequest& r) {
        if (r.target == "/gone") return LoopbackHttp::response(404, "missing");
        return LoopbackHttp::response(200, std::string(5000, 'J'));
    });
    // The folder "sub" does not exist yet, and the extension is in capitals; the download has to
    // cope with both.
    std::string dest = (dir / "sub/photo.JPG").string();
    auto r = hvcore::net::request({{"url", srv.url("/img")}, {"saveTo", dest}});
    ASSERT_TRUE(r) << r.error().text();
    // The whole object is compared: the body stays empty because the 5000 bytes went to the file.
    EXPECT_EQ(*r, Json({{"status", 200}, {"body", ""}, {"path", dest}, {"bytes", 5000}}));
    EXPECT_EQ(fs::file_size(dest), 5000u);
    // A 404 is still an answer when saving, but its error page must not end up as g.jpg.
    auto miss = hvcore::net::request({{"url", srv.url("/gone")}, {"saveTo", (dir / "g.jpg").string()}});
    ASSERT_TRUE(miss);
    EXPECT_EQ((*miss)["status"], 404);
    EXPECT_FALSE(fs::exists(dir / "g.jpg"));
    auto heic = hvcore::net::request({{"url", srv.url("/img")}, {"saveTo", (dir / "h.heic").string()}});
    EXPECT_EQ(heic.error().text(), "only image files can be downloaded");
    // Walks the whole tree, "sub" included, for a name that temp_owner recognises as a temporary
    // file.
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_FALSE(hvcore::fsx::temp_owner(e.path().filename().string())) << e.path();
}

TEST(Http, FilesCreatedDuringDownloadsHaveTheirIntendedMode) {
    hvtest::TempDir dir;
    // With a umask of 022, for example, this is 0644. It is worked out before the counter is read
    // below, so a umask call made in here is not blamed on the downloads.
    const mode_t intended = 0666 & ~hvcore::fsx::process_umask();
    // The server creates a file the ordinary way while each download is under way.
    std::atomic<int> made{0};
    LoopbackHttp srv([&](const hvtest::HttpRequest&) {
        // The counter gives each request its own file name, which O_EXCL then requires to be new.
        std::string p = (dir / ("made-" + std::to_string(made++))).string();
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        return LoopbackHttp::response(200, "JPEG");
    });
    const int umask_calls = g_umask_calls.load();
    std::vector<std::thread> downloads;
    for (int t = 0; t < 4; ++t)
        downloads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string dest = (dir / "dl" / (std::to_string(t) + "-" + std::to_string(i) + ".jpg")).string();
                auto r = hvcore::net::request({{"url", srv.url("/img")}, {"saveTo", dest}});
                EXPECT_TRUE(r) << (r ? "" : r.error().text());
            }
        });
    for (auto& d : downloads) d.join();
    // The umask is the whole process's: a download that changed it, even for a moment,
    // would give whatever another thread created meanwhile the wrong mode.
    EXPECT_EQ(g_umask_calls.load(), umask_calls);
    // 4 threads times 10 downloads, with one handler call for each.
    EXPECT_EQ(made.load(), 40);
    // Checks the handler's files and the finished downloads under "dl" alike; folders are skipped
    // because their mode follows other rules.
    for (auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (!e.is_regular_file()) continue;
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permissions to compare.
        EXPECT_EQ(st.st_mode & 0777, intended) << e.path();
    }
}
