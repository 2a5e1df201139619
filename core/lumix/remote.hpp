// The Wi-Fi camera remote. This build carries no camera remote, so every operation says so.
#pragma once

#include <atomic>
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
std::optional<Bytes> frame();

namespace streaming {
// The live-view stream's running flag; the stream's reader stops when it reads false.
std::atomic<bool>& S();
}  // namespace streaming

}  // namespace hvcore::lumix
