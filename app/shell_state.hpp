// State the shell shares between its handlers, registered once at start.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

struct ShellState {
    Opened opened;
    CloseToPage close;
};

}  // namespace halvane
