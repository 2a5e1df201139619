// The commands of card import and the hot folder, as the page sends them. The router finds them
// through the one list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/import/ingest.hpp"

namespace hvcore::import {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"import_sources", [](const Call&) -> Result<SharedBytes> { return json_reply(import::sources()); }},
    {"import_scan", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto src, req_str(c.args, "src"));
         return reply_of(import::scan(src));
     }},
    {"import_copy", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto files, text_list(c.args, "files"));
         auto backup = opt_str(c.args, "backup");
         HV_TRY(auto dest, req_str(c.args, "dest"));
         bool by_date = flag(c.args, "byDate", false);
         return reply_of(import::copy(files, dest, by_date, backup));
     }},
    {"hot_take", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto src, req_str(c.args, "src"));
         HV_TRY(auto dest, req_str(c.args, "dest"));
         auto settle = count(c.args, "settle", 1500);
         bool copy = flag(c.args, "copy", false);
         return reply_of(import::hot_take(src, dest, settle, copy));
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::import
