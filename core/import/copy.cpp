// Copying and moving photos into place without ever leaving a partial photo or
// replacing one: the card import and the hot-folder take.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/service.hpp"
#include "core/import/ingest.hpp"

#include "core/base/fd.hpp"
#include "core/base/utf8.hpp"

namespace hvcore::import {

namespace {

bool name_taken(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether two files hold the same bytes; none when either cannot be read.
std::optional<bool> same_content(const fs::path& a, const fs::path& b) {
    Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (fa.get() < 0 || fb.get() < 0) return std::nullopt;
    struct stat sa{}, sb{};
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return std::nullopt;
    if (sa.st_size != sb.st_size) return false;
    static thread_local char ba[1 << 16], bb[1 << 16];
    for (;;) {
        ssize_t na = ::read(fa.get(), ba, sizeof ba);
        if (na < 0) return std::nullopt;
        if (na == 0) return true;
        ssize_t got = 0;
        while (got < na) {
            ssize_t nb = ::read(fb.get(), bb + got, static_cast<std::size_t>(na - got));
            if (nb <= 0) return nb < 0 ? std::nullopt : std::optional<bool>(false);
            got += nb;
        }
        if (std::memcmp(ba, bb, static_cast<std::size_t>(na)) != 0) return false;
    }
}

// "{stem}-{n}.{ext}"; a name without extension gets no trailing dot.
fs::path numbered(const fs::path& folder, const fs::path& name, unsigned n) {
    std::string stem = utf8::lossy(name.stem().native());
    std::string ext = name.extension().native();
    if (ext.empty()) return folder / fmt::format("{}-{}", stem, n);
    return folder / fmt::format("{}-{}.{}", stem, n, utf8::lossy(ext.substr(1)));
}

// The first of folder/name, folder/stem-1.ext, ... whose name is free.
fs::path free_name(const fs::path& folder, const fs::path& name, unsigned& n) {
    fs::path cand = n == 0 ? folder / name : numbered(folder, name, n);
    while (name_taken(cand)) cand = numbered(folder, name, ++n);
    return cand;
}

struct Stamp {
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Stamp& o) const {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

std::optional<Stamp> stamp_of(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_size, st.st_mtim};
}

// Copies `src` under the first free numbered name in `folder`, starting at counter
// `n`; a name that another writer takes meanwhile moves on to the next one.
Result<fs::path> copy_to_free_name(const fs::path& src, const fs::path& folder, const fs::path& name, unsigned n) {
    for (;;) {
        fs::path cand = free_name(folder, name, n);
        auto st = copy_new(src, cand);
        if (st) return cand;
        if (!st.error().is(std::errc::file_exists)) return std::move(st).error();
        ++n;
    }
}

// Whether `inner` lies strictly below `outer` (both absolute, normalised).
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin(), o = outer.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    for (; i != inner.end(); ++i)
        if (!i->empty()) return true;
    return false;
}

bool bad_name(const fs::path& p) {
    if (!p.has_filename()) return true;
    auto f = p.filename();
    return f == "." || f == "..";
}

}  // namespace

Status copy_new(const fs::path& src, const fs::path& target) {
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Error::os(errno);
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) return Error::os(errno);
    if (name_taken(target)) return Error::os(EEXIST);
    // Hidden (the one temporary-name rule), so that neither a scan nor a hot-folder walk
    // ever picks up a part-written copy.
    HV_TRY(auto out, fsx::AtomicFile::create(target, {.mode = static_cast<mode_t>(st.st_mode & 07777)}));
    HV_TRY_VOID(fsx::copy_contents(in.get(), out.fd()));
    return out.commit(fsx::Commit::no_replace);
}

