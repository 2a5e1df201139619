// The router's command table: every command name the page may send, how its
// arguments are read and what it answers. Read top to bottom, this is the whole
// command surface of the core.
#include <algorithm>
#include <array>
#include <cstring>

#include <optional>

#include <tbb/parallel_for.h>

#include "core/dcp/profile.hpp"
#include "core/decode/driver.hpp"
#include "core/exif/write.hpp"
#include "core/export/colour.hpp"
#include "core/export/writer.hpp"
#include "core/focus/stack.hpp"
#include "core/hdr/merge.hpp"
#include "core/import/ingest.hpp"
#include "core/lens/profile.hpp"
#include "core/lib/files.hpp"
#include "core/lib/router.hpp"
#include "core/lib/system.hpp"
#include "core/library/address.hpp"
#include "core/library/catalogs.hpp"
#include "core/library/files.hpp"
#include "core/library/folder.hpp"
#include "core/library/presets.hpp"
#include "core/library/preview.hpp"
#include "core/library/session.hpp"
#include "core/library/sidecar.hpp"
#include "core/library/thumbs.hpp"
#include "core/link/client.hpp"
#include "core/lumix/remote.hpp"
#include "core/net/http.hpp"
#include "core/net/settings.hpp"
#include "core/pano/stitch.hpp"
#include "core/tether/usb.hpp"
#include "core/update/updater.hpp"
#include "core/vision/client.hpp"
#include "core/vision/store.hpp"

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

// Every element of a merge's list names a photo file, never a variant.
std::vector<std::string> file_paths(std::vector<std::string> paths) {
    for (auto& p : paths) p = std::string(library::split_variant(p).first);
    return paths;
}

Result<Bytes> reply_json(Result<Json> r) { return reply_of(std::move(r)); }

