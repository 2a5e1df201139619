// The command of the HTTP helper, as the page sends it. The router finds it through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/net/http.hpp"

namespace hvcore::net {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"http", [](const Call& c) -> Result<SharedBytes> { return reply_of(net::request(c.args)); }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::net
