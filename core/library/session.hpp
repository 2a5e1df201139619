// Sessions: a shoot's root folder with four role folders and a small JSON session
// file ("<name>.hvs"; the older "<name>.hvsession" is read and rewritten, never made).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::library {

// The role folders, relative to the session root.
struct SessionFolders {
    std::string capture = "Capture";
    std::string selects = "Selects";
    std::string output = "Output";
    std::string trash = "Trash";
};

// An object of optional text keys (unknown keys ignored), or an array of up to four
// texts in the order capture, selects, output, trash.
Result<SessionFolders> session_folders_from_json(const Json& v);
Json to_json(const SessionFolders& f);

// A folder or file name made safe: trimmed, without "/", ":", control characters and line or
// paragraph separators; the fallback when that leaves nothing or a name beginning with ".".
std::string safe_folder(std::string_view text, std::string_view fallback);

struct NewSession {
    std::string path;
    std::string capture;
    SessionFolders folders;
};

// Makes parent/<name> with its role folders and "<name>.hvs". Refuses with
// "같은 이름의 세션이 이미 있어요" when a session file of that name is there.
Result<NewSession> new_session(const std::string& parent, std::string_view name,
                               const std::optional<SessionFolders>& folders);
Json to_json(const NewSession& s);

// The session that `path` lies in (the folder itself or up to three levels above),
// as {root, name, folders, kind[, gallery]}; null when there is none. Never fails.
Json session_info(const std::string& path);

// Points `role` at `folder`, which must lie inside `root` (a relative folder is taken
// relative to root). Answers the updated folders.
Result<SessionFolders> set_session_folder(const std::string& root, std::string_view role,
                                          const std::string& folder);

// Links (`gallery` with a non-empty text "id") or unlinks the session's client gallery;
// with `create`, a plain folder first gets a session file. Answers {ok, file}.
Result<Json> set_session_gallery(const std::string& root, const Json& gallery, bool create);

// Local time with its UTC offset in RFC 3339 form, fractional seconds as the clock gives.
std::string rfc3339_now();

}  // namespace hvcore::library
