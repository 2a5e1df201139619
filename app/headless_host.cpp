#include "app/headless_host.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/assets.hpp"
#include "app/engine_routes.hpp"
#include "app/gbytes.hpp"
#include "app/headless_wire.hpp"
#include "app/ipc.hpp"
#include "app/lanes.hpp"
#include "app/window_protocol.hpp"
#include "core/lib/router.hpp"

namespace halvane {

using hvcore::Bytes;
using hvcore::Error;
using hvcore::Json;

hvcore::Result<ServeArgs> parse_serve_args(int argc, char** argv) {
    ServeArgs out;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        std::optional<std::string_view> port;
        if (a == "--") break;
        if (a == "--serve") {
            out.serve = true;
        } else if (a == "--test-routes") {
            out.test_routes = true;
        } else if (a == "--port") {
            if (i + 1 >= argc) return Error("--port needs a number from 0 to 65535");
            port = argv[++i];
        } else if (a.substr(0, 7) == "--port=") {
            port = a.substr(7);
        }
        if (port) {
            unsigned v = 0;
            auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), v);
            if (ec != std::errc() || end != port->data() + port->size() || port->empty() || v > 65535)
                return Error(fmt::format("--port needs a number from 0 to 65535, not '{}'", *port));
            out.port = static_cast<std::uint16_t>(v);
        }
    }
    return out;
}

