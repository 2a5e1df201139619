// The commands of the phone link, as the page sends them. The router finds them through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/link/client.hpp"

namespace hvcore::link {

namespace {

using namespace hvcore::args;

// Maps the page's command names to calls into the link client, turning JSON arguments into typed
// values and results into reply bytes. A required argument that is missing ends its command before
// the client is called, while optional ones get a default or stay unset. link_wait has two
// handlers, one that holds its thread and one that parks the request and answers through a
// callback.
const Command kCommands[] = {
    {"link_cam", [](const Call&) -> Result<SharedBytes> { return json_reply(link::cam_state()); }},
    {"link_cam_cmd", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::cam_cmd(c.args)); }},
    {"link_cam_frame", [](const Call& c) -> Result<SharedBytes> { return link::cam_frame(count(c.args, "after", 0)); }},
    {"link_cert", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::cert(opt_str(c.args, "cert"))); }},
    {"link_config", [](const Call& c) -> Result<SharedBytes> {
         return reply_json(link::config(opt_str(c.args, "defaultSessionDir"), opt_str(c.args, "name")));
     }},
    {"link_enable", [](const Call& c) -> Result<SharedBytes> {
         // Read first, so a bad request changes neither the saved settings nor the connection.
         HV_TRY(auto on, req_flag(c.args, "on"));
         return reply_json(link::enable(on));
     }},
    {"link_mac_cam", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::mac_cam(any(c.args, "state"))); }},
    {"link_mac_cam_cmds", [](const Call&) -> Result<SharedBytes> { return json_reply(link::mac_cam_cmds()); }},
    {"link_mac_cam_err", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::mac_cam_err(str_or(c.args, "msg", ""))); }},
    {"link_mac_cam_frame", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::mac_cam_frame(c.args)); }},
    {"link_pair", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto dev, req_str(c.args, "dev"));
         HV_TRY(auto code, req_str(c.args, "code"));
         HV_TRY(auto allow, req_flag(c.args, "allow"));
         return reply_json(link::pair_answer(dev, code, allow));
     }},
    {"link_status", [](const Call& c) -> Result<SharedBytes> { return json_reply(link::status(flag(c.args, "start", true))); }},
    {"link_unpair", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto dev, req_str(c.args, "dev"));
         return reply_json(link::unpair(dev));
     }},
    {"link_wait", [](const Call& c) -> Result<SharedBytes> {
         // Without "after" the default is above INT64_MAX, which has_news() counts as news, so the
         // call returns the current arrivals at once instead of waiting 25 s.
         return json_reply(link::wait_incoming(count(c.args, "after", UINT64_MAX), 25));
     },
     [](const Call& c, Answer answer) {
         // Uses the same default and limit as the blocking handler, so both behave alike for the
         // page.
         link::wait_incoming_async(count(c.args, "after", UINT64_MAX), 25,
                                   [answer = std::move(answer)](Json j) { answer(json_reply(j)); });
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::link
