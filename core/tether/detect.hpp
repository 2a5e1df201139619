// Which camera is connected, what it can do, and, when gphoto2 sees none, why: the USB
// devices in sysfs, their mode, and the processes that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"

namespace hvcore::tether {

// The system folders read; tests point them at fixtures.
struct Roots {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string dev = "/dev";
};

struct UsbCam {
    std::string name;
    std::uint32_t vendor = 0, product = 0;
    std::vector<std::uint32_t> classes;  // of its interfaces
    std::string node;                    // its device node under Roots::dev
};

struct Abilities {
    bool capture = true, config = true, live = true;
};

Json detect(bool quick, const Roots& roots);
Json detect_default(bool quick);

Abilities parse_abilities(std::string_view text);
// Camera-maker devices on USB, in sysfs order, each name once.
std::vector<UsbCam> camera_devices(const Roots& roots);
std::string usb_mode(const std::vector<std::uint32_t>& classes);
std::string usb_model_name(const UsbCam& cam);
Json usb_camera_modes(const Roots& roots);
// Labels of running applications that can hold a camera.
std::vector<std::string> camera_holders(const Roots& roots);
std::string holder_label(std::string_view process);
// Names of the processes holding a device node open (gphoto2 itself left out).
std::vector<std::string> usb_owners(const Roots& roots, const UsbCam& cam);
// The sentence for a camera another process holds, with the applications named.
std::pair<std::string, std::vector<std::string>> busy_message(const Roots& roots);

// Whether the capture target is due to be looked at (once in 600 s, and again after a camera
// went missing); a due answer counts as the look.
bool target_check_due();
void forget_target_check();

}  // namespace hvcore::tether
