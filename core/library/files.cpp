/*
 * Moves, renames and exports photos together with the files that belong to them, and searches a
 * folder tree for photos by stem. Moving and renaming share one sequence: lock the photo, list its
 * side files under the old name, move the photo, carry the side files after it, then record the
 * new path. Each photo is finished before the next begins, and an error ends the batch without
 * undoing the earlier ones. Exporting copies and leaves the originals in place. Paths are handled
 * as raw bytes on disk and made valid UTF-8 only when they are returned or put in a message.
 */
#include "core/library/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/base/fsx.hpp"
#include "core/base/log.hpp"
#include "core/base/service.hpp"
#include "core/base/utf8.hpp"
#include "core/library/address.hpp"
#include "core/library/fsops.hpp"
#include "core/library/locks.hpp"
#include "core/library/names.hpp"

namespace hvcore::library {

namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr own the directory handle, so early returns close it. The pointer does not call
// its deleter when empty, so a failed opendir needs no special case.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The names a photo's numbered copies take: "IMG_1-2.CR3", "notes-2" without extension.
std::string numbered_name(std::string_view file_name, std::uint32_t n) {
    // Number 0 is the plain name, which makes it the first candidate; the first numbered copy of
    // "IMG_1.CR3" is then "IMG_1-1.CR3".
    if (n == 0) return std::string(file_name);
    auto [stem, ext] = names::split_ext(file_name);
    std::string out = std::string(stem) + "-" + std::to_string(n);
    if (ext) out += "." + std::string(*ext);
    return out;
}

// The photo's side files: the sidecar (when present) and the rests of its masks and fills.
struct SideFiles {
    std::string folder;
    bool sidecar = false;
    // What follows the photo's name and a dot, so that appending it to a new name gives the new
    // file name.
    std::vector<std::string> rests;
};

// Must run before the photo is moved, as a snapshot under the old name; both the collision test
// and the carrying work from it.
SideFiles side_files_of(const std::string& photo, std::string_view file_name) {
    SideFiles s;
    s.folder = names::side_folder_of(photo);
    s.sidecar = fsops::name_taken(names::join(s.folder, names::sidecar_name(file_name)));
    DirPtr d(::opendir(s.folder.c_str()));
    // Without a readable side folder there are no masks or fills to carry.
    if (!d) return s;
    // Masks and fills are stored under the name as text (invalid UTF-8 replaced),
    // the sidecar under the name's bytes.
    const std::string text = utf8::lossy(file_name);
    while (struct dirent* de = ::readdir(d.get()))
        if (auto rest = names::mask_or_fill_rest(de->d_name, text)) s.rests.emplace_back(*rest);
    // readdir promises no order; sorting makes the files follow in the same order each time.
    std::sort(s.rests.begin(), s.rests.end());
    return s;
}

// True when one of the photo's side files would land on a file already there under
// the photo's new name: carrying it over would then have to fail or leave it behind.
bool side_target_taken(const SideFiles& s, const std::string& new_folder, std::string_view new_name) {
    // The names tested here must be built exactly as the carrying code builds them, bytes for the
    // sidecar and text for the rest, or a collision would be missed.
    if (s.sidecar && fsops::name_taken(names::join(new_folder, names::sidecar_name(new_name)))) return true;
    for (const auto& rest : s.rests)
        if (fsops::name_taken(names::join(new_folder, utf8::lossy(new_name) + "." + rest))) return true;
    return false;
}

// Offers the same destination for every number, so a side file either gets exactly the name that
// ties it to its photo or does not move. A failure is not returned, since the photo is already in
// its new place.
void carry_one(const std::string& from, const std::string& to) {
    auto r = fsops::move_to_free_name(from, {[&](std::uint32_t) { return to; }, nullptr, false});
    // The photo itself has moved; a side file that cannot follow stays where it was
    // under its old name, and the log says so.
    if (!r) log_line("side file " + utf8::lossy(from) + " stays: " + r.error().text());
}

// Masks and fills of `old_name` in the old side folder go to `new_folder` under `new_name`.
void carry_masks(const SideFiles& s, std::string_view old_name, const std::string& new_folder,
                 std::string_view new_name) {
    // Keeps a photo without masks or fills from leaving an empty side folder behind.
    if (s.rests.empty()) return;
    (void)fsx::create_dirs(new_folder);
    for (const auto& rest : s.rests)
        carry_one(names::join(s.folder, utf8::lossy(old_name) + "." + rest),
                  names::join(new_folder, utf8::lossy(new_name) + "." + rest));
}

std::string lossy_path(std::string_view p) { return utf8::lossy(p); }

}  // namespace

