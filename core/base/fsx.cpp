#include "core/base/fsx.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

namespace hvcore::fsx {

namespace {

Status write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

fs::path folder_of(const fs::path& p) {
    fs::path d = p.parent_path();
    return d.empty() ? fs::path(".") : d;
}

// The folders that hold temporary files, for the next start-up's sweep. One lock-guarded
// record for the process: which list is kept, and which folders it already names.
struct TempFolders {
    std::mutex mu;
    std::optional<fs::path> list;
    std::set<std::string> noted;
};

TempFolders& temp_folders() {
    static TempFolders& t = *new TempFolders;
    return t;
}

// Set while this thread sweeps, which holds the record's lock and writes the list itself.
thread_local bool t_sweeping = false;

void note_temp_folder(const fs::path& dir) {
    if (t_sweeping) return;
    auto& t = temp_folders();
    std::lock_guard lk(t.mu);
    if (!t.list) return;
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    if (ec) return;
    std::string line = abs.lexically_normal().string();
    // A name with a line break could not be read back; such a folder goes unswept.
    if (line.find('\n') != std::string::npos || !t.noted.insert(line).second) return;
    if (t.list->has_parent_path()) (void)create_dirs(t.list->parent_path());
    (void)append_once(*t.list, line + "\n");
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Error from_ec(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return Error::os(ec.value());
    Error e(ec.message());
    e.code = ec;
    return e;
}

// ---- the naming rule

std::string temp_template(std::string_view target_name) {
    // 255 bytes in all: "." + name + ".hv" + up to 10 digits + ".XXXXXX.tmp".
    constexpr std::size_t kNameRoom = 200;
    std::string_view name = target_name.substr(0, std::min(target_name.size(), kNameRoom));
    std::string out = ".";
    out += name;
    out += ".hv";
    out += std::to_string(static_cast<long>(::getpid()));
    out += ".XXXXXX.tmp";
    return out;
}

std::optional<long> temp_owner(std::string_view name) {
    constexpr std::string_view kEnd = ".tmp";
    if (name.size() < 1 + 3 + 1 + 8 + kEnd.size() || name[0] != '.') return std::nullopt;
    if (name.substr(name.size() - kEnd.size()) != kEnd) return std::nullopt;
    std::string_view rest = name.substr(0, name.size() - kEnd.size());  // ....hv<pid>.XXXXXX
    if (rest.size() < 7 || rest[rest.size() - 7] != '.') return std::nullopt;
    for (char c : rest.substr(rest.size() - 6))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    rest = rest.substr(0, rest.size() - 7);  // .<name>.hv<pid>
    auto at = rest.rfind(".hv");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view digits = rest.substr(at + 3);
    long pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

void record_temp_folders(const fs::path& list) {
    auto& t = temp_folders();
    std::lock_guard lk(t.mu);
    t.list = list.empty() ? std::nullopt : std::optional(list);
    t.noted.clear();
}

std::uint64_t sweep_temps(const fs::path& list) {
    // The folders are read without the record's lock: a slow or absent network folder must
    // not hold up the writers of this process meanwhile.
    std::set<std::string> folders;
    if (auto text = read_text(list)) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) folders.insert(line);
    }
    const long self = static_cast<long>(::getpid());
    std::uint64_t removed = 0;
    std::set<std::string> keep;
    for (const auto& folder : folders) {
        std::unique_ptr<DIR, DirCloser> d(::opendir(folder.c_str()));
        if (!d) continue;
        const int dfd = ::dirfd(d.get());
        bool live = false;
        while (struct dirent* de = ::readdir(d.get())) {
            auto owner = temp_owner(de->d_name);
            if (!owner) continue;
            // A live writer (ours, another instance's) is left alone; so is a process id
            // now taken by another program, until a later start finds it gone.
            if (*owner == self || ::kill(static_cast<pid_t>(*owner), 0) == 0 || errno == EPERM) {
                live = true;
                continue;
            }
            struct stat st {};
            if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (::unlinkat(dfd, de->d_name, 0) == 0) ++removed;
        }
        if (live) keep.insert(folder);
    }
    auto& t = temp_folders();
    // Held for the rewrite: the folders this process noted meanwhile (appended to the old
    // list) are written into the new one, never lost by it.
    std::lock_guard lk(t.mu);
    keep.insert(t.noted.begin(), t.noted.end());
    std::string text;
    for (const auto& f : keep) text += f + "\n";
    // The list's own folder is not noted by this write: the lock is held here.
    t_sweeping = true;
    (void)write_atomic(list, text, {.durability = Durability::cache});
    t_sweeping = false;
    return removed;
}

// ---- modes

mode_t process_umask() {
    static const mode_t mask = [] {
        // The kernel reports it without changing it; only very old kernels lack the line.
        auto status = read_text("/proc/self/status");
        if (status) {
            auto at = status->find("\nUmask:");
            if (at != std::string::npos) {
                std::size_t i = at + 7;
                while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
                unsigned v = 0;
                auto [end, ec] = std::from_chars(status->data() + i, status->data() + status->size(), v, 8);
                if (ec == std::errc()) return static_cast<mode_t>(v & 0777);
            }
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

mode_t default_file_mode() { return 0666 & ~process_umask(); }

// ---- renames

Status sync_dir(const fs::path& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.ok()) return Error::os(errno);
    if (::fsync(d.get()) != 0 && errno != EINVAL) return Error::os(errno);
    return {};
}

Status rename_holding(const fs::path& from, const fs::path& to) {
    Fd hold(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!hold.ok()) return Error::os(errno);
    hold.close_now();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return Error::os(err);
    }
    return {};
}

Status rename_noreplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return Error::os(err);
    // A hard link fails on a taken name too, atomically.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    err = errno;
    if (err == EEXIST) return Error::os(err);
    return rename_holding(from, to);
}

// ---- the atomic writer

Result<AtomicFile> AtomicFile::create(const fs::path& target, const WriteOptions& opts) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return Error::os(EISDIR, "no file name in " + target.string());
    const fs::path dir = folder_of(target);
    mode_t mode = opts.mode.value_or(default_file_mode());
    if (!opts.mode) {
        // lstat: a link's own bits say nothing; the new file replaces the link.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    }
    std::string tmpl = (dir / temp_template(name.native())).string();
    AtomicFile f;
    f.fd_ = Fd(::mkostemps(tmpl.data(), 4, O_CLOEXEC));
    if (!f.fd_.ok()) return Error::os(errno);
    f.tmp_ = tmpl;
    f.target_ = target;
    f.durability_ = opts.durability;
    if (::fchmod(f.fd_.get(), mode) != 0) return Error::os(errno);
    note_temp_folder(dir);
    return f;
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)), tmp_(std::exchange(o.tmp_, {})), fd_(std::move(o.fd_)),
      durability_(o.durability_), flushed_(o.flushed_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
    if (this != &o) {
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
        target_ = std::move(o.target_);
        tmp_ = std::exchange(o.tmp_, {});
        fd_ = std::move(o.fd_);
        durability_ = o.durability_;
        flushed_ = o.flushed_;
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

Status AtomicFile::write(ByteView data) {
    if (!fd_.ok()) return Error::os(EBADF);
    return write_all(fd_.get(), data.data(), data.size());
}

Status AtomicFile::write(std::string_view text) {
    return write(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status AtomicFile::commit(Commit how) { return commit_as(target_, how); }

Status AtomicFile::commit_as(const fs::path& name, Commit how) {
    if (tmp_.empty()) return Error::os(ENOENT, "nothing left to commit");
    if (!flushed_) {
        if (fd_.ok()) {
            if (durability_ == Durability::user && ::fsync(fd_.get()) != 0) return Error::os(errno);
            // Some file systems report a late write failure only here.
            if (fd_.close_now() != 0) return Error::os(errno);
        }
        flushed_ = true;
    }
    if (how == Commit::replace) {
        if (::rename(tmp_.c_str(), name.c_str()) != 0) return Error::os(errno);
    } else {
        HV_TRY_VOID(rename_noreplace(tmp_, name));
    }
    tmp_.clear();
    if (durability_ == Durability::user) {
        if (auto st = sync_dir(folder_of(name)); !st) return std::move(st).error().wrap("the new name may not survive a crash");
    }
    return {};
}

Status write_atomic(const fs::path& target, ByteView data, const WriteOptions& opts) {
    HV_TRY(auto file, AtomicFile::create(target, opts));
    HV_TRY_VOID(file.write(data));
    return file.commit();
}

Status write_atomic(const fs::path& target, std::string_view text, const WriteOptions& opts) {
    return write_atomic(target, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), opts);
}

// ---- reads and folders

Status copy_contents(int in, int out) {
    // copy_file_range lets the kernel (or a network file system) copy without a round
    // trip through user space; it is refused by some pairs of file systems.
    bool kernel_copy = true;
    std::uint8_t buf[1 << 16];
    for (;;) {
        if (kernel_copy) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return {};
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return Error::os(errno);
            kernel_copy = false;
        }
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno);
        }
        if (r == 0) return {};
        HV_TRY_VOID(write_all(out, buf, static_cast<std::size_t>(r)));
    }
}

Result<Bytes> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return Error::os(errno);
    Bytes out;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno);
        }
        if (r == 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

Result<Bytes> read_range(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return Error::os(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::os(errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (offset > size || length > size - offset) return Error("range outside the file");
    Bytes out(static_cast<std::size_t>(length));
    std::uint64_t got = 0;
    while (got < length) {
        ssize_t r = ::pread(fd.get(), out.data() + got, static_cast<std::size_t>(length - got), static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno);
        }
        if (r == 0) return Error("range outside the file");  // shrank while being read
        got += static_cast<std::uint64_t>(r);
    }
    return out;
}

Result<std::string> read_text(const fs::path& path) {
    HV_TRY(auto b, read_file(path));
    return std::string(b.begin(), b.end());
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return from_ec(ec);
    return {};
}

Status append_once(const fs::path& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.ok()) return Error::os(errno);
    // One write call: O_APPEND makes concurrent lines land whole.
    ssize_t w;
    do {
        w = ::write(fd.get(), text.data(), text.size());
    } while (w < 0 && errno == EINTR);
    if (w < 0) return Error::os(errno);
    return {};
}

}  // namespace hvcore::fsx
