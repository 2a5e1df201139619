// The computer's folders as a phone browses them: places to start from, sub-folders in the
// order a file manager shows them, new folders and session folders.
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/base/fsx.hpp"
#include "core/library/folder.hpp"
#include "core/library/session.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/service/files.hpp"
#include "hvlink/service/service.hpp"

namespace hvlink::service {

namespace {

hvcore::Error msg(std::string text) { return hvcore::Error(std::move(text), hvcore::ErrorKind::invalid); }

std::string cant_read(const std::string& path) {
    return "Can't read " + path + " on this computer: check the folder's permissions.";
}

// Opens the folder to find out, so a path that is missing or is no folder also answers false.
bool readable_dir(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    return !ec;
}

// An empty `name` stands for the path's last part. The note is added only when the folder cannot
// be opened.
Json entry(const std::string& path, const char* kind, std::string name = {}) {
    if (name.empty()) name = fs::path(path).filename().string();
    Json e = {{"name", name}, {"path", path}, {"kind", kind}, {"readable", readable_dir(path)}};
    if (!e["readable"].get<bool>()) e["note"] = "Check the folder's permissions on this computer.";
    return e;
}

// stat follows links, so a link to a folder counts as a folder.
bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names in the order a file manager shows them: the user's language, digits as numbers.
void sort_names(std::vector<std::string>& names) {
    UErrorCode status = U_ZERO_ERROR;
    // Without a language of the user's (the C locale) the common order serves, not byte order.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(locale, status));
    // Without a collator the names are still sorted, by their bytes.
    if (U_FAILURE(status) || !coll) {
        std::stable_sort(names.begin(), names.end());
        return;
    }
    // Compares runs of digits by value, so "Shoot 2" comes before "Shoot 10".
    coll->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        UErrorCode s = U_ZERO_ERROR;
        return coll->compareUTF8(a, b, s) == UCOL_LESS;
    });
}

// A list of texts from defaults.json; empty when missing or when any element is not text.
std::vector<std::string> text_list(const Json& defaults, const char* key) {
    auto it = defaults.find(key);
    if (it == defaults.end() || !it->is_array()) return {};
    std::vector<std::string> out;
    for (const Json& v : *it) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

// A file that is missing, does not parse or holds something other than an object gives an empty
// object, so callers can look up and set keys without checking.
Json read_defaults(const fs::path& file) {
    auto text = hvcore::fsx::read_text(file);
    if (!text) return Json::object();
    auto j = hvcore::parse_json(*text);
    return j && j->is_object() ? *j : Json::object();
}

std::string arg_text(const Json& args, const char* key, std::string fallback = {}) {
    const std::string* t = text_of(args, key);
    return t ? *t : fallback;
}

}  // namespace

// The order of the pushes is the order the phone gets: the default session folder, home, then the
// user's own folders. Places that are not existing folders are left out, while favorites and
// recent folders are passed on as stored, without a look at the disk.
Json LinkService::places() const {
    Json list = Json::array();
    const std::string sessions = default_session_dir();
    if (is_dir(sessions)) list.push_back(entry(sessions, "place", "Sessions (default)"));
    const std::string home = setup_.home.string();
    if (is_dir(home)) list.push_back(entry(home, "place", "Home"));
    for (auto [key, label] : {std::pair{"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}, {"PICTURES", "Pictures"},
                              {"VIDEOS", "Videos"}}) {
        if (auto dir = hvcore::library::user_dir(key, label); dir && is_dir(*dir)) list.push_back(entry(*dir, "place", label));
    }
    Json volumes = Json::array();
    for (const auto& v : hvcore::library::mounted_volumes()) volumes.push_back(entry(v.path, "volume", v.name));
    const Json defaults = read_defaults(setup_.state_dir / "defaults.json");
    return {{"home", home},
            {"defaultSessionDir", sessions},
            {"places", list},
            {"volumes", volumes},
            {"favorites", text_list(defaults, "hvlinkFavorites")},
            {"recent", text_list(defaults, "hvlinkRecent")}};
}

// Starts at home when no path is given. All names are read and sorted before any is examined, so
// the entries come out in display order.
hvcore::Result<Json> LinkService::list(const Json& args) const {
    const std::string path = arg_text(args, "path", setup_.home.string());
    HV_TRY(fs::path dir, phone_folder(path));
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw; a failure part way ends the loop with `ec` set. The check
    // after it then answers with an error instead of a partial list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return msg(cant_read(path));
    sort_names(names);
    Json out = Json::array();
    for (const std::string& name : names) {
        if (name.front() == '.') continue;
        const std::string full = (dir / name).string();
        if (!is_dir(full)) continue;
        std::string ext = fs::path(name).extension().string();
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes of UTF-8 text can be as plain char. Lower case lets "Trips.PhotosLibrary"
        // match ".photoslibrary" below.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (ext == ".app" || ext == ".photoslibrary" || ext == ".cosessiondb" || ext == ".lrdata" || ext == ".bundle")
            continue;
        out.push_back(entry(full, "folder"));
    }
    return out;
}

// Does not report an error: a path that phone_folder refuses gets the same four false values as
// one that does not exist.
Json LinkService::stat(const Json& args) const {
    Json out = {{"exists", false}, {"isDir", false}, {"readable", false}, {"writable", false}};
    auto path = phone_folder(arg_text(args, "path"));
    if (!path) return out;
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) return out;
    out["exists"] = true;
    out["isDir"] = S_ISDIR(st.st_mode);
    out["readable"] = ::access(path->c_str(), R_OK) == 0;
    // access asks the kernel, so a folder on a read-only mount answers false even when its
    // permission bits allow writing.
    out["writable"] = ::access(path->c_str(), W_OK) == 0;
    return out;
}

