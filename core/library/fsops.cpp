#include "core/library/fsops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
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

}  // namespace

bool name_taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void sync_dir_of(const std::string& path) { (void)fsx::sync_dir(folder_of(path)); }

Result<fsx::AtomicFile> copy_to_temp(const std::string& from, const std::string& to) {
    // Non-blocking, so a FIFO with a photo's name cannot stall the move; it is refused below.
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok()) return Error::os(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Error::os(errno);
    if (!S_ISREG(st.st_mode)) return Error::os(EINVAL, "not a regular file");
    HV_TRY(auto out, fsx::AtomicFile::create(to, {.mode = static_cast<mode_t>(st.st_mode & 07777)}));
    HV_TRY_VOID(fsx::copy_contents(in.get(), out.fd()));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd(), times);  // times are a courtesy; a file system may refuse them
    return out;
}

Result<std::string> move_to_free_name(const std::string& from, const Target& target) {
    std::optional<fsx::AtomicFile> copy;  // made after a rename across file systems failed
    const std::uint32_t last = target.numbered ? std::numeric_limits<std::uint32_t>::max() : 0;
    for (std::uint32_t n = 0;; ++n) {
        std::string to = target.candidate(n);
        bool free = !name_taken(to) && !(target.taken && target.taken(to));
        if (free) {
            auto st = copy ? copy->commit_as(to, fsx::Commit::no_replace) : fsx::rename_noreplace(from, to);
            if (st) {
                if (copy && ::unlink(from.c_str()) != 0) {
                    // The original cannot go, so the copy must not stay either:
                    // one photo must not turn into two.
                    int err = errno;
                    ::unlink(to.c_str());
                    return Error::os(err, "removing " + from);
                }
                // A move is two folders' entries; both must reach the disk.
                if (!copy) sync_dir_of(to);
                sync_dir_of(from);
                return to;
            }
            if (!copy && st.error().is(std::errc::cross_device_link)) {
                HV_TRY(auto tmp, copy_to_temp(from, to));
                copy.emplace(std::move(tmp));
                --n;  // try the same name again with the copy
                continue;
            }
            if (!st.error().is(std::errc::file_exists)) return std::move(st).error();
        }
        if (n == last) return Error::os(EEXIST);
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
