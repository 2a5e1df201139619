// The update server's manifest, checked against its detached signature before it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/update/signature.hpp"

namespace hvcore::update {

struct Manifest {
    std::string id;
    std::uint64_t build = 0;
    std::string version;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string notes;
};

inline constexpr std::uint64_t kMaxArchiveSize = 4294967296ull;  // 4 GiB

// Verifies `sig_text` (Base64) over `bytes` exactly as served, then reads and checks the fields.
Result<Manifest> verify_manifest(const PublicKey& key, std::string_view bytes, std::string_view sig_text);

}  // namespace hvcore::update
