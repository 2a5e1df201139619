/*
 * Creates a session on disk, finds the one a path lies in, and edits its JSON session file.
 * Nothing is cached between calls: the file is the only state, and it is read again each time.
 * Both setters locate it with find_session_file, load the whole document, change one top-level key
 * and write everything back, so keys unknown to this code survive. Role folders read from a file
 * go through clean before use. Byte paths are used for file access, and lossy UTF-8 copies go into
 * the answers.
 */
#include "core/library/session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/utf8.hpp"
#include "core/lib/router.hpp"
#include "core/library/fsops.hpp"
#include "core/library/names.hpp"

namespace hvcore::library {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDuplicate = "같은 이름의 세션이 이미 있어요";
constexpr std::string_view kOutside = "세션 안의 폴더만 정할 수 있어요";
constexpr std::string_view kIsRoot = "세션 폴더 자체는 정할 수 없어요";
constexpr std::string_view kNotSession = "halvane 세션이 아니에요";
constexpr std::string_view kNoRoot = "세션 폴더가 없어요";

// unique_ptr skips its deleter for a null pointer, so a failed opendir needs no special care.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The size test comes first because the unsigned subtraction would wrap for a name shorter than
// the tail.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Normalising "Capture/." leaves "Capture/", whose empty last component would upset comparisons by
// component; taking the parent path gives "Capture". The root "/" has no file name either and is
// left alone.
fs::path norm(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.empty() && !n.has_filename() && n != n.root_path()) n = n.parent_path();
    return n;
}

// True when `rel` (a relative path) stays inside its base: not empty, not "..", not
// starting with "..".
bool stays_inside(const fs::path& rel) {
    // Expects a normalised path, where ".." can only stand at the front: "a/../../x" has already
    // become "../x". Comparing the whole component lets a folder named "..raw" pass. "." passes
    // too, so callers test for it themselves.
    if (rel.empty() || rel.is_absolute()) return false;
    auto first = *rel.begin();
    return first != "..";
}

// A role folder read from a session file: normalised, and back to its default when it
// would point outside the session (absolute, "..") or at the root itself.
std::string clean_role(const std::string& text, std::string_view fallback) {
    // "Capture/../Raw/" comes out as "Raw", while "", "/x", "../x" and "a/.." (which normalises to
    // ".") give the fallback.
    fs::path n = norm(fs::path(text));
    if (!stays_inside(n) || n == ".") return std::string(fallback);
    return n.generic_string();
}

SessionFolders clean(SessionFolders f) {
    SessionFolders d;
    f.capture = clean_role(f.capture, d.capture);
    f.selects = clean_role(f.selects, d.selects);
    f.output = clean_role(f.output, d.output);
    f.trash = clean_role(f.trash, d.trash);
    return f;
}

