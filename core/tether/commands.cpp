// The commands of the USB camera, as the page sends them. The router finds them through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/tether/usb.hpp"

namespace hvcore::tether {

namespace {

using namespace hvcore::args;

// Each handler reads its arguments from the call and hands them to one function of the tether
// code. A required argument that is missing ends the handler through HV_TRY before that function
// runs.
const Command kCommands[] = {
    {"camera_config", [](const Call&) -> Result<SharedBytes> { return reply_json(tether::get_config()); }},
    {"camera_live", [](const Call& c) -> Result<SharedBytes> {
         if (flag(c.args, "on", false)) return reply_json(tether::live_start());
         // A call without "on" stops the live view, as the flag defaults to false; "was" passes on
         // what live_end returned.
         return json_reply(Json{{"ok", true}, {"was", tether::live_end()}});
     }},
    {"camera_live_frame", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto f, tether::live_frame(count(c.args, "after", 0)));
         // The reply opens with f.first as eight bytes, highest first: 258 becomes six zero bytes,
         // then 1 and 2. Without image data the reply is just those eight bytes, so its length
         // tells the page whether a picture follows.
         Bytes out(8);
         for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(f.first >> (8 * (7 - i)));
         if (f.second) out.insert(out.end(), f.second->begin(), f.second->end());
         return out;
     }},
    {"camera_preview", [](const Call&) -> Result<SharedBytes> { return tether::preview_frame(); }},
    {"camera_set", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         HV_TRY(auto value, req_str(c.args, "value"));
         return reply_json(tether::set_config(name, value));
     }},
    {"tether_capture", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto folder, req_str(c.args, "folder"));
         return reply_json(tether::capture(folder));
     }},
    {"tether_detect", [](const Call& c) -> Result<SharedBytes> { return reply_json(tether::detect(flag(c.args, "quick", false))); }},
    {"tether_mode", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto mode, req_str(c.args, "mode"));
         return reply_json(tether::set_mode(mode));
     }},
    {"tether_naming", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto tpl, req_str(c.args, "template"));
         // Numbering starts at 1 when the page sends no start value.
         return reply_of(tether::set_naming(tpl, count32(c.args, "start", 1)));
     }},
    {"tether_start", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto folder, req_str(c.args, "folder"));
         return reply_json(tether::start(folder, str_or(c.args, "template", "%f.%C")));
     }},
    {"tether_status", [](const Call&) -> Result<SharedBytes> { return json_reply(tether::status()); }},
    {"tether_stop", [](const Call&) -> Result<SharedBytes> { return json_reply(tether::stop()); }},
};

}  // namespace

// The span points into the static table, so callers may keep it.
std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::tether
