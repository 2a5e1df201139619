/*
 * Loads the signing key from its file or generates one and stores it, then derives the device's
 * public names from it. load_identity fills public_raw from the very key it keeps, and device_id
 * and sign_b64 read that field alone, without touching the private key.
 */
#include "hvlink/identity.hpp"

#include <openssl/crypto.h>

#include "core/base/fsx.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/state_dir.hpp"

namespace hvlink {

std::string device_id(const LinkIdentity& id) {
    const auto digest = crypto::sha256(id.public_raw);
    return hex(ByteView(digest).first(16));
}

std::string sign_b64(const LinkIdentity& id) { return b64(id.public_raw); }

hvcore::Result<LinkIdentity> load_identity(std::string name, std::string kind,
                                           const std::optional<std::filesystem::path>& key_file) {
    LinkIdentity id{.key = {}, .public_raw = {}, .name = std::move(name), .kind = std::move(kind)};
    if (key_file) {
        if (auto raw = hvcore::fsx::read_file(*key_file); raw && raw->size() == 32) {
            if (auto key = crypto::p256_private_key(*raw)) {
                // Read before the move below, which leaves key holding a null pointer.
                HV_TRY(id.public_raw, crypto::p256_public_raw(key->get()));
                id.key = std::move(*key);
                return id;
            }
        }
    }
    // Reached without a key file, and also when the file cannot be read, is not 32 bytes long or
    // holds no usable scalar.
    HV_TRY(id.key, crypto::p256_generate_compact());
    HV_TRY(id.public_raw, crypto::p256_public_raw(id.key.get()));
    if (key_file) {
        HV_TRY(Bytes scalar, crypto::p256_private_raw(id.key.get()));
        // Failures leave the new key in force for this run: phones pair again next time.
        (void)create_state_dir(key_file->parent_path());
        (void)hvcore::fsx::write_atomic(*key_file, ByteView(scalar), {.mode = 0600});
        // Wipes the plain private key before its memory is released; OpenSSL's call is not
        // optimised away as a plain memset could be.
        OPENSSL_cleanse(scalar.data(), scalar.size());
    }
    return id;
}

}  // namespace hvlink
