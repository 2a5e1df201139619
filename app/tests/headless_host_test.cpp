/*
 * Runs a real headless host inside the test process and talks to it at three levels: whole HTTP
 * requests through libcurl, bridge messages through a libsoup WebSocket, and hand-written bytes
 * over plain TCP. Served starts the host on a second thread and hands its port and token to the
 * test, which builds its URLs and headers from them. Two tests use no host and call the frame
 * codec, token helpers and argument parser directly. Where a test makes a temporary home, it does
 * so before Served, so the home outlives the host and its log can show which commands ran.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/headless_host.hpp"
#include "app/headless_wire.hpp"
#include "gfx/tests/probe.hpp"
#include "core/base/tests/test_support.hpp"

using halvane::HeadlessHost;
using hvcore::Json;
namespace wire = halvane::wire;

namespace {

// A headless host on a thread of its own, with its own main context, as the program runs it.
class Served {
public:
    // The context is made and set as thread default before start(), so that sources attached to
    // the default context belong to the thread that later calls run(). The lambda borrows this
    // constructor's locals, which is one reason the constructor waits for the promise before it
    // goes on.
    explicit Served(bool test_routes = false, halvane::ServeLimits limits = {}) {
        std::promise<void> ready;
        thread_ = std::thread([&] {
            GMainContext* ctx = g_main_context_new();
            g_main_context_push_thread_default(ctx);
            auto h = HeadlessHost::start(state_, 0, test_routes, nullptr, limits);
            if (h) host_ = std::move(*h);
            else error_ = h.error().text();
            // Fulfilled after a failed start too, otherwise the constructor would wait forever.
            // host_ and error_ are written before this line, and the wait on the other side makes
            // those writes visible to the test thread.
            ready.set_value();
            if (host_) host_->run();
            // The host is destroyed on the thread that made it, while its context is still the
            // thread default. Popping the context first would take it away from teardown code that
            // looks it up.
            host_.reset();
            g_main_context_pop_thread_default(ctx);
            g_main_context_unref(ctx);
        });
        ready.get_future().wait();
        // The host was started with port 0, so the number to connect to has to be read back from
        // it. Copies are kept so that port() and token() need nothing from the running host.
        if (host_) port_ = host_->port(), token_ = host_->token();
    }
    // The join has to finish before the members go: the thread uses state_ and host_ until its
    // last steps, and destroying a joinable std::thread ends the process. After a failed start
    // there is no host to quit and the thread ends by itself.
    ~Served() {
        if (host_) host_->quit(0);
        thread_.join();
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    HeadlessHost& host() { return *host_; }

private:
    halvane::ShellState state_;
    std::unique_ptr<HeadlessHost> host_;
    std::string error_, token_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A status of 0 means that no HTTP exchange completed (refused connection, time-out), so a broken
// transfer cannot pass for any of the expected codes.
struct Response {
    long status = 0;
    std::string body;
    std::string headers;
};

// libcurl may deliver a body in several pieces and calls this for each header line, so it appends.
// Returning anything other than size * n would make libcurl abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// Blocks the test thread until the answer is in, which works because the host runs on another
// thread. HTTP errors such as 403 still count as a completed transfer here, so their status and
// body reach the caller.
Response request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                 const std::string& body = {}) {
    Response r;
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        // libcurl keeps this pointer without copying, so body has to live until the transfer is
        // done. The explicit size on the next line lets bodies contain NUL bytes, and makes an
        // empty body a POST of length 0.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    // Keeps proxy variables in the environment from sending loopback requests elsewhere. The
    // time-out below turns a host that hangs into status 0 instead of a stuck test run.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
}

// A missing file reads as an empty string, just like an empty one. A check that some text is
// absent from the log therefore also holds when no log was written.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(HeadlessHost, RefusesRequestsWithoutTheTokenOrFromElsewhere) {
    hvtest::TempHome home;
    Served s;
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string base = fmt::format("http://127.0.0.1:{}", s.port());
    const std::string tok = "x-hv-token: " + s.token();
    std::string wrong = s.token();
    // Changes one character at the very end, so the wrong token has the right length and a prefix
    // that matches up to the last digit. A final '0' becomes '1' and anything else becomes '0', so
    // the result differs whatever the token was.
    wrong.back() = wrong.back() == '0' ? '1' : '0';

    struct Case {
        const char* what;
        std::vector<std::string> headers;
    };
    // The first four cases leave the Host that libcurl fills in and vary the token; the others
    // send the right token and spoil either Host or Origin. An origin has to agree in scheme, host
    // and port, which is why https on the right port is in the list.
    const std::vector<Case> refused = {
        {"no token", {}},
        {"wrong token", {"x-hv-token: " + wrong}},
        {"token prefix", {"x-hv-token: " + s.token().substr(0, 10)}},
        {"empty token", {"x-hv-token:"}},
        {"foreign host", {tok, "Host: example.com"}},
        {"host without port", {tok, "Host: 127.0.0.1"}},
        {"host with another port", {tok, fmt::format("Host: 127.0.0.1:{}", s.port() + 1)}},
        {"foreign origin", {tok, "Origin: http://example.com"}},
        {"origin of another port", {tok, fmt::format("Origin: http://127.0.0.1:{}", s.port() + 1)}},
        {"https origin", {tok, fmt::format("Origin: https://127.0.0.1:{}", s.port())}},
        {"null origin", {tok, "Origin: null"}},
    };
    for (const auto& c : refused) {
        auto headers = c.headers;
        headers.push_back("content-type: application/json");
        // The message carries the marker "ran:" and the name of the case. If a refused request did
        // reach the log command, the search at the end of the test would find the marker and the
        // printed log would name the case.
        auto r = request("POST", base + "/api/log", headers, fmt::format(R"({{"msg":"ran: {}"}})", c.what));
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(r.body, "forbidden") << c.what;
        // Without an Access-Control header a browser withholds the answer from a page of another
        // origin, so even the refusal tells such a page nothing.
        EXPECT_EQ(r.headers.find("Access-Control"), std::string::npos) << c.what;
    }
    // The static page is the one thing served without the token, and only to our own Host.
    auto page = request("GET", base + "/", {});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find(fmt::format("Content-Security-Policy: default-src 'self'; script-src 'self'")), std::string::npos)
        << page.headers;
    EXPECT_NE(page.headers.find(fmt::format("connect-src 'self' ws://127.0.0.1:{0} ws://localhost:{0};", s.port())),
              std::string::npos)
        << page.headers;
    EXPECT_EQ(request("GET", base + "/", {"Host: example.com"}).status, 403);
    // A caller without the token gets 403 for a path that does not exist, not 404, so the answers
    // do not reveal which files there are. The same path with the token gives the plain 404.
    EXPECT_EQ(request("GET", base + "/no-such-file.js", {}).status, 403);
    EXPECT_EQ(request("GET", base + "/no-such-file.js", {tok}).status, 404);

    // The router never ran for a refused request.
    auto log = read_all(home.path() / "state" / "halvane" / "halvane.log");
    EXPECT_EQ(log.find("ran:"), std::string::npos) << log;
}

// Pins down what the page relies on: a command's result is the bare body with status 200, a
// command that fails gives 500 with its error as text, arguments that are not JSON give 400, and a
// method other than POST gives 405.
TEST(HeadlessHost, ApiAnswersAsTheDevelopmentTransport) {
    hvtest::TempHome home;
    Served s;
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string base = fmt::format("http://127.0.0.1:{}", s.port());
    const std::string tok = "x-hv-token: " + s.token();

    auto ping = request("POST", base + "/api/ping", {tok});
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, R"({"ok":true,"version":"0.1.0"})");

    auto nosuch = request("POST", base + "/api/nosuch", {tok});
    EXPECT_EQ(nosuch.status, 500);
    EXPECT_EQ(nosuch.body, "unknown command 'nosuch'");

    // Our own origin, spelled either way, is fine.
    auto local = request("POST", fmt::format("http://localhost:{}/api/ping", s.port()),
                         {tok, fmt::format("Origin: http://localhost:{}", s.port())});
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(local.headers.find("Access-Control"), std::string::npos);

    // JSON arguments as the body, or in the query when the body is bytes.
    EXPECT_EQ(request("POST", base + "/api/log", {tok, "content-type: application/json"}, R"({"msg":"as body"})").status, 200);
    // The query decodes to {"msg":"as query"}. The body is built with an explicit length because
    // its first byte is NUL, which would end a plain C string at length 0.
    EXPECT_EQ(request("POST", base + "/api/log?args=%7B%22msg%22%3A%22as%20query%22%7D",
                      {tok, "content-type: application/octet-stream"}, std::string("\0\1", 2))
                  .status,
              200);
    auto bad = request("POST", base + "/api/log", {tok, "content-type: application/json"}, "{nope");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(request("GET", base + "/api/ping", {tok}).status, 405);

    auto log = read_all(home.path() / "state" / "halvane" / "halvane.log");
    EXPECT_NE(log.find("as body\n"), std::string::npos) << log;
    EXPECT_NE(log.find("as query\n"), std::string::npos) << log;
    // The token was sent with each request above, so this would catch a log that records request
    // headers.
    EXPECT_EQ(log.find(s.token()), std::string::npos);
}

namespace {

// A WebSocket client on the test thread's own main context.
class BridgeClient {
public:
    // Connects synchronously from the caller's view: it starts the handshake and pumps the context
    // until the callback has run or spin() gives up. A refused handshake leaves conn_ null, which
    // connected() reports; the error itself is dropped.
    explicit BridgeClient(const std::string& url) : ctx_(g_main_context_new()) {
        // Stays pushed until the destructor pops it. GLib requires pops in the reverse order of
        // pushes, so clients on one thread must be destroyed last made first, as block scope does.
        g_main_context_push_thread_default(ctx_);
        // Straight to the loopback host: no proxy the environment or the desktop names.
        session_ = soup_session_new_with_options("proxy-resolver", nullptr, nullptr);
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        bool done = false;
        // The callback is passed as a plain C function pointer and so can capture nothing. The two
        // variables it has to fill travel through the user-data pointer instead.
        struct Out {
            bool* done;
            SoupWebsocketConnection** conn;
        } out{&done, &conn_};
        soup_session_websocket_connect_async(
            session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer p) {
                auto* o = static_cast<Out*>(p);
                *o->conn = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, nullptr);
                *o->done = true;
            },
            &out);
        spin([&] { return done; });
        g_object_unref(msg);
        if (conn_) {
            // Runs while the context is being pumped, on the test thread, so the message lists
            // need no lock. It also means that nothing new shows up in them unless the test calls
            // spin().
            g_signal_connect(conn_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* m, gpointer p) {
                                 gsize n = 0;
                                 auto* d = static_cast<const char*>(g_bytes_get_data(m, &n));
                                 auto* self = static_cast<BridgeClient*>(p);
                                 (type == SOUP_WEBSOCKET_DATA_BINARY ? self->binary_ : self->text_).emplace_back(d, n);
                                 self->order_ += type == SOUP_WEBSOCKET_DATA_BINARY ? 'b' : 't';
                             }),
                             this);
        }
    }
    // The close is sent only on an open connection, since a test may have made the host end the
    // socket already. The connection and session are released before the context they work on is
    // popped and dropped.
    ~BridgeClient() {
        if (conn_) {
            if (soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            g_object_unref(conn_);
        }
        g_object_unref(session_);
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }
    // Says that the handshake succeeded and stays true after the host hangs up. Tests that expect
    // the socket to end must ask open(), which reads the current state.
    bool connected() const { return conn_ != nullptr; }
    bool open() const { return conn_ && soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_OPEN; }
    // Sends the bytes without the length prefix and header that send() adds, so a test can deliver
    // a message that is no valid frame.
    void send_raw(const std::string& bytes) { soup_websocket_connection_send_binary(conn_, bytes.data(), bytes.size()); }
    // A request frame is the header's length in four bytes, lowest first, then the JSON header,
    // then the raw body up to the end of the message. A 300-byte header (0x12c) starts the frame
    // with 2c 01 00 00.
    void send(const Json& head, const std::string& body = {}) {
        std::string h = head.dump();
        std::string frame(4, '\0');
        for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((h.size() >> (8 * i)) & 0xff);
        frame += h + body;
        soup_websocket_connection_send_binary(conn_, frame.data(), frame.size());
    }
    // Pumps this client until done() holds or 20 seconds pass, and does not say which, so callers
    // check the condition again afterwards. Iterations do not block, because done() may depend on
    // something this context gets no event for, such as the window state fetched over HTTP.
    template <class Done>
    void spin(Done done) {
        // The connection re-creates its sources on the thread-default context; with two
        // clients on one thread, each must be the default while it is pumped.
        g_main_context_push_thread_default(ctx_);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(ctx_, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_main_context_pop_thread_default(ctx_);
    }
    // Replies by id: {header JSON, reply bytes}.
    std::map<int, std::pair<Json, std::string>> replies() const {
        std::map<int, std::pair<Json, std::string>> out;
        // Takes each binary message for a reply, so event bytes must be cleared out of binary_
        // before this is called. Should an id come twice, the later reply replaces the earlier
        // one.
        for (const auto& f : binary_) {
            std::uint32_t n = 0;
            // The cast to unsigned char matters from 0x80 up: a length of 200 is the byte 0xc8,
            // which as a signed char would widen to 0xffffffc8 and spoil the upper bytes.
            for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<unsigned char>(f[i])) << (8 * i);
            Json head = Json::parse(f.substr(4, n));
            out[head["id"].get<int>()] = {head, f.substr(4 + n)};
        }
        return out;
    }
    // These grow until a test clears them, so the sizes that spin() conditions wait for count from
    // the last clear, not from the last send.
    std::vector<std::string> binary_, text_;
    std::string order_;  // 't' and 'b' in the order the messages came

private:
    GMainContext* ctx_;
    SoupSession* session_ = nullptr;
    SoupWebsocketConnection* conn_ = nullptr;
};

}  // namespace

TEST(HeadlessHost, BridgeCarriesCommandsProtocolAndEvents) {
    hvtest::TempHome home;
    Served s;
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string ws = fmt::format("ws://127.0.0.1:{}/ws", s.port());

    // Four handshakes that must fail: no token, a token of the right length but wrong digits, a
    // window name the host does not accept, and a path below /ws. Each client is a temporary and
    // is gone, with its context popped, before the next is made.
    EXPECT_FALSE(BridgeClient(ws + "?win=main").connected());
    EXPECT_FALSE(BridgeClient(ws + "?t=" + std::string(64, '0') + "&win=main").connected());
    EXPECT_FALSE(BridgeClient(ws + "?t=" + s.token() + "&win=other").connected());
    EXPECT_FALSE(BridgeClient(ws + "/deeper?t=" + s.token() + "&win=main").connected());

    BridgeClient c(ws + "?t=" + s.token() + "&win=main");
    ASSERT_TRUE(c.connected());
    c.send({{"id", 1}, {"name", "hv"}, {"payload", {{"cmd", "ping"}, {"args", Json::object()}}}});
    // For hv_bin the command and its arguments travel in the headers and the body stays raw bytes.
    // The arguments are percent-encoded UTF-8: %ED%95%9C is one Korean syllable, which the log
    // check further down expects to find intact.
    c.send({{"id", 2},
            {"name", "hv_bin"},
            {"payload", nullptr},
            {"headers", {{"x-cmd", "log"}, {"x-args", "%7B%22msg%22%3A%22%ED%95%9C%20bin%22%7D"}}}},
           "body bytes");
    // %80 decodes to a lone continuation byte, which is not valid UTF-8, so the reply must be an
    // error that says so.
    c.send({{"id", 3}, {"name", "hv_bin"}, {"headers", {{"x-cmd", "log"}, {"x-args", "%80"}}}});
    c.send({{"id", 4}, {"name", "close_ack"}, {"payload", {{"seq", 1}}}});
    c.send({{"id", 5}, {"name", "nonsense"}, {"payload", nullptr}});
    // Leaving out args is an error that names it, while the next request's null args is accepted
    // and gets as far as the unknown command.
    c.send({{"id", 6}, {"name", "hv"}, {"payload", {{"cmd", "ping"}}}});
    c.send({{"id", 7}, {"name", "hv"}, {"payload", {{"cmd", "nosuch"}, {"args", nullptr}}}});
    // Waits for the number of replies and not for an order; they are matched by id afterwards,
    // because commands may finish in a different order than they were sent.
    c.spin([&] { return c.binary_.size() >= 7; });
    auto r = c.replies();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[1].first, Json({{"id", 1}, {"ok", true}}));
    EXPECT_EQ(r[1].second, R"({"ok":true,"version":"0.1.0"})");
    EXPECT_EQ(r[2].second, R"({"ok":true})");
    EXPECT_FALSE(r[3].first["ok"].get<bool>());
    EXPECT_NE(r[3].first["error"].get<std::string>().find("utf-8"), std::string::npos);
    EXPECT_EQ(r[4].first, Json({{"id", 4}, {"ok", true}}));
    EXPECT_EQ(r[4].second, "null");
    EXPECT_EQ(r[5].first["error"], "unknown shell command 'nonsense'");
    EXPECT_NE(r[6].first["error"].get<std::string>().find("args"), std::string::npos);
    // A failed command puts its message into the reply header and leaves the reply bytes empty, so
    // a reader looks at "ok" before it uses the body.
    EXPECT_EQ(r[7].first, Json({{"error", "unknown command 'nosuch'"}, {"id", 7}, {"ok", false}}));
    EXPECT_EQ(r[7].second, "");
    EXPECT_NE(read_all(home.path() / "state" / "halvane" / "halvane.log").find("한 bin\n"), std::string::npos);

    // Events reach the sockets of their window only; an empty window means every one.
    (void)s.host().emit("viewer", "halvane-viewer", Json{{"x", 1}});
    (void)s.host().emit("main", "hv-close", Json{{"seq", 3}});
    (void)s.host().emit("", "hv-opened", nullptr);
    // The event for the viewer was emitted first, so had it leaked to this socket it would stand
    // in the list ahead of the two expected ones.
    c.spin([&] { return c.text_.size() >= 2; });
    EXPECT_EQ(c.text_, (std::vector<std::string>{R"({"event":"hv-close","payload":{"seq":3}})",
                                                 R"({"event":"hv-opened","payload":null})"}));

    // An event with bytes: its header as text, the bytes alone as the very next binary message,
    // to the sockets of its window only; one socket of each window.
    {
        BridgeClient viewer(ws + "?t=" + s.token() + "&win=viewer");
        ASSERT_TRUE(viewer.connected());
        // Its first reply says the host has it among its sockets.
        viewer.send({{"id", 1}, {"name", "hv"}, {"payload", {{"cmd", "ping"}, {"args", nullptr}}}});
        viewer.spin([&] { return !viewer.binary_.empty(); });
        viewer.binary_.clear();
        viewer.order_.clear();
        c.text_.clear();
        c.binary_.clear();
        c.order_.clear();
        // Seven bytes with NUL and 0xff among them, so text handling anywhere on the way would
        // damage them. The event header announces the count as "frame":7.
        const hvcore::SharedBytes jpeg(hvcore::Bytes{0xff, 0xd8, 0, 1, 2, 0xff, 0xd9});
        ASSERT_TRUE(s.host().emit_frame("main", "hv-live", Json{{"seq", 1}}, jpeg));
        // Parentheses make this three bytes of value 9, not the two bytes 3 and 9. Nine is the tab
        // character, hence "\t\t\t" in the checks below.
        ASSERT_TRUE(s.host().emit_frame("", "hv-live", Json{{"seq", 2}}, hvcore::SharedBytes(hvcore::Bytes(3, 9))));
        c.spin([&] { return c.binary_.size() >= 2; });
        viewer.spin([&] { return !viewer.binary_.empty(); });
        // Each header must be followed directly by its own bytes. The bytes carry no id, so
        // position is the one thing that ties them to their event; "ttbb" would leave a page
        // guessing.
        EXPECT_EQ(c.order_, "tbtb");
        EXPECT_EQ(c.text_, (std::vector<std::string>{R"({"event":"hv-live","frame":7,"payload":{"seq":1}})",
                                                     R"({"event":"hv-live","frame":3,"payload":{"seq":2}})"}));
        EXPECT_EQ(c.binary_, (std::vector<std::string>{std::string("\xff\xd8\0\1\2\xff\xd9", 7), "\t\t\t"}));
        EXPECT_EQ(viewer.order_, "tb");
        EXPECT_EQ(viewer.binary_, std::vector<std::string>{"\t\t\t"});
        c.text_.clear();
        c.binary_.clear();
    }
    // With no socket open for the named window the call returns false, so the caller learns that
    // the frame reached nobody.
    EXPECT_FALSE(s.host().emit_frame("nowhere", "hv-live", nullptr, hvcore::SharedBytes(hvcore::Bytes(1))));

    // A frame that does not parse ends the socket; the host stays up for the next one.
    c.send_raw("\x01");
    c.spin([&] { return !c.open(); });
    EXPECT_FALSE(c.open());
    BridgeClient again(ws + "?t=" + s.token() + "&win=viewer");
    ASSERT_TRUE(again.connected());
    again.send({{"id", 1}, {"name", "hv"}, {"payload", {{"cmd", "ping"}, {"args", nullptr}}}});
    again.spin([&] { return !again.binary_.empty(); });
    EXPECT_EQ(again.replies()[1].second, R"({"ok":true,"version":"0.1.0"})");
}

TEST(HeadlessHost, SixHundredLongPollsHoldNoThreadsAndAPingOvertakesThem) {
    hvtest::TempHome home;
    Served s;
    ASSERT_TRUE(s.ok()) << s.error();
    // Linux lists one entry under /proc/self/task for each thread of the process. The host runs in
    // this same process, so its threads are counted along with the test's own.
    auto threads = [] {
        std::size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += !e.path().empty();
        return n;
    };
    BridgeClient c(fmt::format("ws://127.0.0.1:{}/ws?t={}&win=main", s.port(), s.token()));
    ASSERT_TRUE(c.connected());
    const std::size_t before = threads();
    // Odd ids wait on one command and even ids on the other, 300 each. The ping follows on the
    // same socket, so it arrives behind all of them and can be answered first only if the waiting
    // polls block nothing.
    for (int i = 1; i <= 600; ++i)
        c.send({{"id", i}, {"name", "hv"}, {"payload", {{"cmd", i % 2 ? "link_wait" : "update_wait"}, {"args", {{"after", 0}}}}}});
    c.send({{"id", 1000}, {"name", "hv"}, {"payload", {{"cmd", "ping"}, {"args", Json::object()}}}});
    c.spin([&] { return !c.binary_.empty(); });
    auto r = c.replies();
    // The ping is the only answer: every poll still waits, on no thread of its own.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.begin()->first, 1000);
    // The count before was taken with the host up and the socket connected, so the difference is
    // what the 600 polls and the ping added. One thread per poll would exceed the limit by far.
    EXPECT_LE(threads(), before + 4);  // at most the interactive lane's workers and the timer thread
}

TEST(HeadlessWire, RequestFramesAreCheckedBeforeUse) {
    auto frame = [](std::string head, std::string body = {}) {
        std::string f(4, '\0');
        for (int i = 0; i < 4; ++i) f[i] = static_cast<char>((head.size() >> (8 * i)) & 0xff);
        f += head + body;
        return hvcore::Bytes(f.begin(), f.end());
    };
    auto ok = wire::decode_request(frame(R"({"id":9,"name":"hv_bin","headers":{"x-cmd":"export","x-args":5}})", "\x01\x02"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, 9);
    EXPECT_EQ(ok->x_cmd, "export");
    EXPECT_EQ(ok->x_args, std::nullopt);  // not a string: as if absent
    EXPECT_EQ(ok->body, (hvcore::Bytes{1, 2}));
    EXPECT_TRUE(ok->payload.is_null());

    hvcore::Bytes overlong = frame(R"({"id":1,"name":"hv"})");
    // The header is 20 bytes long, so the prefix now promises 200 bytes where 20 follow. Trusting
    // it would read past the end of the message.
    overlong[0] = 200;
    // In order: too short for the length prefix, a length beyond the end, a header that is no
    // object, no id, an id that is not a number, no name, and JSON that breaks off.
    for (const auto& bad : {hvcore::Bytes{1, 0}, overlong, frame("[1]"), frame(R"({"name":"hv"})"),
                            frame(R"({"id":"1","name":"hv"})"), frame(R"({"id":1})"), frame("{")}) {
        EXPECT_FALSE(wire::decode_request(bad));
    }
    // Nested 200,000 deep: refused by the reader, never handed on to be copied or dumped.
    const std::string deep = R"({"id":1,"name":"hv","payload":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    auto refused = wire::decode_request(frame(deep));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "JSON nested deeper than 256 levels");

    // The header is padded with blanks so the reply bytes start at a multiple of 4.
    auto reply = wire::encode_reply(Json(3), halvane::ipc::Reply::success(hvcore::Bytes{7, 8}));
    std::string text(reply.begin(), reply.end());
    // The JSON is 18 bytes, so two blanks bring it to 20, which is 0x14 in the prefix. With the
    // four prefix bytes the reply data starts at offset 24. JSON parsers skip trailing blanks, so
    // the padding needs no field of its own.
    EXPECT_EQ(text, std::string("\x14\0\0\0", 4) + R"({"id":3,"ok":true}  )" + "\x07\x08");
    // Ids of one to four digits give headers of 18, 19, 20 and 21 bytes, which need 2, 1, 0 and 3
    // blanks. That covers each possible remainder, including the one where nothing is added.
    for (int id : {1, 22, 333, 4444}) {
        auto r = wire::encode_reply(Json(id), halvane::ipc::Reply::success(hvcore::Bytes{1}));
        // The top byte is widened to unsigned before the shift by 24, since a value of 0x80 or
        // more would otherwise run into the sign bit of int.
        std::uint32_t n = r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<std::uint32_t>(r[3]) << 24);
        EXPECT_EQ((4 + n) % 4, 0u) << id;
        EXPECT_EQ(Json::parse(std::string(r.begin() + 4, r.begin() + 4 + n))["id"], id);
        EXPECT_EQ(r.size(), 4 + n + 1);
    }
}

TEST(HeadlessWire, TokensAndServeArguments) {
    auto a = wire::make_token();
    auto b = wire::make_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(wire::token_matches(*a, std::string_view(*a)));
    EXPECT_FALSE(wire::token_matches(*a, std::nullopt));
    EXPECT_FALSE(wire::token_matches(*a, std::string_view(*a).substr(1)));
    // An empty expected token matches nothing, not even an empty one sent by the caller. A host
    // whose token was never set would otherwise accept a request with a blank token.
    EXPECT_FALSE(wire::token_matches("", std::string_view("")));

    struct Case {
        std::vector<const char*> argv;
        bool ok;
        bool serve;
        int port;
    };
    // A port that is not given stays 0, the value that lets the system choose one. Arguments after
    // "--" are not read as options, so there --serve does not serve and a --port without a value
    // is no error. Failures are a missing value, one above 65535, a negative one and trailing
    // letters.
    for (const auto& c : std::vector<Case>{{{"halvane"}, true, false, 0},
                                           {{"halvane", "--serve", "/photos"}, true, true, 0},
                                           {{"halvane", "--serve", "--port", "8123"}, true, true, 8123},
                                           {{"halvane", "--port=0", "--serve"}, true, true, 0},
                                           {{"halvane", "--", "--serve", "--port"}, true, false, 0},
                                           {{"halvane", "--serve", "--port"}, false, false, 0},
                                           {{"halvane", "--serve", "--port", "65536"}, false, false, 0},
                                           {{"halvane", "--serve", "--port", "-1"}, false, false, 0},
                                           {{"halvane", "--serve", "--port", "80x"}, false, false, 0}}) {
        std::vector<char*> argv;
        // The parser takes argv as main() gets it, so the const of the literals is cast away. That
        // holds only as long as parse_serve_args does not write through these pointers.
        for (const char* s : c.argv) argv.push_back(const_cast<char*>(s));
        auto got = halvane::parse_serve_args(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(got.has_value(), c.ok) << c.argv.back();
        // A failed parse holds no value, so the fields below may be read for the successful cases
        // only.
        if (!c.ok) continue;
        EXPECT_EQ(got->serve, c.serve) << c.argv.back();
        EXPECT_EQ(got->port, c.port) << c.argv.back();
    }
}

TEST(HeadlessHost, TestRoutesDriveTheWindowProtocol) {
    hvtest::TempHome home;
    {
        // The block ends this host before the second one starts, so the two do not run at once in
        // the same temporary home.
        Served plain;
        ASSERT_TRUE(plain.ok()) << plain.error();
        auto url = fmt::format("http://127.0.0.1:{}/test/state", plain.port());
        EXPECT_EQ(request("GET", url, {"x-hv-token: " + plain.token()}).status, 404) << "test routes without the flag";
    }
    Served s(true);
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string base = fmt::format("http://127.0.0.1:{}/test/", s.port());
    const std::vector<std::string> auth{"x-hv-token: " + s.token()};
    // Each call is a fresh HTTP request, so it shows the window state at that moment. Used as a
    // spin() condition it asks the host again on every round.
    auto state = [&] { return Json::parse(request("GET", base + "state", auth).body); };
    auto post = [&](const std::string& action, const Json& body = Json::object()) {
        return request("POST", base + action, auth, body.dump());
    };
    EXPECT_EQ(request("GET", base + "state", {}).status, 403);
    EXPECT_EQ(request("POST", base + "close", {}).status, 403);

    const std::string ws = fmt::format("ws://127.0.0.1:{}/ws?t={}&win=", s.port(), s.token());
    BridgeClient main(ws + "main"), viewer(ws + "viewer");
    ASSERT_TRUE(main.connected());
    ASSERT_TRUE(viewer.connected());
    // Tells the host that the page wants to be asked before its window closes. The test waits for
    // the reply, because the close that follows goes over HTTP and could otherwise overtake this
    // message.
    main.send({{"id", 1}, {"name", "close_to_page"}, {"payload", {{"on", true}}}});
    main.spin([&] { return main.binary_.size() >= 1; });

    // Unanswered press: asked at once, hidden by the watchdog.
    EXPECT_EQ(main.replies()[1].second, "null");
    EXPECT_EQ(Json::parse(post("close").body)["seq"], 1) << state().dump();
    main.spin([&] { return !main.text_.empty(); });
    ASSERT_FALSE(main.text_.empty()) << state().dump() << read_all(home.path() / "state" / "halvane" / "halvane.log");
    EXPECT_EQ(main.text_.at(0), R"({"event":"hv-close","payload":1})");
    EXPECT_TRUE(state()["main"]["visible"].get<bool>());
    // The test sends no close_ack, so the only thing that can hide the window now is the host's
    // own watchdog. The log lines below confirm that it took this path.
    main.spin([&] { return !state()["main"]["visible"].get<bool>(); });
    EXPECT_FALSE(state()["main"]["visible"].get<bool>());
    auto log = read_all(home.path() / "state" / "halvane" / "halvane.log");
    EXPECT_NE(log.find("] close button #1: page asked\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] close button #1: no answer from the page, hidden\n"), std::string::npos) << log;

    // The menu item brings it back; any other id goes to the page.
    post("menu", {{"id", "win.showMain"}});
    EXPECT_TRUE(state()["main"]["visible"].get<bool>());
    post("menu", {{"id", "file.open"}});

    // A second launch with two files and one link: one event, three entries, then none.
    post("open", {{"uris", {"file:///p/a.jpg", "file:///p/b.ARW", "halvane://gallery/x"}}});
    // The close event from before is still in the list, so three messages mean one for the menu
    // and one for the whole launch. The showMain item added none, because the host handled it
    // itself.
    main.spin([&] { return main.text_.size() >= 3; });
    EXPECT_EQ(main.text_.at(1), R"({"event":"hv-menu","payload":"file.open"})");
    EXPECT_EQ(main.text_.at(2), R"({"event":"hv-opened","payload":null})");
    // The event carries no paths; the page fetches them with this command. The first call takes
    // the whole list and the second finds it empty. File URIs come back as paths, while the
    // halvane link is kept as it was.
    main.send({{"id", 2}, {"name", "opened_paths"}, {"payload", nullptr}});
    main.send({{"id", 3}, {"name", "opened_paths"}, {"payload", nullptr}});
    main.spin([&] { return main.binary_.size() >= 3; });
    EXPECT_EQ(main.replies()[2].second, R"(["/p/a.jpg","/p/b.ARW","halvane://gallery/x"])");
    EXPECT_EQ(main.replies()[3].second, "[]");

    // Main feeds the viewer; the viewer's title and full screen are its own.
    main.send({{"id", 4}, {"name", "emit_event"}, {"payload", {{"event", "halvane-viewer"}, {"payload", {{"kind", "state"}}}, {"window", "viewer"}}}});
    viewer.send({{"id", 1}, {"name", "toggle_fullscreen"}, {"payload", nullptr}});
    viewer.send({{"id", 2}, {"name", "set_title"}, {"payload", {{"title", "a.jpg"}}}});
    const std::string fed = R"({"event":"halvane-viewer","payload":{"kind":"state"}})";
    // Searches the whole list instead of looking at a fixed position, because the shell's
    // broadcast events land in the viewer's list as well.
    auto viewer_fed = [&] { return std::find(viewer.text_.begin(), viewer.text_.end(), fed) != viewer.text_.end(); };
    // The event starts from main's socket and the two replies answer the viewer's own, so nothing
    // fixes their order. The condition waits for both.
    viewer.spin([&] { return viewer.binary_.size() >= 2 && viewer_fed(); });
    EXPECT_TRUE(viewer_fed());
    // The shell's own events reach every window; the page's message only the one it named.
    EXPECT_EQ(viewer.text_.front(), R"({"event":"hv-close","payload":1})");
    main.spin([&] { return main.binary_.size() >= 4; });
    for (const auto& t : main.text_) EXPECT_NE(t, fed);
    EXPECT_EQ(viewer.replies()[1].second, "true");
    auto st = state();
    EXPECT_TRUE(st["viewer"]["fullscreen"].get<bool>());
    EXPECT_FALSE(st["main"]["fullscreen"].get<bool>());
    EXPECT_EQ(st["viewer"]["title"], "a.jpg");

    // Dialog answers come from the queue, in order; an empty queue cancels.
    post("dialog", {{"answers", {"/p", true}}});
    main.send({{"id", 5}, {"name", "dialog_open"}, {"payload", {{"directory", true}}}});
    main.send({{"id", 6}, {"name", "dialog_ask"}, {"payload", {{"message", "지울까요?"}}}});
    // The third dialog finds two answers already used up. It must get null, as a cancelled dialog
    // would, and not wait for an answer that is not coming.
    main.send({{"id", 7}, {"name", "dialog_open"}, {"payload", Json::object()}});
    main.spin([&] { return main.binary_.size() >= 7; });
    auto r = main.replies();
    EXPECT_EQ(r[5].second, R"("/p")");
    EXPECT_EQ(r[6].second, "true");
    EXPECT_EQ(r[7].second, "null");
    EXPECT_EQ(state()["dialogs"][1]["message"], "지울까요?");

    // Hiding from full screen leaves full screen first and hides 900 ms later.
    main.send({{"id", 8}, {"name", "set_fullscreen"}, {"payload", {{"on", true}}}});
    // set_fullscreen travels over the socket and hide-main over HTTP, so nothing orders them but
    // this wait. Without it the window might be hidden before it was ever full screen.
    main.spin([&] { return main.binary_.size() >= 8; });
    post("hide-main");
    st = state();
    EXPECT_FALSE(st["main"]["fullscreen"].get<bool>());
    EXPECT_TRUE(st["main"]["visible"].get<bool>());
    main.spin([&] { return !state()["main"]["visible"].get<bool>(); });
    EXPECT_FALSE(state()["main"]["visible"].get<bool>());
}

namespace {

// A plain TCP client: what a careless script or a hostile page makes a browser send.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would hold the same descriptor, and both destructors would close it. The second close
    // could hit an unrelated socket that had been given the same number.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const { return connected_; }
    // Loops because the kernel may take only part of the data. False means that the connection can
    // take no more, which the tests use as the sign that the host has hung up.
    bool send(std::string_view s) {
        while (!s.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the host has closed would raise
            // SIGPIPE and end the whole test program instead of returning an error.
            const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(std::size_t(n));
        }
        return true;
    }
    // What the server sends until it closes the connection (closed() then holds), or until
    // `ms` milliseconds pass.
    std::string read(int ms) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!closed_) {
            // The remaining time is worked out anew on each round, so an answer that trickles in
            // cannot stretch the total wait beyond ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // An orderly end (0) and a reset (-1) both count as closed. A host that closes while
            // unread body bytes are waiting can cause a reset, so the tests do not tell the two
            // apart.
            if (n <= 0) closed_ = true;
            else out.append(buf, std::size_t(n));
        }
        return out;
    }
    bool closed() const { return closed_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// Builds a complete request head: the request line, the right Host, the extra headers and the
// blank line that ends it. A body can be appended directly to the result.
std::string head(const Served& s, const std::string& line, const std::vector<std::string>& extra) {
    std::string out = line + "\r\n" + fmt::format("Host: 127.0.0.1:{}\r\n", s.port());
    for (const auto& h : extra) out += h + "\r\n";
    return out + "\r\n";
}

}  // namespace

// A cross-site page may post 256 MiB bodies without the token: the answer comes before the
// body is read, the connection closes, and the host's memory stays where it was.
TEST(HeadlessHost, RefusedRequestsAreAnsweredBeforeTheirBodyIsRead) {
    hvtest::TempHome home;
    Served s;
    ASSERT_TRUE(s.ok()) << s.error();
    // Created once the host is up, so that start-up memory is left out and the growth is that of
    // the requests. Eight posts announce 256 MiB each; buffering even one of them would pass the
    // 48 MiB limit.
    hvtest::PeakMemory peak;
    const std::string chunk(1 << 20, 'x');
    const std::vector<std::vector<std::string>> refused = {
        {"Content-Type: text/plain"},
        {"x-hv-token: " + s.token(), "Origin: http://evil.example"},
    };
    for (const auto& headers : refused) {
        for (int i = 0; i < 4; ++i) {
            RawClient c(s.port());
            ASSERT_TRUE(c.connected());
            auto h = headers;
            h.push_back("Content-Length: 268435456");
            // The first 64 KiB of the body go out with the head, so the host has body bytes
            // waiting when it decides to refuse.
            ASSERT_TRUE(c.send(head(s, "POST /api/log HTTP/1.1", h) + chunk.substr(0, 65536)));
            const std::string answer = c.read(3000);
            EXPECT_EQ(answer.substr(0, 24), "HTTP/1.1 403 Forbidden\r\n") << answer;
            EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
            EXPECT_EQ(answer.substr(answer.size() - 13), "\r\n\r\nforbidden") << answer;
            EXPECT_TRUE(c.closed());
            // The rest of the body finds the connection gone long before it is all sent.
            std::size_t sent = 0;
            while (sent < (256u << 20) && c.send(chunk)) sent += chunk.size();
            // Some sends still succeed after the refusal, because they land in kernel buffers
            // until the close is noticed. The limit leaves room for that and is still a quarter of
            // the announced 256 MiB.
            EXPECT_LT(sent, 64u << 20);
        }
    }
    if (peak.available()) {
        EXPECT_LT(peak.grown_mib(), 48);
    }
    EXPECT_EQ(read_all(home.path() / "state" / "halvane" / "halvane.log"), "");
}

// Callers with the token are held to the documented size, whether the length is announced,
// the body comes in chunks or it travels over the bridge.
TEST(HeadlessHost, BodiesBeyondTheCapAreRefusedBeforeTheyAreRead) {
    hvtest::TempHome home;
    halvane::ServeLimits limits;
    // Lowers the cap to 1 MiB (1048576 bytes), so that going over it by one byte or by one chunk
    // takes little data.
    limits.max_body = 1 << 20;
    Served s(false, limits);
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string tok = "x-hv-token: " + s.token();
    const std::string line = "POST /api/log?args=%7B%22msg%22%3A%22bytes%22%7D HTTP/1.1";
    const std::string too_large = "request body larger than 1048576 bytes";

    RawClient announced(s.port());
    // Announces one byte more than the cap and sends no body at all, so the refusal can come from
    // the Content-Length alone.
    ASSERT_TRUE(announced.send(head(s, line, {tok, "Content-Type: application/octet-stream", "Content-Length: 1048577"})));
    std::string answer = announced.read(3000);
    EXPECT_EQ(answer.substr(0, 33), "HTTP/1.1 413 Request Entity Too L") << answer;
    EXPECT_EQ(answer.substr(answer.size() - too_large.size()), too_large);
    EXPECT_TRUE(announced.closed());

    RawClient chunked(s.port());
    ASSERT_TRUE(chunked.send(head(s, line, {tok, "Content-Type: application/octet-stream", "Transfer-Encoding: chunked"})));
    const std::string piece = fmt::format("{:x}\r\n{}\r\n", 65536, std::string(65536, 'b'));
    // Sixteen chunks of 65536 bytes make exactly 1048576, so the seventeenth is the first to go
    // over. The closing zero-size chunk is not sent, so the host has to refuse in the middle of
    // the body. A failed send ends the loop early.
    for (int i = 0; i < 17 && chunked.send(piece); ++i) {
    }
    answer = chunked.read(3000);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
    EXPECT_TRUE(chunked.closed());

    // The cap is inclusive: a body of exactly 1048576 bytes is still accepted.
    auto at_cap = request("POST", fmt::format("http://127.0.0.1:{}/api/log?args=%7B%22msg%22%3A%22at%20cap%22%7D", s.port()),
                          {tok, "content-type: application/octet-stream"}, std::string(1 << 20, 'c'));
    EXPECT_EQ(at_cap.status, 200);

    BridgeClient ws(fmt::format("ws://127.0.0.1:{}/ws?t={}&win=main", s.port(), s.token()));
    ASSERT_TRUE(ws.connected());
    ws.send({{"id", 1}, {"name", "hv"}, {"payload", {{"cmd", "ping"}, {"args", nullptr}}}});
    ws.spin([&] { return !ws.binary_.empty(); });
    // The body alone equals the cap, so the length prefix and header push the message over it. The
    // bridge answers by closing the socket, not with an error reply, which leaves the ping's reply
    // as the only one.
    ws.send({{"id", 2}, {"name", "hv_bin"}, {"headers", {{"x-cmd", "log"}}}}, std::string(1 << 20, 'w'));
    ws.spin([&] { return !ws.open(); });
    EXPECT_FALSE(ws.open());
    EXPECT_EQ(ws.replies().size(), 1u);
}

// Half-sent requests hold nothing for long, and no client holds more than its share of
// connections; the bridge's sockets wait between commands as long as they like.
TEST(HeadlessHost, StalledConnectionsCloseAndEachClientHasACap) {
    hvtest::TempHome home;
    halvane::ServeLimits limits;
    limits.idle_seconds = 1;
    limits.per_client = 4;
    Served s(false, limits);
    ASSERT_TRUE(s.ok()) << s.error();

    BridgeClient ws(fmt::format("ws://127.0.0.1:{}/ws?t={}&win=main", s.port(), s.token()));
    ASSERT_TRUE(ws.connected());
    const auto start = std::chrono::steady_clock::now();
    {
        // Three ways to stall: sending nothing, a head without its final blank line, and a body
        // that stops after 7 of the 100 bytes announced. Each has to run into the idle limit of
        // one second.
        RawClient silent(s.port()), half_head(s.port()), half_body(s.port());
        ASSERT_TRUE(half_head.send(fmt::format("POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", s.port())));
        ASSERT_TRUE(half_body.send(head(s, "POST /api/log HTTP/1.1", {"x-hv-token: " + s.token(), "Content-Length: 100"}) + "{\"msg\":"));
        // Three connections of this client's four, plus the bridge: a fifth is closed on arrival.
        RawClient over(s.port());
        // The returned text does not matter here; read() is called because it is what notices the
        // close and sets closed().
        over.read(1000);
        EXPECT_TRUE(over.closed());
        for (RawClient* c : {&silent, &half_head, &half_body}) {
            c->read(4000);
            EXPECT_TRUE(c->closed());
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the connections were given their idle time and not dropped at
    // once, with 100 ms allowed for timer slack. The upper bound shows that the time-outs ran side
    // by side with nothing holding them back for long.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));

    // The bridge outlived the idle time-out and still answers; the freed places take requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ws.send({{"id", 1}, {"name", "hv"}, {"payload", {{"cmd", "ping"}, {"args", nullptr}}}});
    ws.spin([&] { return !ws.binary_.empty(); });
    EXPECT_EQ(ws.replies()[1].second, R"({"ok":true,"version":"0.1.0"})");
    EXPECT_EQ(request("POST", fmt::format("http://127.0.0.1:{}/api/ping", s.port()), {"x-hv-token: " + s.token()}).status, 200);
}

// The request carries a valid token, so the 404 means that the route does not exist and not that
// the caller was refused. The variable is set before the host starts, so the host sees it from the
// beginning.
TEST(HeadlessHost, EngineRoutesOnlyWhereTheHostIsAskedForThem) {
    hvtest::ScopedEnv off("HALVANE_HEADLESS_ENGINE", nullptr);
    Served s;
    ASSERT_TRUE(s.ok()) << s.error();
    const auto started = request("POST", fmt::format("http://127.0.0.1:{}/engine/start?force=1", s.port()),
                                 {"x-hv-token: " + s.token()});
    EXPECT_EQ(started.status, 404);
}

TEST(HeadlessHost, EngineRoutesAnswerTokenHoldersOnly) {
    // One small prepared program: the viewer's own take long to warm on a software rasterizer.
    hvtest::TempDir dir;
    const auto probe = hvgfx::test::probe_program();
    // Each stream is a temporary that is flushed and closed at the end of its statement, so the
    // three files are complete on disk before the host starts.
    std::ofstream(dir.path() / "probe.glsl") << probe.es;
    std::ofstream(dir.path() / "probe.frag") << probe.glsl450;
    std::ofstream(dir.path() / "probe.layout.json") << probe.layout;
    hvtest::ScopedEnv shaders("HALVANE_NATIVE_SHADERS", dir.path().c_str());
    hvtest::ScopedEnv on("HALVANE_HEADLESS_ENGINE", "1");
    Served s;
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string base = fmt::format("http://127.0.0.1:{}/engine", s.port());
    const std::string tok = "x-hv-token: " + s.token();
    EXPECT_EQ(request("GET", base + "/info", {}).status, 403);
    const auto info = request("GET", base + "/info", {tok});
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.body, R"({"on":false,"stats":null})");
    EXPECT_EQ(request("POST", base + "/nothing", {tok}).status, 404);

    const auto started = request("POST", base + "/start?force=1", {tok});
    // A machine without a usable GLES driver answers 500 with a text naming GLES, and the test is
    // skipped there. Any other failure falls through to the assertion below.
    if (started.status == 500 && started.body.find("GLES") != std::string::npos) GTEST_SKIP() << started.body;
    ASSERT_EQ(started.status, 200) << started.body;
    // A frame that clears the canvas and reads a pixel back, sent as the page sends it.
    const std::string header =
        R"({"rect":[0,0,2,2],"t":1,"ops":[{"op":"clear","target":0,"color":[0,1,0,1]},)"
        R"({"op":"read","source":0,"x":1,"y":1,"w":1,"h":1}]})";
    // The frame starts with the JSON length in four bytes, lowest first, then the JSON, then zeros
    // up to a multiple of 4. The length leaves the zeros out: a 125-byte header gets 3 of them,
    // one of 128 bytes gets none.
    std::string body(4, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((header.size() >> (8 * i)) & 0xff);
    body += header;
    body.append((4 - header.size() % 4) % 4, '\0');
    const auto read = request("POST", base + "/frame?wait=1", {tok, "Content-Type: application/octet-stream"}, body);
    ASSERT_EQ(read.status, 200) << read.body;
    // The canvas was cleared to the colour 0,1,0,1, so the pixel read back is 00 ff 00 ff, one
    // byte each for red, green, blue and alpha.
    EXPECT_EQ(read.body, std::string("\x00\xff\x00\xff", 4));
    // The same frame without wait=1 is answered with "1" and not with the pixels.
    EXPECT_EQ(request("POST", base + "/frame", {tok}, body).body, "1");
    EXPECT_EQ(request("POST", base + "/stop", {tok}).status, 200);
    // After the stop the host reports the same as before the start, with no statistics left over
    // from the run.
    EXPECT_EQ(request("GET", base + "/info", {tok}).body, R"({"on":false,"stats":null})");
}
