// The commands of the settings store, the cache folders and the HTTP helper, as the page sends
// them. The router finds them through the one list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/net/http.hpp"
#include "core/net/settings.hpp"

namespace hvcore::net {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"cache_dir", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         HV_TRY(auto dir, net::cache_dir(name));
         return json_reply(Json{{"path", dir.string()}});
     }},
    {"clear_cache", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::clear_cache(name));
     }},
    {"http", [](const Call& c) -> Result<SharedBytes> { return reply_of(net::request(c.args)); }},
    {"read_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::read_settings(name));
     }},
    {"write_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::write_settings(name, any(c.args, "data")));
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::net
