// Settings two makers keep only in their private maker notes and LibRaw does not report:
// Fujifilm's film simulation and dynamic-range expansion, Canon's highlight tone priority.
// The probes never fail: anything malformed or foreign gives no result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"

namespace hvcore::makernote {

// One IFD entry as read: tag, type, count, value or value offset.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;
};

inline constexpr std::size_t kHeadBytes = 4u << 20;

// The first 4 MiB of the file (all of it when shorter); nothing when it cannot be read.
std::optional<Bytes> read_head(const std::filesystem::path& path);

// Fujifilm film-simulation name ("Classic Chrome", "Acros+R", ...).
std::optional<std::string> fuji_film_mode_bytes(ByteView bytes);
// Fujifilm dynamic-range expansion in EV (1 or 2).
std::optional<float> fuji_dr_ev(ByteView bytes);

// Canon highlight tone priority from an in-memory head (CR3, or TIFF-structured data).
bool canon_htp_ev(ByteView bytes);
// The same for a file on disk, reading only the parts it needs.
bool canon_htp_ev_file(const std::filesystem::path& path);

// The entries of the IFD at base + offset; at most 512; nothing when any lies outside.
std::optional<std::vector<Entry>> tiff_entries(ByteView bytes, std::uint64_t base,
                                               std::uint64_t offset, bool little_endian);
// Up to 16 u32 values of a lighting-options (0x4018) entry, at base + its value offset.
std::optional<std::vector<std::uint32_t>> canon_lighting_opt(ByteView bytes, const Entry& e,
                                                             std::uint64_t base,
                                                             bool little_endian);

}  // namespace hvcore::makernote
