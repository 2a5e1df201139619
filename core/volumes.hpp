// Mounted removable volumes, read from the kernel's mount table. Desktop
// environments mount cards and external drives one level below a few folders
// (/media/$USER, /run/media/$USER, and by hand /media and /mnt); what sits
// exactly there is what the user thinks of as "a volume".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hvcore::volumes {

namespace fs = std::filesystem;

struct Volume {
    std::string name;  // the mount point's last component, as stored on disk
    fs::path path;     // the mount point
};

// The volumes of a mount table in /proc/self/mountinfo form, in table order, for
// the user `user` (empty: no per-user folders). Each mount point appears once.
std::vector<Volume> parse_mountinfo(std::string_view table, std::string_view user);

// The volumes mounted now. Never fails: an unreadable table gives no volumes.
std::vector<Volume> mounted();

}  // namespace hvcore::volumes
