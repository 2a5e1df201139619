// The phone-link client as the shell and the router see it: it starts or joins hvlink on the
// first command that needs it and keeps one record of what the service reported (link.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/service.hpp"

namespace hvcore::link {

// Detaches from the phone-link service at exit. Never fails towards the caller.
void shutdown();
// The client as the shutdown owner sees it: stopping it is shutdown().
Service& service();

Json status(bool start);
// Long poll: returns when something newer than `after` arrived or `limit_s` passed.
Json wait_incoming(std::uint64_t after, unsigned limit_s);
// The same without holding the calling thread: `answer` runs when something arrives, after
// `limit_s` seconds or when the program quits, on whichever thread that is.
void wait_incoming_async(std::uint64_t after, unsigned limit_s, std::function<void(Json)> answer);
Result<Json> enable(bool on);
Result<Json> config(const std::optional<std::string>& default_session_dir, const std::optional<std::string>& name);
Result<Json> unpair(const std::string& dev);
// The photographer's answer to a pairing code both screens show; a denial clears the code.
Result<Json> pair_answer(const std::string& dev, const std::string& code, bool allow);
Result<Json> cert(const std::optional<std::string>& cert);
Json cam_state();
Result<Json> cam_cmd(const Json& args);
Result<Bytes> cam_frame(std::uint64_t after);
Result<Json> mac_cam(const Json& state);
Json mac_cam_cmds();
Result<Json> mac_cam_err(const std::string& msg);
Result<Json> mac_cam_frame(const Json& args);

struct Link;
namespace testing {
// Runs `f` on the process's link record with the link lock held.
void with_link(const std::function<void(Link&)>& f);
// Wakes the long polls, as the reader does after an arrival.
void notify_arrivals();
}  // namespace testing

}  // namespace hvcore::link
