/*
 * Numbers come from one counter shared by every event and start at 1, so 0 is never found, and a
 * replaced frame's number finds nothing from then on.
 */
#include "app/shell_state.hpp"

namespace halvane {

std::uint64_t EventFrames::keep(std::string_view event, hvcore::SharedBytes frame) {
    std::lock_guard lk(mu_);
    const std::uint64_t id = ++next_;
    auto it = newest_.find(event);
    if (it == newest_.end()) newest_.emplace(std::string(event), std::pair{id, std::move(frame)});
    else it->second = {id, std::move(frame)};
    return id;
}

std::optional<hvcore::SharedBytes> EventFrames::find(std::uint64_t id) const {
    std::lock_guard lk(mu_);
    for (const auto& [event, held] : newest_)
        if (held.first == id) return held.second;
    return std::nullopt;
}

}  // namespace halvane