Result<Json> copy(const std::vector<std::string>& files, const fs::path& dest, bool by_date,
                  const std::optional<std::string>& backup) {
    Json copied = Json::array();
    std::uint64_t skipped = 0;
    for (const auto& f : files) {
        // Quitting stops between photos: each copy is published whole or not at all.
        HV_TRY_VOID(check_stop());
        fs::path src = f;
        struct stat st{};
        if (::stat(src.c_str(), &st) != 0) return Error::os(errno);
        fs::path folder = dest;
        if (by_date) folder /= day_folder_name(st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec);
        HV_TRY_VOID(fsx::create_dirs(folder));
        if (bad_name(src)) return Error("bad path");
        fs::path name = src.filename();

        fs::path target = folder / name;
        struct stat tst{};
        if (::stat(target.c_str(), &tst) == 0 && tst.st_size == st.st_size) {
            ++skipped;
            continue;
        }

        unsigned n = 0;
        fs::path cand = free_name(folder, name, n);
        // A backup that already holds something else under this name cannot be made
        // without destroying that file; say so before copying, so a re-run meets it again
        // instead of skipping the photo as imported while it has no backup.
        bool want_backup = backup && !backup->empty();
        if (want_backup) {
            fs::path bt = fs::path(*backup) / cand.filename();
            if (name_taken(bt) && same_content(src, bt) != std::optional<bool>(true))
                return Error(fmt::format("backup already holds a different file: {}", utf8::lossy(bt.native())));
        }
        HV_TRY(cand, copy_to_free_name(src, folder, name, n));

        if (want_backup) {
            fs::path bdir = *backup;
            HV_TRY_VOID(fsx::create_dirs(bdir));
            fs::path bt = bdir / cand.filename();
            if (!name_taken(bt)) {
                auto st2 = copy_new(src, bt);
                if (!st2) {
                    if (!st2.error().is(std::errc::file_exists)) return std::move(st2).error();
                    // Someone else wrote that name since the check above.
                    if (same_content(src, bt) != std::optional<bool>(true))
                        return Error(fmt::format("backup already holds a different file: {}",
                                                 utf8::lossy(bt.native())));
                }
            }
        }
        copied.push_back(utf8::lossy(cand.native()));
    }
    return Json{{"copied", std::move(copied)}, {"skipped", skipped}};
}

Result<Json> hot_take(const fs::path& src, const fs::path& dest, std::uint64_t settle_ms, bool copy_mode) {
    std::error_code ec;
    if (!fs::is_directory(src, ec))
        return Error(fmt::format("hot folder not found: {}", utf8::lossy(src.native())));
    fs::path hot = fs::canonical(src, ec);
    if (ec) return fsx::from_ec(ec);
    fs::path cap = fs::canonical(dest, ec);
    if (ec) cap.clear();
    if (hot == cap) return Error("hot folder must differ from the capture folder");
    // Nested folders would make every poll find its own output again (or hide the
    // hot folder's arrivals among the captures), so the two must stay apart.
    fs::path cap_weak = fs::weakly_canonical(fs::absolute(dest, ec), ec);
    if (!ec) {
        if (lies_inside(cap_weak, hot)) return Error("capture folder must not lie inside the hot folder");
        if (lies_inside(hot, cap_weak)) return Error("hot folder must not lie inside the capture folder");
    }
    HV_TRY_VOID(fsx::create_dirs(dest));

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);

    std::vector<fs::path> found;
    walk(src, found, 0);
    struct Item {
        fs::path path;
        timespec mtime;
    };
    std::vector<Item> items;
    for (auto& p : found) {
        auto s = stamp_of(p);
        items.push_back({std::move(p), s ? s->mtime : timespec{}});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
    });

    Json taken = Json::array();
    bool moved_any = false;
    for (const auto& it : items) {
        HV_TRY_VOID(check_stop());
        auto before = stamp_of(it.path);
        if (!before) continue;
        if (before->size == 0) continue;
        std::int64_t ds = now.tv_sec - before->mtime.tv_sec;
        std::int64_t dn = now.tv_nsec - before->mtime.tv_nsec;
        std::int64_t age = ds * 1000 + dn / 1'000'000;
        if (ds < 0 || (ds == 0 && dn < 0)) age = 0;
        if (age < 0) age = 0;
        if (static_cast<std::uint64_t>(age) < settle_ms) continue;

        fs::path name = it.path.filename();
        fs::path marker = it.path.parent_path() / ("." + name.native() + ".halvane-taken");
        if (copy_mode && name_taken(marker)) continue;

        fs::path target;
        if (copy_mode) {
            HV_TRY(target, copy_to_free_name(it.path, dest, name, 0));
        } else {
            unsigned n = 0;
            Status moved;
            for (;;) {
                target = free_name(dest, name, n);
                moved = fsx::rename_noreplace(it.path, target);
                if (moved || !moved.error().is(std::errc::file_exists)) break;
                ++n;
            }
            if (moved) {
                moved_any = true;
                taken.push_back(utf8::lossy(target.native()));
                continue;
            }
            // Another file system: copy, then remove the original.
            HV_TRY(target, copy_to_free_name(it.path, dest, name, 0));
        }
        // A file that changed while it was copied was still arriving: drop the copy
        // and look at it again next time rather than keep a cut-off photo.
        if (stamp_of(it.path) != before) {
            ::unlink(target.c_str());
            continue;
        }
        if (copy_mode) {
            int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return Error::os(errno);
            ::close(fd);
        } else if (::unlink(it.path.c_str()) != 0) {
            return Error::os(errno);
        }
        taken.push_back(utf8::lossy(target.native()));
    }
    if (moved_any) (void)fsx::sync_dir(dest);
    return taken;
}

}  // namespace hvcore::import
