/*
 * Runs both ends of a link inside one test: the phone simulator as a Node child process, and the
 * computer's LinkSession behind a loopback listener. A reader thread parses the child's output
 * lines into an event list that next searches, while session callbacks write into Seen, which wait
 * checks; both sides pair a mutex with a condition variable for this. The current session and the
 * settings it reads are touched on the link queue instead. A test builds Host first, because
 * sim_args needs the port it got, and then starts Sim with those arguments.
 */
#include "sim_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/proc.hpp"

extern char** environ;

namespace hvlink::test {

namespace fs = std::filesystem;

fs::path source_dir() { return HV_SOURCE_DIR; }
fs::path fixture_key_file() { return source_dir() / "hvlink/tests/fixtures/test-account-key.json"; }

std::string node_program() {
    auto node = hvcore::proc::find_program({"node", "nodejs"});
    // EXPECT, not ASSERT: ASSERT returns without a value, which a function returning a string does
    // not allow.
    EXPECT_TRUE(node) << "node is not on PATH (scripts/setup.sh installs it)";
    return node.value_or("node");
}

namespace {

std::string cli() { return (source_dir() / "hvlink/sim/cli.mjs").string(); }

// A failed run is recorded as a test failure and gives a null Json; mint's conversion to a vector
// then throws on it.
Json run_cli(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {node_program(), cli()};
    argv.insert(argv.end(), args.begin(), args.end());
    hvcore::proc::RunOptions opts;
    opts.input = to_bytes(input);
    opts.timeout = 30s;
    auto r = hvcore::proc::run(argv, opts);
    if (!r || r->exit_code != 0) {
        ADD_FAILURE() << "simulator failed: " << (r ? as_text(r->err) : r.error().text());
        return Json();
    }
    return Json::parse(as_text(r->out));
}

}  // namespace

std::vector<std::string> mint(const Json& specs) {
    return run_cli({"mint", "--account-key", fixture_key_file().string()}, specs.dump()).get<std::vector<std::string>>();
}

Json sim_identity(const fs::path& state) { return run_cli({"identity", "--state", state.string()}, ""); }

// ---- the simulator as a child

Sim::Sim(const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, and dup2 clears the flag on 0
    // and 1. A child that inherited in[1] would hold its own input open and never see it end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    char tmpl[] = "/tmp/hvlink-sim.XXXXXX";
    int err = ::mkstemp(tmpl);
    err_file_ = tmpl;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Errors go to a file, not a third pipe, so they need no reader and cannot fill up and block
    // the child; diagnostics reads the file at any time.
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    std::vector<std::string> argv = {node_program(), cli()};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so argv must stay unchanged until the spawn is
    // done.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] {
        std::string buf;
        char chunk[65536];
        for (;;) {
            ssize_t r = ::read(out_, chunk, sizeof chunk);
            if (r <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(r));
            // One read may bring several lines or part of one. With "a\nb" in the buffer, "a"
            // becomes an event and "b" waits for the rest of its line.
            for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                // Parsing without exceptions turns a malformed line into a discarded value. It
                // stays in the list for diagnostics, and the is_object checks pass over it.
                Json ev = Json::parse(buf.substr(0, nl), nullptr, false);
                buf.erase(0, nl + 1);
                std::lock_guard lock(m_);
                events_.push_back(std::move(ev));
                // taken_ runs parallel to events_, so both grow under the same lock.
                taken_.push_back(false);
                cv_.notify_all();
            }
        }
        std::lock_guard lock(m_);
        eof_ = true;
        cv_.notify_all();
    });
}

Sim::~Sim() {
    if (in_ >= 0) ::close(in_);
    // The simulator ends when its input does; give it a moment, then make sure.
    for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    // Zero means the child is still running. If the loop above has already reaped it, this call
    // gives -1 and the kill is skipped.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The reader stops when the child's end of the pipe closes, so the join comes after the child
    // is gone, and out_ is closed only when nobody reads it any more.
    if (reader_.joinable()) reader_.join();
    ::close(out_);
    std::error_code ec;
    fs::remove(err_file_, ec);
}

