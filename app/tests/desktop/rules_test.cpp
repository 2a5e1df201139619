/*
 * Checks the desktop's decisions on plain values, without a window or a web view: which URIs and
 * callers count as the app, what a page's request turns into, what the system's opened files
 * become and how the command line is rearranged. The request tests build a POST with a helper,
 * change single fields where a case needs it, and look at which alternative the returned variant
 * holds. Refusals are compared by their full text in the table of malformed requests, so a
 * reworded message fails there.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "app/desktop_rules.hpp"

using namespace halvane;
using namespace halvane::desktop;
using hvcore::Json;

namespace {

// Copies by the view's length, so zero bytes inside the body survive.
hvcore::Bytes bytes(std::string_view s) { return hvcore::Bytes(s.begin(), s.end()); }

// A request that passes the host and method checks; a test spoils one field at a time, so a
// refusal can only come from that field.
IpcRequest post(std::string path, std::string_view body = {}) {
    IpcRequest r;
    r.host = "ipc";
    r.path = std::move(path);
    r.method = "POST";
    r.body = bytes(body);
    return r;
}

}  // namespace

TEST(AppOrigin, OnlyTheAppHostOfOurSchemeCounts) {
    struct Case {
        const char* uri;
        bool ours;
    };
    const Case cases[] = {
        {"halvane://app/index.html", true},
        {"halvane://app/index.html?viewer=1", true},
        {"halvane://app", true},
        {"HALVANE://app/", true},
        {"halvane://app.example.com/index.html", false},
        {"halvane://appx/", false},
        {"halvane://APP/", false},
        {"halvane://%61pp/", false},
        {"halvane://evil@app/", false},
        {"halvane://app:8080/", false},
        {"hvipc://app/", false},
        {"https://app/", false},
        {"about:blank", false},
        {"", false},
        {"not a uri", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.ours) << c.uri;
}

TEST(CallerAllowed, OurViewOnTheAppOriginOnly) {
    const std::optional<std::string> app = std::string("halvane://app"), none;
    EXPECT_TRUE(caller_allowed(true, "halvane://app/index.html?viewer=1", app));
    EXPECT_FALSE(caller_allowed(false, "halvane://app/index.html", app));
    EXPECT_FALSE(caller_allowed(true, "https://example.com/", app));
    EXPECT_FALSE(caller_allowed(true, "halvane://app/index.html", none));
    EXPECT_FALSE(caller_allowed(true, "halvane://app/index.html", std::string("null")));
    EXPECT_FALSE(caller_allowed(true, "halvane://app/index.html", std::string("halvane://app.example")));
    EXPECT_FALSE(caller_allowed(true, "halvane://app/index.html", std::string("halvane://app/")));
}

TEST(IpcAction, HvBodyBecomesARouterCall) {
    auto a = ipc_action(post("/hv", R"({"cmd":"ping","args":{"x":1}})"));
    auto* call = std::get_if<ipc::RouterCall>(&a);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, "ping");
    EXPECT_EQ(call->args, Json({{"x", 1}}));
    EXPECT_TRUE(call->body.empty());
}

TEST(IpcAction, HvBinTakesHeadersAndTheRawBody) {
    // The length is given because the literal starts with a zero byte; without it the view would
    // end there and be empty.
    auto r = post("/hv_bin", std::string_view("\x00\xff\x01", 3));
    r.x_cmd = "write_file";
    // Percent-encoded JSON, which decodes to {"path":"/tmp/a"}.
    r.x_args = "%7B%22path%22%3A%22%2Ftmp%2Fa%22%7D";
    auto a = ipc_action(std::move(r));
    auto* call = std::get_if<ipc::RouterCall>(&a);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, "write_file");
    EXPECT_EQ(call->args, Json({{"path", "/tmp/a"}}));
    EXPECT_EQ(call->body, bytes(std::string_view("\x00\xff\x01", 3)));

    // Bad UTF-8 in x-args is refused before anything runs.
    auto bad = post("/hv_bin");
    bad.x_cmd = "ping";
    // Decodes to the single byte C3, which opens a two-byte UTF-8 sequence that never ends.
    bad.x_args = "%C3";
    auto refused = ipc_action(std::move(bad));
    ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
    EXPECT_NE(std::get<Refusal>(refused).text.find("utf-8"), std::string::npos);
}

TEST(IpcAction, ProtocolNamesCarryTheirPayload) {
    auto a = ipc_action(post("/close_ack", R"({"seq":3})"));
    auto* p = std::get_if<ProtocolCall>(&a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "close_ack");
    EXPECT_EQ(p->payload, Json({{"seq", 3}}));
    // An empty body reaches these names as a null payload instead of being refused as bad JSON.
    for (const char* name : {"opened_paths", "close_to_page", "hide_main_window", "exit_ack", "set_menu", "dialog_open",
                             "emit_event", "toggle_fullscreen", "event_frame"}) {
        auto b = ipc_action(post(std::string("/") + name));
        ASSERT_TRUE(std::holds_alternative<ProtocolCall>(b)) << name;
        EXPECT_TRUE(std::get<ProtocolCall>(b).payload.is_null()) << name;
    }
}

TEST(IpcAction, MalformedRequestsAreRefusedWithoutRunning) {
    struct Case {
        IpcRequest req;
        int status;
        std::string text;
    };
    // The body here and in the next request is valid, so only the method or the host can be the
    // cause of the refusal.
    auto get = post("/hv", R"({"cmd":"ping","args":{}})");
    get.method = "GET";
    auto other_host = post("/hv", R"({"cmd":"ping","args":{}})");
    other_host.host = "evil";
    // The 200000 brackets are never closed, yet the expected text is about depth: the limit must
    // strike while reading, before the missing ends are noticed. The 300 closed ones pass the
    // limit of 256 in otherwise valid JSON.
    Case cases[] = {
        {get, 405, "method GET not allowed"},
        {other_host, 404, "not found"},
        {post("/HV", R"({"cmd":"ping","args":{}})"), 404, "unknown shell command 'HV'"},
        {post("/nosuch"), 404, "unknown shell command 'nosuch'"},
        {post("/hv", "not json"), 500, "invalid args for command hv: expected an object"},
        {post("/hv", R"({"cmd":"write_settings","args":{"name":"x","data":)" + std::string(200000, '[') + "}}"), 500,
         "JSON nested deeper than 256 levels"},
        {post("/set_title", std::string(300, '[') + std::string(300, ']')), 500, "JSON nested deeper than 256 levels"},
        {post("/hv", R"({"args":{}})"), 500,
         "invalid args `cmd` for command `hv`: command hv missing required key cmd"},
        {post("/hv", R"({"cmd":"ping"})"), 500,
         "invalid args `args` for command `hv`: command hv missing required key args"},
    };
    for (auto& c : cases) {
        // Copied first, since the request is moved away before the messages below need its path.
        std::string path = c.req.path;
        auto a = ipc_action(std::move(c.req));
        auto* f = std::get_if<Refusal>(&a);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(f->status, c.status) << path;
        EXPECT_EQ(f->text, c.text) << path;
    }
}

TEST(OpenedEntry, KeepsLinksAndLocalFilesOnly) {
    struct Case {
        const char* uri;
        std::optional<std::string> entry;
    };
    // Links of our scheme stay as written, escapes included, while file URIs become decoded paths.
    // A byte that is not UTF-8 turns into the replacement character, so `%FF` gives EF BF BD; an
    // escaped zero byte or a foreign host drops the entry.
    const Case cases[] = {
        {"halvane://open?folder=%2Fx", std::string("halvane://open?folder=%2Fx")},
        {"HalVane:session/1", std::string("HalVane:session/1")},
        {"file:///home/me/a%20b.CR3", std::string("/home/me/a b.CR3")},
        {"file://localhost/tmp/x.jpg", std::string("/tmp/x.jpg")},
        {"file:///tmp/%FFbad", std::string("/tmp/\xEF\xBF\xBD" "bad")},
        {"file://server/share/x.jpg", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"https://example.com/x.jpg", std::nullopt},
        {"sftp://host/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(opened_entry(c.uri), c.entry) << c.uri;
}

TEST(ApplicationArgs, FilesAlwaysFollowTheDoubleDash) {
    struct Case {
        std::vector<const char*> argv;
        std::vector<std::string> want;
    };
    // Our own options go, `--port` together with its value; `--display=:1` stays and moves ahead
    // of the dashes. The dashes appear once, and only when files follow.
    const Case cases[] = {
        {{"halvane"}, {"halvane"}},
        {{"halvane", "a.jpg", "halvane://x"}, {"halvane", "--", "a.jpg", "halvane://x"}},
        // A file may be called like one of our options once it comes after "--".
        {{"halvane", "--", "--serve", "-x.jpg"}, {"halvane", "--", "--serve", "-x.jpg"}},
        {{"halvane", "--port", "8080", "--test-routes", "b.jpg", "--display=:1"}, {"halvane", "--display=:1", "--", "b.jpg"}},
        {{"halvane", "c.jpg", "--", "d.jpg"}, {"halvane", "--", "c.jpg", "d.jpg"}},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        // The pointers lead to string literals, so the function may read the arguments but must
        // not write through them.
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(application_args(static_cast<int>(argv.size()), argv.data()), c.want) << c.argv.size();
    }
}
