// hvlink: the phone link of one user. A child of the main program (commands on standard
// input, events on standard output) that phones reach over the local network.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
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

    // Lines of the app channel; each is parsed here and run on the queue in arrival order.
    std::thread([&] {
        for (std::string line; std::getline(std::cin, line);) {
            auto cmd = hvcore::parse_json(hvcore::utf8::lossy(line));
            if (!cmd || !cmd->is_object()) continue;
            auto c = cmd->find("cmd");
            if (c == cmd->end() || !c->is_string()) continue;
            link_queue().post([&service, cmd = std::move(*cmd)] { service->command(cmd); });
        }
        end(0, true);
    }).detach();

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