namespace {

// An owned reference to a GObject, released on every path.
template <typename T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* p) {
        GRef r;
        r.p_ = p;
        return r;
    }
    static GRef share(T* p) { return adopt(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    GRef& operator=(GRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef() {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

struct GBytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

std::optional<std::string_view> request_header(SoupServerMessage* msg, const char* name) {
    const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

std::optional<std::string_view> query_value(GHashTable* query, const char* key) {
    if (!query) return std::nullopt;
    auto* v = static_cast<const char*>(g_hash_table_lookup(query, key));
    if (!v) return std::nullopt;
    return std::string_view(v);
}

void respond_text(SoupServerMessage* msg, guint status, std::string_view text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

bool is_api(std::string_view path) { return path.substr(0, 5) == "/api/"; }
bool is_bridge(std::string_view path) { return path == "/ws"; }

constexpr const char* kAssetKey = "halvane-asset";
constexpr const char* kConnKey = "halvane-connection";
constexpr const char* kBodyKey = "halvane-body-seen";

// ---- refusals: answered at once, the connection closed, the body never read

// The refused connection's last moments: its write side is shut after the answer, so the
// answer arrives whole; what the client still sends is read and dropped for a moment before
// the close, since closing with unread data would reset the connection and could destroy
// the answer on its way.
struct Linger {
    GIOStream* stream;  // owned
    GSocket* socket;    // the stream's
    std::size_t drained = 0;
    int sources = 2;
    GSource* reading = nullptr;
    GSource* deadline = nullptr;
};
constexpr std::size_t kLingerBytes = std::size_t(1) << 20;
constexpr guint kLingerMs = 1000;

void linger_release(gpointer p) {
    auto* l = static_cast<Linger*>(p);
    if (--l->sources > 0) return;
    g_io_stream_close(l->stream, nullptr, nullptr);
    g_object_unref(l->stream);
    delete l;
}

// Ends both waits; each source releases its share as it goes.
void linger_end(Linger* l) {
    for (GSource** s : {&l->reading, &l->deadline}) {
        if (!*s) continue;
        GSource* src = std::exchange(*s, nullptr);
        g_source_destroy(src);
    }
}

gboolean linger_read(GSocket* socket, GIOCondition, gpointer p) {
    auto* l = static_cast<Linger*>(p);
    char buf[16384];
    for (;;) {
        GError* err = nullptr;
        const gssize n = g_socket_receive_with_blocking(socket, buf, sizeof buf, FALSE, nullptr, &err);
        if (n > 0 && (l->drained += std::size_t(n)) < kLingerBytes) continue;
        const bool wait = n < 0 && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_clear_error(&err);
        if (wait) return G_SOURCE_CONTINUE;
        linger_end(l);
        return G_SOURCE_REMOVE;
    }
}

void answer_and_close(GIOStream* stream, GSocket* socket, GMainContext* ctx, const std::string& answer) {
    // A blocking send waits at most the idle time-out; the answer fits an empty send buffer.
    g_socket_send(socket, answer.data(), answer.size(), nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    auto* l = new Linger{stream, socket};
    l->reading = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    l->deadline = g_timeout_source_new(kLingerMs);
    g_source_set_callback(l->reading, G_SOURCE_FUNC(linger_read), l, linger_release);
    g_source_set_callback(
        l->deadline,
        [](gpointer p) -> gboolean {
            linger_end(static_cast<Linger*>(p));
            return G_SOURCE_REMOVE;
        },
        l, linger_release);
    for (GSource* s : {l->reading, l->deadline}) {
        g_source_attach(s, ctx);
        g_source_unref(s);
    }
}

// ---- connections

// Open connections by client address. Shared with every connection's record, so the count
// stays right whenever GLib lets a connection go, after the host too. Main context only.
struct ClientCounts {
    std::map<std::string, int> open;
};

// One accepted connection; found from its messages through their remote address.
struct Connection {
    std::shared_ptr<ClientCounts> counts;
    std::string client;
    GSocketAddress* remote;  // a reference of ours
    GSocket* socket;         // the connection's own
};

void connection_gone(gpointer p, GObject*) {
    auto* c = static_cast<Connection*>(p);
    if (--c->counts->open[c->client] <= 0) c->counts->open.erase(c->client);
    g_object_set_data(G_OBJECT(c->remote), kConnKey, nullptr);
    g_object_unref(c->remote);
    delete c;
}

std::string client_of(GSocketAddress* remote) {
    if (!G_IS_INET_SOCKET_ADDRESS(remote)) return {};
    gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

GSocket* socket_of(SoupServerMessage* msg) {
    GSocketAddress* a = soup_server_message_get_remote_address(msg);
    auto* c = a ? static_cast<Connection*>(g_object_get_data(G_OBJECT(a), kConnKey)) : nullptr;
    return c ? c->socket : nullptr;
}

}  // namespace

struct HeadlessHost::Impl {
    struct Socket {
        Impl* impl;
        std::string window;
        GRef<SoupWebsocketConnection> conn;
    };

    HeadlessHost* host = nullptr;
    ShellState& state;
    GMainContext* ctx;
    GMainLoop* loop;
    GRef<SoupServer> server;
    std::string token;
    std::uint16_t port = 0;
    std::atomic<int> code{0};
    std::atomic<bool> quit_asked{false};
    bool closing = false;  // main context only
    // The lanes the router's calls run on: the program's, or the host's own.
    std::unique_ptr<ipc::Lanes> own_lanes;
    ipc::Lanes* lanes = nullptr;
    ServeLimits limits;
    GRef<GSocketService> service;
    std::shared_ptr<ClientCounts> counts = std::make_shared<ClientCounts>();
    std::list<Socket> sockets;  // main context only
    bool test_routes = false;
    // The native viewer engine's routes under /engine/ when HALVANE_HEADLESS_ENGINE is set: an
    // engine without a layer, which replays and reads back (the page's engine checks drive it).
    std::unique_ptr<engine::Router> engine;

    // The virtual windows and everything else the page asked of the shell, under `mu`.
    struct Window {
        bool visible = true;
        bool fullscreen = false;
        std::string title;
        double zoom = 1;
    };
    mutable std::mutex mu;
    Window main_win;
    Window viewer_win{false};
    bool viewer_asked = false;          // the page asked for the viewer window
    std::string focused = "main";
    std::map<std::string, int> open_sockets;  // by window label
    Json menu = Json::array();
    std::deque<Json> dialog_answers;
    Json dialogs_asked = Json::array();
    // The exit handshake: main context only, apart from the counters tests read.
    bool exiting = false;
    int exit_code = 0;
    int exit_requests = 0, exit_acks = 0;

    explicit Impl(ShellState& s)
        : state(s), ctx(g_main_context_ref_thread_default()), loop(g_main_loop_new(ctx, FALSE)) {}

    ~Impl() {
        closing = true;
        // Its engine's last answers find `closing` set.
        engine.reset();
        if (service) {
            g_socket_service_stop(service.get());
            g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
        }
        if (server) soup_server_disconnect(server.get());
        // Jobs still running finish first; their completions then find `closing` set.
        own_lanes.reset();
        while (g_main_context_pending(ctx)) g_main_context_iteration(ctx, FALSE);
        for (auto& s : sockets) {
            g_signal_handlers_disconnect_by_data(s.conn.get(), &s);
            if (soup_websocket_connection_get_state(s.conn.get()) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(s.conn.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        }
        sockets.clear();
        server = {};
        g_main_loop_unref(loop);
        g_main_context_unref(ctx);
    }

    // Runs `fn` on the server's main context. Safe from any thread, also after the loop
    // has ended (the job then never runs and is only released).
    void post(std::function<void()> fn) { attach_once(ctx, g_idle_source_new(), std::move(fn)); }

    // Runs `fn` once when `src` fires on `context`; the source is ours to consume.
    static void attach_once(GMainContext* context, GSource* src, std::function<void()> fn) {
        using Job = std::function<void()>;
        g_source_set_callback(
            src,
            [](gpointer p) -> gboolean {
                (*static_cast<Job*>(p))();
                return G_SOURCE_REMOVE;
            },
            new Job(std::move(fn)), [](gpointer p) { delete static_cast<Job*>(p); });
        g_source_attach(src, context);
        g_source_unref(src);
    }

    // How a router call's answer reaches the main context. It may come after the host has
    // gone (a long poll answered at quit): the context it holds then only releases the job,
    // as nobody iterates it any more.
    using Loop = std::shared_ptr<GMainContext>;
    Loop loop_ref() const { return Loop(g_main_context_ref(ctx), g_main_context_unref); }
    static void post_to(const Loop& loop, std::function<void()> fn) {
        attach_once(loop.get(), g_idle_source_new(), std::move(fn));
    }

    // libsoup's objects must be finalized on the context that serves them, but a router
    // call's answer is copied around the lanes and its last copy may go on any thread.
    // What the answer holds of them is therefore let go on the main context, whoever
    // drops it last.
    template <class T>
    static std::shared_ptr<T> held_on(const Loop& loop, T value) {
        return std::shared_ptr<T>(new T(std::move(value)), [loop](T* p) {
            if (g_main_context_is_owner(loop.get())) {
                delete p;
                return;
            }
            std::shared_ptr<T> last(p);
            post_to(loop, [last] {});
        });
    }

    // ---- connections: a cap per client, an idle time-out, handed to the server

    void accept(GSocketConnection* connection) {
        auto remote = GRef<GSocketAddress>::adopt(g_socket_connection_get_remote_address(connection, nullptr));
        auto local = GRef<GSocketAddress>::adopt(g_socket_connection_get_local_address(connection, nullptr));
        const std::string client = remote ? client_of(remote.get()) : std::string();
        if (closing || !remote || !local || counts->open[client] >= limits.per_client) {
            if (counts->open[client] == 0) counts->open.erase(client);
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            return;
        }
        ++counts->open[client];
        GSocket* socket = g_socket_connection_get_socket(connection);
        // Every wait for the client's bytes, or for room to send it more, ends after this.
        g_socket_set_timeout(socket, limits.idle_seconds);
        auto* c = new Connection{counts, client, static_cast<GSocketAddress*>(g_object_ref(remote.get())), socket};
        g_object_set_data(G_OBJECT(remote.get()), kConnKey, c);
        g_object_weak_ref(G_OBJECT(connection), connection_gone, c);
        soup_server_accept_iostream(server.get(), G_IO_STREAM(connection), local.get(), remote.get(), nullptr);
    }

    // ---- checks made before a request's body is read

    // Answers at once and closes the connection; the body is never read, let alone kept.
    void refuse(SoupServerMessage* msg, guint status, std::string_view text) {
        GSocket* socket = socket_of(msg);
        const bool head = soup_server_message_get_method(msg) == SOUP_METHOD_HEAD;
        GIOStream* stream = socket ? soup_server_message_steal_connection(msg) : nullptr;
        if (!stream) {
            respond_text(msg, status, text);
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
            soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
            return;
        }
        std::string answer = fmt::format(
            "HTTP/1.1 {} {}\r\nServer: halvane\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
            "Connection: close\r\n\r\n",
            status, soup_status_get_phrase(status), text.size());
        if (!head) answer.append(text);
        answer_and_close(stream, socket, ctx, answer);
    }

    std::string too_large_text() const { return fmt::format("request body larger than {} bytes", limits.max_body); }

    // Bodies of callers with the token stop at the documented size, whether their length is
    // given up front or they come in chunks.
    void cap_body(SoupServerMessage* msg) {
        SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
        const SoupEncoding enc = soup_message_headers_get_encoding(h);
        if (enc == SOUP_ENCODING_CONTENT_LENGTH) {
            const goffset n = soup_message_headers_get_content_length(h);
            if (n > 0 && std::uint64_t(n) > limits.max_body) refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, too_large_text());
            return;
        }
        if (enc != SOUP_ENCODING_CHUNKED) return;
        g_object_set_data_full(G_OBJECT(msg), kBodyKey, new std::uint64_t(0),
                               [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
        g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes* chunk, gpointer p) {
                             auto* self = static_cast<Impl*>(p);
                             auto* seen = static_cast<std::uint64_t*>(g_object_get_data(G_OBJECT(m), kBodyKey));
                             if (!seen) return;
                             *seen += g_bytes_get_size(chunk);
                             if (*seen > self->limits.max_body)
                                 self->refuse(m, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, self->too_large_text());
                         }),
                         this);
    }

    void guard(SoupServerMessage* msg, const char* path_c, GHashTable* query) {
        std::string_view path = path_c ? path_c : "/";
        if (!wire::host_allowed(request_header(msg, "Host"), port) ||
            !wire::origin_allowed(request_header(msg, "Origin"), port)) {
            refuse(msg, SOUP_STATUS_FORBIDDEN, "forbidden");
            return;
        }
        if (path.substr(0, 4) == "/ws/") {
            refuse(msg, SOUP_STATUS_NOT_FOUND, "not found");
            return;
        }
        // One request per connection: an idle connection never waits here for a next one.
        if (!is_bridge(path))
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
        const char* method = soup_server_message_get_method(msg);
        bool reading = method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD;
        if (reading && !is_api(path) && !is_bridge(path)) {
            if (auto asset = assets::find(path)) {
                g_object_set_data_full(G_OBJECT(msg), kAssetKey, new assets::Asset(std::move(*asset)),
                                       [](gpointer p) { delete static_cast<assets::Asset*>(p); });
                return;
            }
        }
        auto given = request_header(msg, "x-hv-token");
        if (!given && is_bridge(path)) given = query_value(query, "t");
        if (!wire::token_matches(token, given)) {
            refuse(msg, SOUP_STATUS_FORBIDDEN, "forbidden");
            return;
        }
        if (is_bridge(path)) {
            auto win = query_value(query, "win");
            if (!win || (*win != "main" && *win != "viewer")) {
                refuse(msg, SOUP_STATUS_BAD_REQUEST, "the bridge needs win=main or win=viewer");
                return;
            }
            // The bridge waits quietly between commands: no idle time-out for its socket,
            // lifted before the upgrade starts reading it.
            if (GSocket* socket = socket_of(msg)) g_socket_set_timeout(socket, 0);
            return;
        }
        cap_body(msg);
    }

    // ---- requests that passed the checks

    void handle(SoupServerMessage* msg, const char* path_c, GHashTable* query) {
        std::string_view path = path_c ? path_c : "/";
        if (auto* asset = static_cast<assets::Asset*>(g_object_get_data(G_OBJECT(msg), kAssetKey))) {
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
            // The page reaches only this server: its files and its bridge.
            soup_message_headers_replace(
                headers, "Content-Security-Policy",
                assets::content_policy(fmt::format("ws://127.0.0.1:{0} ws://localhost:{0}", port)).c_str());
            soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
            soup_server_message_set_response(msg, asset->mime.c_str(), SOUP_MEMORY_COPY,
                                             reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
            return;
        }
        if (test_routes && path.substr(0, 6) == "/test/") {
            test_route(msg, path.substr(6));
            return;
        }
        if (engine && path.substr(0, 8) == "/engine/") {
            engine_call(msg, path.substr(7));
            return;
        }
        if (!is_api(path)) {
            respond_text(msg, SOUP_STATUS_NOT_FOUND, "not found");
            return;
        }
        if (soup_server_message_get_method(msg) != SOUP_METHOD_POST) {
            respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only POST");
            return;
        }
        auto call = api_call(msg, path.substr(5), query);
        if (!call) {
            respond_text(msg, SOUP_STATUS_BAD_REQUEST, call.error().text());
            return;
        }
        answer_later(msg, std::move(*call));
    }

    // The development transport: JSON arguments as the body, or percent-encoded in the
    // query parameter `args` when the body carries bytes.
    static hvcore::Result<ipc::RouterCall> api_call(SoupServerMessage* msg, std::string_view name, GHashTable* query) {
        std::unique_ptr<GBytes, GBytesUnref> body(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
        gsize n = 0;
        auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(body.get(), &n));
        std::string_view text(reinterpret_cast<const char*>(data), n);
        const char* type = soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
        auto args_text = query_value(query, "args");
        bool binary = args_text || (type && std::string_view(type) == "application/octet-stream");
        ipc::RouterCall call{std::string(name), nullptr, {}};
        if (binary) {
            if (args_text) {
                auto args = hvcore::parse_json(*args_text);
                if (!args) return args.error().kind == hvcore::ErrorKind::too_large ? args.error() : Error("the query parameter args is not JSON");
                call.args = std::move(*args);
            }
            call.body.assign(data, data + n);
        } else if (!text.empty()) {
            auto args = hvcore::parse_json(text);
            if (!args) return args.error().kind == hvcore::ErrorKind::too_large ? args.error() : Error("the request body is not JSON");
            call.args = std::move(*args);
        }
        return call;
    }

    // A request answered later, from another thread: paused, held until the answer is posted
    // back, and flagged when the client goes away first (there is then nothing to answer).
    struct Paused {
        std::shared_ptr<GRef<SoupServerMessage>> ref;
        std::shared_ptr<bool> gone;
    };
    Paused pause_for_answer(SoupServerMessage* msg) {
        auto gone = std::make_shared<bool>(false);
        g_signal_connect_data(
            msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer p) { **static_cast<std::shared_ptr<bool>*>(p) = true; }),
            new std::shared_ptr<bool>(gone),
            [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(p); }, GConnectFlags(0));
        soup_server_message_pause(msg);
        return {held_on(loop_ref(), GRef<SoupServerMessage>::share(msg)), gone};
    }

    void engine_call(SoupServerMessage* msg, std::string_view route) {
        std::string target(route);
        // The query as sent: the engine's router decodes its values itself.
        if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) target.append("?").append(q);
        std::unique_ptr<GBytes, GBytesUnref> raw(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
        gsize n = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(raw.get(), &n));
        hvcore::Bytes body(data, data + n);
        auto [ref, gone] = pause_for_answer(msg);
        engine->handle(target, std::move(body), [this, loop = loop_ref(), ref, gone](int status, hvcore::Bytes bytes) {
            auto reply = std::make_shared<hvcore::Bytes>(std::move(bytes));
            post_to(loop, [this, ref, gone, status, reply] {
                if (closing || *gone) return;
                auto* m = ref->get();
                soup_server_message_set_status(m, static_cast<guint>(status), nullptr);
                soup_message_headers_set_content_type(soup_server_message_get_response_headers(m),
                                                      "application/octet-stream", nullptr);
                GBytes* out = shared_gbytes(*reply);
                soup_message_body_append_bytes(soup_server_message_get_response_body(m), out);
                g_bytes_unref(out);
                soup_server_message_unpause(m);
            });
        });
    }

    void answer_later(SoupServerMessage* msg, ipc::RouterCall call) {
        auto [ref, gone] = pause_for_answer(msg);
        lanes->run(std::move(call), [this, loop = loop_ref(), ref, gone](ipc::Reply r) {
            auto reply = std::make_shared<ipc::Reply>(std::move(r));
            post_to(loop, [this, ref, gone, reply] {
                if (closing || *gone) return;
                auto* m = ref->get();
                if (reply->ok) {
                    soup_server_message_set_status(m, SOUP_STATUS_OK, nullptr);
                    soup_message_headers_set_content_type(soup_server_message_get_response_headers(m),
                                                          "application/octet-stream", nullptr);
                    // The reply's own bytes go out; libsoup holds them until they are written.
                    GBytes* body = shared_gbytes(reply->bytes);
                    soup_message_body_append_bytes(soup_server_message_get_response_body(m), body);
                    g_bytes_unref(body);
                } else {
                    respond_text(m, SOUP_STATUS_INTERNAL_SERVER_ERROR, reply->error);
                }
                soup_server_message_unpause(m);
            });
        });
    }

    // ---- the WebSocket bridge

    void open_socket(SoupServerMessage* msg, SoupWebsocketConnection* conn) {
        GUri* uri = soup_server_message_get_uri(msg);
        std::string window = "main";
        if (const char* q = g_uri_get_query(uri)) {
            GHashTable* params = soup_form_decode(q);
            if (auto w = query_value(params, "win")) window = std::string(*w);
            g_hash_table_unref(params);
        }
        // Export bodies are whole rendered photos; the default limit of 128 KiB would cut them.
        soup_websocket_connection_set_max_incoming_payload_size(conn, limits.max_body);
        {
            std::lock_guard lk(mu);
            ++open_sockets[window];
        }
        auto& s = sockets.emplace_back(Socket{this, std::move(window), GRef<SoupWebsocketConnection>::share(conn)});
        g_signal_connect(conn, "message",
                         G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer p) {
                             auto* sock = static_cast<Socket*>(p);
                             if (type == SOUP_WEBSOCKET_DATA_BINARY) sock->impl->on_frame(*sock, message);
                         }),
                         &s);
        g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer p) {
                             auto* sock = static_cast<Socket*>(p);
                             sock->impl->drop_socket(sock);
                         }),
                         &s);
    }

    void drop_socket(Socket* sock) {
        // Released from an idle callback: the connection is still inside its own signal here.
        post([this, sock] {
            for (auto it = sockets.begin(); it != sockets.end(); ++it) {
                if (&*it != sock) continue;
                {
                    std::lock_guard lk(mu);
                    --open_sockets[it->window];
                }
                g_signal_handlers_disconnect_by_data(it->conn.get(), sock);
                sockets.erase(it);
                return;
            }
        });
    }

    static void send_reply(const GRef<SoupWebsocketConnection>& conn, const Json& id, const ipc::Reply& reply) {
        send_message(conn, wire::encode_reply(id, reply));
    }

    // libsoup copies every message into its own frame (there is no form that sends from the
    // caller's buffers), so the bridge message is built on the worker and that copy is the
    // only one left on the main context.
    static void send_message(const GRef<SoupWebsocketConnection>& conn, const Bytes& message) {
        if (soup_websocket_connection_get_state(conn.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
        soup_websocket_connection_send_binary(conn.get(), message.data(), message.size());
    }

    void on_frame(Socket& sock, GBytes* message) {
        gsize n = 0;
        auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(message, &n));
        auto req = wire::decode_request(hvcore::ByteView(data, n));
        if (!req) {
            // Without an id there is nobody to answer; a peer that frames wrongly is not ours.
            soup_websocket_connection_close(sock.conn.get(), SOUP_WEBSOCKET_CLOSE_PROTOCOL_ERROR,
                                            req.error().text().c_str());
            return;
        }
        hvcore::Result<ipc::RouterCall> call = Error("");
        if (req->name == "hv") {
            call = ipc::hv_call(req->payload);
        } else if (req->name == "hv_bin") {
            auto view = [](const std::optional<std::string>& s) {
                return s ? std::optional<std::string_view>(*s) : std::nullopt;
            };
            call = ipc::hv_bin_call(view(req->x_cmd), view(req->x_args), std::move(req->body));
        } else {
            auto reply = handle_protocol(req->name, req->payload, state, *host, sock.window);
            send_reply(sock.conn, req->id, reply ? *reply : unknown_shell_command(req->name));
            return;
        }
        if (!call) {
            send_reply(sock.conn, req->id, ipc::Reply::failure(call.error().text()));
            return;
        }
        auto conn = held_on(loop_ref(), sock.conn);
        lanes->run(std::move(*call), [this, loop = loop_ref(), conn, id = req->id](ipc::Reply r) {
            // The frame is built on the worker; the main context only sends it.
            auto message = std::make_shared<Bytes>(wire::encode_reply(id, std::move(r)));
            post_to(loop, [this, conn, message] {
                if (!closing) send_message(*conn, *message);
            });
        });
    }

    int sockets_of(const std::string& window) const {
        std::lock_guard lk(mu);
        int n = 0;
        for (const auto& [label, count] : open_sockets)
            if (window.empty() || label == window) n += count;
        return n;
    }

    // Runs `fn` on the main context after `ms` milliseconds.
    void post_later(unsigned ms, std::function<void()> fn) { attach_once(ctx, g_timeout_source_new(ms), std::move(fn)); }

    void finish(int c) {
        code = c;
        quit_asked = true;
        g_main_loop_quit(loop);
    }

    // Quitting asks the main page first and waits a bounded time for its answer, so
    // edits still in its save delay reach the disk. Main context only.
    void begin_exit(int c) {
        if (exiting) return;
        exiting = true;
        exit_code = c;
        if (sockets_of("main") == 0) {
            finish(c);
            return;
        }
        {
            std::lock_guard lk(mu);
            ++exit_requests;
        }
        emit("main", wire::encode_event(kExitEvent, nullptr));
        post_later(kExitWaitMs, [this] { finish(exit_code); });
    }

    void exit_acked() {
        {
            std::lock_guard lk(mu);
            ++exit_acks;
        }
        if (exiting) finish(exit_code);
    }

    Window* window(std::string_view label) {
        if (label == "main") return &main_win;
        if (label == "viewer") return &viewer_win;
        return nullptr;
    }

    Json state_json() const {
        std::lock_guard lk(mu);
        auto win = [&](const Window& w, const std::string& label) {
            auto it = open_sockets.find(label);
            return Json{{"visible", w.visible},
                        {"fullscreen", w.fullscreen},
                        {"title", w.title},
                        {"zoom", w.zoom},
                        {"sockets", it == open_sockets.end() ? 0 : it->second}};
        };
        Json viewer = win(viewer_win, "viewer");
        viewer["asked"] = viewer_asked;
        return Json{{"main", win(main_win, "main")},
                    {"viewer", viewer},
                    {"focused", focused},
                    {"menu", menu},
                    {"dialogs", dialogs_asked},
                    {"dialogAnswersLeft", dialog_answers.size()},
                    {"exitRequests", exit_requests},
                    {"exitAcks", exit_acks},
                    {"opened", [&] {
                         std::lock_guard olk(state.opened.mu);
                         return Json(state.opened.items);
                     }()},
                    {"close", {{"seq", state.close.seq.load()},
                               {"acked", state.close.acked.load()},
                               {"enabled", state.close.enabled.load()}}}};
    }

    // ---- the test routes: what a desktop user does with the mouse, done over HTTP

    void test_route(SoupServerMessage* msg, std::string_view action) {
        auto reply = [&](guint status, const Json& v) {
            std::string text = v.dump();
            soup_server_message_set_status(msg, status, nullptr);
            soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
        };
        const char* method = soup_server_message_get_method(msg);
        if (action == "state" && method == SOUP_METHOD_GET) return reply(SOUP_STATUS_OK, state_json());
        if (method != SOUP_METHOD_POST) return respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only POST");
        std::unique_ptr<GBytes, GBytesUnref> body(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
        gsize n = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &n));
        auto parsed = n ? hvcore::parse_json(std::string_view(data, n)) : hvcore::Result<Json>(Json::object());
        if (!parsed) return respond_text(msg, SOUP_STATUS_BAD_REQUEST, "the request body is not JSON");
        const Json& args = *parsed;
        namespace a = hvcore::args;
        if (action == "close") return reply(SOUP_STATUS_OK, Json{{"seq", close_pressed(state, *host)}});
        if (action == "open") {
            auto uris = a::text_list(args, "uris");
            if (!uris) return respond_text(msg, SOUP_STATUS_BAD_REQUEST, uris.error().text());
            return reply(SOUP_STATUS_OK, Json{{"kept", system_opened(*uris, state, *host)}});
        }
        if (action == "menu") {
            auto id = a::req_str(args, "id");
            if (!id) return respond_text(msg, SOUP_STATUS_BAD_REQUEST, id.error().text());
            menu_clicked(*id, *host);
            return reply(SOUP_STATUS_OK, nullptr);
        }
        if (action == "drop") {
            auto paths = a::text_list(args, "paths");
            if (!paths) return respond_text(msg, SOUP_STATUS_BAD_REQUEST, paths.error().text());
            std::string type = a::str_or(args, "type", "drop");
            (void)host->emit("main", kDropEvent, Json{{"type", type}, {"paths", *paths}});
            return reply(SOUP_STATUS_OK, nullptr);
        }
        if (action == "dialog") {
            const Json* answers = a::get(args, "answers");
            if (!answers || !answers->is_array())
                return respond_text(msg, SOUP_STATUS_BAD_REQUEST, "answers must be a list");
            std::lock_guard lk(mu);
            for (const auto& v : *answers) dialog_answers.push_back(v);
            return reply(SOUP_STATUS_OK, nullptr);
        }
        if (action == "hide-main") {
            host->hide_main();
            return reply(SOUP_STATUS_OK, nullptr);
        }
        if (action == "quit") {
            begin_exit(static_cast<int>(a::count(args, "code", 0)));
            return reply(SOUP_STATUS_OK, nullptr);
        }
        respond_text(msg, SOUP_STATUS_NOT_FOUND, "not found");
    }

    // `frame`, when there is one, follows its text on every socket: both are queued in one go
    // on the main context, so nothing comes between them. The frame goes to libsoup as the
    // shared bytes themselves; libsoup's copy into its own frame is the only one.
    void emit(std::string window, std::string text, hvcore::SharedBytes frame = {}, bool framed = false) {
        post([this, window = std::move(window), text = std::move(text), frame = std::move(frame), framed] {
            if (closing) return;
            GBytes* bytes = framed ? shared_gbytes(frame) : nullptr;
            for (auto& s : sockets) {
                if (!window.empty() && s.window != window) continue;
                if (soup_websocket_connection_get_state(s.conn.get()) != SOUP_WEBSOCKET_STATE_OPEN) continue;
                soup_websocket_connection_send_text(s.conn.get(), text.c_str());
                if (bytes) soup_websocket_connection_send_message(s.conn.get(), SOUP_WEBSOCKET_DATA_BINARY, bytes);
            }
            if (bytes) g_bytes_unref(bytes);
        });
    }
};

