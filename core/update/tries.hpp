// The tries file: how often the install of one build was started, and when last.
#pragma once

#include <cstdint>
#include <filesystem>

namespace hvcore::update {

struct Tries {
    std::uint64_t target = 0;
    std::uint32_t tries = 0;
    std::int64_t at = 0;
};

// HALVANE_UPDATE_STATE when set, else update.json in the configuration folder.
std::filesystem::path tries_file();
// A missing, unreadable or incomplete file counts as all zeros.
Tries read_tries();
// Replaces the file; errors are ignored (the guard it feeds is a convenience, not a lock).
void write_tries(const Tries& t);
void remove_tries();

}  // namespace hvcore::update