// The replace handler turns invalid UTF-8 into U+FFFD where the strict one would throw, so bad
// bytes in a text do not stop the save.
std::string dump_session(const Json& doc) {
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_doc(const std::string& text) {
    auto doc = parse_json(text);
    if (doc) return doc;
    std::string msg = doc.error().message;
    // Drops the JSON library's tag from the message: "[json.exception.parse_error.101] parse
    // error" becomes "parse error". A message without that prefix is passed on unchanged.
    if (auto close = msg.find("] "); msg.rfind("[json.exception", 0) == 0 && close != std::string::npos)
        msg = msg.substr(close + 2);
    return Error(msg);
}

// Reads a session file for rewriting: null becomes an empty object; anything that is
// not an object is refused, since rewriting it would throw away what it holds.
Result<Json> read_doc_for_update(const std::string& file) {
    HV_TRY(auto text, fsx::read_text(file));
    HV_TRY(auto doc, parse_doc(text));
    if (doc.is_null()) doc = Json::object();
    if (!doc.is_object()) return Error("session file is not a JSON object: " + utf8::lossy(file));
    return doc;
}

// Replaces the session file atomically, keeping its permission bits; a file that is
// a symbolic link is written where the link points.
Status write_doc(const std::string& file, const Json& doc) {
    std::error_code ec;
    // An atomic write ends in a rename, which would put a regular file in place of the link
    // itself, so the link is resolved first. A dangling link makes canonical fail, and the error
    // is returned before anything is written.
    fs::path target = fs::is_symlink(file, ec) ? fs::canonical(file, ec) : fs::path(file);
    if (ec) return fsx::from_ec(ec);
    return fsx::write_atomic(target, dump_session(doc));
}

// Writes a new session file whole under a name nobody else has taken meanwhile.
Status write_new_doc(const std::string& file, const Json& doc) {
    HV_TRY(auto out, fsx::AtomicFile::create(file));
    HV_TRY_VOID(out.write(dump_session(doc)));
    // Callers look for an existing file beforehand, but another process can create one after that
    // look. The no-replace commit is what finally decides, and losing that race is reported as a
    // duplicate name.
    auto st = out.commit(fsx::Commit::no_replace);
    if (!st && st.error().is(std::errc::file_exists)) return Error(std::string(kDuplicate));
    return st;
}

Json fresh_doc(std::string_view name, const SessionFolders& folders) {
    return Json{{"app", "halvane"},
                {"created", rfc3339_now()},
                {"folders", to_json(folders)},
                {"name", utf8::lossy(name)},
                {"version", 1}};
}

// The session file of a root: a regular file (links followed) named "*.hvs", else
// "*.hvsession"; the lowest name wins within a kind.
std::optional<std::string> find_session_file(const std::string& root) {
    DirPtr d(::opendir(root.c_str()));
    if (!d) return std::nullopt;
    // Pairs compare by the flag first and false sorts before true, so "b.hvs" beats "a.hvsession".
    // The order in which readdir delivers the entries has no influence.
    std::vector<std::pair<bool, std::string>> found;  // (not .hvs, name)
    while (struct dirent* de = ::readdir(d.get())) {
        std::string_view name = de->d_name;
        auto ext = names::split_ext(name).ext;
        if (!ext || (*ext != "hvs" && *ext != "hvsession")) continue;
        struct stat st {};
        // Flag 0 makes fstatat follow links, relative to the open directory. A dangling link fails
        // here and a directory named "x.hvs" is not a regular file, so both are passed over.
        if (::fstatat(::dirfd(d.get()), de->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        found.emplace_back(*ext != "hvs", std::string(name));
    }
    if (found.empty()) return std::nullopt;
    auto best = std::min_element(found.begin(), found.end());
    return names::join(root, best->second);
}

// The pointer leads into `f` and is valid only as long as `f` is; an unknown role gives null.
std::string* role_field(SessionFolders& f, std::string_view role) {
    if (role == "capture") return &f.capture;
    if (role == "selects") return &f.selects;
    if (role == "output") return &f.output;
    if (role == "trash") return &f.trash;
    return nullptr;
}

// The defaults replace the whole set when "folders" is missing or malformed, so a single role that
// is not text discards the other three as well. A role that is merely absent gets just its own
// default.
SessionFolders folders_of(const Json& doc) {
    if (doc.is_object())
        if (auto it = doc.find("folders"); it != doc.end())
            if (auto f = session_folders_from_json(*it)) return clean(*f);
    return {};
}

// The description of the session whose marker entry `entry` was found in `folder`.
Json describe(const std::string& folder, std::string_view entry) {
    const std::string root = utf8::lossy(folder);
    // This kind of session is recognised by its entry name alone: the entry is not opened, the
    // roles are the defaults and the answer has no "gallery" key.
    if (ends_with(entry, ".cosessiondb")) {
        entry.remove_suffix(std::string_view(".cosessiondb").size());
        return Json{{"root", root},
                    {"name", utf8::lossy(entry)},
                    {"folders", to_json(SessionFolders{})},
                    {"kind", "captureone"}};
    }
    // A file that cannot be read or parsed still counts as a session, with default roles and a
    // null gallery, because session_info has no way to report an error.
    Json doc = Json::object();
    if (auto text = fsx::read_text(names::join(folder, entry)))
        if (auto parsed = parse_doc(*text)) doc = std::move(*parsed);
    Json gallery;
    if (doc.is_object())
        if (auto it = doc.find("gallery"); it != doc.end() && it->is_object())
            if (auto id = it->find("id"); id != it->end() && id->is_string()) gallery = *it;
    std::string_view name = entry;
    // remove_suffix must not take more than the name holds; the caller guarantees that one of the
    // two endings is present. ".hvsession" does not end in ".hvs", so the tests cannot be
    // confused.
    name.remove_suffix(ends_with(name, ".hvs") ? 4 : std::string_view(".hvsession").size());
    return Json{{"root", root},
                {"name", utf8::lossy(name)},
                {"folders", to_json(folders_of(doc))},
                {"kind", "halvane"},
                {"gallery", gallery}};
}

}  // namespace

Result<SessionFolders> session_folders_from_json(const Json& v) {
    SessionFolders f;
    // The slots stand in the same order as kKeys below and as the array form; the three must
    // change together.
    std::string* slots[] = {&f.capture, &f.selects, &f.output, &f.trash};
    if (v.is_array()) {
        if (v.size() > 4)
            return Error("invalid length " + std::to_string(v.size()) +
                         ", expected struct SessionFolders with 4 elements");
        // A shorter array leaves the remaining roles at their defaults: ["A", "B"] sets capture
        // and selects only. The texts are taken as they are, and cleaning them is left to the
        // callers.
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string()) return args::invalid_type(&v[i], "a string");
            *slots[i] = v[i].get<std::string>();
        }
        return f;
    }
    if (!v.is_object()) return args::invalid_type(&v, "struct SessionFolders");
    static constexpr std::string_view kKeys[] = {"capture", "selects", "output", "trash"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = v.find(std::string(kKeys[i]));
        // An absent key keeps its default, but a key present with null is an error, since null is
        // not a string.
        if (it == v.end()) continue;
        if (!it->is_string()) return args::invalid_type(&*it, "a string");
        *slots[i] = it->get<std::string>();
    }
    return f;
}

