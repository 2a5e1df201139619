#include "core/link/client.hpp"

#include <chrono>
#include <thread>

#include "core/base/poll.hpp"
#include "core/base/unavailable.hpp"

namespace hvcore::link {

namespace {
Error off() { return unavailable("the phone link"); }
const char* kReason = "the phone link is not available in this build";
}  // namespace

void shutdown() {
    // No service is started or attached, so there is nothing to detach from.
}

namespace {

struct Client final : Service {
    std::string_view name() const override { return "phone link"; }
    Status start() override { return {}; }
    Status stop(Deadline) override {
        shutdown();
        return {};
    }
};

}  // namespace

Service& service() {
    static Client c;
    return c;
}

Json status(bool) {
    return Json{{"available", false}, {"error", kReason}, {"files", 0},     {"incoming", Json::array()},
                {"peers", Json::array()}, {"running", false}, {"seq", 0}};
}

namespace {

Json nothing_new() {
    return Json{{"edited", Json::array()}, {"edits", 0}, {"files", 0}, {"incoming", Json::array()}, {"seq", 0}};
}

// The calls waiting for something to arrive; nothing ever does without a service.
poll::Waiters& incoming_waiters() {
    static poll::Waiters& w = *new poll::Waiters;
    return w;
}

}  // namespace

Json wait_incoming(std::uint64_t, unsigned limit_s) {
    // Nothing can arrive without a service; the poll still waits its time, as the page expects.
    std::this_thread::sleep_for(std::chrono::seconds(limit_s));
    return nothing_new();
}

void wait_incoming_async(std::uint64_t, unsigned limit_s, std::function<void(Json)> answer) {
    incoming_waiters().wait([] { return false; }, Clock::now() + std::chrono::seconds(limit_s),
                            [answer = std::move(answer)] { answer(nothing_new()); });
}

Result<Json> enable(bool) { return off(); }
Result<Json> config(const std::optional<std::string>&, const std::optional<std::string>&) { return off(); }
Result<Json> unpair(const std::string&) { return off(); }
Result<Json> cert(const std::optional<std::string>&) { return off(); }
Json cam_state() { return Json{{"available", false}, {"cam", nullptr}}; }
Result<Json> cam_cmd(const Json&) { return off(); }
Result<Bytes> cam_frame(std::uint64_t) { return off(); }
Result<Json> mac_cam(const Json&) { return off(); }
Json mac_cam_cmds() { return Json::array(); }
Result<Json> mac_cam_err(const std::string&) { return off(); }
Result<Json> mac_cam_frame(const Json&) { return off(); }

}  // namespace hvcore::link
