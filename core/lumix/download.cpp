/*
 * Streams one picture into a part file next to its destination and gives it the final name only
 * after it has arrived whole. http_lock covers the transfer and the closing of the file, but not
 * the rename. The checks share one error slot, so removing the partial file happens in a single
 * place.
 */
#include "core/lumix/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/fsx.hpp"
#include "core/lumix/camera.hpp"
#include "core/lumix/replies.hpp"
#include "core/net/stream.hpp"

namespace hvcore::lumix {

namespace fs = std::filesystem;

Status fetch_picture(const std::string& url, const fs::path& dest, std::uint64_t cap) {
    const std::string name = dest.filename().string();
    // The same directory as dest, so the final rename stays on one filesystem.
    const fs::path part = dest.parent_path() / part_name(name);
    auto failed = [&](std::string why) {
        return Error(fmt::format("다운로드 실패 ({}): {}", name, why), ErrorKind::user);
    };
    {
        std::lock_guard hold(http_lock());
        // Truncating discards what an interrupted earlier transfer may have left under this name.
        Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.get() < 0) return Error::os(errno, part.string());
        net::GetOptions opts;
        opts.connect_timeout_s = 3;
        opts.stall_timeout_s = 120;
        opts.max_redirects = 0;
        opts.cap = cap;
        auto sink = [&](ByteView chunk) -> Status {
            std::size_t off = 0;
            while (off < chunk.size()) {
                // write may take less than it is given: if 600 of 1000 bytes go out, off becomes
                // 600 and the next round offers 400. An interrupted call leaves off alone and is
                // repeated.
                ssize_t w = ::write(out.get(), chunk.data() + off, chunk.size() - off);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return Error::os(errno, part.string());
                off += static_cast<std::size_t>(w);
            }
            return {};
        };
        auto reply = net::stream_get(url, opts, sink);
        std::optional<Error> error;
        // The first failing check decides the error. Closing comes last and by hand because close
        // can report a late write error; release keeps the Fd from closing the descriptor a second
        // time.
        if (!reply) error = failed(reply.error().text());
        else if (reply.value().status < 200 || reply.value().status > 299)
            error = failed(fmt::format("HTTP status {}", reply.value().status));
        else if (reply.value().capped) {
            error = failed(fmt::format("the picture is longer than {} bytes", cap));
            // Trying again would only cut it short again.
            error->kind = ErrorKind::too_large;
        }
        else if (::close(out.release()) != 0)
            error = Error::os(errno, part.string());
        if (error) {
            // The error_code form does not throw, so a failed removal cannot hide the transfer's
            // own error.
            std::error_code ignored;
            fs::remove(part, ignored);
            return *error;
        }
    }
    return fsx::rename_noreplace(part, dest);
}

}  // namespace hvcore::lumix
