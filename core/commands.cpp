// The router's command table: every command name the page may send, how its
// arguments are read and what it answers. Read top to bottom, this is the whole
// command surface of the core.
#include <algorithm>
#include <array>

#include "core/lib.hpp"
#include "core/lib_files.hpp"
#include "core/net.hpp"
#include "core/net_http.hpp"
#include "core/system.hpp"
#include "core/update.hpp"

namespace hvcore {

namespace {

using namespace args;

Result<Bytes> reply_of(Status st) {
    if (!st) return std::move(st).error();
    return ok_reply();
}

Result<Bytes> reply_of(Result<Json> r) {
    if (!r) return std::move(r).error();
    return json_reply(*r);
}

Result<Bytes> reply_path(Status st, const std::string& path) {
    if (!st) return std::move(st).error();
    return ok_path_reply(path);
}

Result<Bytes> reply_b64(Result<Bytes> r) {
    if (!r) return std::move(r).error();
    return json_reply(Json{{"b64", files::base64(*r)}});
}

// Grouped by subject; the lookup sorts the names once.
const Command kCommands[] = {
    // Application and system
    {"cache_dir", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         HV_TRY(auto dir, net::cache_dir(name));
         return json_reply(Json{{"path", dir.string()}});
     }},
    {"clear_cache", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::clear_cache(name));
     }},
    {"copy_text", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_of(sys::copy_text(text));
     }},
    {"http", [](const Call& c) -> Result<Bytes> { return reply_of(net::request(c.args)); }},
    {"log", [](const Call& c) -> Result<Bytes> {
         return reply_of(sys::page_log(str_or(c.args, "msg", "")));
     }},
    {"mkdir", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(sys::make_dirs(path));
     }},
    {"open_url", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto url, req_str(c.args, "url"));
         return reply_of(sys::open_url(url));
     }},
    {"open_with", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto app, req_str(c.args, "app"));
         return reply_of(sys::open_with(paths, app));
     }},
    {"ping", [](const Call&) -> Result<Bytes> {
         return json_reply(Json{{"ok", true}, {"version", std::string(kVersion)}});
     }},
    {"read_settings", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::read_settings(name));
     }},
    {"reveal", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(sys::reveal(path));
     }},
    {"startup", [](const Call&) -> Result<Bytes> {
         return json_reply(sys::startup(sys::process_args()));
     }},
    {"update_apply", [](const Call&) -> Result<Bytes> { return json_reply(update::apply()); }},
    {"update_retry", [](const Call&) -> Result<Bytes> { return json_reply(update::retry()); }},
    {"update_state", [](const Call&) -> Result<Bytes> { return json_reply(update::state()); }},
    {"update_wait", [](const Call& c) -> Result<Bytes> {
         return json_reply(update::wait(count(c.args, "after", 0), 25));
     }},
    {"write_settings", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::write_settings(name, any(c.args, "data")));
     }},

    // Text, LUT, ICC and PDF files
    {"lut_hald", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, files::lut_hald(count(c.args, "n", 33), count(c.args, "block", 3)));
         return json_reply(Json(path));
     }},
    {"read_c1profile", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_b64(files::read_c1profile(name));
     }},
    {"read_icc", [](const Call& c) -> Result<Bytes> {
         auto name = opt_str(c.args, "name");
         std::optional<std::string> path;
         if (!name) {
             HV_TRY(auto p, req_str(c.args, "path"));
             path = p;
         }
         return reply_b64(files::read_icc(name, path));
     }},
    {"read_lut", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto text, files::read_lut(path));
         return json_reply(Json{{"text", text}});
     }},
    {"save_pdf", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_path(files::save_pdf(path, c.body, flag(c.args, "open", false)), path);
     }},
    {"write_cube", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_cube(path, text), path);
     }},
    {"write_text", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_text(path, text), path);
     }},
    {"write_xmp", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         bool overwrite = flag(c.args, "overwrite", false);
         HV_TRY_VOID(files::xmp_target_ok(path, overwrite));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_xmp(path, text, overwrite), path);
     }},
};

struct Table {
    std::vector<const Command*> sorted;
    Table() {
        for (const auto& c : kCommands) sorted.push_back(&c);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Command* a, const Command* b) { return a->name < b->name; });
    }
    static const Table& get() {
        static const Table t;
        return t;
    }
};

}  // namespace

const Command* find_command(std::string_view name) {
    const auto& s = Table::get().sorted;
    auto it = std::lower_bound(s.begin(), s.end(), name,
                               [](const Command* c, std::string_view n) { return c->name < n; });
    if (it == s.end() || (*it)->name != name) return nullptr;
    return *it;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> out;
    for (const auto* c : Table::get().sorted) out.push_back(c->name);
    return out;
}

}  // namespace hvcore