hvcore::Result<std::unique_ptr<HeadlessHost>> HeadlessHost::start(ShellState& state, std::uint16_t port,
                                                                  bool test_routes, ipc::Lanes* lanes,
                                                                  ServeLimits limits) {
    auto impl = std::make_unique<Impl>(state);
    if (!lanes) {
        impl->own_lanes = std::make_unique<ipc::Lanes>();
        lanes = impl->own_lanes.get();
    }
    impl->lanes = lanes;
    impl->test_routes = test_routes;
    impl->limits = limits;
    HV_TRY(impl->token, wire::make_token());
    // Opt-in: a start warms every prepared program, which takes the better part of a minute on
    // a software rasterizer while the page waits on it; without the variable there is no
    // /engine/ (404), as before.
    if (std::getenv("HALVANE_HEADLESS_ENGINE") != nullptr) {
        engine::RouterOptions eo;
        eo.shell.post_main = [loop = impl->loop_ref()](std::function<void()> job) {
            Impl::post_to(loop, std::move(job));
            return true;
        };
        eo.shell.make_layer = [] { return hvcore::Result<engine::Layer>(engine::Layer{}); };
        eo.shell.see_through = [](bool) {};
        impl->engine = std::make_unique<engine::Router>(std::move(eo));
    }
    impl->server = GRef<SoupServer>::adopt(soup_server_new("server-header", "halvane", nullptr));
    SoupServer* server = impl->server.get();
    Impl* self = impl.get();

    auto guard = +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer p) {
        static_cast<Impl*>(p)->guard(msg, path, query);
    };
    soup_server_add_early_handler(server, nullptr, guard, self, nullptr);
    soup_server_add_handler(
        server, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer p) {
            static_cast<Impl*>(p)->handle(msg, path, query);
        },
        self, nullptr);
    soup_server_add_early_handler(server, "/ws", guard, self, nullptr);
    soup_server_add_websocket_handler(
        server, "/ws", nullptr, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer p) {
            static_cast<Impl*>(p)->open_socket(msg, conn);
        },
        self, nullptr);

    GError* err = nullptr;
    // Loopback only, IPv4 only: the address the printed line names and nothing else. The
    // connections are accepted here and handed to the server, so each is counted against
    // its client's cap and has its idle time-out before its first byte.
    impl->service = GRef<GSocketService>::adopt(g_socket_service_new());
    auto loopback = GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto wanted = GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), port));
    GSocketAddress* effective = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service.get()), wanted.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &err)) {
        Error e(fmt::format("cannot listen on 127.0.0.1:{}", port));
        e = Error(err ? err->message : "unknown failure").wrap(e.message);
        if (err) g_error_free(err);
        return e;
    }
    auto bound = GRef<GSocketAddress>::adopt(effective);
    impl->port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get())));
    if (impl->port == 0) return Error("the server reported no port");
    g_signal_connect(impl->service.get(), "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer p) -> gboolean {
                         static_cast<Impl*>(p)->accept(c);
                         return TRUE;
                     }),
                     self);
    g_socket_service_start(impl->service.get());

    auto host = std::unique_ptr<HeadlessHost>(new HeadlessHost(std::move(impl)));
    host->impl_->host = host.get();
    return host;
}

