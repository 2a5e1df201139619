// The commands of HDR merging, as the page sends them. The router finds them through the one list
// in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/hdr/merge.hpp"
#include "core/library/address.hpp"

namespace hvcore::hdr {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"hdr_merge", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto r, hdr::merge(library::file_paths(std::move(paths)), opt_str(c.args, "out")));
         return json_reply(Json{{"evSpan", r.ev_span ? Json(*r.ev_span) : Json(nullptr)}, {"frames", r.frames}, {"path", r.path}});
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::hdr
