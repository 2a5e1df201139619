// The commands of thumbnails, sidecars, presets, previews, folders, file operations, sessions and
// other applications' catalogs, as the page sends them. The router finds them through the one list
// in core/lib/table.cpp.
#include "core/base/command.hpp"

#include <optional>

#include "core/exif/write.hpp"
#include "core/library/address.hpp"
#include "core/library/catalogs.hpp"
#include "core/library/files.hpp"
#include "core/library/folder.hpp"
#include "core/library/presets.hpp"
#include "core/library/preview.hpp"
#include "core/library/session.hpp"
#include "core/library/sidecar.hpp"
#include "core/library/thumbs.hpp"

namespace hvcore::library {

namespace {

using namespace hvcore::args;

// Each entry pairs the name the page sends with a function that unpacks its arguments, calls the
// library and encodes the answer. HV_TRY leaves with the error as soon as an argument cannot be
// read, so the library call below it is not reached with half-read input. Plain values go out
// through json_reply, results that may carry an error through reply_of.
const Command kCommands[] = {
    {"thumb", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // 400 is the size used when the page sends none.
         return library::thumbnail(path, count32(c.args, "size", 400));
     }},
    {"read_sidecar", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // A photo without a record yields a JSON null here, while read_sidecars drops such photos
         // from its answer.
         return json_reply(library::read_sidecar(path));
     }},
    {"read_sidecars", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         // Starts as an object so that an empty list, or photos without any record, still answers
         // {} and not null.
         Json out = Json::object();
         for (const auto& p : paths)
             if (Json rec = library::read_sidecar(p); !rec.is_null()) out[p] = std::move(rec);
         return json_reply(out);
     }},
    {"write_sidecar", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // The record is handed over as untyped JSON; nothing about its shape is checked at this
         // point.
         return reply_of(library::write_sidecar(path, any(c.args, "data")));
     }},
    {"read_presets", [](const Call&) -> Result<SharedBytes> { return json_reply(library::read_presets()); }},
    {"write_presets", [](const Call& c) -> Result<SharedBytes> {
         return reply_of(library::write_presets(any(c.args, "data")));
     }},
    {"save_preview", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
         // The picture comes as the raw body of the call, and only the image path and key are JSON
         // arguments.
         return reply_of(library::save_preview(image, key, c.body));
     }},
    {"load_preview", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
         // Returned as it is, since the result already holds bytes and must not be wrapped in
         // JSON.
         return library::load_preview(image, key);
     }},
    {"save_phone_preview", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
         return reply_of(library::save_phone_preview(image, key, c.body));
     }},
    {"phone_preview_key", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         return json_reply(Json{{"key", library::phone_key(image)},
                                {"linked", library::phone_linked(image)}});
     }},
    {"clear_thumbs", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return json_reply(Json{{"removed", library::clear_thumbs(paths)}});
     }},
    {"export_originals", [](const Call& c) -> Result<SharedBytes> {
         // All items are converted before the export starts, so one malformed item stops the
         // command before a file is copied.
         HV_TRY(auto items, exif::xmp_items(any(c.args, "items")));
         HV_TRY(auto dest, req_str(c.args, "dest"));
         HV_TRY(auto out, library::export_originals(items, dest));
         return json_reply(Json(out));
     }},
    {"find_by_stem", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto dir, req_str(c.args, "dir"));
         // A stems argument that cannot be read counts as an empty list, not as an error; the
         // search then matches nothing and answers an empty object.
         auto stems = text_list(c.args, "stems").value_or({});
         // The limit bounds the files looked at, not the matches found, so a huge tree ends the
         // search early with what it has.
         return json_reply(library::find_by_stem(dir, stems, count(c.args, "limit", 400000)));
     }},
    {"home_dirs", [](const Call&) -> Result<SharedBytes> {
         return json_reply(library::to_json(library::home_dirs()));
     }},
    {"list_folder", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto listing, library::list_folder(path));
         return json_reply(library::to_json(listing));
     }},
    {"move_files", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto dest, req_str(c.args, "dest"));
         // On an error the page gets only the error: photos moved before it stay moved, and their
         // new paths are not reported.
         HV_TRY(auto out, library::move_files(paths, dest));
         return json_reply(Json(out));
     }},
    {"rename_files", [](const Call& c) -> Result<SharedBytes> {
         // pair_list leaves both halves of a pair untyped, so the loop below checks them itself.
         HV_TRY(auto pairs, pair_list(c.args, "items"));
         std::vector<std::pair<std::string, std::string>> items;
         for (const auto& [from, to] : pairs) {
             // Nothing has been renamed yet while the pairs are being collected, so a wrong type
             // anywhere in the list leaves the disk untouched.
             if (!from.is_string()) return invalid_type(&from, "a string");
             if (!to.is_string()) return invalid_type(&to, "a string");
             items.emplace_back(from.get<std::string>(), to.get<std::string>());
         }
         HV_TRY(auto out, library::rename_files(items));
         return json_reply(Json(out));
     }},
    {"new_session", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto parent, req_str(c.args, "parent"));
         HV_TRY(auto name, req_str(c.args, "name"));
         // Stays empty both when the page sends no folders and when they do not parse; a malformed
         // value is therefore not reported as an error.
         std::optional<library::SessionFolders> folders;
         if (const Json* f = get(c.args, "folders"))
             if (auto parsed = library::session_folders_from_json(*f)) folders = *parsed;
         HV_TRY(auto made, library::new_session(parent, name, folders));
         return json_reply(library::to_json(made));
     }},
    {"session_info", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return json_reply(library::session_info(path));
     }},
    {"set_session_folder", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto root, req_str(c.args, "root"));
         HV_TRY(auto role, req_str(c.args, "role"));
         HV_TRY(auto folder, req_str(c.args, "folder"));
         // The answer is the set of folders that the call returns, not just the one role that was
         // changed.
         HV_TRY(auto folders, library::set_session_folder(root, role, folder));
         return json_reply(library::to_json(folders));
     }},
    {"set_session_gallery", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto root, req_str(c.args, "root"));
         // Without an explicit "create" the flag is false.
         return reply_of(library::set_session_gallery(root, any(c.args, "gallery"), flag(c.args, "create", false)));
     }},
    {"capture_one_albums", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(library::capture_one_albums(path));
     }},
    {"capture_one_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(library::capture_one_settings(path));
     }},
    {"lightroom_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(library::lightroom_settings(path));
     }},
};

}  // namespace

// The table is private to this file and lives as long as the program, so the span stays valid for
// whoever keeps it.
std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::library