void Sim::command(const Json& cmd) {
    const std::string line = cmd.dump() + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// The predicate does the search and the taking under the lock, and it runs once before any
// waiting, so an event that came earlier is found at once. Events passed over stay available: with
// [a, b] queued, next("b") takes the second and next("a") still gets the first.
std::optional<Json> Sim::next(const std::string& ev, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    std::optional<Json> found;
    cv_.wait_for(lock, limit, [&] {
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (!taken_[i] && events_[i].is_object() && events_[i].value("ev", "") == ev) {
                taken_[i] = true;
                found = events_[i];
                return true;
            }
        }
        // At the end of output no further event can come, so the wait stops early with nothing
        // found.
        return eof_;
    });
    return found;
}

// Events already taken by next count here too.
bool Sim::seen(const std::string& ev) {
    std::lock_guard lock(m_);
    for (const Json& e : events_)
        if (e.is_object() && e.value("ev", "") == ev) return true;
    return false;
}

Json Sim::finished(std::chrono::milliseconds limit) {
    auto end = next("end", limit);
    EXPECT_TRUE(end) << "the simulator did not end: " << diagnostics();
    return end.value_or(Json::object());
}

std::string Sim::diagnostics() {
    std::string text;
    {
        std::lock_guard lock(m_);
        for (const Json& e : events_) text += e.dump() + "\n";
    }
    return text + hvtest::slurp(err_file_);
}

// ---- the multipeer-like pipe

void LoopbackMultipeerPipe::start() {
    // The pipe owns tcp_, so callbacks holding a strong pointer back would keep both alive for
    // ever. This is done here and not in the constructor, where shared_from_this does not work
    // yet.
    std::weak_ptr<LoopbackMultipeerPipe> weak = shared_from_this();
    tcp_->on_frame = [weak](ByteView f) {
        if (auto self = weak.lock(); self && !self->closed_ && self->on_frame) self->on_frame(f);
    };
    tcp_->on_close = [weak](const std::string& reason) {
        if (auto self = weak.lock()) self->finish(reason);
    };
    tcp_->start();
}

void LoopbackMultipeerPipe::send(Bytes frame, std::function<void()> done) {
    if (!closed_) tcp_->send(std::move(frame), std::move(done));
}

void LoopbackMultipeerPipe::close() {
    // closed_ is not set until the posted task runs, so frames still pass in between.
    std::weak_ptr<LoopbackMultipeerPipe> weak = shared_from_this();
    link_queue().post([weak] {
        if (auto self = weak.lock()) self->finish("closed");
    });
}

void LoopbackMultipeerPipe::finish(const std::string& reason) {
    // The first end wins: if the TCP side closes before a posted "closed" runs, the owner hears
    // the TCP reason and the later call returns here.
    if (closed_) return;
    closed_ = true;
    // Cleared first, so that closing the TCP pipe does not report an end of its own.
    tcp_->on_close = nullptr;
    tcp_->close();
    if (auto cb = on_close) cb(reason);
}

// ---- the computer

Host::Host(Route route, std::optional<std::string> cert) : route_(route), cert_(std::move(cert)) {
    auto id = load_identity("Test Studio", "pc", state_.path() / "device.key");
    EXPECT_TRUE(id) << id.error().text();
    me_ = std::make_shared<const LinkIdentity>(std::move(*id));
    store_ = std::make_shared<PeerStore>(load_peers(state_.path() / "peers.json"));
    link_queue().run([&] {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // port_ keeps the one it chose.
        auto l = TcpListener::open("127.0.0.1", 0, [this](std::shared_ptr<TcpPipe> p) { accept(std::move(p)); });
        EXPECT_TRUE(l) << l.error().text();
        if (l) {
            port_ = (*l)->port();
            listener_ = std::move(*l);
        }
    });
}

