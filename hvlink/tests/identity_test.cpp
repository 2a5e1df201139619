/*
 * Checks how load_identity treats its key file: created once, read on later starts, replaced when
 * unusable, and done without when it cannot be stored. Most tests load twice with the same path
 * and compare device ids, since a stable id shows that the key came from disk and a changed one
 * that it did not.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "core/base/tests/test_support.hpp"
#include "hvlink/identity.hpp"

namespace hvlink {
namespace {

namespace fs = std::filesystem;

// The mask keeps the setuid, setgid and sticky bits too, so an unexpected one also fails the
// comparison.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(Identity, FirstStartCreatesAPrivateFolderAndKeySecondStartReadsIt) {
    hvtest::TempDir tmp;
    const fs::path state = tmp / "home/.config/halvane/link";
    const fs::path key = state / "device.key";
    auto first = load_identity("Studio", "pc", key);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(std::distance(fs::directory_iterator(state), fs::directory_iterator{}), 1) << "no temporary file left";

    EXPECT_TRUE(std::regex_match(device_id(*first), std::regex("[0-9a-f]{32}")));
    // 88 characters are 64 bytes in Base64.
    EXPECT_EQ(sign_b64(*first).size(), 88u);
    EXPECT_EQ(first->name, "Studio");
    EXPECT_EQ(first->kind, "pc");

    // Another name with the same file: the id and signing key follow the stored key, while the
    // name comes from the call.
    auto second = load_identity("Renamed", "pc", key);
    ASSERT_TRUE(second);
    EXPECT_EQ(device_id(*second), device_id(*first));
    EXPECT_EQ(sign_b64(*second), sign_b64(*first));
    EXPECT_EQ(second->name, "Renamed");
}

TEST(Identity, ABadKeyFileIsReplacedWithAPrivateOne) {
    // A short key (a write cut off), a scalar out of range and an empty file; each left
    // world-readable, as an old file could be: the replacement must not keep that mode.
    for (const std::string& bad : {std::string(31, '\x07'), std::string(32, '\xff'), std::string()}) {
        hvtest::TempDir tmp;
        const fs::path key = tmp / "device.key";
        hvtest::put(key, bad);
        fs::permissions(key, fs::perms(0644));
        auto id = load_identity("Studio", "pc", key);
        ASSERT_TRUE(id);
        EXPECT_EQ(fs::file_size(key), 32u);
        EXPECT_EQ(mode_of(key), 0600u);
        // The second load shows that the replacement reached the disk and was not just used in
        // memory.
        auto again = load_identity("Studio", "pc", key);
        ASSERT_TRUE(again);
        EXPECT_EQ(device_id(*again), device_id(*id));
    }
}

TEST(Identity, AnExistingStateFolderKeepsItsMode) {
    hvtest::TempDir tmp;
    const fs::path state = tmp / "link";
    fs::create_directory(state);
    // Set explicitly, because the umask may remove bits from the mode that create_directory gives.
    fs::permissions(state, fs::perms(0750));
    ASSERT_TRUE(load_identity("Studio", "pc", state / "device.key"));
    EXPECT_EQ(mode_of(state), 0750u);
}

TEST(Identity, WithoutAKeyFileNothingIsWrittenAndEachStartIsNew) {
    auto a = load_identity("Studio", "pc", std::nullopt);
    auto b = load_identity("Studio", "pc", std::nullopt);
    ASSERT_TRUE(a && b);
    EXPECT_NE(device_id(*a), device_id(*b));
}

TEST(Identity, AKeyThatCannotBeWrittenServesThisRunOnly) {
    hvtest::TempDir tmp;
    hvtest::put(tmp / "file", "not a folder");
    // A regular file stands where a parent folder is needed, so creation fails even for root,
    // which a permission bit would not ensure.
    const fs::path key = tmp / "file/link/device.key";
    auto id = load_identity("Studio", "pc", key);
    ASSERT_TRUE(id);
    EXPECT_EQ(sign_b64(*id).size(), 88u);
    auto next = load_identity("Studio", "pc", key);
    ASSERT_TRUE(next);
    EXPECT_NE(device_id(*next), device_id(*id));
}

}  // namespace
}  // namespace hvlink