Json to_json(const SessionFolders& f) {
    return Json{{"capture", f.capture}, {"selects", f.selects}, {"output", f.output}, {"trash", f.trash}};
}

Json to_json(const NewSession& s) {
    return Json{{"path", s.path}, {"capture", s.capture}, {"folders", to_json(s.folders)}};
}

std::string safe_folder(std::string_view text, std::string_view fallback) {
    std::string_view t = utf8::trim(text);
    std::string out;
    // next moves `i` past one character, and the bytes from `start` to `i` are copied as they
    // stood, without encoding them again.
    for (std::size_t i = 0; i < t.size();) {
        std::size_t start = i;
        char32_t c = utf8::next(t, i);
        if (c == '/' || c == ':' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) continue;
        // U+FFFD can be a real character in the text or the decoder's sign for malformed bytes.
        // Only in the second case do the source bytes differ, and then one valid replacement
        // character is written instead.
        if (c == 0xFFFD && t.substr(start, i - start) != "\xEF\xBF\xBD") out += "\xEF\xBF\xBD";
        else out.append(t.substr(start, i - start));
    }
    // The test comes after the removals, so "/.x", reduced to ".x", is caught too. It also rules
    // out "." and "..", which would name another folder.
    if (out.empty() || out[0] == '.') return std::string(fallback);
    return out;
}

std::string rfc3339_now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
    long frac = static_cast<long>(ns % 1'000'000'000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ns
    // gives 0 s and -1, corrected here to -1 s and 999999999.
    if (frac < 0) frac += 1'000'000'000, --secs;
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // As many digits as the clock gives: 3, 6 or 9, none for a whole second.
    if (frac != 0) {
        // 120000000 ns prints as ".120" and 120500000 ns as ".120500"; the padding keeps leading
        // zeros, which carry the value.
        if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1000 == 0) out += fmt::format(".{:06}", frac / 1000);
        else out += fmt::format(".{:09}", frac);
    }
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken first so that the divisions work on a positive number: -12600 s prints as
    // "-03:30".
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
    return out;
}

Result<NewSession> new_session(const std::string& parent, std::string_view name,
                               const std::optional<SessionFolders>& folders) {
    const std::string session = safe_folder(name, "Session");
    const SessionFolders given = folders.value_or(SessionFolders{});
    const SessionFolders defaults;
    // safe_folder removes "/", so each role becomes a single folder directly under the root:
    // "2024/Raw" turns into "2024Raw". Nested role folders can be set later through
    // set_session_folder.
    SessionFolders roles{safe_folder(given.capture, defaults.capture), safe_folder(given.selects, defaults.selects),
                         safe_folder(given.output, defaults.output), safe_folder(given.trash, defaults.trash)};
    const std::string root = names::join(parent, session);
    const std::string file = names::join(root, session + ".hvs");
    // Only the session files are checked, under both endings; a folder of that name without one is
    // not refused here.
    if (fsops::name_taken(file) || fsops::name_taken(names::join(root, session + ".hvsession")))
        return Error(std::string(kDuplicate));
    // The folders come first because the session file needs its root to exist. The file comes last
    // so that a failure on the way leaves no session file behind, and a second attempt is not
    // refused as a duplicate.
    for (const std::string* role : {&roles.capture, &roles.selects, &roles.output, &roles.trash})
        HV_TRY_VOID(fsx::create_dirs(names::join(root, *role)));
    HV_TRY_VOID(write_new_doc(file, fresh_doc(session, roles)));
    return NewSession{utf8::lossy(root), utf8::lossy(names::join(root, roles.capture)), roles};
}

