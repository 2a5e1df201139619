// The computer's long-lived signing identity: a P-256 key kept as its raw 32-byte scalar in
// "device.key" of the link state folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "hvlink/crypto.hpp"
#include "hvlink/encoding.hpp"

namespace hvlink {

struct LinkIdentity {
    crypto::PKey key;
    Bytes public_raw;  // X then Y, 32 bytes each
    std::string name;  // shown to phones
    std::string kind;  // "pc" for the computer
};

// SHA-256 of the raw public key, first 16 bytes, as 32 lowercase hex digits.
std::string device_id(const LinkIdentity& id);
// Standard Base64 of the raw public key (88 characters).
std::string sign_b64(const LinkIdentity& id);

// The identity of `key_file`, or a new one. A missing, unreadable or invalid key file is
// replaced: the new key is written 0600 through a temporary file that is flushed and renamed
// over the old one, so a crash leaves the old key or the new one, never a part. When that
// write fails the new key serves this run only. Without a key file nothing is written.
hvcore::Result<LinkIdentity> load_identity(std::string name, std::string kind,
                                           const std::optional<std::filesystem::path>& key_file);

}  // namespace hvlink
