#include "core/base/fsx.hpp"

#include "core/base/fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

Error from_ec(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return Error::os(ec.value());
    return Error(ec.message());
}

Status write_atomic(const fs::path& target, ByteView data, mode_t mode) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX.tmp")).string();
    // mkstemps keeps the ".tmp" suffix; the file is created 0600 and chmod'ed below
    // before any byte is written, so a secret is never readable by others.
    Fd fd(::mkstemps(tmpl.data(), 4));
    if (!fd.ok()) return Error::os(errno);
    const std::string tmp = tmpl;
    auto fail = [&](int err) -> Status {
        fd.reset();
        ::unlink(tmp.c_str());
        return Error::os(err);
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (auto st = write_all(fd.get(), data.data(), data.size()); !st) {
        fd.reset();
        ::unlink(tmp.c_str());
        return st;
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close_now() != 0) return fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error::os(err);
    }
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.ok()) ::fsync(dfd.get());
    return {};
}

Status write_atomic(const fs::path& target, std::string_view text, mode_t mode) {
    return write_atomic(
        target, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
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