// Returns the new paths in order of first appearance, one per distinct photo, so the list can be
// shorter than the input.
Result<std::vector<std::string>> move_files(const std::vector<std::string>& paths, const std::string& dest) {
    HV_TRY_VOID(fsx::create_dirs(dest));
    std::vector<std::string> bases;
    std::unordered_set<std::string> seen;
    for (const auto& p : paths) {
        // Variants share one file: "IMG_1.CR3" and "IMG_1.CR3#v2" both reduce to "IMG_1.CR3".
        // Without this the second would look for a file that has just been moved away.
        std::string base(split_variant(p).first);
        if (seen.insert(base).second) bases.push_back(std::move(base));
    }
    const std::string new_side = names::join(dest, names::kSideFolder);
    std::vector<std::string> out;
    for (const auto& base : bases) {
        // Quitting stops between photos, never between a photo and its side files.
        HV_TRY_VOID(check_stop());
        auto name_v = names::file_name(base);
        if (!name_v) return Error("bad path");
        const std::string name(*name_v);
        // Held until the side files have followed: a save of this photo waits, then follows it.
        PhotoLock hold(base);
        SideFiles side = side_files_of(base, name);
        // A name counts as free only if the side files fit too. If the destination has no
        // "IMG_1.CR3" but still holds a sidecar for that name, the photo takes a numbered name
        // instead of meeting another photo's settings.
        fsops::Target target{
            [&](std::uint32_t n) { return names::join(dest, numbered_name(name, n)); },
            [&](const std::string& to) {
                auto n = names::file_name(to);
                return n && side_target_taken(side, new_side, *n);
            },
            true};
        auto moved = fsops::move_to_free_name(base, target);
        if (!moved) return std::move(moved).error().wrap("cannot move " + lossy_path(base));
        // Read back from the result, because the photo may have been given a number and its side
        // files must carry the same one.
        const std::string new_name(*names::file_name(*moved));
        if (side.sidecar) {
            HV_TRY_VOID(fsx::create_dirs(new_side));
            carry_one(names::join(side.folder, names::sidecar_name(name)),
                      names::join(new_side, names::sidecar_name(new_name)));
        }
        carry_masks(side, name, new_side, new_name);
        // Noted while the lock is still held, so a save that waited for it can find the new path.
        note_moved(base, *moved);
        out.push_back(lossy_path(*moved));
    }
    return out;
}

// Works through the items in order, each seeing the result of those before it. Swapping two names
// directly therefore fails, because the first new name is still in use.
Result<std::vector<std::string>> rename_files(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<std::string> out;
    for (const auto& [address, new_base] : items) {
        HV_TRY_VOID(check_stop());
        std::string base(split_variant(address).first);
        // A slash would move the photo to another folder, and a leading dot would hide it and also
        // covers "." and "..".
        if (new_base.empty() || new_base.find('/') != std::string::npos || new_base[0] == '.')
            return Error("bad name: " + new_base);
        auto name_v = names::file_name(base);
        if (!name_v) return Error("bad path");
        const std::string name(*name_v);
        auto ext = names::split_ext(name).ext;
        // The new base comes without extension and the old one is kept: "beach" turns "IMG_1.CR3"
        // into "beach.CR3", while "beach.CR3" would give "beach.CR3.CR3".
        const std::string new_name = ext && !ext->empty() ? new_base + "." + std::string(*ext) : new_base;
        const std::string new_path = names::join(names::parent(base).value_or(""), new_name);
        // Only the last component changes, so the same name means the same path.
        if (new_name == name) {
            // Still reported, so the answer keeps one entry per item. Going on would find the
            // photo itself under the new name and call it taken.
            out.push_back(lossy_path(new_path));
            continue;
        }
        // The target is known beforehand here, unlike in a move, so both paths are locked
        // together.
        PhotoLock hold(base, new_path);
        SideFiles side = side_files_of(base, name);
        const Error exists(utf8::lossy(new_name) + " already exists");
        // Tested before anything changes, so a clash with a side file refuses the rename while
        // photo and side files are still together.
        if (fsops::name_taken(new_path) || side_target_taken(side, side.folder, new_name)) return exists;
        auto moved = fsops::move_to_free_name(base, {[&](std::uint32_t) { return new_path; }, nullptr, false});
        if (!moved) {
            if (fsops::name_taken(new_path)) return exists;  // appeared since the check above
            return std::move(moved).error().wrap("cannot rename " + lossy_path(base));
        }
        if (side.sidecar)
            carry_one(names::join(side.folder, names::sidecar_name(name)),
                      names::join(side.folder, names::sidecar_name(new_name)));
        carry_masks(side, name, side.folder, new_name);
        note_moved(base, new_path);
        out.push_back(lossy_path(new_path));
    }
    return out;
}

