// Side-folder sync: the phone reads and writes the JSON files of a folder's ".halvane", the
// newer copy by modification time winning and every replaced copy kept in ".history".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/fsx.hpp"
#include "core/library/session.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/service/service.hpp"

namespace hvlink::service {

namespace {

// Ceiling for sc_get and for the key files in sc_list: 4u << 20 is 4,194,304 bytes. A larger file
// counts as unreadable and is not cut short.
constexpr off_t kMaxSidecar = 4u << 20;

hvcore::Error msg(std::string text) { return hvcore::Error(std::move(text), hvcore::ErrorKind::invalid); }

// Nanoseconds are cut to whole milliseconds, the unit the phone sends, so a time stored by sc_put
// compares equal when it is read back.
std::int64_t mtime_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The size test must come first: for a shorter `s` the unsigned subtraction would wrap and substr
// would throw.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The bytes of a regular file, not followed through a link, of at most `limit` bytes.
std::optional<Bytes> read_small(const fs::path& file, off_t limit, struct stat* st_out = nullptr) {
    struct stat st;
    // Checked before open as well as after, since opening a FIFO for reading would block until a
    // writer came. The second check covers a file swapped in between, and its size is the one the
    // buffer gets.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::nullopt;
    hvcore::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::nullopt;
    Bytes out(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    // A file that shrinks while it is read ends in n == 0 and gives nothing, not a partial copy.
    while (have < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        have += static_cast<std::size_t>(n);
    }
    if (st_out) *st_out = st;
    return out;
}

std::string arg_text(const Json& args, const char* key) {
    const std::string* t = text_of(args, key);
    return t ? *t : std::string();
}

}  // namespace

// A folder that phone_folder refuses gives an empty list here, where sc_get and sc_put return an
// error.
Json LinkService::sc_list(const Json& args) const {
    Json out = Json::array();
    auto dir = phone_folder(arg_text(args, "dir"));
    if (!dir) return out;
    const fs::path side = *dir / ".halvane";
    std::vector<std::string> names;
    std::error_code ec;
    // A missing ".halvane" only sets `ec` and leaves the list empty; an error midway keeps the
    // names found so far.
    for (fs::directory_iterator it(side, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // The marker tells the main program that this folder's photos need phone previews.
    const fs::path marker = side / ".phone";
    struct stat st;
    if (::lstat(marker.c_str(), &st) != 0) {
        (void)hvcore::fsx::create_dirs(side);
        hvcore::Fd made(::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
    for (const std::string& name : names) {
        // The dot test hides the marker, ".history" and the staging files of sc_put: "a.json" is
        // listed, ".a.json.part" is not.
        if (name.front() == '.' || !(ends_with(name, ".json") || ends_with(name, ".phone.key"))) continue;
        const fs::path file = side / name;
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Json item = {{"name", name}, {"mtime", mtime_ms(st)}};
        if (ends_with(name, ".phone.key")) {
            auto key = read_small(file, kMaxSidecar);
            // A key file that cannot be read keeps its entry, with an empty key.
            item["key"] = key ? std::string(as_text(*key)) : std::string();
        }
        out.push_back(item);
    }
    return out;
}

hvcore::Result<Json> LinkService::sc_get(const Json& args) const {
    HV_TRY(fs::path dir, phone_folder(arg_text(args, "dir")));
    const fs::path file = dir / ".halvane" / hvcore::library::safe_folder(arg_text(args, "name"), "x.json");
    struct stat st;
    auto data = read_small(file, kMaxSidecar, &st);
    if (!data) return msg("no settings");
    // Bytes and time come from the same open descriptor, so a sc_put that swaps the file meanwhile
    // cannot pair old bytes with a new time.
    return Json{{"data", b64(*data)}, {"mtime", mtime_ms(st)}};
}

hvcore::Result<Json> LinkService::sc_put(Conn& c, const Json& args) {
    const std::string name = hvcore::library::safe_folder(arg_text(args, "name"), "x.json");
    auto data_it = args.find("data");
    auto data = data_it != args.end() ? b64_value(*data_it) : std::nullopt;
    auto mtime_it = args.find("mtime");
    // Only ".json" names can be written; the ".phone.key" files that sc_list reports are refused
    // here.
    if (!ends_with(name, ".json") || !data || mtime_it == args.end() || !mtime_it->is_number())
        return msg("bad settings");
    const std::int64_t mtime = static_cast<std::int64_t>(mtime_it->get<double>());
    HV_TRY(fs::path dir, phone_folder(arg_text(args, "dir")));
    const fs::path side = dir / ".halvane";
    HV_TRY_VOID(hvcore::fsx::create_dirs(side));
    const fs::path target = side / name;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
        const std::int64_t cur = mtime_ms(st);
        // Only a strictly older copy loses: with 5000 on disk, 4999 is turned away and answered
        // with 5000, while 5000 goes on to the content check.
        if (mtime < cur) return Json{{"kept", false}, {"mtime", cur}};
        if (S_ISREG(st.st_mode)) {
            // Identical bytes leave the file, its time and the history untouched. The limit is the
            // file's own size, so kMaxSidecar does not apply.
            if (auto have = read_small(target, st.st_size); have && *have == *data)
                return Json{{"kept", true}, {"mtime", cur}};
        }
        // The replaced copy is kept; when that fails it is replaced without one.
        const fs::path history = side / ".history";
        (void)hvcore::fsx::create_dirs(history);
        std::error_code ec;
        // "a.json" last changed at 5000 becomes ".history/a.json.5000". From here until the final
        // rename the target name is absent.
        fs::rename(target, history / (name + "." + std::to_string(cur)), ec);
    }
    // Staged in the same folder so that the final rename stays on one filesystem and readers see a
    // whole file or none.
    const fs::path part = side / ("." + name + ".part");
    {
        hvcore::Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.ok()) return hvcore::Error::os(errno, part.string());
        std::size_t have = 0;
        while (have < data->size()) {
            const ssize_t n = ::write(fd.get(), data->data() + have, data->size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return hvcore::Error::os(errno, part.string());
            have += static_cast<std::size_t>(n);
        }
        // Set after the last write, which would otherwise stamp the current time. The phone's time
        // is what later calls compare: 1700000000123 becomes 1700000000 s and 123,000,000 ns.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(mtime / 1000), static_cast<long>((mtime % 1000) * 1'000'000)}};
        (void)::futimens(fd.get(), times);
        // Closed before the rename, so that a write error reported only at close keeps the staged
        // file from taking the target name.
        if (fd.close_now() != 0) return hvcore::Error::os(errno, part.string());
    }
    if (::rename(part.c_str(), target.c_str()) != 0) return hvcore::Error::os(errno, target.string());
    channel_.emit({{"ev", "settings"}, {"peer", peer_info(*c.s)}, {"path", target.string()}});
    return Json{{"kept", true}, {"mtime", mtime}};
}

}  // namespace hvlink::service
