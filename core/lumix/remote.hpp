// The Wi-Fi camera remote behind the router's commands: the process-wide record and the real camera.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::lumix {

Result<Json> connect(const std::string& host, const std::string& folder, bool raw);
void disconnect();
Json status();
Result<Json> state();
Result<Json> get_settings();
Result<Json> set_setting(const std::string& name, const std::string& value);
Result<Json> capture();
Result<Json> autofocus();
Result<std::vector<std::string>> download_new();
Result<Json> start_stream();
// Asks the live-view stream's reader to stop at its next frame.
void stop_stream();
std::optional<Bytes> frame();

}  // namespace hvcore::lumix