HeadlessHost::HeadlessHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HeadlessHost::~HeadlessHost() = default;

int HeadlessHost::run() {
    std::fprintf(stdout, "halvane: serving %s\n", address().c_str());
    std::fflush(stdout);
    auto on_signal = +[](gpointer p) -> gboolean {
        static_cast<HeadlessHost*>(p)->quit(0);
        return G_SOURCE_CONTINUE;
    };
    guint ids[2] = {0, 0};
    int signals[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        GSource* src = g_unix_signal_source_new(signals[i]);
        g_source_set_callback(src, on_signal, this, nullptr);
        ids[i] = g_source_attach(src, impl_->ctx);
        g_source_unref(src);
    }
    if (!impl_->quit_asked) g_main_loop_run(impl_->loop);
    for (guint id : ids)
        if (GSource* src = g_main_context_find_source_by_id(impl_->ctx, id)) g_source_destroy(src);
    return impl_->code;
}

hvcore::Status HeadlessHost::emit(std::string_view window, std::string_view event, const Json& payload) {
    std::string label(window);
    if (impl_->sockets_of(label) == 0)
        return Error(label.empty() ? "no page is connected" : fmt::format("no page is connected in window {}", label));
    impl_->emit(std::move(label), wire::encode_event(event, payload));
    return {};
}

