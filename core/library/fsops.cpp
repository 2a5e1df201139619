#include "core/library/fsops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "core/base/fd.hpp"
#include "core/library/names.hpp"

namespace hvcore::library::fsops {

namespace {

std::string folder_of(const std::string& path) {
    auto p = names::parent(path);
    if (!p || p->empty()) return ".";
    return *p;
}

Status copy_bytes(int in, int out) {
    // copy_file_range lets the kernel (or a network file system) copy without a round
    // trip through user space; it is refused by some pairs of file systems.
    bool kernel_copy = true;
    char buf[1 << 16];
    for (;;) {
        if (kernel_copy) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return {};
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                errno != EPERM)
                return Error::os(errno);
            kernel_copy = false;
        }
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno);
        }
        if (r == 0) return {};
        for (ssize_t done = 0; done < r;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(r - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Error::os(errno);
            }
            done += w;
        }
    }
}

}  // namespace

bool name_taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void sync_dir_of(const std::string& path) {
    Fd d(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.ok()) ::fsync(d.get());
}

namespace {

// Holds the name with an exclusive create first, so the rename that follows can only
// replace our own empty file, never someone else's.
int rename_holding_err(const std::string& from, const std::string& to) {
    Fd hold(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!hold.ok()) return errno;
    hold.close_now();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

// errno of the failure, 0 on success.
int rename_noreplace_err(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    return rename_holding_err(from, to);
}

}  // namespace

Status rename_holding(const std::string& from, const std::string& to) {
    if (int err = rename_holding_err(from, to)) return Error::os(err);
    return {};
}

Status rename_noreplace(const std::string& from, const std::string& to) {
    if (int err = rename_noreplace_err(from, to)) return Error::os(err);
    return {};
}

Result<std::string> copy_to_temp(const std::string& from, const std::string& to) {
    // Non-blocking, so a FIFO with a photo's name cannot stall the move; it is refused below.
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok()) return Error::os(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Error::os(errno);
    if (!S_ISREG(st.st_mode)) return Error::os(EINVAL, "not a regular file");
    auto name = names::file_name(to);
    std::string tmpl = names::join(folder_of(to), "." + std::string(name ? *name : "file") + ".XXXXXX.part");
    Fd out(::mkstemps(tmpl.data(), 5));
    if (!out.ok()) return Error::os(errno);
    auto fail = [&](Error e) -> Result<std::string> {
        ::unlink(tmpl.c_str());
        return e;
    };
    if (auto st2 = copy_bytes(in.get(), out.get()); !st2) return fail(std::move(st2).error());
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(Error::os(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);  // times are a courtesy; a file system may refuse them
    if (::fsync(out.get()) != 0) return fail(Error::os(errno));
    if (out.close_now() != 0) return fail(Error::os(errno));
    return tmpl;
}

Result<std::string> move_to_free_name(const std::string& from, const Target& target) {
    std::string source = from;  // becomes the temporary copy after a cross-device fallback
    bool copied = false;
    const std::uint32_t last = target.numbered ? std::numeric_limits<std::uint32_t>::max() : 0;
    for (std::uint32_t n = 0;; ++n) {
        std::string to = target.candidate(n);
        bool free = !name_taken(to) && !(target.taken && target.taken(to));
        if (free) {
            int err = rename_noreplace_err(source, to);
            if (err == 0) {
                if (copied) {
                    sync_dir_of(to);
                    if (::unlink(from.c_str()) != 0) {
                        // The original cannot go, so the copy must not stay either:
                        // one photo must not turn into two.
                        int err = errno;
                        ::unlink(to.c_str());
                        return Error::os(err, "removing " + from);
                    }
                    sync_dir_of(from);
                }
                return to;
            }
            if (err == EXDEV && !copied) {
                HV_TRY(auto tmp, copy_to_temp(from, to));
                source = std::move(tmp);
                copied = true;
                --n;  // try the same name again with the copy
                continue;
            }
            if (err != EEXIST) {
                if (copied) ::unlink(source.c_str());
                return Error::os(err);
            }
        }
        if (n == last) {
            if (copied) ::unlink(source.c_str());
            return Error::os(EEXIST);
        }
    }
}

bool same_content(const std::string& a, const std::string& b) {
    Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fa.ok() || !fb.ok()) return false;
    struct stat sa {}, sb {};
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    char ba[1 << 16], bb[1 << 16];
    for (;;) {
        ssize_t ra = ::read(fa.get(), ba, sizeof ba);
        if (ra < 0) return false;
        if (ra == 0) return true;
        for (ssize_t got = 0; got < ra;) {
            ssize_t rb = ::read(fb.get(), bb + got, static_cast<std::size_t>(ra - got));
            if (rb <= 0) return false;
            got += rb;
        }
        if (std::char_traits<char>::compare(ba, bb, static_cast<std::size_t>(ra)) != 0) return false;
    }
}

}  // namespace hvcore::library::fsops
