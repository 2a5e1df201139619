// State the shell shares between its handlers, registered once at start.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"

namespace halvane {

// Files and deep links the system handed over, waiting for the page to collect them.
struct Opened {
    std::mutex mu;
    std::vector<std::string> items;
};

// The close-to-page protocol: the page decides what the close button does.
struct CloseToPage {
    std::atomic<std::uint64_t> seq{0};
    std::atomic<std::uint64_t> acked{0};
    std::atomic<bool> enabled{false};
};

// The newest bytes of each event that carries them, numbered, for a page that fetches them
// after hearing the event (the desktop's pages). Only the newest of each event is held: a page
// that falls behind a stream skips the frames it missed, and memory stays one frame per event.
class EventFrames {
public:
    // Holds `frame` as the newest of `event`, in place of the one before; its number.
    std::uint64_t keep(std::string_view event, hvcore::SharedBytes frame);
    // The bytes numbered `id` while they are still the newest of their event.
    std::optional<hvcore::SharedBytes> find(std::uint64_t id) const;

private:
    mutable std::mutex mu_;
    std::uint64_t next_ = 0;
    std::map<std::string, std::pair<std::uint64_t, hvcore::SharedBytes>, std::less<>> newest_;
};

struct ShellState {
    Opened opened;
    CloseToPage close;
    EventFrames frames;
};

}  // namespace halvane