hvcore::Status HeadlessHost::emit_frame(std::string_view window, std::string_view event, const Json& payload,
                                        hvcore::SharedBytes frame) {
    std::string label(window);
    if (impl_->sockets_of(label) == 0)
        return Error(label.empty() ? "no page is connected" : fmt::format("no page is connected in window {}", label));
    auto text = wire::encode_event(event, payload, frame.size());
    impl_->emit(std::move(label), std::move(text), std::move(frame), true);
    return {};
}

void HeadlessHost::quit(int code) {
    Impl* impl = impl_.get();
    impl->post([impl, code] { impl->begin_exit(code); });
}

void HeadlessHost::after(unsigned ms, std::function<void()> fn) { impl_->post_later(ms, std::move(fn)); }

void HeadlessHost::exit_acknowledged() {
    Impl* impl = impl_.get();
    impl->post([impl] { impl->exit_acked(); });
}

void HeadlessHost::show_main() {
    std::lock_guard lk(impl_->mu);
    impl_->main_win.visible = true;
    impl_->focused = "main";
}

// Leaving full screen first, and hiding only after the window manager's animation, as
// the desktop host does.
void HeadlessHost::hide_main() {
    Impl* impl = impl_.get();
    std::lock_guard lk(impl->mu);
    if (!impl->main_win.fullscreen) {
        impl->main_win.visible = false;
        return;
    }
    impl->main_win.fullscreen = false;
    impl->post([impl] {
        impl->post_later(900, [impl] {
            std::lock_guard lk2(impl->mu);
            impl->main_win.visible = false;
        });
    });
}

