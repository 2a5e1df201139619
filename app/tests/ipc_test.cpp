/*
 * Checks how requests turn into router calls. hv_bin_call builds a call from a command name and
 * percent-encoded argument text, hv_call from one JSON object, and both give either a call or an
 * error. Tests that go on to run() read the router's answer through text(), which flattens a Reply
 * to one string. The lookup of the embedded page is checked here too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/ipc.hpp"

using namespace halvane::ipc;
using hvcore::Json;

namespace {
std::string text(const Reply& r) { return r.ok ? std::string(r.bytes.begin(), r.bytes.end()) : "ERR " + r.error; }
}  // namespace

TEST(HvBin, HeaderWithNonAsciiRunsTheEmptyName) {
    // The two escaped bytes are the UTF-8 form of one letter outside ASCII. The whole name is
    // dropped, not just that letter, so the router is asked for ''.
    auto call = hv_bin_call(std::string_view("p\xC3\xAFng"), std::nullopt, {});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "");
    EXPECT_EQ(text(run(std::move(*call))), "ERR unknown command ''");
}

TEST(HvBin, PercentEncodedArgumentsReachTheRouter) {
    auto call = hv_bin_call(std::string_view("ping"), std::string_view("%7B%22a%22%3A%201%2B2%7D"), {});
    ASSERT_TRUE(call);
    // "+" stays a plus sign, so the text above is not JSON and the arguments are null.
    EXPECT_TRUE(call->args.is_null());
    // Decodes to {"name":"한"}. Three escapes make up that one character, so the bytes have to be
    // joined before they are read as UTF-8.
    auto obj = hv_bin_call(std::string_view("ping"), std::string_view("%7B%22name%22%3A%22%ED%95%9C%22%7D"), {});
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->args, Json({{"name", "한"}}));
}

TEST(HvBin, ArgumentsNestedPastTheReadersDepthAreRefused) {
    std::string deep;
    // %5B is an opening bracket, so this asks for 200000 nested arrays. Malformed text gives null
    // arguments, but passing the depth limit is an error.
    for (int i = 0; i < 200000; ++i) deep += "%5B";
    auto call = hv_bin_call(std::string_view("write_settings"), std::string_view(deep), {});
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().text(), "JSON nested deeper than 256 levels");
}

TEST(HvBin, InvalidUtf8FailsBeforeTheRouter) {
    // In order: a lone continuation byte, a lead byte with nothing after it, an encoded surrogate,
    // an overlong slash, and a bad byte after good text.
    for (const char* bad : {"%80", "%C3", "%ED%A0%80", "%C0%AF", "ok%FF"}) {
        auto call = hv_bin_call(std::string_view("ping"), std::string_view(bad), {});
        ASSERT_FALSE(call) << bad;
        EXPECT_NE(call.error().text().find("utf-8"), std::string::npos) << bad;
    }
}

TEST(HvBin, MissingOrInvisibleArgsGiveNull) {
    auto a = hv_bin_call(std::string_view("ping"), std::nullopt, {});
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->args.is_null());
    auto b = hv_bin_call(std::string_view("ping"), std::string_view("{\x01}"), {});
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->args.is_null());
    EXPECT_EQ(header_text(std::string_view("a\tb")), "a\tb");
}

TEST(Hv, RequiresCmdStringAndArgs) {
    EXPECT_FALSE(hv_call(Json{{"args", {}}}));
    EXPECT_FALSE(hv_call(Json{{"cmd", 1}, {"args", {}}}));
    // Null arguments are accepted below, but the key itself has to be there.
    EXPECT_FALSE(hv_call(Json{{"cmd", "ping"}}));
    auto ok = hv_call(Json{{"cmd", "ping"}, {"args", nullptr}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(text(run(std::move(*ok))), R"({"ok":true,"version":"0.1.0"})");
}

#include "app/assets.hpp"

TEST(Assets, ThePageIsEmbedded) {
    auto index = halvane::assets::find("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime, "text/html; charset=utf-8");
    EXPECT_NE(std::string(index->bytes.begin(), index->bytes.end()).find("<div id=\"root\">"), std::string::npos);
    EXPECT_FALSE(halvane::assets::find("../CMakeLists.txt"));
    EXPECT_FALSE(halvane::assets::find("nope.js"));
}

TEST(HvBin, ExportOptionsWithARepeatedKeyFailBeforeTheRouter) {
    // {"path":"/a","path":"/b"}
    auto dup = hv_bin_call(std::string_view("export"),
                           std::string_view("%7B%22path%22%3A%22%2Fa%22%2C%22path%22%3A%22%2Fb%22%7D"), {});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().text(), "duplicate field `path`");
    // Other commands keep the JSON reader's last-one-wins.
    auto other = hv_bin_call(std::string_view("ping"),
                             std::string_view("%7B%22path%22%3A%22%2Fa%22%2C%22path%22%3A%22%2Fb%22%7D"), {});
    // The text is the same as for export, so the refusal has to depend on the command's name.
    ASSERT_TRUE(other);
}
