/*
 * Checks browse_at against local HTTP servers: first the exact request it sends, then how it
 * reports replies and failures. An HTTP error status or an oversized body still comes back as a
 * value, while a failed connection or text that is not UTF-8 comes back as an error.
 */
#include "core/lumix/browse.hpp"

#include <gtest/gtest.h>

#include "core/net/tests/loopback_http.hpp"

namespace {

using namespace hvcore::lumix;
using hvtest::HttpRequest;
using hvtest::LoopbackHttp;

TEST(LumixBrowseRequest, ExactBodyAndHeadersToTheListingPort) {
    LoopbackHttp cds([](const HttpRequest&) { return LoopbackHttp::response(200, "<TotalMatches>0</TotalMatches>"); });
    // The command endpoint's port is dropped: the listing has a port of its own.
    auto reply = browse_at("127.0.0.1:5000", cds.port(), 200);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply.value().status, 200);
    EXPECT_EQ(reply.value().body, "<TotalMatches>0</TotalMatches>");

    auto seen = cds.requests();
    // Exactly one request: a good reply must not cause a second.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/Server0/CDS_control");
    // The body is compared as a whole, so any change to its spacing, line breaks or element order
    // fails here. The start index 200 passed above must appear in it; the page size is 100.
    EXPECT_EQ(seen[0].body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
              "<s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n"
              "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>\n"
              "<StartingIndex>200</StartingIndex><RequestedCount>100</RequestedCount><SortCriteria></SortCriteria>\n"
              "<pana:X_FromCP xmlns:pana=\"urn:schemas-panasonic-com:pana\">LumixLink2.0</pana:X_FromCP>\n"
              "</u:Browse></s:Body></s:Envelope>");
    const auto& h = seen[0].headers;
    EXPECT_EQ(h.at("content-type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(h.at("accept"), "text/xml");
    EXPECT_EQ(h.at("user-agent"), "Panasonic Android/1 DM-CP");
    EXPECT_EQ(h.at("soapaction"), "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    // An Expect header would make the client wait for a go-ahead before sending the body.
    EXPECT_EQ(h.count("expect"), 0u);
}

TEST(LumixBrowseRequest, StatusesComeBackTransferFailuresDoNot) {
    LoopbackHttp busy([](const HttpRequest&) { return LoopbackHttp::response(500, "<s:Fault/>"); });
    auto five = browse_at("127.0.0.1", busy.port(), 0);
    ASSERT_TRUE(five.has_value()) << five.error().text();
    EXPECT_EQ(five.value().status, 500);  // the caller decides on the one retry
    // The server did send a body with the 500, but only the status is handed on.
    EXPECT_EQ(five.value().body, "");

    int gone = 0;
    {
        // This server exists only to obtain a port number; it is destroyed at the end of the
        // block, so the next request finds nobody listening.
        LoopbackHttp closed([](const HttpRequest&) { return std::string(); });
        gone = closed.port();
    }
    auto refused = browse_at("127.0.0.1", gone, 0);
    ASSERT_FALSE(refused.has_value());
    // Only the fixed start of the message is checked, as the rest depends on the transfer error.
    EXPECT_TRUE(refused.error().text().starts_with("사진 목록을 못 받았어요: ")) << refused.error().text();

    // Sends 100 bytes more than the cap; the body is cut to exactly kBrowseCap and the call still
    // succeeds.
    LoopbackHttp huge([](const HttpRequest&) { return LoopbackHttp::response(200, std::string(kBrowseCap + 100, 'x')); });
    auto capped = browse_at("127.0.0.1", huge.port(), 0);
    ASSERT_TRUE(capped.has_value()) << capped.error().text();
    EXPECT_EQ(capped.value().body.size(), kBrowseCap);

    // The byte 0xE9 opens a three-byte UTF-8 sequence, but '<' follows instead of a continuation
    // byte, so the text is invalid.
    LoopbackHttp latin1([](const HttpRequest&) { return LoopbackHttp::response(200, "<Result>caf\xe9</Result>"); });
    auto bad = browse_at("127.0.0.1", latin1.port(), 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "the camera's listing is not UTF-8 text");
}

}  // namespace
