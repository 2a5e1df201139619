#include "core/update/updater.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/update/config.hpp"

namespace hvcore::update {

void set_quit(std::function<void()> quit) { slot().set_quit(std::move(quit)); }

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The check and the install follow; until then the page learns why nothing happens.
        const std::string reason = "this build does not look for updates";
        log(fmt::format("off: {} (build {})", reason, built_in().build));
        slot().change([&](State& st) {
            st.phase = "off";
            st.detail = reason;
        });
    });
}

OrderedJson state() { return to_json(slot().snapshot()); }

OrderedJson wait(std::uint64_t after, unsigned limit_s) {
    return to_json(slot().wait(after, std::chrono::seconds(limit_s)));
}

void wait_async(std::uint64_t after, unsigned limit_s, std::function<void(OrderedJson)> answer) {
    slot().wait_async(after, std::chrono::seconds(limit_s),
                      [answer = std::move(answer)](State s) { answer(to_json(s)); });
}

Json apply() { return slot().apply(); }

Json retry() { return slot().retry(); }

}  // namespace hvcore::update