Json session_info(const std::string& path) {
    std::optional<std::string> folder = path;
    for (int level = 0; level < 4 && folder; ++level, folder = names::parent(*folder)) {
        DirPtr d(::opendir(folder->empty() ? "" : folder->c_str()));
        // A path to a photo cannot be opened as a directory but still uses up a level: for
        // "/s/Capture/x.jpg" the search goes on to "/s/Capture" and then "/s".
        if (!d) continue;
        while (struct dirent* de = ::readdir(d.get())) {
            std::string_view name = de->d_name;
            // The nearest folder with a matching entry wins, and within it the first one readdir
            // delivers. `name` points into the directory stream's buffer, so describe must finish
            // with it before `d` closes.
            if (ends_with(name, ".hvs") || ends_with(name, ".hvsession") || ends_with(name, ".cosessiondb"))
                return describe(*folder, name);
        }
    }
    return Json();
}

Result<SessionFolders> set_session_folder(const std::string& root, std::string_view role,
                                          const std::string& folder) {
    const fs::path r = norm(fs::path(root));
    fs::path f = fs::path(folder);
    if (f.is_relative()) f = r / f;
    f = norm(f);
    // With root "/s/" and folder "/s/Out/../Raw/", `r` is "/s" and `rel` is "Raw"; folder "/x"
    // gives "../x" and is refused.
    fs::path rel = f.lexically_relative(r);
    if (!stays_inside(rel)) return Error(std::string(kOutside));
    if (rel == ".") return Error(std::string(kIsRoot));
    // A link inside the session may still lead out of it.
    std::error_code ec;
    // Both sides are resolved, since the root may itself be reached through a link and would
    // otherwise not match. The weak form accepts a folder that does not exist yet.
    fs::path real_root = fs::weakly_canonical(r, ec);
    fs::path real = ec ? fs::path() : fs::weakly_canonical(r / rel, ec);
    if (!ec) {
        fs::path real_rel = real.lexically_relative(real_root);
        if (!stays_inside(real_rel)) return Error(std::string(kOutside));
        if (real_rel == ".") return Error(std::string(kIsRoot));
    }
    // find_session_file gives none both for an unreadable root and for one without a session file;
    // opening the root here first lets the system's own error be reported.
    DirPtr d(::opendir(root.c_str()));
    if (!d) return Error::os(errno);
    d.reset();
    auto file = find_session_file(root);
    if (!file) return Error(std::string(kNotSession));
    HV_TRY(auto doc, read_doc_for_update(*file));
    // The other roles are read in cleaned form and written back that way, so an entry that pointed
    // outside the session is replaced by its default in the file as well.
    SessionFolders folders = folders_of(doc);
    std::string* slot = role_field(folders, role);
    if (!slot) return Error("bad role: " + std::string(role));
    *slot = rel.generic_string();
    doc["folders"] = to_json(folders);
    HV_TRY_VOID(write_doc(*file, doc));
    return folders;
}

Result<Json> set_session_gallery(const std::string& root, const Json& gallery, bool create) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return Error(std::string(kNoRoot));
    auto file = find_session_file(root);
    if (!file) {
        DirPtr d(::opendir(root.c_str()));
        if (!d) return Error::os(errno);
        bool capture_one = false;
        while (struct dirent* de = ::readdir(d.get()))
            if (ends_with(de->d_name, ".cosessiondb")) capture_one = true;
        // A folder holding a ".cosessiondb" entry already belongs to another kind of session and
        // gets no session file, even with `create`.
        if (!create || capture_one) return Error(std::string(kNotSession));
        // A root such as "/" has no last component, so the file is then named "Session.hvs".
        auto last = names::file_name(root);
        std::string name = safe_folder(last ? *last : std::string_view("Session"), "Session");
        file = names::join(root, name + ".hvs");
        HV_TRY_VOID(write_new_doc(*file, fresh_doc(name, SessionFolders{})));
    }
    HV_TRY(auto doc, read_doc_for_update(*file));
    // Null, {}, {"id": ""} and {"id": 5} all unlink. When linking, the whole object is stored,
    // including its other keys; erasing a gallery that is not there changes nothing.
    bool link = false;
    if (gallery.is_object())
        if (auto id = gallery.find("id"); id != gallery.end() && id->is_string() && !id->get<std::string>().empty())
            link = true;
    if (link) doc["gallery"] = gallery;
    else doc.erase("gallery");
    HV_TRY_VOID(write_doc(*file, doc));
    return Json{{"ok", true}, {"file", utf8::lossy(*file)}};
}

}  // namespace hvcore::library
