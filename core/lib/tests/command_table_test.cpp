/*
 * Sends commands by name through hvcore::dispatch and compares the whole reply, or one field of
 * it, with a fixed answer. The cases cover registration, missing arguments, refusals and idle
 * status, so they need neither a camera nor the link helper. The run helper folds success and
 * failure into one string, which lets a table row hold either. Rows run in order within one
 * process, so the status checks that follow a table see the state its rows left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"

using hvcore::Json;

namespace {

// The command gets an empty body. A refusal comes back as "ERR " plus the error's text, a reply as
// its bytes unchanged. Building the string from the iterator range keeps zero bytes, which the
// link_cam_frame row further down depends on.
std::string run(const std::string& name, const Json& args = Json::object()) {
    auto r = hvcore::dispatch(name, args, {});
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}

}  // namespace

// The whole command surface the page relies on, by name.
TEST(CommandTable, EveryCommandThePageSendsIsPresentOnce) {
    // The comparison runs one way: a name listed here but not registered fails, while a registered
    // name absent from this list still passes. A new command that the page sends has to be added
    // here to be guarded.
    const std::set<std::string> expected = {
        "ai_body", "ai_bodypose", "ai_faceinfo", "ai_facemesh", "ai_faces", "ai_horizon", "ai_landmarks",
        "ai_mask", "ai_saliency", "cache_dir", "camera_config", "camera_live", "camera_live_frame",
        "camera_preview", "camera_set", "capture_one_albums", "capture_one_settings", "clear_cache", "clear_thumbs",
        "copy_image", "copy_text", "dcp_list", "dcp_load", "decode", "info", "infos", "prefetch", "export", "export_originals", "feature_prints", "find_by_stem",
        "focus_stack", "folder_stamp", "hdr_merge", "home_dirs", "hot_take", "http", "icc_profile",
        "icc_proof_lut", "import_copy", "import_scan", "import_sources", "lens_profile", "lightroom_settings",
        "link_cam", "link_cam_cmd", "link_cam_frame", "link_cert", "link_config", "link_enable", "link_mac_cam",
        "link_mac_cam_cmds", "link_mac_cam_err", "link_mac_cam_frame", "link_pair", "link_status", "link_unpair",
        "link_wait", "list_folder", "load_fill", "load_mask", "load_preview", "log", "lumix_af",
        "lumix_capture", "lumix_connect", "lumix_disconnect", "lumix_frame", "lumix_set", "lumix_settings",
        "lumix_state", "lumix_status", "lumix_stream", "lumix_sync", "lut_hald", "mkdir", "move_files",
        "new_session", "open_url", "open_with", "pano_merge", "phone_preview_key", "ping", "read_c1profile",
        "read_icc", "read_lut", "read_presets", "read_settings", "read_sidecar", "read_sidecars",
        "rename_files", "reveal", "save_fill", "save_mask", "save_pdf", "save_phone_preview", "save_preview",
        "session_info", "set_session_folder", "set_session_gallery", "startup", "tether_capture",
        "tether_detect", "tether_mode", "tether_naming", "tether_start", "tether_status", "tether_stop", "thumb",
        "trash_files", "update_apply", "update_retry", "update_state", "update_wait", "write_cube",
        "write_presets", "write_settings", "write_sidecar", "write_text", "write_xmp",
    };
    auto names = hvcore::command_names();
    // The set drops repeats, so it is smaller than the list exactly when some name occurs twice.
    std::set<std::string> have(names.begin(), names.end());
    EXPECT_EQ(have.size(), names.size()) << "a name is registered twice";
    for (const auto& n : expected) EXPECT_TRUE(have.count(n)) << n << " is missing";
    for (const auto& n : names) {
        // Lengths run from 3, as in "log", to 20, as in "capture_one_settings". The router tests
        // send names of 2 and 21 characters and expect both to be refused as unknown.
        EXPECT_GE(n.size(), 3u);
        EXPECT_LE(n.size(), 20u);
    }
}

// Each command is first called with an empty object, so a row pins which argument is checked
// first. link_pair, for example, asks for 'dev' here and for 'code' only once 'dev' is given, as
// the link test below shows. Swapping two checks inside a command changes the text that comes
// back.
TEST(CommandTable, FirstRequiredArgumentMissing) {
    hvtest::TempHome home;
    // An absent list argument is read as null, so the error comes from the conversion to a list
    // and does not name the key.
    const std::string seq = "invalid type: null, expected a sequence";
    struct Case { const char* cmd; std::string error; };
    const Case cases[] = {
        {"mkdir", "missing arg 'path'"}, {"reveal", "missing arg 'path'"}, {"open_url", "missing arg 'url'"},
        {"open_with", seq}, {"copy_text", "missing arg 'text'"}, {"read_settings", "missing arg 'name'"},
        {"write_settings", "missing arg 'name'"}, {"cache_dir", "missing arg 'name'"},
        {"clear_cache", "missing arg 'name'"}, {"http", "missing url"}, {"list_folder", "missing arg 'path'"},
        {"folder_stamp", seq}, {"find_by_stem", "missing arg 'dir'"}, {"move_files", seq},
        {"rename_files", seq}, {"trash_files", seq}, {"dcp_list", "missing arg 'make'"},
        {"dcp_load", "missing arg 'path'"}, {"info", "missing arg 'path'"}, {"infos", seq},
        {"decode", "missing arg 'path'"}, {"prefetch", "missing arg 'path'"}, {"lens_profile", "missing arg 'lens'"},
        {"read_sidecar", "missing arg 'path'"}, {"read_sidecars", seq}, {"write_sidecar", "missing arg 'path'"},
        {"save_preview", "missing arg 'image'"}, {"load_preview", "missing arg 'image'"},
        {"save_phone_preview", "missing arg 'image'"}, {"phone_preview_key", "missing arg 'image'"},
        {"new_session", "missing arg 'parent'"}, {"session_info", "missing arg 'path'"},
        {"set_session_folder", "missing arg 'root'"}, {"set_session_gallery", "missing arg 'root'"},
        {"capture_one_albums", "missing arg 'path'"}, {"capture_one_settings", "missing arg 'path'"},
        {"lightroom_settings", "missing arg 'path'"}, {"import_scan", "missing arg 'src'"},
        {"import_copy", seq}, {"hot_take", "missing arg 'src'"}, {"icc_profile", "missing arg 'space'"},
        {"icc_proof_lut", "missing arg 'path'"}, {"read_icc", "missing arg 'path'"},
        {"read_c1profile", "missing arg 'name'"}, {"read_lut", "missing arg 'path'"},
        {"write_cube", "missing arg 'path'"}, {"write_text", "missing arg 'path'"},
        {"write_xmp", "missing arg 'path'"}, {"save_pdf", "missing arg 'path'"},
        {"ai_mask", "missing arg 'kind'"}, {"feature_prints", seq}, {"save_mask", "missing arg 'path'"},
        {"load_mask", "missing arg 'path'"}, {"save_fill", "missing arg 'path'"},
        {"load_fill", "missing arg 'path'"}, {"hdr_merge", seq}, {"focus_stack", seq}, {"pano_merge", seq},
        {"tether_start", "missing arg 'folder'"}, {"tether_capture", "missing arg 'folder'"},
        {"tether_naming", "missing arg 'template'"}, {"tether_mode", "missing arg 'mode'"},
        {"camera_set", "missing arg 'name'"}, {"lumix_connect", "missing arg 'folder'"},
        {"lumix_set", "missing arg 'name'"}, {"link_enable", "missing arg 'on'"},
        {"link_unpair", "missing arg 'dev'"}, {"link_pair", "missing arg 'dev'"},
        {"thumb", "missing arg 'path'"}, {"clear_thumbs", seq},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.cmd), "ERR " + c.error) << c.cmd;
    // A boolean `on` of another type is as good as missing; the link is not touched.
    EXPECT_EQ(run("link_enable", {{"on", "yes"}}), "ERR missing arg 'on'");
}

TEST(CommandTable, SubsystemsThisBuildLacksSayItAndNeverPretend) {
    // Here want is the complete reply, "ERR " included, because successes and refusals share the
    // table.
    struct Case { const char* cmd; Json args; std::string want; };
    const Case cases[] = {
        {"camera_live", Json::object(), R"({"ok":true,"was":false})"},
        {"camera_live_frame", Json::object(), "ERR 라이브 뷰가 멈췄어요"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.cmd, c.args), c.want) << c.cmd;
    // Only the named field is compared, so these status replies can carry further fields without
    // breaking the test.
    EXPECT_EQ(Json::parse(run("tether_status"))["running"], false);
    EXPECT_EQ(Json::parse(run("update_state"))["phase"], "off");
}

// The Wi-Fi remote's commands that need no camera, or refuse before asking one.
TEST(CommandTable, WiFiRemoteWithoutACamera) {
    struct Case { const char* cmd; Json args; std::string want; };
    // The host in the first row begins like an internal address, but in a URL the part before '@'
    // is user information and the real host follows it, so it has to be refused. In the second row
    // '&' would separate two query parameters. The stream and disconnect rows answer ok although
    // nothing is connected, so calling them while idle is not an error.
    const Case cases[] = {
        {"lumix_connect", {{"folder", "/tmp"}, {"host", "192.168.1.1@example.org"}},
         "ERR 카메라 주소는 내부 네트워크 주소여야 해요 (예: 192.168.54.1)"},
        {"lumix_set", {{"name", "iso"}, {"value", "a&b"}}, "ERR bad setting"},
        {"lumix_stream", Json::object(), R"({"ok":true})"},
        {"lumix_frame", Json::object(), "ERR no live view frame"},
        {"lumix_disconnect", Json::object(), R"({"ok":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.cmd, c.args), c.want) << c.cmd;
    // Read after the table on purpose: neither the refused connect nor the accepted stream call
    // may have switched anything on.
    auto status = Json::parse(run("lumix_status"));
    EXPECT_EQ(status["connected"], false);
    EXPECT_EQ(status["streaming"], false);
    EXPECT_TRUE(status["log"].is_array());
    // These keys must be present even with no camera; their values are left open.
    for (const char* key : {"folder", "host", "raw"}) EXPECT_TRUE(status.contains(key)) << key;
}

// Without hvlink the link commands say so in the page's words; those that need no service answer.
TEST(CommandTable, LinkCommandsWithoutTheServiceProgram) {
    hvtest::TempHome home;
    // The variable names a file that the fresh temporary home does not contain, so looking up the
    // helper fails whatever is installed on the machine.
    hvtest::ScopedEnv helper("HALVANE_LINK", (home.path() / "no-hvlink").c_str());
    const std::string missing = "ERR 폰 연결 도우미(hvlink)를 찾을 수 없어요";
    struct Case { const char* cmd; Json args; std::string want; };
    // Arguments are checked before the helper is looked for: link_pair without 'code' reports the
    // argument, and only a complete call reports the missing helper. An 'allow' that is text
    // instead of a boolean counts as missing. The link_cam_frame reply is binary, twelve zero
    // bytes, built by count because a plain literal would end at its first zero.
    const Case cases[] = {
        {"link_enable", {{"on", true}}, missing},
        {"link_unpair", {{"dev", "d"}}, missing},
        {"link_pair", {{"dev", "d"}, {"code", "1"}, {"allow", true}}, missing},
        {"link_pair", {{"dev", "d"}}, "ERR missing arg 'code'"},
        {"link_pair", {{"dev", "d"}, {"code", "1"}, {"allow", "yes"}}, "ERR missing arg 'allow'"},
        {"link_cam", Json::object(), "null"},
        {"link_cam_cmd", {{"op", "shoot"}}, "ERR 연결된 폰에 카메라가 없어요"},
        {"link_mac_cam", {{"state", {{"on", true}}}}, R"({"ok":true})"},
        {"link_mac_cam_cmds", Json::object(), R"({"cmds":[],"live":false})"},
        {"link_mac_cam_frame", {{"seq", 1}}, R"({"live":false})"},
        {"link_cam_frame", Json::object(), std::string(12, '\0')},
    };
    // The arguments are printed as well, since link_pair has several rows and its name alone would
    // not tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(run(c.cmd, c.args), c.want) << c.cmd << " " << c.args.dump();
    // Status does not fail without the helper. It succeeds and carries the same sentence in its
    // error field, without the "ERR " prefix.
    auto status = Json::parse(run("link_status"));
    EXPECT_EQ(status["available"], false);
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["error"], "폰 연결 도우미(hvlink)를 찾을 수 없어요");
    // No cursor: the counters at once.
    EXPECT_TRUE(Json::parse(run("link_wait", {{"after", -1}})).contains("events"));
}