void HeadlessHost::open_viewer() {
    std::lock_guard lk(impl_->mu);
    impl_->viewer_asked = true;
    impl_->viewer_win.visible = true;
    if (impl_->viewer_win.title.empty()) impl_->viewer_win.title = "Halvane Studio Viewer";
    impl_->focused = "viewer";
}

bool HeadlessHost::focus_window(std::string_view label) {
    std::lock_guard lk(impl_->mu);
    auto* w = impl_->window(label);
    if (!w) return false;
    auto it = impl_->open_sockets.find(std::string(label));
    bool exists = label == "main" || impl_->viewer_asked || (it != impl_->open_sockets.end() && it->second > 0);
    if (!exists) return false;
    w->visible = true;
    impl_->focused = std::string(label);
    return true;
}

hvcore::Status HeadlessHost::set_title(std::string_view label, const std::string& title) {
    std::lock_guard lk(impl_->mu);
    auto* w = impl_->window(label);
    if (!w) return Error(fmt::format("no window '{}'", label));
    w->title = title;
    return {};
}

hvcore::Result<bool> HeadlessHost::fullscreen(std::string_view label) {
    std::lock_guard lk(impl_->mu);
    auto* w = impl_->window(label);
    if (!w) return Error(fmt::format("no window '{}'", label));
    return w->fullscreen;
}

