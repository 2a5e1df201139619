// The commands of the application and the system, the settings store and the cache folders, and
// the files written for other tools, as the page sends them. The router finds them through the one list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include <optional>

#include "core/base/storage.hpp"
#include "core/lib/files.hpp"
#include "core/lib/router.hpp"
#include "core/lib/system.hpp"

namespace hvcore::lib {

namespace {

using namespace hvcore::args;

// An error is passed on unchanged. Raw bytes cannot go into a JSON string as they are, so they
// travel as base64 under "b64".
Result<Bytes> reply_b64(Result<Bytes> r) {
    if (!r) return std::move(r).error();
    return json_reply(Json{{"b64", files::base64(*r)}});
}

// Each entry pairs a command name with a handler that takes its arguments from the call, does the
// work through storage, sys or files, and wraps the outcome as a reply. Handlers capture nothing
// and keep no state of their own. Required arguments are fetched in sequence before the work
// starts, so when several are missing the first one asked for is the one reported.
const Command kCommands[] = {
    {"cache_dir", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         // Can fail for a given name, in which case that error is the reply and no path is sent.
         HV_TRY(auto dir, storage::cache_dir(name));
         return json_reply(Json{{"path", dir.string()}});
     }},
    {"clear_cache", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(storage::clear_cache(name));
     }},
    {"read_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(storage::read_settings(name));
     }},
    {"write_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         // The data is taken with any instead of req_str, since settings are handed on as a value
         // and need not be text.
         return reply_of(storage::write_settings(name, any(c.args, "data")));
     }},
    {"copy_image", [](const Call& c) -> Result<SharedBytes> { return reply_of(sys::copy_image(c.body)); }},
    {"copy_text", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_of(sys::copy_text(text));
     }},
    {"folder_stamp", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return json_reply(Json(sys::folder_stamp(paths)));
     }},
    {"log", [](const Call& c) -> Result<SharedBytes> {
         // A missing message is logged as empty text instead of being answered with an error.
         return reply_of(sys::page_log(str_or(c.args, "msg", "")));
     }},
    {"mkdir", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(sys::make_dirs(path));
     }},
    {"open_url", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto url, req_str(c.args, "url"));
         return reply_of(sys::open_url(url));
     }},
    {"open_with", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto app, req_str(c.args, "app"));
         return reply_of(sys::open_with(paths, app));
     }},
    {"ping", [](const Call&) -> Result<SharedBytes> {
         // Takes no arguments and touches neither files nor settings, so a reply shows just that
         // the command path works and which version answers.
         return json_reply(Json{{"ok", true}, {"version", std::string(kVersion)}});
     }},
    {"reveal", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(sys::reveal(path));
     }},
    {"startup", [](const Call&) -> Result<SharedBytes> {
         // Works from the arguments the process was started with, not from those of the call.
         return json_reply(sys::startup(sys::process_args()));
     }},
    {"lut_hald", [](const Call& c) -> Result<SharedBytes> {
         // Both sizes are optional: a call without them asks for n = 33 and block = 3.
         HV_TRY(auto path, files::lut_hald(count(c.args, "n", 33), count(c.args, "block", 3)));
         return json_reply(Json(path));
     }},
    {"read_c1profile", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_b64(files::read_c1profile(name));
     }},
    {"read_icc", [](const Call& c) -> Result<SharedBytes> {
         // The profile is identified either by name or by path. A name wins, and a path sent along
         // with it is ignored; without a name the path becomes required. read_icc therefore
         // receives exactly one of the two.
         auto name = opt_str(c.args, "name");
         std::optional<std::string> path;
         if (!name) {
             HV_TRY(auto p, req_str(c.args, "path"));
             path = p;
         }
         return reply_b64(files::read_icc(name, path));
     }},
    {"read_lut", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // The contents go back as plain text under "text", unlike the two readers above, which
         // answer in base64.
         HV_TRY(auto text, files::read_lut(path));
         return json_reply(Json{{"text", text}});
     }},
    {"save_pdf", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // The document itself comes in the call's body, not in its JSON arguments. Both flags are
         // off unless sent.
         return reply_path(files::save_pdf(path, c.body, flag(c.args, "open", false), flag(c.args, "noReplace", false)), path);
     }},
    {"write_cube", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_cube(path, text), path);
     }},
    {"write_text", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_text(path, text), path);
     }},
    {"write_xmp", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         bool overwrite = flag(c.args, "overwrite", false);
         // Runs before the text is fetched, so a target that may not be written is reported first,
         // even when the text is missing too. The overwrite flag goes to the write as well, and
         // both calls must get the same value.
         HV_TRY_VOID(files::xmp_target_ok(path, overwrite));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_xmp(path, text, overwrite), path);
     }},
};

}  // namespace

// The span points into the static array without copying, so it stays valid for as long as the
// program runs.
std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::lib
