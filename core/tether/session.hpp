// The tethered session: every shot the camera takes while connected lands in the capture
// folder. gphoto2 writes into the folder's .halvane/tether-tmp; each file that has settled
// there is moved in under a free name, so a name met again never replaces an earlier frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/service.hpp"

namespace hvcore::tether {

// The session's results, shared with its reader and file-wait threads.
struct Stats {
    std::mutex mu;
    std::vector<std::string> files;  // the newest 20, oldest first
    std::vector<std::uint64_t> saved_at;
    std::string error, exit;
    std::uint32_t events = 0, saved = 0;
    bool after_banner = false;  // the line after gphoto2's "*** Error ***" names the failure
    std::string dest;           // the capture folder the files are moved into
    void add_file(const std::string& path);  // takes the lock
};

// The newest 200 lines of gphoto2's output.
struct SessionLog {
    std::mutex mu;
    std::deque<std::string> lines;
};
void push_log(SessionLog& log, std::string line);

// Time for the waits; tests step it.
struct Waiter {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;
    static Waiter real();
};

// The file's size once two reads 250 ms apart agree on a non-zero size; none after `limit_s`.
std::optional<std::uint64_t> wait_for_file(const std::string& path, int limit_s, const Waiter& w = Waiter::real());
// Waits for a file gphoto2 is saving and moves it into `dest` under a free name ("name-1.ext").
// The path it has now, or an error in the user's words.
Result<std::string> settle_and_move(const std::string& saved, const std::string& dest, int limit_s, const Waiter& w = Waiter::real());

// One line of gphoto2's output into the stats: shots, errors, the app log.
void note_line(std::string_view line, const std::shared_ptr<Stats>& stats);

// "{folder}/.halvane/tether-tmp/{template}" with the folder's "%" doubled, for --filename.
std::string tmp_pattern(const std::string& folder, const std::string& name_template);
// The capture folder without its trailing "/".
std::string bare_folder(const std::string& folder);
std::pair<std::string, std::uint32_t> naming_args();
// Whether a failure of the listener is one list compare cannot mend.
bool serious_failure(const std::string& error, int signal);

// The list compare worker's entries: camera folder, name, and the number within its folder.
struct CameraFile {
    std::string folder, name;
    std::uint32_t number = 0;
};
std::vector<CameraFile> parse_list_files(std::string_view text);

// Stops the session and live view when the program quits, so gphoto2 ends its PTP session.
Service& service();

}  // namespace hvcore::tether
