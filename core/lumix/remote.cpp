/*
 * Binds the parameterless commands to the one shared record and the real camera, handing each call
 * on to the overload or helper that takes them explicitly. Nothing is kept here besides the links,
 * so all state lives in the record.
 */
#include "core/lumix/remote.hpp"

#include "core/lumix/control.hpp"
#include "core/lumix/live.hpp"
#include "core/lumix/pictures.hpp"
#include "core/lumix/settings.hpp"
#include "core/lumix/state.hpp"
#include "core/lumix/status.hpp"

namespace hvcore::lumix {

namespace {
State& st() { return *shared_state(); }
const Links& links() {
    // Built once and reused: its closures look up the host at every request, so a later change of
    // address needs no new links.
    static const Links camera = camera_links(shared_state());
    return camera;
}
}  // namespace

Result<Json> connect(const std::string& host, const std::string& folder, bool raw) {
    return lumix::connect(st(), links(), host, folder, raw);
}
void disconnect() { lumix::disconnect(st()); }
Json status() { return lumix::status(st()); }
Result<Json> state() { return read_state(links().cam); }
Result<Json> get_settings() { return read_settings(links().cam); }
Result<Json> set_setting(const std::string& name, const std::string& value) {
    return write_setting(links().cam, name, value);
}
Result<Json> capture() { return lumix::capture(st(), links()); }
Result<Json> autofocus() { return run_autofocus(links().cam); }
Result<std::vector<std::string>> download_new() { return lumix::download_new(st(), links()); }
// Passes the shared pointer, not a reference, so the receiver can share ownership of the record.
Result<Json> start_stream() { return lumix::start_stream(shared_state(), links()); }
std::optional<Bytes> frame() { return lumix::frame(st(), real_clock()); }

void stop_stream() { st().streaming->store(false); }

}  // namespace hvcore::lumix
