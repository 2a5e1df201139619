/*
 * Exercises the store of paired phones by writing through put_peer and remove_peer and loading the
 * same path again, as a restart would. There is no separate save step: each change is expected on
 * disk when the call returns. Loading is all or nothing, and a file that cannot be used gives an
 * empty store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/base/tests/test_support.hpp"
#include "hvlink/certificate.hpp"
#include "hvlink/peers.hpp"

namespace hvlink {
namespace {

namespace fs = std::filesystem;

// The key text has the shape of 64 bytes in Base64: 86 characters and two of padding.
LinkPeer phone(std::string dev, double paired) {
    return {.dev = std::move(dev), .name = "Jun's phone", .kind = "mobile", .sign = std::string(86, 'A') + "==", .paired = paired};
}

TEST(Peers, AnEntrySurvivesARestartWithAllFiveFields) {
    hvtest::TempDir tmp;
    const fs::path url = tmp / "link/peers.json";
    PeerStore store = load_peers(url);
    EXPECT_TRUE(store.peers.empty());
    put_peer(store, phone("0123456789abcdef0123456789abcdef", 800000000.123456789));
    struct stat st{};
    ASSERT_EQ(::stat(url.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    PeerStore again = load_peers(url);
    ASSERT_EQ(again.peers.size(), 1u);
    const LinkPeer& p = again.peers.begin()->second;
    EXPECT_EQ(p.dev, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(p.name, "Jun's phone");
    EXPECT_EQ(p.kind, "mobile");
    EXPECT_EQ(p.sign, std::string(86, 'A') + "==");
    // Compared exactly, so the file must keep enough digits to restore the same double.
    EXPECT_EQ(p.paired, 800000000.123456789);
    auto file = Json::parse(hvtest::slurp(url));
    // The file maps each dev to its entry, so begin() is the entry and 5 counts its fields.
    EXPECT_EQ(file.begin()->size(), 5u);
}

TEST(Peers, PairingTwiceKeepsOneEntryWithTheNewerTime) {
    hvtest::TempDir tmp;
    PeerStore store = load_peers(tmp / "peers.json");
    put_peer(store, phone("d1", 100));
    put_peer(store, phone("d1", 200));
    PeerStore again = load_peers(tmp / "peers.json");
    ASSERT_EQ(again.peers.size(), 1u);
    EXPECT_EQ(get_peer(again, "d1")->paired, 200);
    EXPECT_FALSE(get_peer(again, "d2"));
}

TEST(Peers, UnpairingAnUnknownDevStillRewritesTheFile) {
    hvtest::TempDir tmp;
    const fs::path url = tmp / "peers.json";
    PeerStore store = load_peers(url);
    put_peer(store, phone("d1", 100));
    const std::string before = hvtest::slurp(url);
    // With the file gone, matching content can only come from a new write.
    fs::remove(url);
    remove_peer(store, "nobody");
    EXPECT_EQ(hvtest::slurp(url), before);
    remove_peer(store, "d1");
    EXPECT_EQ(hvtest::slurp(url), "{}");
}

TEST(Peers, OneBadEntryLosesTheWholeStore) {
    hvtest::TempDir tmp;
    const fs::path url = tmp / "peers.json";
    // This valid entry sits beside each bad one; loaded alone further down, it is accepted, so the
    // bad neighbour is what empties the store.
    const std::string good = R"("a":{"dev":"a","name":"A","kind":"mobile","sign":"S","paired":1.5})";
    for (const std::string& bad : {
             std::string(R"("b":{"dev":"b","name":"B","sign":"S","paired":2})"),              // no kind
             std::string(R"("b":{"dev":"b","name":"B","kind":3,"sign":"S","paired":2})"),    // kind not text
             std::string(R"("b":{"dev":"b","name":"B","kind":"k","sign":"S","paired":"2"})"), // date as text
             std::string(R"("b":[])")}) {
        hvtest::put(url, "{" + good + "," + bad + "}");
        EXPECT_TRUE(load_peers(url).peers.empty()) << bad;
    }
    hvtest::put(url, "{" + good + "}");
    EXPECT_EQ(load_peers(url).peers.size(), 1u);
    hvtest::put(url, "not json");
    EXPECT_TRUE(load_peers(url).peers.empty());
}

TEST(Peers, PairedCountsFrom2001) {
    // The offset is the number of seconds from 1970 to the start of 2001; the tolerance covers the
    // time between the two clock reads.
    EXPECT_NEAR(paired_now(), unix_now() - 978307200.0, 1.0);
}

}  // namespace
}  // namespace hvlink
