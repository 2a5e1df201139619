// The commands of the Wi-Fi camera remote, as the page sends them. The router finds them through
// the one list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/lumix/remote.hpp"

namespace hvcore::lumix {

namespace {

using namespace hvcore::args;

// Each entry pairs the name the page sends with a handler that checks the arguments, calls the
// remote and turns the outcome into reply bytes.
const Command kCommands[] = {
    {"lumix_af", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::autofocus()); }},
    {"lumix_capture", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::capture()); }},
    {"lumix_connect", [](const Call& c) -> Result<SharedBytes> {
         // A missing host becomes an empty string and is left to connect to judge, whereas a
         // missing folder ends the command with an error here.
         std::string host = str_or(c.args, "host", "");
         HV_TRY(auto folder, req_str(c.args, "folder"));
         // Raw is on unless the page turns it off.
         return reply_json(lumix::connect(host, folder, flag(c.args, "raw", true)));
     }},
    {"lumix_disconnect", [](const Call&) -> Result<SharedBytes> {
         lumix::disconnect();
         return ok_reply();
     }},
    {"lumix_frame", [](const Call&) -> Result<SharedBytes> {
         auto f = lumix::frame();
         // Having no frame is reported as an error, so the page can tell it from image data.
         if (!f) return Error("no live view frame");
         return std::move(*f);
     }},
    {"lumix_set", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         HV_TRY(auto value, req_str(c.args, "value"));
         return reply_json(lumix::set_setting(name, value));
     }},
    {"lumix_settings", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::get_settings()); }},
    {"lumix_state", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::state()); }},
    {"lumix_status", [](const Call&) -> Result<SharedBytes> { return json_reply(lumix::status()); }},
    {"lumix_stream", [](const Call& c) -> Result<SharedBytes> {
         // A request without "on" counts as off and stops the stream.
         if (flag(c.args, "on", false)) return reply_json(lumix::start_stream());
         lumix::stop_stream();
         return ok_reply();
     }},
    {"lumix_sync", [](const Call&) -> Result<SharedBytes> {
         // A failed download returns its error here; otherwise the list is wrapped as {"files":
         // [...]}.
         HV_TRY(auto files, lumix::download_new());
         return json_reply(Json{{"files", files}});
     }},
};

}  // namespace

// The span only points at the static table, which lives as long as the program.
std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::lumix
