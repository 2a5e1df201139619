// The service on the link queue: discovery on and off, every accepted connection as a
// session with its pairing window, and the commands of the app channel.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/base/fd.hpp"
#include "hvlink/crypto.hpp"
#include "hvlink/identity.hpp"
#include "hvlink/peers.hpp"
#include "hvlink/queue.hpp"
#include "hvlink/session.hpp"
#include "hvlink/tcp_pipe.hpp"
#include "hvlink/service/announce.hpp"
#include "hvlink/service/channel.hpp"
#include "hvlink/service/setup.hpp"

namespace hvlink::service {

struct Setup {
    fs::path state_dir;
    fs::path home;  // HOME, else the user database
    Config config;
    std::optional<std::string> cert;  // the account certificate in force
    std::shared_ptr<const LinkIdentity> me;
    std::shared_ptr<PeerStore> store;
    bool agent = false;
    bool enable = false;  // --enable
    std::string exe;      // our own path, links resolved
    std::string host_key;
    // Numeric address to listen on; none: every interface.
    std::optional<std::string> listen;
    Timeouts timeouts;
};

// The string under `key`; none when it is missing or not a string.
inline const std::string* text_of(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The value under `key`, or `fallback` when there is none.
inline Json member_or(const Json& j, const char* key, Json fallback) {
    auto it = j.find(key);
    return it != j.end() ? *it : fallback;
}

// At most this many connections wait for admission at once; another is closed at once.
inline constexpr std::size_t kMaxWaiting = 8;

class LinkService {
public:
    // `quit(status, handover)` ends the process: with the hand-over to the login item first
    // when `handover` is set. Called on the queue.
    LinkService(Setup setup, Channel& channel, std::function<void(int status, bool handover)> quit);
    ~LinkService();

    // The first job on the queue: the start-up "ready", discovery when asked, the peers.
    void startup();
    // One app-channel command (an object with a string "cmd").
    void command(const Json& cmd);

private:
    // One upload in progress: its staging file open at the end of what it holds.
    struct Put {
        fs::path dir;
        std::string name;  // cleaned
        std::int64_t size = 0;
        std::string sha;   // as the phone announced it
        fs::path part;     // <dir>/.incoming/<name>.part
        hvcore::Fd fd;
        std::int64_t off = 0;
        std::chrono::steady_clock::time_point t0;
        std::optional<std::chrono::steady_clock::time_point> last_progress;
        crypto::Sha256 hash;
        double write_ms = 0, sha_ms = 0;
    };
    struct Conn {
        std::shared_ptr<LinkSession> s;
        Source pair_timer;
        Source handshake_timer;
        std::map<std::int64_t, Put> puts;  // by transfer id
    };

    // The request layer (requests.cpp): the messages and chunks of a ready session.
    void handle(Conn& c, const Json& message);
    void chunk(Conn& c, const Json& header, ByteView data);
    void reply(LinkSession& s, const Json& id, hvcore::Result<Json> outcome);
    Json info() const;
    void put(Conn& c, const Json& id, const Json& args);
    void upload_chunk(Conn& c, const Json& header, ByteView data);
    void finish_put(Conn& c, std::int64_t xid);
    // Forgets the staging files of `c`'s uploads (a closed connection's stay for a resume).
    void drop_puts(Conn& c);
    hvcore::Result<fs::path> phone_folder(const std::string& path) const;

    // Folders, places and sessions (folders.cpp).
    Json places() const;
    hvcore::Result<Json> list(const Json& args) const;
    Json stat(const Json& args) const;
    hvcore::Result<Json> mkdir(const Json& args) const;
    hvcore::Result<Json> new_session(Conn& c, const Json& args);
    // Side-folder sync (sidecars.cpp): the phone's view of a folder's ".halvane".
    Json sc_list(const Json& args) const;
    hvcore::Result<Json> sc_get(const Json& args) const;
    hvcore::Result<Json> sc_put(Conn& c, const Json& args);

    // Puts `folder` first among the recent folders of defaults.json (eight at most).
    void remember(const std::string& folder);
    std::string default_session_dir() const;

    // The computer's camera as phones see it (camera.cpp).
    void cam(const Json& cmd);
    void mac_cam(const Json& cmd);
    void mac_cam_err(const Json& cmd);
    void mac_cam_frame(const Json& cmd);
    void mac_live_changed(bool was_wanted);
    void mac_live_left(const std::string& dev);
    // Runs `fn` for every ready session.
    void each_ready(const std::function<void(LinkSession&)>& fn);

    void set_enabled(bool on);
    void accept(std::shared_ptr<LinkPipe> pipe);
    void on_ready(LinkSession* s, bool newly_paired);
    void on_close(LinkSession* s, const std::string& reason);
    void pair_answer(const Json& cmd);
    void unpair(const Json& cmd);
    void config(const Json& cmd);
    void emit_ready(std::uint16_t port, bool enabled, bool startup = false);
    void emit_peers();
    Json peer_info(const LinkSession& s) const;
    void save();

    Setup setup_;
    Channel& channel_;
    std::function<void(int, bool)> quit_;
    bool enabled_ = false;
    std::map<LinkSession*, Conn> conns_;
    LinkSession* pairing_ = nullptr;
    std::unique_ptr<TcpListener> listener_;
    std::unique_ptr<Announcer> announcer_;  // not when listening on one given address
    Json mac_cam_state_;                   // null until the main program reports one
    std::set<std::string> mac_live_wanted_;  // phones that asked for the computer's live view
    std::set<std::string> mac_live_busy_;    // phones with a frame still in flight
    // The staging files being written, each by one upload of one connection.
    std::map<fs::path, std::pair<LinkSession*, std::int64_t>> staging_;
};

}  // namespace hvlink::service
