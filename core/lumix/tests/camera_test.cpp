#include "core/lumix/camera.hpp"

#include <gtest/gtest.h>

#include "core/net/tests/loopback_http.hpp"

namespace {

using hvcore::lumix::cam_at;
using hvcore::lumix::kReplyCap;
using hvtest::HttpRequest;
using hvtest::LoopbackHttp;

std::string host_of(const LoopbackHttp& server) { return "127.0.0.1:" + std::to_string(server.port()); }

TEST(LumixCam, AsksTheCommandEndpointWithNothingOfOurOwn) {
    LoopbackHttp cam([](const HttpRequest&) { return LoopbackHttp::response(200, "<result>ok</result>\n"); });
    auto reply = cam_at(host_of(cam), "mode=camcmd&value=recmode");
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply.value(), "<result>ok</result>\n");
    auto seen = cam.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/cam.cgi?mode=camcmd&value=recmode");
    EXPECT_EQ(seen[0].headers.count("user-agent"), 0u);
}

TEST(LumixCam, FailuresSayTheCameraDidNotAnswer) {
    LoopbackHttp elsewhere([](const HttpRequest&) { return LoopbackHttp::response(200, "ok"); });
    // The redirect leads to a live server that would answer 200 "ok". If cam_at followed it, the
    // call would succeed and the request would show up in elsewhere.requests().
    const std::string moved = "Location: http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/cam.cgi?mode=getstate\r\n";
    struct Case {
        const char* what;
        std::string response;
        const char* why;  // the end of the message
    };
    // The 500 and the 303 carry the body "ok", so a check of the body alone would take them for
    // success; the status has to decide.
    const Case cases[] = {
        {"server error", LoopbackHttp::response(500, "ok"), "HTTP status 500"},
        {"not found", LoopbackHttp::response(404, ""), "HTTP status 404"},
        {"redirect not followed", LoopbackHttp::response(302, "", moved), nullptr},
        {"redirect without a target", LoopbackHttp::response(303, "ok"), "HTTP status 303"},
    };
    for (const auto& c : cases) {
        LoopbackHttp cam([&](const HttpRequest&) { return c.response; });
        auto reply = cam_at(host_of(cam), "mode=getstate");
        ASSERT_FALSE(reply.has_value()) << c.what;
        EXPECT_TRUE(reply.error().text().starts_with("카메라 응답 없음 (mode=getstate): ")) << reply.error().text();
        // A null why checks the prefix alone.
        if (c.why) {
            EXPECT_TRUE(reply.error().text().ends_with(c.why)) << reply.error().text();
        }
    }
    EXPECT_TRUE(elsewhere.requests().empty());

    // Nobody listening: a port the test held and let go.
    int gone = 0;
    {
        // The inner scope destroys the server before the request is made, so the port number
        // outlives its listener.
        LoopbackHttp closed([](const HttpRequest&) { return std::string(); });
        gone = closed.port();
    }
    auto refused = cam_at("127.0.0.1:" + std::to_string(gone), "mode=getstate");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("카메라 응답 없음 (mode=getstate): ")) << refused.error().text();
}

TEST(LumixCam, BodyCappedAndMustBeUtf8) {
    // The body is 3 + kReplyCap + 4096 bytes, which is 4099 over the cap. The result is the first
    // kReplyCap bytes and still counts as success.
    LoopbackHttp big([](const HttpRequest&) { return LoopbackHttp::response(200, "ok," + std::string(kReplyCap + 4096, 'a')); });
    auto capped = cam_at(host_of(big), "mode=getinfo&type=allmenu");
    ASSERT_TRUE(capped.has_value()) << capped.error().text();
    EXPECT_EQ(capped.value().size(), kReplyCap);
    EXPECT_TRUE(capped.value().starts_with("ok,aaa"));

    // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it.
    LoopbackHttp latin1([](const HttpRequest&) { return LoopbackHttp::response(200, "ok,caf\xe9"); });
    auto bad = cam_at(host_of(latin1), "mode=getstate");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "the camera's reply is not UTF-8 text");
}

}  // namespace
