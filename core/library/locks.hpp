// Per-photo locks: everything that writes one photo's side files (its sidecar, previews,
// masks and fills) or moves and renames the photo holds the lock of that photo, so two saves
// of one photo never interleave their read-merge-write and a save never races the photo's
// move. Photos share a fixed set of mutexes by a hash of their path, so saves of different
// photos run side by side.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace hvcore::library {

// Holds the locks of one or two photo files (never addresses with a variant), taken in one
// fixed order so two holders of overlapping pairs never wait for each other.
class PhotoLock {
public:
    explicit PhotoLock(std::string_view photo);
    PhotoLock(std::string_view a, std::string_view b);
    PhotoLock(const PhotoLock&) = delete;
    PhotoLock& operator=(const PhotoLock&) = delete;

private:
    std::unique_lock<std::mutex> first_, second_;
};

// Moves and renames record where a photo went; a save that was meant for the old path and
// arrives after the photo left it follows the photo. Called with the photo's lock held.
void note_moved(std::string_view from, std::string_view to);

// Where saves of the photo file `photo` go now: the path itself while a photo is there (or
// nothing moved it), else the path the moves and renames of it lead to.
std::string current_path(std::string_view photo);

// Runs `write(file)` for the photo file `photo` with its lock held, `file` being where saves of
// it go now (current_path), checked again once the lock is held: a move that finished while
// this waited is followed.
template <class F>
auto with_photo(std::string_view photo, F&& write) -> decltype(write(std::string())) {
    for (;;) {
        std::string target = current_path(photo);
        PhotoLock hold(target);
        if (current_path(photo) == target) return write(target);
    }
}

}  // namespace hvcore::library
