// The phone-link client's one record: the connection to hvlink (child or login item) and
// everything its events told us. One instance lives behind the link lock (client.cpp); the
// functions here are called with that lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/proc.hpp"
#include "core/base/service.hpp"

namespace hvcore::link {

namespace fs = std::filesystem;

// Where command lines go: the child's standard input or the login item's socket.
class Writer {
public:
    virtual ~Writer() = default;
    // The whole line, or the system's reason.
    virtual Status write(std::string_view line) = 0;
};

struct PhoneFrame {
    std::uint64_t seq = 0;
    std::uint64_t at = 0;  // capture time, ms since the epoch, as the phone sent it
    std::optional<Bytes> jpeg;
};

struct Link {
    // The connection.
    std::unique_ptr<Writer> writer;
    std::optional<proc::Piped> child;
    bool background = false;
    std::uint64_t generation = 0;  // bumped by every attach; names the current reader
    std::optional<Clock::time_point> last_try;
    std::optional<std::string> error;
    std::optional<std::string> agent;

    // What the service told us.
    Json peers = Json::array();
    std::deque<Json> incoming;  // newest first
    std::vector<Json> progress;
    std::deque<Json> sessions;  // oldest first
    std::deque<std::string> log;  // oldest first
    std::deque<std::string> edited;  // newest first
    std::deque<Json> mac_cam_cmds;  // oldest first
    std::optional<Json> me, pair, pair_failed, cam, cam_err;
    PhoneFrame frame;
    std::uint64_t seq = 0;
    std::uint64_t files = 0;
    std::uint64_t edits = 0;
    bool mac_cam_live = false;
};

// Limits of the record's lists.
inline constexpr std::size_t kIncoming = 50, kEdited = 50, kMacCamCmds = 50, kSessions = 10, kLog = 40;

// Texts the page shows as they are.
inline constexpr std::string_view kNotFound = "폰 연결 도우미(hvlink)를 찾을 수 없어요";
inline constexpr std::string_view kStalled = "폰 연결 도우미가 멈췄어요. 잠시 후 다시 시도해 주세요";
inline constexpr std::string_view kEnded = "폰 연결 도우미가 끝났어요";
inline constexpr std::string_view kNotRunning = "폰 연결 도우미가 실행 중이 아니에요";
inline constexpr std::string_view kNoCamera = "연결된 폰에 카메라가 없어요";

// Milliseconds since the epoch by the system clock; 0 before the epoch.
std::uint64_t now_ms();

void push_log(Link& l, std::string text);
// Folds one event of the service into the record.
void on_event(Link& l, const Json& ev);
// What a lost connection leaves: no writer, no pairing, nothing in progress, peers offline.
void lost(Link& l);
// The status reply; drops an expired pairing code and stale progress first.
Json snapshot(Link& l);
// The long poll's reply.
Json arrivals(const Link& l);
// The phone-camera frame record for a page that has `after`.
Bytes frame_reply(const Link& l, std::uint64_t after);

// One command line to the service.
Status send(Link& l, const Json& cmd);
// Whether a service is attached; a child that has ended is dropped.
bool running(Link& l);

// The event's "peer" object's "dev", when it is text.
std::optional<std::string> peer_dev(const Json& ev);
// The last component of a path, or the whole text when it has none.
std::string file_name(std::string_view path);

// The link preferences: link.json in HALVANE_LINK_STATE, else the settings entry "link".
Json prefs();
Status save_prefs(const Json& p);
// {"cmd":"config"} with what the preferences say, or none when they say nothing.
std::optional<Json> config_cmd(const Json& prefs);

// HALVANE_LINK_STATE, else $XDG_CONFIG_HOME/halvane/link.
fs::path state_dir();
// The hvlink to run, or kNotFound.
Result<fs::path> helper();

// What a program at `own` does about a login item that answered `who` (none: no answer).
enum class Join { attach, take_over };
Join join_choice(const std::optional<std::string>& who, const std::string& own);

}  // namespace hvcore::link
