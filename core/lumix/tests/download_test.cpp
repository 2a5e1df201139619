/*
 * Downloads pictures from a loopback HTTP server into a temporary directory and inspects what is
 * left on disk. The data goes through a ".part" file named after the picture, and the final name
 * appears only when the download succeeds. A failure leaves neither file behind, and a file
 * already present under the final name is not overwritten.
 */
#include "core/lumix/download.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/net/tests/loopback_http.hpp"

namespace {

using hvcore::lumix::fetch_picture;
using hvtest::HttpRequest;
using hvtest::LoopbackHttp;
using hvtest::slurp;
using hvtest::TempDir;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(LumixDownload, ThePictureArrivesUnderItsNameAndAStalePartIsReplaced) {
    const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(200000, 'p') + "\xff\xd9";
    LoopbackHttp card([&](const HttpRequest&) { return LoopbackHttp::response(200, jpeg); });
    TempDir dir;
    // At over 300000 bytes this is longer than the 200006-byte picture. If the old part were
    // written over without being truncated, or appended to, its x bytes would end up in the
    // result.
    put(dir / "DO1000123.part", "left by an earlier try, and longer than the picture" + std::string(300000, 'x'));
    auto st = fetch_picture(card.url("/DO1000123.JPG"), dir / "DO1000123.JPG");
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(slurp(dir / "DO1000123.JPG"), jpeg);
    EXPECT_FALSE(fs::exists(dir / "DO1000123.part"));
    ASSERT_EQ(card.requests().size(), 1u);
    EXPECT_EQ(card.requests()[0].target, "/DO1000123.JPG");
}

TEST(LumixDownload, FailuresLeaveNoFileAndNeverReplaceOne) {
    struct Case {
        const char* what;
        std::string response;
        std::string why;
    };
    const Case cases[] = {
        // Kept cut short it would pass for the picture.
        {"longer than the cap", LoopbackHttp::response(200, std::string(5000, 'r')), "the picture is longer than 4096 bytes"},
        {"missing", LoopbackHttp::response(404, "gone"), "HTTP status 404"},
        {"redirected", LoopbackHttp::response(302, "", "Location: http://127.0.0.1:1/x\r\n"), ""},
    };
    for (const auto& c : cases) {
        LoopbackHttp card([&](const HttpRequest&) { return c.response; });
        TempDir dir;
        // The third argument is the size cap in bytes. The first case sends 5000 against 4096, so
        // it fails rather than being cut to fit.
        auto st = fetch_picture(card.url("/DO1.RW2"), dir / "DO1.RW2", 4096);
        ASSERT_FALSE(st.has_value()) << c.what;
        EXPECT_TRUE(st.error().text().starts_with("다운로드 실패 (DO1.RW2): ")) << st.error().text();
        // The redirect case has an empty why, which any text ends with, so there the prefix is the
        // real check.
        EXPECT_TRUE(st.error().text().ends_with(c.why)) << st.error().text();
        // An empty directory rules out a leftover DO1.part as well as DO1.RW2.
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
    }

    // A file that appeared under the name meanwhile stays as it is.
    LoopbackHttp card([](const HttpRequest&) { return LoopbackHttp::response(200, "new"); });
    TempDir dir;
    put(dir / "DO2.JPG", "mine");
    auto st = fetch_picture(card.url("/DO2.JPG"), dir / "DO2.JPG");
    // The server answers 200, so the existing file is what makes this fail.
    EXPECT_FALSE(st.has_value());
    EXPECT_EQ(slurp(dir / "DO2.JPG"), "mine");
}

}  // namespace
