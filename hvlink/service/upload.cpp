// Files from the phone: announced with "put", sent in chunks into a staging file beside the
// destination, checked against their digest and moved into place under a free name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "core/base/fsx.hpp"
#include "core/library/session.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/service/files.hpp"
#include "hvlink/service/service.hpp"

namespace hvlink::service {

namespace {

using Clock = std::chrono::steady_clock;
// Buffer size for hashing files from disk; it bounds the memory used, not the file size.
constexpr std::size_t kHashBlock = 4u << 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

hvcore::Error msg(std::string text) { return hvcore::Error(std::move(text), hvcore::ErrorKind::invalid); }

// A whole number of bytes: an integer, or a number with no fraction, from 0 to 2^53.
std::optional<std::int64_t> whole_size(const Json& v) {
    if (v.is_number_unsigned()) {
        // Unsigned values must be tested first, because is_number_integer is true for them too. Up
        // to 2^53 a double also holds every whole number exactly, so both number forms share one
        // range.
        const auto u = v.get<std::uint64_t>();
        return u <= (1ull << 53) ? std::optional<std::int64_t>(static_cast<std::int64_t>(u)) : std::nullopt;
    }
    if (v.is_number_integer()) return std::nullopt;  // negative
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 5.0 gives 5, while 5.5 fails the floor test and NaN fails the comparisons.
        if (d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The transfer id: the integer value of a number.
std::optional<std::int64_t> transfer_id(const Json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound stays just under the int64 maximum of about 9.22e18, past which the cast is
        // undefined. A fraction is dropped, so 7.9 gives 7. upload_chunk reads chunk offsets
        // through this function as well.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The hex digest of a regular file that is not a link; none when it cannot be read.
std::optional<std::string> file_sha256(const fs::path& file) {
    hvcore::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    crypto::Sha256 h;
    Bytes block(kHashBlock);
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        h.update(ByteView(block.data(), static_cast<std::size_t>(n)));
    }
    return hex(h.finish());
}

// Repeats after short writes until all bytes are out. After a failed write errno is still the one
// write() set, which upload_chunk reports.
bool write_all(int fd, ByteView data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// The gate for folder names sent by the phone, used by put() and by the settings methods; the
// permitted roots are worked out anew on each call.
hvcore::Result<fs::path> LinkService::phone_folder(const std::string& path) const {
    return allowed_folder(path, phone_roots(setup_.home, default_session_dir()));
}

// Checks the request, claims the staging file, restores the digest of the bytes already held and
// answers with the offset to send from. The request id doubles as the transfer id that later
// chunks carry as "xid".
void LinkService::put(Conn& c, const Json& id, const Json& args) {
    LinkSession& s = *c.s;
    const std::string* dir_text = text_of(args, "dir");
    const std::string* raw_name = text_of(args, "name");
    const std::string* sha = text_of(args, "sha256");
    auto size_it = args.find("size");
    const auto size = size_it != args.end() ? whole_size(*size_it) : std::nullopt;
    if (!dir_text || !raw_name || !sha || !size) return reply(s, id, msg("bad put"));
    const std::int64_t total = *size;
    const std::string name = hvcore::library::safe_folder(*raw_name, "photo");
    const auto xid = transfer_id(id);
    if (!xid) return reply(s, id, msg("bad id"));
    auto dir = phone_folder(*dir_text);
    if (!dir) return reply(s, id, dir.error());

    // The same file already in place is not sent again.
    const fs::path target = *dir / name;
    struct stat st;
    // The cheap size comparison comes first, so a file is hashed only when it could match. An
    // offset equal to the size tells the phone that nothing is left to send, and "stored" follows
    // as after a real upload.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == total) {
        if (file_sha256(target) == *sha) {
            reply(s, id, Json{{"xid", *xid}, {"offset", total}});
            s.send_json({{"t", "stored"}, {"xid", *xid}, {"path", target.string()}, {"sha256", *sha}});
            return;
        }
    }

    const fs::path incoming = *dir / ".incoming";
    const fs::path part = incoming / (name + ".part");
    // One staging file is written by one upload at a time.
    if (auto live = staging_.find(part); live != staging_.end() && live->second != std::make_pair(c.s.get(), *xid))
        return reply(s, id, msg("busy"));
    if (auto made = hvcore::fsx::create_dirs(incoming); !made) return reply(s, id, made.error());

    // Opened without O_TRUNC, because what an interrupted upload left behind is the start of this
    // one.
    hvcore::Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.ok()) return reply(s, id, hvcore::Error::os(errno, part.string()));
    if (::fstat(fd.get(), &st) != 0) return reply(s, id, hvcore::Error::os(errno, part.string()));
    if (!S_ISREG(st.st_mode)) return reply(s, id, msg("not a file: " + part.string()));
    std::int64_t held = st.st_size;
    // A staging file longer than the announced size cannot be its beginning, so it is emptied.
    // With 300 bytes held, a total of 200 restarts at 0 and a total of 500 resumes at 300.
    if (total < held) held = 0;
    if (::ftruncate(fd.get(), held) != 0 || ::lseek(fd.get(), held, SEEK_SET) < 0)
        return reply(s, id, hvcore::Error::os(errno, part.string()));

    Put p{.dir = *dir, .name = name, .size = total, .sha = *sha, .part = part, .fd = std::move(fd), .off = held,
          .t0 = Clock::now()};
    if (held > 0) {
        // Resuming: the digest picks up what the staging file already holds.
        hvcore::Fd in(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        Bytes block(kHashBlock);
        for (std::int64_t done = 0; in.ok() && done < held;) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(held - done, kHashBlock));
            const ssize_t n = ::read(in.get(), block.data(), want);
            if (n < 0 && errno == EINTR) continue;
            // A short read leaves a gap the digest check at the end catches.
            if (n <= 0) break;
            p.hash.update(ByteView(block.data(), static_cast<std::size_t>(n)));
            done += n;
        }
        channel_.log("resuming " + name + " at " + std::to_string(held) + " of " + std::to_string(total));
    }
    // A new "put" under a live transfer id takes that id over.
    if (auto old = c.puts.find(*xid); old != c.puts.end()) {
        // Released before the new claim is stored below: both may name the same staging file, and
        // erasing later would drop the new claim.
        staging_.erase(old->second.part);
        c.puts.erase(old);
    }
    c.puts.emplace(*xid, std::move(p));
    staging_[part] = {c.s.get(), *xid};
    reply(s, id, Json{{"xid", *xid}, {"offset", held}});
    // No chunk will come when everything is already held, which includes an empty file, so the
    // upload finishes here. The entry must be registered and the offset sent before this, since
    // finish_put looks the entry up and sends the outcome.
    if (held == total) finish_put(c, *xid);
}

void LinkService::upload_chunk(Conn& c, const Json& header, ByteView data) {
    auto xid_it = header.find("xid");
    auto off_it = header.find("off");
    if (xid_it == header.end() || off_it == header.end() || !xid_it->is_number() || !off_it->is_number()) return;
    const auto xid = transfer_id(*xid_it);
    if (!xid) return;
    auto it = c.puts.find(*xid);
    // Chunks still on their way after an upload has failed or finished find no entry and are
    // dropped without an answer.
    if (it == c.puts.end()) return;
    Put& p = it->second;
    const auto off = transfer_id(*off_it);
    // Bytes must arrive strictly in sequence, because the digest and the file position only move
    // forward. With 1000 bytes taken, a chunk at 900 gets "putFail" but the upload stays open, so
    // one at 1000 is still accepted.
    if (!off || *off != p.off) {
        c.s->send_json({{"t", "putFail"},
                        {"xid", *xid},
                        {"error", "out of order (" + off_it->dump() + " != " + std::to_string(p.off) + ")"}});
        return;
    }
    auto t = Clock::now();
    if (!write_all(p.fd.get(), data)) {
        // Saved at once, as building the message could change errno.
        const int err = errno;
        c.s->send_json({{"t", "putFail"}, {"xid", *xid}, {"error", "write: " + hvcore::Error::os(err).text()}});
        // The claim goes first, since `p` lives inside the entry erased next. The staging file
        // stays on disk for a later "put" to resume.
        staging_.erase(p.part);
        c.puts.erase(it);
        return;
    }
    p.write_ms += ms_since(t);
    t = Clock::now();
    p.hash.update(data);
    p.sha_ms += ms_since(t);
    p.off += static_cast<std::int64_t>(data.size());
    const auto now = Clock::now();
    // The first chunk reports at once, later ones only when more than 250 ms have passed since the
    // last report.
    if (!p.last_progress || now - *p.last_progress > std::chrono::milliseconds(250)) {
        p.last_progress = now;
        channel_.emit({{"ev", "progress"}, {"peer", peer_info(*c.s)}, {"name", p.name}, {"done", p.off}, {"size", p.size}});
    }
    // A last chunk that runs past the announced size also finishes the upload; its extra bytes are
    // in the digest, which then decides.
    if (p.off >= p.size) finish_put(c, *xid);
}

void LinkService::finish_put(Conn& c, std::int64_t xid) {
    auto it = c.puts.find(xid);
    if (it == c.puts.end()) return;
    // The entry and its claim are removed before anything can fail, so each way out leaves the id
    // and the staging file free for another "put".
    Put p = std::move(it->second);
    c.puts.erase(it);
    staging_.erase(p.part);
    LinkSession& s = *c.s;

    // Flushed to disk before the rename, so that the final name is not given to data still only in
    // memory.
    const auto t = Clock::now();
    (void)::fsync(p.fd.get());
    (void)p.fd.close_now();
    const double sync_ms = ms_since(t);
    const std::string digest = hex(p.hash.finish());
    if (digest != p.sha) {
        std::error_code ec;
        // Deleted because a resume would build on the same wrong bytes and fail again.
        fs::remove(p.part, ec);
        s.send_json({{"t", "putFail"}, {"xid", xid}, {"error", "sha256 mismatch"}});
        return;
    }
    // A received file never replaces one that is there, not even one that appears meanwhile.
    fs::path final_path;
    // Tries numbered names until one is free; the rename itself detects a taken name, so no
    // separate check can go stale. On another error the complete staging file remains, and the
    // next "put" for it finishes without any chunk.
    for (unsigned n = 0;; ++n) {
        final_path = p.dir / numbered_name(p.name, n);
        auto moved = hvcore::fsx::rename_noreplace(p.part, final_path);
        if (moved) break;
        if (moved.error().is(std::errc::file_exists)) continue;
        s.send_json({{"t", "putFail"}, {"xid", xid}, {"error", "rename: " + moved.error().text()}});
        return;
    }
    // Other uploads into this folder may still be writing their staging files there.
    (void)::rmdir((p.dir / ".incoming").c_str());
    // Counted from the "put", including the rehash of a resumed file. The rate is in MiB per
    // second: 10,485,760 bytes in 2000 ms give 5. The 0.001 s floor prevents a division by zero.
    const double ms = ms_since(p.t0);
    channel_.emit({{"ev", "incoming"},
                   {"peer", peer_info(s)},
                   {"path", final_path.string()},
                   {"size", p.size},
                   {"sha256", digest},
                   {"ms", static_cast<std::int64_t>(ms)},
                   {"mbps", static_cast<double>(p.size) / 1048576.0 / std::max(0.001, ms / 1000.0)}});
    // The times are whole milliseconds: "write" and "sha" are summed over the chunks, without the
    // rehash on resume, and "sync" covers the flush and close above.
    s.send_json({{"t", "stored"},
                 {"xid", xid},
                 {"path", final_path.string()},
                 {"sha256", digest},
                 {"mac",
                  {{"write", static_cast<std::int64_t>(p.write_ms)},
                   {"sha", static_cast<std::int64_t>(p.sha_ms)},
                   {"sync", static_cast<std::int64_t>(sync_ms)}}}});
}

// Releases the claims of all uploads on this connection; without it their files would stay "busy"
// for other sessions. The staging files remain on disk to be resumed.
void LinkService::drop_puts(Conn& c) {
    for (auto& [_, p] : c.puts) staging_.erase(p.part);
    c.puts.clear();
}

}  // namespace hvlink::service
