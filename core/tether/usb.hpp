// USB tethering over the gphoto2 program: what the router calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::tether {

Result<Json> detect(bool quick);
// Fails when the camera stays held by another program; a listener that ends later is reported by
// status() instead.
Result<Json> start(const std::string& folder, const std::string& name_template);
Json stop();
Json status();
Result<Json> capture(const std::string& folder);
// Kept for later start and capture calls, where `start` goes to gphoto2 as the first file number.
Status set_naming(const std::string& name_template, std::uint32_t start);
Result<Json> set_mode(const std::string& mode);
Result<Json> get_config();
Result<Json> set_config(const std::string& name, const std::string& value);
Result<Json> live_start();
bool live_end();
Result<std::pair<std::uint64_t, std::optional<Bytes>>> live_frame(std::uint64_t after);
Result<Bytes> preview_frame();

}  // namespace hvcore::tether
