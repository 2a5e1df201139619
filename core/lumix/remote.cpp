#include "core/lumix/remote.hpp"

#include <atomic>

#include "core/base/unavailable.hpp"

namespace hvcore::lumix {

namespace {
Error off() { return unavailable("the Wi-Fi camera remote"); }
}  // namespace

Result<Json> connect(const std::string&, const std::string&, bool) { return off(); }
void disconnect() {}
Json status() { return Json{{"available", false}, {"connected", false}}; }
Result<Json> state() { return off(); }
Result<Json> get_settings() { return off(); }
Result<Json> set_setting(const std::string&, const std::string&) { return off(); }
Result<Json> capture() { return off(); }
Result<Json> autofocus() { return off(); }
Result<std::vector<std::string>> download_new() { return off(); }
Result<Json> start_stream() { return off(); }
std::optional<Bytes> frame() { return std::nullopt; }

namespace {
// The live-view stream's running flag; the stream's reader stops when it reads false.
std::atomic<bool>& streaming() {
    static std::atomic<bool> running{false};
    return running;
}
}  // namespace

void stop_stream() { streaming().store(false); }

}  // namespace hvcore::lumix
