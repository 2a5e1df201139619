// The commands of metadata and decoded frames, as the page sends them. The router finds them
// through the one list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include <optional>

#include <tbb/parallel_for.h>

#include "core/decode/driver.hpp"
#include "core/library/address.hpp"

namespace hvcore::decode {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"info", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto record, decode::info(path));
         return json_reply(record.to_json());
     }},
    {"infos", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         // One header read per photo; a folder of raw files is read on the shared pool.
         std::vector<std::optional<Json>> found(paths.size());
         tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
             const std::string file(library::split_variant(paths[i]).first);
             if (auto r = decode::info(file)) found[i] = r->to_json();
         });
         Json out = Json::object();
         for (std::size_t i = 0; i < paths.size(); ++i)
             if (found[i]) out[paths[i]] = std::move(*found[i]);
         return json_reply(out);
     }},
    {"decode", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return decode::decode_packed_as(path, flag(c.args, "half", true), false);
     }},
    {"prefetch", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(decode::prefetch(std::move(path)));
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::decode