hvcore::Result<Json> LinkService::mkdir(const Json& args) const {
    const std::string* parent = text_of(args, "parent");
    if (!parent) return msg("no folder");
    HV_TRY(fs::path dir, phone_folder(*parent));
    // The name is cleaned into a single part, so the new folder lies directly in the parent that
    // was checked.
    const fs::path made = dir / hvcore::library::safe_folder(arg_text(args, "name"), "New Folder");
    // Makes one level only, and a folder that already exists is an error, not a success. The umask
    // narrows the 0777.
    if (::mkdir(made.c_str(), 0777) != 0) return hvcore::Error::os(errno, made.string());
    return Json{{"path", made.string()}};
}

hvcore::Result<Json> LinkService::new_session(Conn& c, const Json& args) {
    const std::string* dir_text = text_of(args, "dir");
    if (!dir_text) return msg("no folder");
    HV_TRY(fs::path dir, phone_folder(*dir_text));
    // Stays empty when the phone sends no "folders" object, which is different from sending one
    // with names missing.
    std::optional<hvcore::library::SessionFolders> roles;
    if (auto f = args.find("folders"); f != args.end() && f->is_object()) {
        // Every role starts as empty text, and a role left out stays so: {"capture": "RAW"} gives
        // capture "RAW" and empty selects, output and trash.
        hvcore::library::SessionFolders given{"", "", "", ""};
        given.capture = arg_text(*f, "capture");
        given.selects = arg_text(*f, "selects");
        given.output = arg_text(*f, "output");
        given.trash = arg_text(*f, "trash");
        roles = given;
    }
    HV_TRY(auto made, hvcore::library::new_session(dir.string(), arg_text(args, "name"), roles));
    // Reached only once the session exists. It records the folder the session was made in, not the
    // session itself, so the phone is offered that place again.
    remember(dir.string());
    channel_.emit({{"ev", "sessionCreated"}, {"peer", peer_info(*c.s)}, {"path", made.path}});
    return hvcore::library::to_json(made);
}

// Keeps the list newest first, without duplicates: with a, b, c stored, remembering b gives b, a,
// c. The file's other keys are read along with the list and written back unchanged.
void LinkService::remember(const std::string& folder) {
    const fs::path file = setup_.state_dir / "defaults.json";
    Json defaults = read_defaults(file);
    std::vector<std::string> recent = text_list(defaults, "hvlinkRecent");
    // The old entry is taken out before the new one goes in, so a folder used again moves to the
    // front without pushing another off the end.
    recent.erase(std::remove(recent.begin(), recent.end(), folder), recent.end());
    recent.insert(recent.begin(), folder);
    // A ninth folder pushes out the one unused for longest.
    if (recent.size() > 8) recent.resize(8);
    defaults["hvlinkRecent"] = recent;
    (void)hvcore::fsx::write_atomic(file, json_data(defaults));
}

}  // namespace hvlink::service
