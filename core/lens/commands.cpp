// The commands of lens corrections, as the page sends them. The router finds them through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/lens/profile.hpp"

namespace hvcore::lens {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"lens_profile", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto lens_text, req_str(c.args, "lens"));
         auto p = lens::find(lens_text, opt_f32(c.args, "focal"), opt_f32(c.args, "aperture"));
         return json_reply(p ? lens::to_json(*p) : Json(nullptr));
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::lens
