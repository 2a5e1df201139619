// The router's command table: every command name the page may send, how its
// arguments are read and what it answers. Read top to bottom, this is the whole
// command surface of the core.
#include <algorithm>
#include <array>

#include <optional>

#include <tbb/parallel_for.h>

#include "core/dcp.hpp"
#include "core/decode.hpp"
#include "core/exif.hpp"
#include "core/lib.hpp"
#include "core/lib_files.hpp"
#include "core/library.hpp"
#include "core/library_files.hpp"
#include "core/library_folder.hpp"
#include "core/library_presets.hpp"
#include "core/library_preview.hpp"
#include "core/library_session.hpp"
#include "core/library_sidecar.hpp"
#include "core/net.hpp"
#include "core/net_http.hpp"
#include "core/system.hpp"
#include "core/update.hpp"
#include "core/vision_store.hpp"

namespace hvcore {

namespace {

using namespace args;

// A failed status hands its error on by move. Success has no value to report, so the answer is the
// fixed ok_reply().
Result<Bytes> reply_of(Status st) {
    if (!st) return std::move(st).error();
    return ok_reply();
}

// Overload for calls that yield data: the argument's type picks between this one and the Status
// form, so table entries write reply_of(...) for both kinds.
Result<Bytes> reply_of(Result<Json> r) {
    if (!r) return std::move(r).error();
    return json_reply(*r);
}

// Echoes the path the page sent, not one reported by the write, so `path` must be the same string
// that was given to the call that produced `st`.
Result<Bytes> reply_path(Status st, const std::string& path) {
    if (!st) return std::move(st).error();
    return ok_path_reply(path);
}

// JSON strings cannot carry arbitrary bytes, so binary content travels as base64 text under "b64".
Result<Bytes> reply_b64(Result<Bytes> r) {
    if (!r) return std::move(r).error();
    return json_reply(Json{{"b64", files::base64(*r)}});
}

// Grouped by subject; the lookup sorts the names once.
const Command kCommands[] = {
    // Application and system
    {"cache_dir", [](const Call& c) -> Result<Bytes> {
         // HV_TRY binds the value or returns the error from the lambda. Arguments are therefore
         // checked in the order written, and no work starts once one of them fails.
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
    {"folder_stamp", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return json_reply(Json(sys::folder_stamp(paths)));
     }},
    {"http", [](const Call& c) -> Result<Bytes> { return reply_of(net::request(c.args)); }},
    {"log", [](const Call& c) -> Result<Bytes> {
         // A missing message falls back to empty text, so the call is not refused for lacking an
         // argument.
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
         // The input is the process's own arguments, not those of the call, which the lambda
         // leaves unnamed.
         return json_reply(sys::startup(sys::process_args()));
     }},
    {"update_apply", [](const Call&) -> Result<Bytes> { return json_reply(update::apply()); }},
    {"update_retry", [](const Call&) -> Result<Bytes> { return json_reply(update::retry()); }},
    {"update_state", [](const Call&) -> Result<Bytes> { return json_reply(update::state()); }},
    {"update_wait", [](const Call& c) -> Result<Bytes> {
         // `after` is 0 when the page leaves it out. The second argument is fixed here, so the
         // page has no say in it.
         return json_reply(update::wait(count(c.args, "after", 0), 25));
     }},
    {"write_settings", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         // The name has to be a string, but `data` is handed on as whatever JSON value came; its
         // shape is not checked at this level.
         return reply_of(net::write_settings(name, any(c.args, "data")));
     }},

    // Images and decoding
    {"info", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto record, decode::info(path));
         return json_reply(record.to_json());
     }},
    {"infos", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         // One header read per photo; a folder of raw files is read on the shared pool.
         std::vector<std::optional<Json>> found(paths.size());
         // Each iteration writes only its own slot of `found`, which has its full size beforehand
         // and never grows, so no lock is needed. parallel_for returns after the last iteration
         // has finished, which lets the loop below read the slots freely.
         tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
             // An address may name a variant of a photo; only the file part can be opened. Two
             // variants of one file are read separately and each gets its own record.
             const std::string file(library::split_variant(paths[i]).first);
             // A photo that fails leaves its slot empty instead of failing the whole batch, unlike
             // "info", which returns the error.
             if (auto r = decode::info(file)) found[i] = r->to_json();
         });
         // Starts as an object so that a batch without a single readable photo answers {} and not
         // null.
         Json out = Json::object();
         // Merged on one thread, since inserting into a shared JSON object from the pool would
         // race. Keys are the addresses as sent, variant included. With three paths of which the
         // second is unreadable, the reply has two keys, and the page tells the failure by the
         // missing one.
         for (std::size_t i = 0; i < paths.size(); ++i)
             if (found[i]) out[paths[i]] = std::move(*found[i]);
         return json_reply(out);
     }},
    {"decode", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // The packed result is returned directly, not wrapped in JSON. `half` is true unless the
         // page says otherwise.
         return decode::decode_packed_as(path, flag(c.args, "half", true), false);
     }},
    {"prefetch", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(decode::prefetch(std::move(path)));
     }},

    // Camera profiles
    {"dcp_list", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto make, req_str(c.args, "make"));
         HV_TRY(auto model, req_str(c.args, "model"));
         // Starts as an array, so a camera without a fitting profile answers [] and not null. The
         // list call has no failure to pass on.
         Json out = Json::array();
         for (const auto& e : dcp::list(make, model)) out.push_back(dcp::to_json(e));
         return json_reply(out);
     }},
    {"dcp_load", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto d, dcp::load(path));
         return json_reply(dcp::to_json(d));
     }},

    // Text, LUT, ICC and PDF files
    {"lut_hald", [](const Call& c) -> Result<Bytes> {
         // Left out, `n` is 33 and `block` is 3. The answer is the path as a bare JSON string, not
         // an object with a "path" key.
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
         // `path` is required only when there is no `name`. If the page sends both, the name wins
         // and the path is not even read, so read_icc gets exactly one of the two.
         if (!name) {
             HV_TRY(auto p, req_str(c.args, "path"));
             // Copied outwards because `p` lives only inside this block.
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
         // The document comes in the call's body, apart from the JSON arguments. `open` has to be
         // asked for.
         return reply_path(files::save_pdf(path, c.body, flag(c.args, "open", false)), path);
     }},
    {"write_cube", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // Read before the write begins, so a call without text fails without touching the target.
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
         // The target is checked before the text is read: a call with a refused target and no text
         // reports the target. `overwrite` goes to the write as well, so both steps work from the
         // same answer.
         HV_TRY_VOID(files::xmp_target_ok(path, overwrite));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_xmp(path, text, overwrite), path);
     }},

    // Sidecars, presets and previews (the sidecar commands see the variant of an address)
    {"read_sidecar", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // A null record is passed on as null here, while "read_sidecars" leaves such a path out
         // of its reply.
         return json_reply(library::read_sidecar(path));
     }},
    {"read_sidecars", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         Json out = Json::object();
         // A null record adds no key: for two paths of which only the first has a record, the
         // reply holds just the first. Keys are the addresses as sent, so variants of one file
         // stay apart.
         for (const auto& p : paths)
             if (Json rec = library::read_sidecar(p); !rec.is_null()) out[p] = std::move(rec);
         return json_reply(out);
     }},
    {"write_sidecar", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(library::write_sidecar(path, any(c.args, "data")));
     }},
    {"read_presets", [](const Call&) -> Result<Bytes> { return json_reply(library::read_presets()); }},
    {"write_presets", [](const Call& c) -> Result<Bytes> {
         return reply_of(library::write_presets(any(c.args, "data")));
     }},
    {"save_preview", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
         // The image bytes are the body; `image` and `key` together say which preview they belong
         // to, and "load_preview" takes the same pair.
         return reply_of(library::save_preview(image, key, c.body));
     }},
    {"load_preview", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
         // Returned directly, without the base64 wrapping that reply_b64 gives.
         return library::load_preview(image, key);
     }},
    {"save_phone_preview", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
         return reply_of(library::save_phone_preview(image, key, c.body));
     }},
    {"phone_preview_key", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         // Joins two separate lookups for the same image in one reply, which saves the page a
         // second call.
         return json_reply(Json{{"key", library::phone_key(image)},
                                {"linked", library::phone_linked(image)}});
     }},

    // AI masks and fills
    {"save_mask", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         // The mask is the raw body, filed under `path` and `id`; "load_mask" needs the same two
         // values. The fill commands below follow the same scheme.
         return reply_of(vision::save_mask(path, id, c.body));
     }},
    {"load_mask", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return vision::load_mask(path, id);
     }},
    {"save_fill", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return reply_of(vision::save_fill(path, id, c.body));
     }},
    {"load_fill", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return vision::load_fill(path, id);
     }},

    // Folders and files
    {"export_originals", [](const Call& c) -> Result<Bytes> {
         // Items are turned into typed records before anything is exported, so a malformed list
         // fails the call while the destination is still untouched.
         HV_TRY(auto items, exif::xmp_items(any(c.args, "items")));
         HV_TRY(auto dest, req_str(c.args, "dest"));
         HV_TRY(auto out, library::export_originals(items, dest));
         return json_reply(Json(out));
     }},
    {"find_by_stem", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto dir, req_str(c.args, "dir"));
         // A missing or malformed list is taken as an empty one here, whereas the other commands
         // that read lists return the error.
         auto stems = text_list(c.args, "stems").value_or({});
         return json_reply(library::find_by_stem(dir, stems, count(c.args, "limit", 400000)));
     }},
    {"home_dirs", [](const Call&) -> Result<Bytes> {
         return json_reply(library::to_json(library::home_dirs()));
     }},
    {"list_folder", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto listing, library::list_folder(path));
         return json_reply(library::to_json(listing));
     }},
    {"move_files", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto dest, req_str(c.args, "dest"));
         HV_TRY(auto out, library::move_files(paths, dest));
         return json_reply(Json(out));
     }},
    {"rename_files", [](const Call& c) -> Result<Bytes> {
         // pair_list yields pairs of raw JSON values, so the element types still have to be
         // checked below.
         HV_TRY(auto pairs, pair_list(c.args, "items"));
         std::vector<std::pair<std::string, std::string>> items;
         // The whole list is checked before rename_files is called. With [["a","b"],["c",5]] the
         // second pair fails on its target, and "a" keeps its name although its own pair was good.
         for (const auto& [from, to] : pairs) {
             if (!from.is_string()) return invalid_type(&from, "a string");
             if (!to.is_string()) return invalid_type(&to, "a string");
             items.emplace_back(from.get<std::string>(), to.get<std::string>());
         }
         HV_TRY(auto out, library::rename_files(items));
         return json_reply(Json(out));
     }},

    // Sessions
    {"new_session", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto parent, req_str(c.args, "parent"));
         HV_TRY(auto name, req_str(c.args, "name"));
         // Stays empty when `folders` is absent or does not parse. Neither case is an error;
         // new_session is then called without a folder choice.
         std::optional<library::SessionFolders> folders;
         if (const Json* f = get(c.args, "folders"))
             if (auto parsed = library::session_folders_from_json(*f)) folders = *parsed;
         HV_TRY(auto made, library::new_session(parent, name, folders));
         return json_reply(library::to_json(made));
     }},
    {"session_info", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return json_reply(library::session_info(path));
     }},
    {"set_session_folder", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto root, req_str(c.args, "root"));
         // The role is only checked to be a string here; set_session_folder can still fail, and
         // its error goes to the page.
         HV_TRY(auto role, req_str(c.args, "role"));
         HV_TRY(auto folder, req_str(c.args, "folder"));
         HV_TRY(auto folders, library::set_session_folder(root, role, folder));
         return json_reply(library::to_json(folders));
     }},
    {"set_session_gallery", [](const Call& c) -> Result<Bytes> {
         HV_TRY(auto root, req_str(c.args, "root"));
         // `create` is false unless sent, so the page has to ask for it explicitly.
         return reply_of(library::set_session_gallery(root, any(c.args, "gallery"), flag(c.args, "create", false)));
     }},
};

