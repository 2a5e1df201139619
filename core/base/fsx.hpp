// File-system helpers shared by every module that writes user data.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace hvcore::fsx {

namespace fs = std::filesystem;

// How hard a write works to survive a crash. A user file (sidecars, settings, exports,
// downloads, another application's XMP) is flushed before the rename and its folder
// after it; a cache file (thumbnails) only gets the rename, so a reader sees the old
// or the new file while the machine runs, and after a power cut at worst a file its
// reader must check and drop.
enum class Durability { user, cache };

// What a commit does when something already has the target's name.
enum class Commit { replace, no_replace };

struct WriteOptions {
    // The new file's permission bits. None: a file being replaced keeps its own bits,
    // and a new file gets what open(2) would give (0666 less the process's umask).
    std::optional<mode_t> mode;
    Durability durability = Durability::user;
};

// One file being written under a hidden temporary name in its target's folder, made
// visible under the target's name by commit(). The temporary file is created with
// O_CLOEXEC and its final permission bits before the first byte is written (so a
// secret is never readable by others), and removed again when the AtomicFile goes away
// uncommitted. A commit renames, so a target that is a symbolic link is replaced by the
// new file, never written through. A reader sees the old file or the new one, never a part.
class AtomicFile {
public:
    static Result<AtomicFile> create(const fs::path& target, const WriteOptions& opts = {});
    AtomicFile(AtomicFile&& o) noexcept;
    AtomicFile& operator=(AtomicFile&& o) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // The open temporary file; a library that writes by name may use temp_path()
    // instead (the flush at commit reaches whatever was written through either).
    int fd() const { return fd_.get(); }
    const fs::path& temp_path() const { return tmp_; }
    const fs::path& target() const { return target_; }

    Status write(ByteView data);
    Status write(std::string_view text);

    // Flushes (user files), renames the temporary file to the target and flushes the
    // folder (user files). With no_replace, a taken name (even a dangling link) fails
    // with EEXIST's error and leaves the temporary file in place for another try.
    Status commit(Commit how = Commit::replace);
    // The same under another name in the same folder (numbered names for copies).
    Status commit_as(const fs::path& name, Commit how);

private:
    AtomicFile() = default;
    fs::path target_;
    fs::path tmp_;  // empty once committed or removed
    Fd fd_;
    Durability durability_ = Durability::user;
    bool flushed_ = false;
};

// Writes `data` whole through an AtomicFile and commits it over `target`.
Status write_atomic(const fs::path& target, ByteView data, const WriteOptions& opts = {});
Status write_atomic(const fs::path& target, std::string_view text, const WriteOptions& opts = {});

// Renames `from` to `to` unless something (even a dangling link) has that name; then
// the error is EEXIST's and nothing changed. Atomic where the file system can refuse
// a replace itself (renameat2) or link; elsewhere the name is first held by an
// exclusive create, so the rename can only ever replace our own empty file.
Status rename_noreplace(const fs::path& from, const fs::path& to);
// The last of those fallbacks on its own, for tests.
Status rename_holding(const fs::path& from, const fs::path& to);

// Flushes a folder's entries to disk, so a rename, create or unlink in it survives a
// crash. File systems that cannot flush a folder (EINVAL) count as done.
Status sync_dir(const fs::path& dir);

// ---- the one naming rule of temporary files, and the sweep of those left behind

// ".<name>.hv<pid>.XXXXXX.tmp" in the target's folder: hidden, so folder listings, card
// scans and hot-folder walks never pick one up, and carrying the writer's process id,
// so a sweep can tell a leftover of a finished process from a file being written now.
// Long names are shortened to keep the whole within a file name's 255 bytes.
std::string temp_template(std::string_view target_name);
// The writer's process id when `name` follows the rule; none otherwise.
std::optional<long> temp_owner(std::string_view name);

// Turns on the list of folders that hold temporary files (`list`, one folder a line;
// each folder is added once a process), which the next start-up sweeps. Off (the
// default, in tests, and after an empty `list`) nothing is recorded.
void record_temp_folders(const fs::path& list);
// Removes, in every folder of `list`, the temporary files whose writing process has
// ended, then rewrites the list with the folders still holding live ones. Answers the
// number of files removed. Never fails: a folder that cannot be read is skipped.
std::uint64_t sweep_temps(const fs::path& list);

// The process's umask, read once without changing it: changing it, even for a moment,
// would give whatever another thread creates meanwhile the wrong mode.
mode_t process_umask();
// What open(2) with 0666 gives a new file: 0666 less the umask.
mode_t default_file_mode();

// Copies everything from `in`'s position to its end into `out`: in the kernel where the
// pair of file systems allows it, else through a buffer.
Status copy_contents(int in, int out);

// Whole-file reads; failures are "{description} (os error {n})".
Result<Bytes> read_file(const fs::path& path);
Result<std::string> read_text(const fs::path& path);
// `length` bytes from `offset`; a range that does not lie wholly inside the file fails
// ("range outside the file"), so a file that shrank is never sent short.
Result<Bytes> read_range(const fs::path& path, std::uint64_t offset, std::uint64_t length);

// Creates a folder and its missing parents (0777 before the umask); an existing folder is success.
Status create_dirs(const fs::path& dir);

// Appends `text` with a single write to a file opened for appending (0666 before the umask).
Status append_once(const fs::path& path, std::string_view text);

// Converts a std::error_code from <filesystem> into our os-error form.
Error from_ec(const std::error_code& ec);

}  // namespace hvcore::fsx