Result<std::vector<std::string>> export_originals(
    const std::vector<std::pair<std::string, std::optional<exif::Xmp>>>& items, const std::string& dest) {
    HV_TRY_VOID(fsx::create_dirs(dest));
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& [address, record] : items) {
        HV_TRY_VOID(check_stop());
        std::string base(split_variant(address).first);
        // The first entry for a photo wins; later variants of it are skipped along with their
        // records.
        if (!seen.insert(base).second) continue;
        auto name_v = names::file_name(base);
        if (!name_v) return Error("bad path");
        const std::string name(*name_v);
        // The first name that is free or already holds this very file: a re-export
        // copies nothing, and a different original of the same name never has its
        // copy skipped or its sidecar overwritten by this one's.
        std::string target;
        // Filled at the first free name and kept across rounds, so losing that name to another
        // file does not mean copying the photo again.
        std::optional<fsx::AtomicFile> copy;
        // Suppose the folder holds a different "IMG_1.CR3". Number 0 is taken with other content,
        // number 1 is free, and the copy becomes "IMG_1-1.CR3". Exporting again passes 0, finds
        // the same content at 1 and stops there.
        for (std::uint32_t n = 0;; ++n) {
            std::string to = names::join(dest, numbered_name(name, n));
            if (fsops::name_taken(to)) {
                if (fsops::same_content(base, to)) {
                    target = to;
                    break;
                }
            } else {
                if (!copy) {
                    auto t = fsops::copy_to_temp(base, to);
                    if (!t) return std::move(t).error().wrap("cannot copy " + lossy_path(base));
                    copy.emplace(std::move(*t));
                }
                // Refuses to overwrite, which covers a file that appeared after the check above.
                auto st = copy->commit_as(to, fsx::Commit::no_replace);
                if (st) {
                    target = to;
                    break;
                }
                // If the name is now taken, the next number is tried; otherwise the failure has
                // another cause and no other name would help.
                if (!fsops::name_taken(to)) return std::move(st).error().wrap("cannot copy " + lossy_path(base));
            }
            // Stops before the counter wraps to 0 and the search starts over.
            if (n == UINT32_MAX) return Error("no free name for " + lossy_path(name));
        }
        if (record) {
            // Named after the copy, not the original, so "IMG_1-1.CR3" gets "IMG_1-1.xmp". This
            // also runs when the photo was already there and nothing was copied.
            auto tname = names::file_name(target);
            std::string xmp_name = std::string(names::split_ext(*tname).stem) + ".xmp";
            std::string xmp_path = names::join(dest, xmp_name);
            HV_TRY_VOID(fsx::write_atomic(xmp_path, exif::xmp_packet(*record)));
        }
        out.push_back(lossy_path(target));
    }
    return out;
}

// Walks the tree with its own stack and returns lower-cased stem -> paths. Stems without a match
// have no key, and folders that cannot be opened are skipped.
Json find_by_stem(const std::string& dir, const std::vector<std::string>& stems, std::uint64_t limit) {
    // Entries must be lower case, as they are compared with a lower-cased extension, and the array
    // size has to be changed along with the list.
    static constexpr std::array<std::string_view, 26> kExts = {
        "cr3", "cr2", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "dng", "pef",
        "srw", "iiq", "3fr", "fff", "x3f", "erf", "mef", "mos", "rwl", "kdc", "dcr", "jpg", "jpeg"};
    std::unordered_set<std::string> wanted;
    for (const auto& s : stems) wanted.insert(utf8::lower(s));
    Json out = Json::object();
    std::uint64_t examined = 0;
    std::vector<std::pair<std::string, int>> stack{{dir, 0}};
    while (!stack.empty()) {
        auto [folder, depth] = std::move(stack.back());
        stack.pop_back();
        DirPtr d(::opendir(folder.c_str()));
        if (!d) continue;
        const int dfd = ::dirfd(d.get());
        std::vector<std::pair<std::string, unsigned char>> entries;
        while (struct dirent* de = ::readdir(d.get())) {
            // Skips hidden entries and with them "." and "..", which would lead the walk back into
            // itself.
            if (de->d_name[0] == '.') continue;
            entries.emplace_back(de->d_name, de->d_type);
        }
        // Makes the order of paths, and which files fall within the limit, independent of the
        // order the file system lists them in.
        std::sort(entries.begin(), entries.end());
        for (auto& [name, type] : entries) {
            // Some file systems give no type, so it is looked up without following links. Whatever
            // is neither file nor folder is marked as a link, which both branches below ignore.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            if (type == DT_REG) {
                // Counts each regular file before its extension is looked at. With a limit of 2
                // the third file ends the search, and the matches so far are returned.
                if (++examined > limit) return out;
                auto [stem, ext] = names::split_ext(name);
                if (!ext) continue;
                std::string lext = utf8::lower(*ext);
                if (std::find(kExts.begin(), kExts.end(), lext) == kExts.end()) continue;
                std::string lstem = utf8::lower(stem);
                if (!wanted.count(lstem)) continue;
                // Files that differ only in extension or case gather under one key: "IMG_1.CR3"
                // and "img_1.jpg" are both listed at "img_1".
                out[lstem].push_back(utf8::lossy(names::join(folder, name)));
            } else if (type == DT_DIR) {
                // The start folder has depth 0 and a folder at depth 15 may still add its
                // children, so the walk reaches 16 levels below the start.
                if (depth <= 15) stack.emplace_back(names::join(folder, name), depth + 1);
            }
        }
    }
    return out;
}

}  // namespace hvcore::library
