#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/net/http.hpp"
#include "core/net/tests/loopback_http.hpp"

using hvcore::Json;
using hvtest::LoopbackHttp;
namespace fs = std::filesystem;

TEST(Http, AddressRuleRefusesBeforeSending) {
    struct Case { const char* url; bool ok; };
    for (auto c : {Case{"http://example.org/", false}, Case{"ftp://127.0.0.1/", false},
                   Case{"http://localhost.example.org/", false}, Case{"http://127.0.0.10/", false}}) {
        auto r = hvcore::net::request({{"url", c.url}});
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().text(), "only https (or localhost) URLs are allowed") << c.url;
    }
    EXPECT_EQ(hvcore::net::request(Json::object()).error().text(), "missing url");
    EXPECT_EQ(hvcore::net::request({{"url", 5}}).error().text(), "missing url");
}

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
    auto r = hvcore::net::request({{"url", srv.url("/u")}, {"method", "PUT"}, {"file", (dir / "up.bin").string()},
                                   {"json", {{"a", 1}}}, {"headers", {{"X-One", "1"}, {"X-Skip", 5}}}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["body"], "FILEBYTES");
    EXPECT_EQ(srv.requests().back().headers["x-one"], "1");
    EXPECT_EQ(srv.requests().back().headers.count("x-skip"), 0u);
    auto bad = hvcore::net::request({{"url", srv.url("/u")}, {"headers", {{"X-A", "1\r\nX-Injected: 2"}}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(srv.requests().size(), 1u);  // the refused request sent nothing
    EXPECT_FALSE(hvcore::net::request({{"url", srv.url("/u")}, {"file", "/no/such"}}));
}

TEST(Http, RedirectsKeepTheAddressRuleAndDropCredentialsOnHostChange) {
    LoopbackHttp target([](const hvtest::HttpRequest& r) {
        return LoopbackHttp::response(200, r.headers.count("authorization") ? "auth" : "noauth");
    });
    std::string other = "http://localhost:" + std::to_string(target.port()) + "/final";
    LoopbackHttp srv([&](const hvtest::HttpRequest& r) {
        if (r.target == "/away") return LoopbackHttp::response(302, "", "Location: http://example.org/\r\n");
        if (r.target == "/loop") return LoopbackHttp::response(302, "", "Location: /loop\r\n");
        return LoopbackHttp::response(302, "", "Location: " + other + "\r\n");
    });
    EXPECT_EQ(hvcore::net::request({{"url", srv.url("/away")}}).error().text(),
              "only https (or localhost) URLs are allowed");
    EXPECT_NE(hvcore::net::request({{"url", srv.url("/loop")}}).error().text().find("too many redirects"),
              std::string::npos);
    auto r = hvcore::net::request({{"url", srv.url("/hop")}, {"headers", {{"Authorization", "Bearer s3cret"}}}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["body"], "noauth");  // 127.0.0.1 -> localhost is another host
}

TEST(Http, DownloadsOnlySuccessfulImagesAndLeavesNoPartialFile) {
    hvtest::TempDir dir;
    LoopbackHttp srv([](const hvtest::HttpRequest& r) {
        if (r.target == "/gone") return LoopbackHttp::response(404, "missing");
        return LoopbackHttp::response(200, std::string(5000, 'J'));
    });
    std::string dest = (dir / "sub/photo.JPG").string();
    auto r = hvcore::net::request({{"url", srv.url("/img")}, {"saveTo", dest}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, Json({{"status", 200}, {"body", ""}, {"path", dest}, {"bytes", 5000}}));
    EXPECT_EQ(fs::file_size(dest), 5000u);
    auto miss = hvcore::net::request({{"url", srv.url("/gone")}, {"saveTo", (dir / "g.jpg").string()}});
    ASSERT_TRUE(miss);
    EXPECT_EQ((*miss)["status"], 404);
    EXPECT_FALSE(fs::exists(dir / "g.jpg"));
    auto heic = hvcore::net::request({{"url", srv.url("/img")}, {"saveTo", (dir / "h.heic").string()}});
    EXPECT_EQ(heic.error().text(), "only image files can be downloaded");
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}
