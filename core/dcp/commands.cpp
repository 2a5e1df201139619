// The commands of camera profiles, as the page sends them. The router finds them through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/dcp/profile.hpp"

namespace hvcore::dcp {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"dcp_list", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto make, req_str(c.args, "make"));
         HV_TRY(auto model, req_str(c.args, "model"));
         Json out = Json::array();
         for (const auto& e : dcp::list(make, model)) out.push_back(dcp::to_json(e));
         return json_reply(out);
     }},
    {"dcp_load", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto d, dcp::load(path));
         return json_reply(dcp::to_json(d));
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::dcp
