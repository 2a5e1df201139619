/*
 * Feeds hand-built bytes to the maker-note probes: film look and dynamic range for Fujifilm,
 * highlight tone priority for Canon. The builders write the directories entry by entry, with
 * offsets worked out by hand, so a test can bend one field and leave the rest valid. The tests
 * then check that damaged, cut or foreign input gives no value. The Canon cases go through both
 * the in-memory and the file probe, and the last test covers read_head, which limits how much of a
 * file is loaded.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/decode/makernote.hpp"

using namespace hvcore;
using namespace hvcore::makernote;

namespace {

// Append helpers for both byte orders. The 32-bit ones are built from two 16-bit halves, low half
// first for little-endian and high half first for big-endian.
void le16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void le32(Bytes& b, uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); }
void be16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void be32(Bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v & 0xFFFF); }

// One directory entry. Its element count is not kept here because fuji() writes 1 for each.
struct E {
    uint16_t tag, type;
    uint32_t value;
};

// Some leading bytes, then a Fujifilm maker note: "FUJIFILM", offset 12, the IFD.
Bytes fuji(const std::vector<E>& entries, uint32_t header_offset = 12, int declared = -1) {
    // The note starts behind other bytes, so the probe has to search for the magic. The header
    // offset counts from the magic: 8 + 4 = 12.
    Bytes b = to_bytes("....junk before the note....");
    const std::string magic = "FUJIFILM";
    b.insert(b.end(), magic.begin(), magic.end());
    le32(b, header_offset);
    // A declared count of 0 or more replaces the real one, so a test can announce more entries
    // than it writes.
    le16(b, declared < 0 ? uint32_t(entries.size()) : uint32_t(declared));
    for (const auto& e : entries) {
        le16(b, e.tag), le16(b, e.type), le32(b, 1);
        // A type 3 value takes two bytes and two of padding. Other types fill the four bytes, so
        // an entry is 12 bytes long either way.
        if (e.type == 3) le16(b, e.value), le16(b, 0);
        else le32(b, e.value);
    }
    return b;
}

}  // namespace

TEST(FujiProbe, FilmSimulation) {
    // The look needs a 0x1003 entry. Its value can name a look by itself, as 0x303 does; with 0
    // the choice passes to 0x1401, where an unknown value such as 0x123 gives nothing. Type 4
    // entries are accepted as well as type 3.
    struct Case {
        std::vector<E> entries;
        std::optional<std::string> look;
    } cases[] = {
        {{{0x1003, 3, 0x303}, {0x1401, 3, 0x600}}, "Acros+G"},  // saturation wins
        {{{0x1003, 3, 0}, {0x1401, 3, 0x600}}, "Classic Chrome"},
        {{{0x1401, 3, 0x600}}, std::nullopt},  // no saturation entry, no look
        {{{0x1003, 4, 0x401}}, "Monochrome+R"},
        {{{0x1003, 3, 0}, {0x1401, 4, 0xB00}}, "Reala Ace"},
        {{{0x1003, 3, 0}, {0x1401, 3, 0x123}}, std::nullopt},
        {{{0x1003, 3, 0x300}, {0x1003, 3, 0}, {0x1401, 3, 0x130}}, "Astia"},  // the last 0x1003 counts
        {{{0x1003, 7, 0x300}, {0x1401, 3, 0x000}}, std::nullopt},  // wrong type carries no value
    };
    for (const auto& c : cases) EXPECT_EQ(fuji_film_mode_bytes(fuji(c.entries)), c.look);
}

TEST(FujiProbe, DynamicRange) {
    // Percentages become stops above 100: 200 gives 1 and 400 gives 2, while 100 gives no value at
    // all. Once 0x1403 is present, 0x140B is not consulted. The strength in 0x1444 or 0x1445
    // counts only together with 0x1443.
    struct Case {
        std::vector<E> entries;
        std::optional<float> ev;
    } cases[] = {
        {{{0x1403, 3, 200}}, 1.0f},
        {{{0x1403, 3, 100}, {0x140B, 3, 400}}, std::nullopt},  // development range decides alone
        {{{0x140B, 3, 400}}, 2.0f},
        {{{0x1443, 3, 1}, {0x1444, 3, 2}}, 2.0f},
        {{{0x1443, 3, 1}, {0x1445, 3, 1}}, 1.0f},
        {{{0x1444, 3, 2}}, std::nullopt},  // strength without priority
        {{{0x1443, 3, 1}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fuji_dr_ev(fuji(c.entries)), c.ev);
}

TEST(FujiProbe, MalformedNotes) {
    const std::vector<E> good{{0x1003, 3, 0}, {0x1401, 3, 0x600}, {0x1403, 3, 200}};
    EXPECT_EQ(fuji_film_mode_bytes(fuji(good, 16)), std::nullopt);  // other header offset
    // The 3rd entry runs past the end: nothing, though earlier entries held the tags.
    Bytes cut = fuji(good);
    // An entry has 12 bytes, so taking 6 off leaves half of the third one.
    cut.resize(cut.size() - 6);
    EXPECT_EQ(fuji_film_mode_bytes(cut), std::nullopt);
    EXPECT_EQ(fuji_dr_ev(cut), std::nullopt);
    EXPECT_EQ(fuji_film_mode_bytes(fuji({}, 12, 0)), std::nullopt);
    // 1000 declared, only the first 400 read: the wanted entry sits beyond them.
    std::vector<E> many(400, E{0x0001, 3, 0});
    // This entry has index 400, the first one past the limit. Moved to index 399 below, it is
    // found, although the declared 1000 entries are not there.
    many.push_back({0x1003, 3, 0x500});
    EXPECT_EQ(fuji_film_mode_bytes(fuji(many, 12, 1000)), std::nullopt);
    many[399] = {0x1003, 3, 0x500};
    EXPECT_EQ(fuji_film_mode_bytes(fuji(many, 12, 1000)), "Sepia");
    EXPECT_EQ(fuji_film_mode_bytes(Bytes{}), std::nullopt);
}

namespace {

// A CR2-like TIFF: IFD0 -> EXIF IFD -> maker-note IFD -> 0x4018 values, in either order.
Bytes canon_tiff(bool le, std::vector<uint32_t> values, uint32_t makernote_offset = 0) {
    // Both writers follow the chosen byte order. Each directory takes 18 bytes: count 2, one entry
    // 12, next pointer 4. That gives the fixed offsets 8, 26, 44 and 62, which must be
    // recalculated if an entry is added.
    auto w16 = [&](Bytes& b, uint32_t v) { le ? le16(b, v) : be16(b, v); };
    auto w32 = [&](Bytes& b, uint32_t v) { le ? le32(b, v) : be32(b, v); };
    Bytes b = to_bytes(le ? "II" : "MM");
    w16(b, 42);
    w32(b, 8);
    // IFD0 at 8: one entry, EXIF pointer -> 26.
    w16(b, 1), w16(b, 0x8769), w16(b, 4), w32(b, 1), w32(b, 26), w32(b, 0);
    // EXIF IFD at 26: maker note -> 44.
    w16(b, 1), w16(b, 0x927C), w16(b, 7), w32(b, 1), w32(b, makernote_offset ? makernote_offset : 44), w32(b, 0);
    // Maker-note IFD at 44: 0x4018 with its values at 62.
    w16(b, 1), w16(b, 0x4018), w16(b, 4), w32(b, uint32_t(values.size())), w32(b, 62), w32(b, 0);
    for (uint32_t v : values) w32(b, v);
    return b;
}

Bytes cr3(std::vector<uint32_t> values) {
    Bytes b;
    // The first box is 24 bytes: size 4, type and brand 8, zeros 12. The CMT3 box comes right
    // after it.
    be32(b, 24), b.insert(b.end(), {'f', 't', 'y', 'p', 'c', 'r', 'x', ' '});
    for (int i = 0; i < 12; ++i) b.push_back(0);
    be32(b, 0);
    b.insert(b.end(), {'C', 'M', 'T', '3'});
    // TIFF header then one IFD with the 0x4018 entry (base = the TIFF header).
    le16(b, 'I' | ('I' << 8)), le16(b, 42), le32(b, 8);
    // Offsets here count from the TIFF header, not from the file start: the directory is at 8 and
    // its values at 8 + 18 = 26.
    le16(b, 1), le16(b, 0x4018), le16(b, 4), le32(b, uint32_t(values.size())), le32(b, 26), le32(b, 0);
    for (uint32_t v : values) le32(b, v);
    return b;
}

std::filesystem::path write(const hvtest::TempDir& d, const std::string& name, const Bytes& b) {
    auto p = d / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p;
}

}  // namespace

TEST(CanonProbe, HighlightTonePriority) {
    hvtest::TempDir dir;
    // The fourth value decides. 1 and 2 mean on; 0 and 0xFFFFFFFF, which is -1 when read as
    // signed, mean off. With three values there is no fourth to read, even if the others are 1.
    struct Case {
        const char* name;
        Bytes bytes;
        bool on;
    } cases[] = {
        {"tiff le on", canon_tiff(true, {0, 0, 0, 1, 0}), true},
        {"tiff be on", canon_tiff(false, {0, 0, 0, 2}), true},
        {"tiff off", canon_tiff(true, {0, 0, 0, 0}), false},
        {"tiff negative", canon_tiff(true, {0, 0, 0, 0xFFFFFFFF}), false},
        {"tiff three values", canon_tiff(true, {1, 1, 1}), false},
        {"maker note past the end", canon_tiff(true, {0, 0, 0, 1}, 100000), false},
        {"cr3 on", cr3({0, 0, 0, 1}), true},
        {"cr3 three values", cr3({0, 0, 1}), false},
        {"foreign", to_bytes("not an image at all"), false},
        {"empty", Bytes{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canon_htp_ev(c.bytes), c.on) << c.name;
        // The file probe must agree with the in-memory one. The same name is reused because
        // opening the stream truncates the old content.
        EXPECT_EQ(canon_htp_ev_file(write(dir, "f.bin", c.bytes)), c.on) << c.name << " (file)";
    }
    EXPECT_FALSE(canon_htp_ev_file(dir / "missing.cr2"));
}

TEST(TiffEntries, BoundsAreChecked) {
    Bytes b = canon_tiff(true, {0, 0, 0, 1});
    auto es = tiff_entries(b, 0, 8, true);
    ASSERT_TRUE(es);
    ASSERT_EQ(es->size(), 1u);
    EXPECT_EQ((*es)[0].tag, 0x8769);
    EXPECT_EQ((*es)[0].value, 26u);
    // One byte is left at this offset, too few for the two-byte entry count.
    EXPECT_FALSE(tiff_entries(b, 0, b.size() - 1, true));
    // In 64 bits the base plus 2 wraps round to 1, which would look like a valid offset if the sum
    // were not checked.
    EXPECT_FALSE(tiff_entries(b, UINT64_MAX, 2, true));  // overflow
    EXPECT_FALSE(tiff_entries(b, 0, 0xFFFFFFFFull, true));
    // Sizes near 2^32 must not wrap: in 32 bits 0xFFFFFFF0 plus the 16 bytes of four values would
    // come out as 0.
    Entry big{0x4018, 4, 0xFFFFFFFF, 0xFFFFFFF0};
    EXPECT_FALSE(canon_lighting_opt(b, big, 0, true));
}

TEST(ReadHead, FirstFourMebibytesOrNothing) {
    hvtest::TempDir dir;
    // 100 bytes over the limit: the head must stop at kHeadBytes, while the short file below is
    // returned whole.
    Bytes big(kHeadBytes + 100, 7);
    auto head = read_head(write(dir, "big", big));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), kHeadBytes);
    auto small = read_head(write(dir, "small", to_bytes("abc")));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 3u);
    EXPECT_FALSE(read_head(dir / "missing"));
}
