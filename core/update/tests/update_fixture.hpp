// What the updater's tests share: the committed test key (trusted only by the Config the
// tests build, never by a program), signing with it, and fake install folders.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/update/config.hpp"

namespace hvtest::update {

namespace fs = std::filesystem;

inline constexpr const char* kTestPublicKey = "MCowBQYDK2VwAyEA6K1umuGYLKBk+othcfErhVvoNuXL3g6qNLrErtzo4Qk=";
inline constexpr std::uint64_t kOldBuild = 202601010000ull;
inline constexpr std::uint64_t kNewBuild = 202612180820ull;

inline fs::path test_key_file() { return fs::path(HV_SOURCE_DIR) / "core/update/tests/data/test_key.pem"; }

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey test_private_key() {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(test_key_file().c_str(), "r"), std::fclose);
    if (!f) throw std::runtime_error("no test key");
    return Pkey(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
}

// The raw 64-byte Ed25519 signature of `message` by the test key.
inline std::string sign_raw(std::string_view message) {
    Pkey key = test_private_key();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("cannot sign");
    return sig;
}

inline std::string base64(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The Base64 signature text as a server would publish it.
inline std::string sign(std::string_view message) { return base64(sign_raw(message)) + "\n"; }

// A Config that trusts the test key, with the given running build.
inline hvcore::update::Config test_config(std::uint64_t build = kOldBuild) {
    hvcore::update::Config c;
    c.build = build;
    c.key = kTestPublicKey;
    c.manifest_url = "https://127.0.0.1:1/download/linux-x86_64/update.json";  // never reached: tests override it
    return c;
}

// An install folder: the stand-in program, the identifier and the build file.
inline void make_install_folder(const fs::path& dir, std::uint64_t build, const std::string& id = "com.mirelle.halvane") {
    fs::create_directories(dir / "lib");
    fs::copy_file(HV_UPDATE_STUB, dir / "halvane", fs::copy_options::overwrite_existing);
    ::chmod((dir / "halvane").c_str(), 0755);
    put(dir / "halvane.id", id + "\n");
    put(dir / "halvane-build.txt", std::to_string(build) + "\n");
    put(dir / "lib/libsomething.so.1", "library bytes");
}

}  // namespace hvtest::update