// Grouped by subject; the lookup sorts the names once.
const Command kCommands[] = {
    // Application and system
    {"cache_dir", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         HV_TRY(auto dir, net::cache_dir(name));
         return json_reply(Json{{"path", dir.string()}});
     }},
    {"clear_cache", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::clear_cache(name));
     }},
    {"copy_text", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_of(sys::copy_text(text));
     }},
    {"folder_stamp", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return json_reply(Json(sys::folder_stamp(paths)));
     }},
    {"http", [](const Call& c) -> Result<SharedBytes> { return reply_of(net::request(c.args)); }},
    {"log", [](const Call& c) -> Result<SharedBytes> {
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
         return json_reply(Json{{"ok", true}, {"version", std::string(kVersion)}});
     }},
    {"read_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::read_settings(name));
     }},
    {"reveal", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(sys::reveal(path));
     }},
    {"startup", [](const Call&) -> Result<SharedBytes> {
         return json_reply(sys::startup(sys::process_args()));
     }},
    {"update_apply", [](const Call&) -> Result<SharedBytes> { return json_reply(update::apply()); }},
    {"update_retry", [](const Call&) -> Result<SharedBytes> { return json_reply(update::retry()); }},
    {"update_state", [](const Call&) -> Result<SharedBytes> { return json_reply(update::state()); }},
    {"update_wait", [](const Call& c) -> Result<SharedBytes> {
         return json_reply(update::wait(count(c.args, "after", 0), 25));
     },
     [](const Call& c, Answer answer) {
         update::wait_async(count(c.args, "after", 0), 25, [answer = std::move(answer)](Json j) { answer(json_reply(j)); });
     }},
    {"write_settings", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_of(net::write_settings(name, any(c.args, "data")));
     }},

    // Images and decoding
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
    {"thumb", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return library::thumbnail(path, count32(c.args, "size", 400));
     }},

    // Camera profiles
    {"dcp_list", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto make, req_str(c.args, "make"));
         HV_TRY(auto model, req_str(c.args, "model"));
         Json out = Json::array();
         for (const auto& e : dcp::list(make, model)) out.push_back(dcp::to_json(e));
         return json_reply(out);
     }},
    {"dcp_load", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto d, dcp::load(path));
         return json_reply(dcp::to_json(d));
     }},
    {"lens_profile", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto lens_text, req_str(c.args, "lens"));
         auto p = lens::find(lens_text, opt_f32(c.args, "focal"), opt_f32(c.args, "aperture"));
         return json_reply(p ? lens::to_json(*p) : Json(nullptr));
     }},

    // Export, colour and files written for other tools
    {"export", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto opts, export_::opts_from_json(c.args));
         HV_TRY(auto path, export_::write(opts, c.body));
         return ok_path_reply(path);
     }},
    {"icc_profile", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto space, req_str(c.args, "space"));
         return export_::icc(space);
     }},
    {"icc_proof_lut", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto lut, export_::icc_proof_lut(path, str_or(c.args, "display", "srgb"),
                                                  flag(c.args, "paper", false), 33));
         Bytes out(lut.size() * 4);
         for (std::size_t i = 0; i < lut.size(); ++i) {
             std::uint32_t u;
             std::memcpy(&u, &lut[i], 4);
             for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(u >> (8 * k));
         }
         return out;
     }},
    {"lut_hald", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, files::lut_hald(count(c.args, "n", 33), count(c.args, "block", 3)));
         return json_reply(Json(path));
     }},
    {"read_c1profile", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         return reply_b64(files::read_c1profile(name));
     }},
    {"read_icc", [](const Call& c) -> Result<SharedBytes> {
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
         HV_TRY(auto text, files::read_lut(path));
         return json_reply(Json{{"text", text}});
     }},
    {"save_pdf", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_path(files::save_pdf(path, c.body, flag(c.args, "open", false)), path);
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
         HV_TRY_VOID(files::xmp_target_ok(path, overwrite));
         HV_TRY(auto text, req_str(c.args, "text"));
         return reply_path(files::write_xmp(path, text, overwrite), path);
     }},

    // Sidecars, presets and previews (the sidecar commands see the variant of an address)
    {"read_sidecar", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return json_reply(library::read_sidecar(path));
     }},
    {"read_sidecars", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         Json out = Json::object();
         for (const auto& p : paths)
             if (Json rec = library::read_sidecar(p); !rec.is_null()) out[p] = std::move(rec);
         return json_reply(out);
     }},
    {"write_sidecar", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         return reply_of(library::write_sidecar(path, any(c.args, "data")));
     }},
    {"read_presets", [](const Call&) -> Result<SharedBytes> { return json_reply(library::read_presets()); }},
    {"write_presets", [](const Call& c) -> Result<SharedBytes> {
         return reply_of(library::write_presets(any(c.args, "data")));
     }},
    {"save_preview", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
         return reply_of(library::save_preview(image, key, c.body));
     }},
    {"load_preview", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto image, req_str(c.args, "image"));
         HV_TRY(auto key, req_str(c.args, "key"));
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

    // AI masks and fills
    {"save_mask", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return reply_of(vision::save_mask(path, id, c.body));
     }},
    {"load_mask", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return vision::load_mask(path, id);
     }},
    {"save_fill", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return reply_of(vision::save_fill(path, id, c.body));
     }},
    {"load_fill", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return vision::load_fill(path, id);
     }},

    // Folders and files
    {"clear_thumbs", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return json_reply(Json{{"removed", library::clear_thumbs(paths)}});
     }},
    {"export_originals", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto items, exif::xmp_items(any(c.args, "items")));
         HV_TRY(auto dest, req_str(c.args, "dest"));
         HV_TRY(auto out, library::export_originals(items, dest));
         return json_reply(Json(out));
     }},
    {"find_by_stem", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto dir, req_str(c.args, "dir"));
         auto stems = text_list(c.args, "stems").value_or({});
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
         HV_TRY(auto out, library::move_files(paths, dest));
         return json_reply(Json(out));
     }},
    {"rename_files", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto pairs, pair_list(c.args, "items"));
         std::vector<std::pair<std::string, std::string>> items;
         for (const auto& [from, to] : pairs) {
             if (!from.is_string()) return invalid_type(&from, "a string");
             if (!to.is_string()) return invalid_type(&to, "a string");
             items.emplace_back(from.get<std::string>(), to.get<std::string>());
         }
         HV_TRY(auto out, library::rename_files(items));
         return json_reply(Json(out));
     }},

    // Sessions and other applications' catalogs
    {"new_session", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto parent, req_str(c.args, "parent"));
         HV_TRY(auto name, req_str(c.args, "name"));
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
         HV_TRY(auto folders, library::set_session_folder(root, role, folder));
         return json_reply(library::to_json(folders));
     }},
    {"set_session_gallery", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto root, req_str(c.args, "root"));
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

    // Import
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
    // AI masks and analysis (the body is the encoded image)
    {"ai_body", [](const Call& c) -> Result<SharedBytes> { return vision::body(c.body); }},
    {"ai_bodypose", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("bodypose", c.body)); }},
    {"ai_faceinfo", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("faceinfo", c.body)); }},
    {"ai_facemesh", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("facemesh", c.body)); }},
    {"ai_faces", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("faces", c.body)); }},
    {"ai_horizon", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("horizon", c.body)); }},
    {"ai_landmarks", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::landmarks(c.body)); }},
    {"ai_mask", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto kind, req_str(c.args, "kind"));
         return vision::mask(kind, c.body);
     }},
    {"ai_saliency", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("saliency", c.body)); }},
    {"feature_prints", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return reply_json(vision::feature_prints(paths));
     }},
    {"trash_files", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return reply_json(vision::trash(paths));
     }},

    // Merges
    {"focus_stack", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto r, focus::stack(file_paths(std::move(paths)), opt_str(c.args, "out")));
         Json align = Json::array();
         for (const auto& a : r.align) align.push_back({a[0], a[1], a[2]});
         return json_reply(Json{{"align", align}, {"frames", r.frames}, {"path", r.path}});
     }},
    {"hdr_merge", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto r, hdr::merge(file_paths(std::move(paths)), opt_str(c.args, "out")));
         return json_reply(Json{{"evSpan", r.ev_span ? Json(*r.ev_span) : Json(nullptr)}, {"frames", r.frames}, {"path", r.path}});
     }},
    {"pano_merge", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         HV_TRY(auto r, pano::stitch(file_paths(std::move(paths)), opt_f64(c.args, "focal35")));
         return json_reply(Json{{"frames", r.frames}, {"height", r.height}, {"path", r.path}, {"width", r.width}});
     }},

    // USB camera
    {"camera_config", [](const Call&) -> Result<SharedBytes> { return reply_json(tether::get_config()); }},
    {"camera_live", [](const Call& c) -> Result<SharedBytes> {
         if (flag(c.args, "on", false)) return reply_json(tether::live_start());
         return json_reply(Json{{"ok", true}, {"was", tether::live_end()}});
     }},
    {"camera_live_frame", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto f, tether::live_frame(count(c.args, "after", 0)));
         Bytes out(8);
         for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(f.first >> (8 * (7 - i)));
         if (f.second) out.insert(out.end(), f.second->begin(), f.second->end());
         return out;
     }},
    {"camera_preview", [](const Call&) -> Result<SharedBytes> { return tether::preview_frame(); }},
    {"camera_set", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         HV_TRY(auto value, req_str(c.args, "value"));
         return reply_json(tether::set_config(name, value));
     }},
    {"tether_capture", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto folder, req_str(c.args, "folder"));
         return reply_json(tether::capture(folder));
     }},
    {"tether_detect", [](const Call& c) -> Result<SharedBytes> { return reply_json(tether::detect(flag(c.args, "quick", false))); }},
    {"tether_mode", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto mode, req_str(c.args, "mode"));
         return reply_json(tether::set_mode(mode));
     }},
    {"tether_naming", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto tpl, req_str(c.args, "template"));
         return reply_of(tether::set_naming(tpl, count32(c.args, "start", 1)));
     }},
    {"tether_start", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto folder, req_str(c.args, "folder"));
         return reply_json(tether::start(folder, str_or(c.args, "template", "%f.%C")));
     }},
    {"tether_status", [](const Call&) -> Result<SharedBytes> { return json_reply(tether::status()); }},
    {"tether_stop", [](const Call&) -> Result<SharedBytes> { return json_reply(tether::stop()); }},

    // LUMIX Wi-Fi remote
    {"lumix_af", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::autofocus()); }},
    {"lumix_capture", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::capture()); }},
    {"lumix_connect", [](const Call& c) -> Result<SharedBytes> {
         std::string host = str_or(c.args, "host", "");
         HV_TRY(auto folder, req_str(c.args, "folder"));
         return reply_json(lumix::connect(host, folder, flag(c.args, "raw", true)));
     }},
    {"lumix_disconnect", [](const Call&) -> Result<SharedBytes> {
         lumix::disconnect();
         return ok_reply();
     }},
    {"lumix_frame", [](const Call&) -> Result<SharedBytes> {
         auto f = lumix::frame();
         if (!f) return Error("no live view frame");
         return std::move(*f);
     }},
    {"lumix_set", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto name, req_str(c.args, "name"));
         HV_TRY(auto value, req_str(c.args, "value"));
         return reply_json(lumix::set_setting(name, value));
     }},
    {"lumix_settings", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::get_settings()); }},
    {"lumix_state", [](const Call&) -> Result<SharedBytes> { return reply_json(lumix::state()); }},
    {"lumix_status", [](const Call&) -> Result<SharedBytes> { return json_reply(lumix::status()); }},
    {"lumix_stream", [](const Call& c) -> Result<SharedBytes> {
         if (flag(c.args, "on", false)) return reply_json(lumix::start_stream());
         lumix::streaming::S().store(false);
         return ok_reply();
     }},
    {"lumix_sync", [](const Call&) -> Result<SharedBytes> {
         HV_TRY(auto files, lumix::download_new());
         return json_reply(Json{{"files", files}});
     }},

    // Phone link
    {"link_cam", [](const Call&) -> Result<SharedBytes> { return json_reply(link::cam_state()); }},
    {"link_cam_cmd", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::cam_cmd(c.args)); }},
    {"link_cam_frame", [](const Call& c) -> Result<SharedBytes> { return link::cam_frame(count(c.args, "after", 0)); }},
    {"link_cert", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::cert(opt_str(c.args, "cert"))); }},
    {"link_config", [](const Call& c) -> Result<SharedBytes> {
         return reply_json(link::config(opt_str(c.args, "defaultSessionDir"), opt_str(c.args, "name")));
     }},
    {"link_enable", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto on, req_flag(c.args, "on"));
         return reply_json(link::enable(on));
     }},
    {"link_mac_cam", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::mac_cam(any(c.args, "state"))); }},
    {"link_mac_cam_cmds", [](const Call&) -> Result<SharedBytes> { return json_reply(link::mac_cam_cmds()); }},
    {"link_mac_cam_err", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::mac_cam_err(str_or(c.args, "msg", ""))); }},
    {"link_mac_cam_frame", [](const Call& c) -> Result<SharedBytes> { return reply_json(link::mac_cam_frame(c.args)); }},
    {"link_status", [](const Call& c) -> Result<SharedBytes> { return json_reply(link::status(flag(c.args, "start", true))); }},
    {"link_unpair", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto dev, req_str(c.args, "dev"));
         return reply_json(link::unpair(dev));
     }},
    {"link_wait", [](const Call& c) -> Result<SharedBytes> {
         return json_reply(link::wait_incoming(count(c.args, "after", UINT64_MAX), 25));
     },
     [](const Call& c, Answer answer) {
         link::wait_incoming_async(count(c.args, "after", UINT64_MAX), 25,
                                   [answer = std::move(answer)](Json j) { answer(json_reply(j)); });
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
