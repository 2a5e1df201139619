// The commands of the self-updater, as the page sends them. The router finds them through the one
// list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/update/updater.hpp"

namespace hvcore::update {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"update_apply", [](const Call&) -> Result<SharedBytes> { return json_reply(update::apply()); }},
    {"update_retry", [](const Call&) -> Result<SharedBytes> { return json_reply(update::retry()); }},
    {"update_state", [](const Call&) -> Result<SharedBytes> { return SharedBytes(update::reply_bytes(update::state())); }},
    {"update_wait", [](const Call& c) -> Result<SharedBytes> {
         return SharedBytes(update::reply_bytes(update::wait(count(c.args, "after", 0), 25)));
     },
     [](const Call& c, Answer answer) {
         update::wait_async(count(c.args, "after", 0), 25,
                            [answer = std::move(answer)](OrderedJson j) { answer(SharedBytes(update::reply_bytes(j))); });
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::update
