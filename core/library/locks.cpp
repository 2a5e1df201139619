#include "core/library/locks.hpp"

#include <sys/stat.h>

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <utility>


namespace hvcore::library {

namespace {

constexpr std::size_t kStripes = 64;
// Enough for any batch the page moves at once and the saves still on their way after it.
constexpr std::size_t kRemembered = 4096;

// One spelling per file: "a/./b.jpg" and "a/b.jpg" are one photo.
std::string key_of(std::string_view photo) {
    return std::filesystem::path(std::string(photo)).lexically_normal().string();
}

std::array<std::mutex, kStripes>& stripes() {
    static std::array<std::mutex, kStripes>& s = *new std::array<std::mutex, kStripes>;
    return s;
}

std::size_t stripe_of(std::string_view photo) { return std::hash<std::string>{}(key_of(photo)) % kStripes; }

// Where photos went, oldest first; one lock-guarded record for the process.
struct Moves {
    std::mutex mu;
    std::unordered_map<std::string, std::string> to;
    std::deque<std::string> order;
};

Moves& moves() {
    static Moves& m = *new Moves;
    return m;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

PhotoLock::PhotoLock(std::string_view photo) : first_(stripes()[stripe_of(photo)]) {}

PhotoLock::PhotoLock(std::string_view a, std::string_view b) {
    std::size_t i = stripe_of(a), j = stripe_of(b);
    if (i > j) std::swap(i, j);
    first_ = std::unique_lock(stripes()[i]);
    if (j != i) second_ = std::unique_lock(stripes()[j]);
}

void note_moved(std::string_view from, std::string_view to) {
    auto& m = moves();
    std::lock_guard lk(m.mu);
    std::string key = key_of(from);
    if (m.to.insert_or_assign(key, std::string(to)).second) m.order.push_back(std::move(key));
    while (m.order.size() > kRemembered) {
        m.to.erase(m.order.front());
        m.order.pop_front();
    }
}

std::string current_path(std::string_view photo) {
    std::string at(photo);
    // A short chain (a rename after a move); a cycle of renames ends where it began.
    for (int hop = 0; hop < 16 && !exists(at); ++hop) {
        auto& m = moves();
        std::lock_guard lk(m.mu);
        auto it = m.to.find(key_of(at));
        if (it == m.to.end()) break;
        at = it->second;
    }
    return at;
}

}  // namespace hvcore::library
