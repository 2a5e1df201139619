#include "core/lumix/remote.hpp"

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

namespace streaming {
std::atomic<bool>& S() {
    static std::atomic<bool> running{false};
    return running;
}
}  // namespace streaming

}  // namespace hvcore::lumix
