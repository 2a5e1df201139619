// The camera's exposure and camera settings read from gphoto2's configuration tree and written
// back one at a time; reading also points new shots at the card when one is in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/tether/runner.hpp"

namespace hvcore::tether {

enum class Card { present, absent, unknown };

// From gphoto2's storage information.
Card card_in(std::string_view text);
// The capture target to set for the card's presence, or none when it is right already.
std::optional<std::string> pick_capture_target(const std::string& current, const std::vector<std::string>& choices, Card card);

Json config_item_json(const ConfigItem& item);

// What was running before a command that needs the camera to itself: started again by resume.
struct Paused {
    bool live = false;
    std::string folder;  // the session's, when it ran
};
Paused pause_camera_users();
void resume_camera_users(const Paused& p);

}  // namespace hvcore::tether
