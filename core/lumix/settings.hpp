// The camera panel's shooting settings: read with their choices, and set one.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/lumix/camera.hpp"

namespace hvcore::lumix {

// {"items": [...]} in the settings map's order; a setting the camera does not report, or
// reports with a failing reply, is left out. Choices come from the menu description, else
// from the built-in lists.
Json read_settings(const Exchange& cam);

// {"ok": true}, or "bad setting" with nothing sent, or the camera's refusal.
Result<Json> write_setting(const Exchange& cam, std::string_view name, std::string_view value);

}  // namespace hvcore::lumix