hvcore::Status HeadlessHost::set_fullscreen(std::string_view label, bool on) {
    std::lock_guard lk(impl_->mu);
    auto* w = impl_->window(label);
    if (!w) return Error(fmt::format("no window '{}'", label));
    w->fullscreen = on;
    return {};
}

hvcore::Status HeadlessHost::set_zoom(std::string_view label, double zoom) {
    std::lock_guard lk(impl_->mu);
    auto* w = impl_->window(label);
    if (!w) return Error(fmt::format("no window '{}'", label));
    w->zoom = zoom;
    return {};
}

void HeadlessHost::set_menu(std::vector<MenuItem> menu) {
    std::lock_guard lk(impl_->mu);
    impl_->menu = menu_json(menu);
}

hvcore::Result<Json> HeadlessHost::dialog(const DialogRequest& r) {
    static constexpr const char* kinds[] = {"open_file", "open_folder", "message", "ask", "confirm"};
    std::lock_guard lk(impl_->mu);
    impl_->dialogs_asked.push_back({{"kind", kinds[static_cast<int>(r.kind)]},
                                    {"window", r.window},
                                    {"title", r.title},
                                    {"message", r.message},
                                    {"level", r.level},
                                    {"multiple", r.multiple}});
    if (r.kind == DialogRequest::Kind::message) {
        if (!impl_->dialog_answers.empty()) impl_->dialog_answers.pop_front();
        return Json(nullptr);
    }
    bool question = r.kind == DialogRequest::Kind::ask || r.kind == DialogRequest::Kind::confirm;
    if (impl_->dialog_answers.empty()) return question ? Json(false) : Json(nullptr);
    Json answer = std::move(impl_->dialog_answers.front());
    impl_->dialog_answers.pop_front();
    return answer;
}

Json HeadlessHost::test_state() const { return impl_->state_json(); }

std::uint16_t HeadlessHost::port() const { return impl_->port; }
const std::string& HeadlessHost::token() const { return impl_->token; }
std::string HeadlessHost::address() const {
    return fmt::format("http://127.0.0.1:{}/#t={}", impl_->port, impl_->token);
}

}  // namespace halvane
