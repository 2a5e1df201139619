// The link's fixed values. Those the phone shares come from protocol.json.
#pragma once

#include <cstddef>
#include <string_view>

#include "hvlink/protocol.hpp"

namespace hvlink::link {

inline constexpr int version = protocol::version;
// DNS-SD service type of the computer's TCP listener.
inline constexpr std::string_view bonjour = "_halvane._tcp";
// Service type of the multipeer advertisement (no multipeer transport on Linux).
inline constexpr std::string_view mc_service = "halvane-link";
// Largest file-data chunk of the link protocol.
inline constexpr std::size_t max_chunk = protocol::max_chunk;
// Largest frame body a TCP pipe accepts once the session is ready.
inline constexpr std::size_t max_frame = protocol::max_frame;
// Largest frame body before the phone is admitted: handshake and admission messages are small,
// and a waiting connection must not be able to make the computer hold 8 MiB.
inline constexpr std::size_t max_frame_before_ready = 64 * 1024;

}  // namespace hvlink::link
