// The computer's side of one link test: a session on a loopback listener, and the phone
// simulator (hvlink/sim) as a child process that connects to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/tests/test_support.hpp"
#include "hvlink/session.hpp"
#include "hvlink/tcp_pipe.hpp"

namespace hvlink::test {

using namespace std::chrono_literals;

std::filesystem::path source_dir();
std::filesystem::path fixture_key_file();
// `node`, found on PATH; the tests fail without it (scripts/setup.sh installs it).
std::string node_program();

// Certificates minted by the simulator with the fixture account key, one per spec
// ({payload | payloadText, pad, badSignature, extraPiece}).
std::vector<std::string> mint(const Json& specs);
// The simulator's identity in `state` (made there when missing): {dev, sign}.
Json sim_identity(const std::filesystem::path& state);

// The simulator's command line running as a child: its events (JSON lines) are collected,
// commands are written to its standard input.
class Sim {
public:
    explicit Sim(const std::vector<std::string>& args);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    void command(const Json& cmd);
    // The first event named `ev` not yet taken; none when it does not come within `limit`.
    std::optional<Json> next(const std::string& ev, std::chrono::milliseconds limit = 15s);
    // Whether an event named `ev` has come by now (without taking it).
    bool seen(const std::string& ev);
    // Waits for the end event and the process.
    Json finished(std::chrono::milliseconds limit = 15s);
    std::string diagnostics();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::filesystem::path err_file_;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Json> events_;
    std::vector<bool> taken_;
    bool eof_ = false;
};

// A multipeer-like pipe over a loopback TCP connection: its end arrives on the queue after
// close() has returned, so the session's own reason reaches the owner.
class LoopbackMultipeerPipe final : public LinkPipe, public std::enable_shared_from_this<LoopbackMultipeerPipe> {
public:
    explicit LoopbackMultipeerPipe(std::shared_ptr<TcpPipe> tcp) : tcp_(std::move(tcp)) {}
    std::string_view route() const override { return "multipeer"; }
    void start() override;
    void send(Bytes frame, std::function<void()> done = {}) override;
    void close() override;
    void set_frame_limit(std::size_t bytes) override { tcp_->set_frame_limit(bytes); }

private:
    void finish(const std::string& reason);
    std::shared_ptr<TcpPipe> tcp_;
    bool closed_ = false;
};

// What the owner of the session saw, in order.
struct Seen {
    std::vector<std::string> codes;
    int matched = 0;
    std::vector<bool> ready;
    std::vector<Json> messages;
    std::vector<std::pair<Json, Bytes>> chunks;
    std::vector<std::string> closes;
};

// One session at a time on 127.0.0.1: the computer's identity and peer store live in a
// temporary state folder; each accepted connection becomes the current session.
class Host {
public:
    enum class Route { lan, multipeer };
    explicit Host(Route route = Route::multipeer, std::optional<std::string> cert = std::nullopt);
    ~Host();

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& state() const { return state_.path(); }
    std::string dev() const { return device_id(*me_); }
    std::string sign() const { return sign_b64(*me_); }

    // The account certificate of sessions accepted from now on.
    void set_cert(std::optional<std::string> cert);
    // The answer allow_pairing gives; true unless set.
    void set_allow_pairing(bool on);
    // Allow (or Deny) as soon as the code is shown, from inside on_pair_code.
    void answer_at_code(std::optional<bool> allow);

    // Runs `fn` with the current session on the queue (nothing when there is none).
    void with_session(const std::function<void(LinkSession&)>& fn);
    void allow() { with_session([](LinkSession& s) { s.allow_pair(); }); }
    void deny() { with_session([](LinkSession& s) { s.deny_pair(); }); }

    // Waits until `pred` holds for what was seen.
    bool wait(const std::function<bool(const Seen&)>& pred, std::chrono::milliseconds limit = 15s);
    Seen seen();
    std::string close_reason();
    PeerStore peers();
    void set_peers(const std::function<void(PeerStore&)>& edit);

    // The simulator's arguments for this host: connect --port P --account-key fixture, plus `extra`.
    std::vector<std::string> sim_args(const std::vector<std::string>& extra = {}) const;

private:
    void accept(std::shared_ptr<TcpPipe> tcp);
    template <class F>
    void note(F f);

    hvtest::TempDir state_;
    Route route_;
    std::optional<std::string> cert_;       // on the queue
    std::shared_ptr<const LinkIdentity> me_;
    std::shared_ptr<PeerStore> store_;
    std::unique_ptr<TcpListener> listener_;
    std::uint16_t port_ = 0;
    std::shared_ptr<LinkSession> session_;  // on the queue
    bool allow_pairing_ = true;             // on the queue
    std::optional<bool> answer_at_code_;    // on the queue
    std::mutex m_;
    std::condition_variable cv_;
    Seen seen_;
};

}  // namespace hvlink::test
