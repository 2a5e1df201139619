// hvlink: the phone link of one user. A child of the main program (commands on standard
// input, events on standard output) that phones reach over the local network.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <algorithm>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/fd.hpp"
#include "core/base/paths.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"
#include "hvlink/certificate.hpp"
#include "hvlink/queue.hpp"
#include "hvlink/service/channel.hpp"
#include "hvlink/service/service.hpp"
#include "hvlink/service/setup.hpp"
#include "hvlink/state_dir.hpp"

extern char** environ;

namespace {

using namespace hvlink;
using namespace hvlink::service;

// Runs hvlink-register from our own folder with our standard streams; when it cannot be
// started the status line says so in its place.
void register_tool(const std::string& exe, const std::vector<std::string>& args, Channel& channel) {
    const std::string tool = (fs::path(exe).parent_path() / "hvlink-register").string();
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (::access(tool.c_str(), X_OK) != 0 || ::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, cargv.data(), environ) != 0) {
        channel.write_line(R"({"ev":"agent","status":"unavailable","error":"no hvlink-register"})" "\n");
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The per-user lock: held for as long as this instance serves the state folder.
hvcore::Fd take_lock(const fs::path& file) {
    hvcore::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return hvcore::Fd();
    return fd;
}

// Lines of one app channel; each is parsed here and run on the queue in arrival order.
// Returns at the end of the input.
template <class Read>
void read_commands(Read read, LinkService& service) {
    std::string buf;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
            auto cmd = hvcore::parse_json(hvcore::utf8::lossy(std::string_view(buf).substr(0, nl)));
            buf.erase(0, nl + 1);
            if (!cmd || !cmd->is_object()) continue;
            auto c = cmd->find("cmd");
            if (c == cmd->end() || !c->is_string()) continue;
            link_queue().post([&service, cmd = std::move(*cmd)] { service.command(cmd); });
        }
    }
}

// The login item's socket, 0600; none (after saying why on standard error) when it cannot be made.
hvcore::Fd open_socket(const fs::path& path) {
    const std::string p = path.string();
    sockaddr_un addr{};
    if (p.size() > 103) {
        std::cerr << "hvlink: socket path too long: " << p << "\n";
        return hvcore::Fd();
    }
    ::unlink(p.c_str());
    hvcore::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    addr.sun_family = AF_UNIX;
    std::copy(p.begin(), p.end(), addr.sun_path);
    const bool bound = fd.ok() && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::chmod(p.c_str(), 0600);
    if (!bound || ::listen(fd.get(), 4) != 0) {
        std::cerr << "hvlink: socket " << p << " failed\n";
        return hvcore::Fd();
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    hvcore::proc::ignore_sigpipe();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Options opts = parse_options(args);
    const std::string exe = self_exe(argc > 0 ? argv[0] : "hvlink");
    Channel channel;
    if (opts.register_verb) {
        register_tool(exe, {*opts.register_verb}, channel);
        return 0;
    }

    Setup setup;
    setup.state_dir = opts.state.value_or(default_state_dir());
    setup.home = hvcore::paths::home_dir().value_or("/");
    setup.config = read_config(setup.state_dir / "config.json");
    std::string name = opts.name.value_or(computer_name());
    if (setup.config.name && !setup.config.name->empty()) name = *setup.config.name;
    if (setup.config.cert && cert_payload(*setup.config.cert)) setup.cert = setup.config.cert;
    auto me = load_identity(name, "pc", setup.state_dir / "device.key");
    if (!me) {
        std::cerr << "hvlink: no identity: " << me.error().text() << "\n";
        return 1;
    }
    setup.me = std::make_shared<const LinkIdentity>(std::move(*me));
    setup.store = std::make_shared<PeerStore>(load_peers(setup.state_dir / "peers.json"));
    setup.agent = opts.agent;
    setup.enable = opts.enable;
    setup.exe = exe;
    setup.host_key = host_key();
    if (const char* listen = std::getenv("HALVANE_LINK_LISTEN"); listen && *listen) setup.listen = listen;
    setup.timeouts = timeouts_from(std::getenv("HALVANE_LINK_TIMEOUTS"));

    (void)create_state_dir(setup.state_dir);
    hvcore::Fd lock = take_lock(setup.state_dir / "hvlink.lock");
    if (!lock.ok()) {
        channel.emit({{"ev", "busy"},
                      {"msg", opts.agent ? "another hvlink runs for this user (the app's)"
                                         : "another hvlink runs for this user (the login item)"}});
        return opts.agent ? 0 : 3;
    }

    hvcore::Fd listen_fd;
    if (opts.agent) {
        listen_fd = open_socket(setup.state_dir / "hvlink.sock");
        if (!listen_fd.ok()) return 4;
    }
    channel.set_stdout(!opts.agent);

    // The process ends from the queue (a command) or from the reader (the end of input).
    std::promise<std::pair<int, bool>> quit;
    auto ended = quit.get_future();
    std::once_flag once;
    auto end = [&](int status, bool handover) {
        std::call_once(once, [&] { quit.set_value({status, handover}); });
    };

    std::unique_ptr<LinkService> service;
    link_queue().run([&] { service = std::make_unique<LinkService>(std::move(setup), channel, end); });
    link_queue().post([&] { service->startup(); });

    if (opts.agent) {
        // Every client of the socket is a channel; each gets the last "ready" and the peers.
        std::thread([&, listener = std::move(listen_fd)] {
            for (;;) {
                hvcore::Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!client.ok()) continue;
                const int fd = client.get();
                channel.add_client(fd);
                link_queue().post([&] {
                    if (auto last = channel.last_ready()) channel.write_line(*last);
                    service->command({{"cmd", "peers"}});
                });
                std::thread([&, client = std::move(client)] {
                    read_commands([&](char* b, std::size_t n) { return ::recv(client.get(), b, n, 0); }, *service);
                    channel.remove_client(client.get());
                }).detach();
            }
        }).detach();
    } else {
        std::thread([&] {
            read_commands([](char* b, std::size_t n) { return ::read(STDIN_FILENO, b, n); }, *service);
            end(0, true);
        }).detach();
    }

    const auto [status, handover] = ended.get();
    if (handover) {
        // The login item may take the lock while the registrar still runs.
        lock.reset();
        register_tool(exe, {"handover"}, channel);
    }
    std::fflush(stdout);
    // Every file is written whole when it is written; the reader thread may still sit in a
    // read of standard input, so the process ends without unwinding it.
    std::_Exit(status);
}
