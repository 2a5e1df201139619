// The commands of focus stacking, as the page sends them. The router finds them through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/focus/stack.hpp"
#include "core/library/address.hpp"

namespace hvcore::focus {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"focus_stack", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto r, focus::stack(library::file_paths(std::move(paths)), opt_str(c.args, "out")));
         Json align = Json::array();
         for (const auto& a : r.align) align.push_back({a[0], a[1], a[2]});
         return json_reply(Json{{"align", align}, {"frames", r.frames}, {"path", r.path}});
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::focus
