// The commands of panorama stitching, as the page sends them. The router finds them through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/library/address.hpp"
#include "core/pano/stitch.hpp"

namespace hvcore::pano {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"pano_merge", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto r, pano::stitch(library::file_paths(std::move(paths)), opt_f64(c.args, "focal35")));
         return json_reply(Json{{"frames", r.frames}, {"height", r.height}, {"path", r.path}, {"width", r.width}});
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::pano