// An index of pointers into kCommands, sorted by name. The array has static storage and is const,
// so the pointers hold for the whole run.
struct Table {
    std::vector<const Command*> sorted;
    Table() {
        for (const auto& c : kCommands) sorted.push_back(&c);
        // Names must be unique: std::sort leaves the order of equal names open, so a duplicate
        // would make the lookup return either entry.
        std::sort(sorted.begin(), sorted.end(),
                  [](const Command* a, const Command* b) { return a->name < b->name; });
    }
    // Built on the first call. Initialization of a local static is thread-safe in C++, and
    // afterwards the table is only read, so concurrent lookups need no lock.
    static const Table& get() {
        static const Table t;
        return t;
    }
};

}  // namespace

// Binary search for the exact, case-sensitive name; null when there is no such command, so callers
// must test the result.
const Command* find_command(std::string_view name) {
    const auto& s = Table::get().sorted;
    // Has to order names just as the sort in Table does, or the search would miss entries.
    auto it = std::lower_bound(s.begin(), s.end(), name,
                               [](const Command* c, std::string_view n) { return c->name < n; });
    // lower_bound gives the first name not less than the one sought: "dcp" lands on "dcp_list", so
    // equality must be tested too. The end test comes first, because a name past the last entry
    // leaves nothing to dereference.
    if (it == s.end() || (*it)->name != name) return nullptr;
    return *it;
}

// Names come in sorted order, not in the order of the table above.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> out;
    for (const auto* c : Table::get().sorted) out.push_back(c->name);
    return out;
}

}  // namespace hvcore