Host::~Host() {
    link_queue().run([&] {
        // The listener goes first so that no new connection can replace the session being closed.
        // Dropping on_close keeps this last close out of Seen.
        listener_.reset();
        if (session_) {
            session_->on_close = nullptr;
            session_->close("test over");
        }
        session_.reset();
    });
}

template <class F>
void Host::note(F f) {
    std::lock_guard lock(m_);
    f(seen_);
    cv_.notify_all();
}

void Host::accept(std::shared_ptr<TcpPipe> tcp) {
    std::shared_ptr<LinkPipe> pipe = tcp;
    if (route_ == Route::multipeer) pipe = std::make_shared<LoopbackMultipeerPipe>(tcp);
    auto created = LinkSession::create(pipe, me_, store_, cert_);
    ASSERT_TRUE(created) << created.error().text();
    auto s = *created;
    std::weak_ptr<LinkSession> weak = s;
    s->allow_pairing = [this] { return allow_pairing_; };
    s->on_pair_code = [this, weak](const std::string& code) {
        // The code is recorded before it is answered, so whatever the answer causes comes after it
        // in Seen. Without a preset answer the code waits for allow() or deny().
        note([&](Seen& v) { v.codes.push_back(code); });
        if (!answer_at_code_) return;
        if (auto self = weak.lock()) *answer_at_code_ ? self->allow_pair() : self->deny_pair();
    };
    s->on_phone_matched = [this] { note([](Seen& v) { ++v.matched; }); };
    s->on_ready = [this](bool newly) { note([&](Seen& v) { v.ready.push_back(newly); }); };
    s->on_json = [this](const Json& m) { note([&](Seen& v) { v.messages.push_back(m); }); };
    s->on_chunk = [this](const Json& h, ByteView d) {
        // The view does not own its bytes, so they are copied for the test to look at later.
        note([&](Seen& v) { v.chunks.emplace_back(h, Bytes(d.begin(), d.end())); });
    };
    s->on_close = [this](const std::string& r) { note([&](Seen& v) { v.closes.push_back(r); }); };
    // The callbacks and session_ are in place before the pipe starts, so the first frame already
    // finds them.
    session_ = s;
    pipe->start();
}

void Host::set_cert(std::optional<std::string> cert) {
    // accept reads cert_ on the queue, so changing it there needs no lock.
    link_queue().run([&] { cert_ = std::move(cert); });
}

void Host::set_allow_pairing(bool on) {
    link_queue().run([&] { allow_pairing_ = on; });
}

void Host::answer_at_code(std::optional<bool> allow) {
    link_queue().run([&] { answer_at_code_ = allow; });
}

void Host::with_session(const std::function<void(LinkSession&)>& fn) {
    link_queue().run([&] {
        if (session_) fn(*session_);
    });
}

// The predicate runs with m_ held, so it must look only at its argument; calling seen() or
// close_reason() from it would lock m_ twice.
bool Host::wait(const std::function<bool(const Seen&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return pred(seen_); });
}

Seen Host::seen() {
    std::lock_guard lock(m_);
    return seen_;
}

std::string Host::close_reason() {
    if (!wait([](const Seen& v) { return !v.closes.empty(); })) return "<still open>";
    std::lock_guard lock(m_);
    // The first close of this host, even when later connections have closed as well.
    return seen_.closes.front();
}

PeerStore Host::peers() {
    PeerStore copy;
    // A copy, so changes to it do not reach the sessions; set_peers edits the store they share.
    link_queue().run([&] { copy = *store_; });
    return copy;
}

void Host::set_peers(const std::function<void(PeerStore&)>& edit) {
    link_queue().run([&] { edit(*store_); });
}

std::vector<std::string> Host::sim_args(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"connect", "--port", std::to_string(port_), "--account-key",
                                     fixture_key_file().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace hvlink::test
