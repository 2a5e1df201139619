/*
 * Finds a few camera settings by walking raw bytes as TIFF-style directories (IFDs), either in a
 * buffer the caller already holds or through small positioned reads from a file. The Fujifilm
 * probes share one scan that locates the maker note by its signature and lists tag and value
 * pairs, which each probe then interprets. The Canon probes follow a chain of directory pointers
 * down to one lighting entry and test its fourth value. Failures travel as empty optionals or
 * false. The integer readers do no bounds checks, so a range must be proved before they are
 * called.
 */
#include "core/decode/makernote.hpp"

#include "core/base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace hvcore::makernote {

namespace {

// Every read goes through these: position and length are checked in 64 bits first.
bool fits(ByteView b, std::uint64_t pos, std::uint64_t len) {
    // Subtracting from the size, rather than adding pos and len, keeps a huge offset from wrapping
    // round and passing.
    return pos <= b.size() && len <= b.size() - pos;
}

std::uint16_t u16(ByteView b, std::uint64_t p, bool le) {
    return le ? static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8))
              : static_cast<std::uint16_t>((b[p] << 8) | b[p + 1]);
}

// Widening each byte to 32 bits first keeps the shift by 24 out of signed arithmetic.
std::uint32_t u32(ByteView b, std::uint64_t p, bool le) {
    std::uint32_t v0 = b[p], v1 = b[p + 1], v2 = b[p + 2], v3 = b[p + 3];
    return le ? (v0 | (v1 << 8) | (v2 << 16) | (v3 << 24)) : ((v0 << 24) | (v1 << 16) | (v2 << 8) | v3);
}

// Needs 12 readable bytes at p. The last field is read as one 32-bit number whatever the type,
// which suits longs and offsets.
Entry entry_at(ByteView b, std::uint64_t p, bool le) {
    return Entry{u16(b, p, le), u16(b, p + 2, le), u32(b, p + 4, le), u32(b, p + 8, le)};
}

// The result counts from the start of b, not from `from`, so a search can resume at the last hit
// plus one.
std::optional<std::uint64_t> find(ByteView b, std::string_view needle, std::uint64_t from = 0) {
    if (from > b.size()) return std::nullopt;
    auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), needle.begin(), needle.end(),
                          [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); });
    if (it == b.end()) return std::nullopt;
    return static_cast<std::uint64_t>(it - b.begin());
}

// (tag, value) of the valued entries of the Fujifilm maker note, in file order.
std::optional<std::vector<std::pair<std::uint16_t, std::uint32_t>>> fuji_scan(ByteView b) {
    std::optional<std::uint64_t> at;
    for (auto p = find(b, "FUJIFILM"); p; p = find(b, "FUJIFILM", *p + 1)) {
        // The signature text can also occur elsewhere, such as at the start of a RAF file. Only a
        // hit followed by the little-endian number 12, the distance from the signature to the
        // directory, is accepted.
        if (fits(b, *p + 8, 4) && u32(b, *p + 8, true) == 12) {
            at = p;
            break;
        }
    }
    if (!at) return std::nullopt;
    const std::uint64_t ifd = *at + 12;
    if (!fits(b, ifd, 2)) return std::nullopt;
    const std::uint32_t count = u16(b, ifd, true);
    if (count == 0) return std::nullopt;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
    // Entry k starts 2 + 12k bytes into the directory, so k = 3 is at 38. One entry outside the
    // buffer discards the whole scan, not just the tail.
    for (std::uint32_t k = 0; k < std::min<std::uint32_t>(count, 400); ++k) {
        const std::uint64_t e = ifd + 2 + 12ull * k;
        if (!fits(b, e, 12)) return std::nullopt;
        const std::uint16_t tag = u16(b, e, true), type = u16(b, e + 2, true);
        // Type 3 is a 16-bit value held in the first two bytes of the value field, type 4 fills
        // all four. Other types are skipped.
        if (type == 3) out.emplace_back(tag, u16(b, e + 8, true));
        else if (type == 4) out.emplace_back(tag, u32(b, e + 8, true));
    }
    return out;
}

// Accepts "II" or "MM"; on failure `le` keeps its previous value.
bool tiff_order(ByteView b, std::uint64_t p, bool& le) {
    if (!fits(b, p, 2) || b[p] != b[p + 1]) return false;
    if (b[p] == 'I') le = true;
    else if (b[p] == 'M') le = false;
    else return false;
    return true;
}

// The pointer refers into `es`, so the vector must outlive it. With lighting_types set, only the
// 32-bit integer types 4 and 9 match.
const Entry* first_tag(const std::vector<Entry>& es, std::uint16_t tag, bool lighting_types = false) {
    for (const auto& e : es)
        if (e.tag == tag && (!lighting_types || e.type == 4 || e.type == 9)) return &e;
    return nullptr;
}

// The setting is the fourth value, taken as signed: 0xFFFFFFFF is -1 and counts as off.
bool htp_on(const std::vector<std::uint32_t>& values) {
    return values.size() > 3 && static_cast<std::int32_t>(values[3]) > 0;
}

// Reads up to n bytes at offset; fewer at the end of the file; nothing on a read error.
std::optional<Bytes> pread_some(int fd, std::uint64_t offset, std::size_t n) {
    // An offset that off_t cannot hold is treated like one past the end: empty, not an error.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return Bytes{};
    Bytes buf(n);
    std::size_t got = 0;
    while (got < n) {
        // pread may return fewer bytes than asked, so the loop continues until n bytes, end of
        // file or a real error; an interrupted call is retried.
        ssize_t r = ::pread(fd, buf.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    buf.resize(got);
    return buf;
}

// The entries of the IFD at `offset` of the file, those whose 12 bytes could be read.
std::optional<std::vector<Entry>> file_ifd(int fd, std::uint64_t offset, bool le) {
    auto head = pread_some(fd, offset, 2);
    if (!head || head->size() < 2) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(u16(*head, 0, le), 512);
    auto body = pread_some(fd, offset + 2, count * 12);
    if (!body) return std::nullopt;
    std::vector<Entry> out;
    // A truncated directory keeps its whole entries: 30 bytes give two. tiff_entries instead
    // rejects the entire directory.
    for (std::size_t k = 0; (k + 1) * 12 <= body->size(); ++k) out.push_back(entry_at(*body, k * 12, le));
    return out;
}

}  // namespace

std::optional<Bytes> read_head(const std::filesystem::path& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return std::nullopt;
    return pread_some(f.get(), 0, kHeadBytes);
}

std::optional<std::string> fuji_film_mode_bytes(ByteView bytes) {
    auto entries = fuji_scan(bytes);
    if (!entries) return std::nullopt;
    std::optional<std::uint32_t> saturation, film;
    // If a tag repeats, the last value wins here, whereas fuji_dr_ev takes the first.
    for (const auto& [tag, value] : *entries) {
        if (tag == 0x1003) saturation = value;
        else if (tag == 0x1401) film = value;
    }
    if (!saturation) return std::nullopt;
    // Monochrome modes are recorded in the saturation tag, so it is decided first and overrides
    // any film value. Other saturation values fall through to the film tag.
    switch (*saturation) {
        case 0x300: return "Acros";
        case 0x301: return "Acros+R";
        case 0x302: return "Acros+Ye";
        case 0x303: return "Acros+G";
        case 0x310: case 0x400: return "Monochrome";
        case 0x311: case 0x401: return "Monochrome+R";
        case 0x312: case 0x402: return "Monochrome+Ye";
        case 0x313: case 0x403: return "Monochrome+G";
        case 0x500: return "Sepia";
        default: break;
    }
    if (!film) return std::nullopt;
    switch (*film) {
        case 0x000: return "Provia";
        case 0x100: case 0x110: case 0x120: case 0x130: case 0x300: return "Astia";
        case 0x200: case 0x400: return "Velvia";
        case 0x500: return "Pro Neg. Std";
        case 0x501: return "Pro Neg. Hi";
        case 0x600: return "Classic Chrome";
        case 0x700: return "Eterna";
        case 0x800: return "Classic Neg.";
        case 0x900: return "Eterna Bleach Bypass";
        case 0xA00: return "Nostalgic Neg.";
        case 0xB00: return "Reala Ace";
        default: return std::nullopt;
    }
}

std::optional<float> fuji_dr_ev(ByteView bytes) {
    auto entries = fuji_scan(bytes);
    if (!entries) return std::nullopt;
    auto first = [&](std::uint16_t tag) -> std::optional<std::uint32_t> {
        for (const auto& [t, v] : *entries)
            if (t == tag) return v;
        return std::nullopt;
    };
    // Each doubling of the percentage is one EV: 200 gives 1, 400 gives 2. Anything else, 100
    // included, gives no result.
    auto percent = [](std::uint32_t v) -> std::optional<float> {
        if (v == 200) return 1.0f;
        if (v == 400) return 2.0f;
        return std::nullopt;
    };
    // Whichever of these tags is present first settles the answer, even when its value maps to
    // nothing; later tags are not tried.
    if (auto dev = first(0x1403)) return percent(*dev);
    if (auto autodr = first(0x140B)) return percent(*autodr);
    // Only the presence of 0x1443 matters. 0x1445 is consulted only when 0x1444 is absent.
    if (first(0x1443)) {
        auto strength = first(0x1444);
        if (!strength) strength = first(0x1445);
        if (strength && *strength == 1) return 1.0f;
        if (strength && *strength == 2) return 2.0f;
    }
    return std::nullopt;
}

std::optional<std::vector<Entry>> tiff_entries(ByteView bytes, std::uint64_t base, std::uint64_t offset,
                                               bool little_endian) {
    // Guards the 64-bit sum below, which fits could not recognise once wrapped.
    if (offset > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
    const std::uint64_t pos = base + offset;
    if (!fits(bytes, pos, 2)) return std::nullopt;
    const std::uint32_t count = std::min<std::uint32_t>(u16(bytes, pos, little_endian), 512);
    // Checking the full table here lets the loop read without further tests. A count of zero
    // yields an empty list, not a failure.
    if (!fits(bytes, pos + 2, 12ull * count)) return std::nullopt;
    std::vector<Entry> out;
    out.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) out.push_back(entry_at(bytes, pos + 2 + 12ull * k, little_endian));
    return out;
}

std::optional<std::vector<std::uint32_t>> canon_lighting_opt(ByteView bytes, const Entry& e, std::uint64_t base,
                                                             bool little_endian) {
    const std::uint32_t n = std::min<std::uint32_t>(e.count, 16);
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint64_t p = base + e.value + 4ull * k;  // base is a position in bytes: no overflow
        // One unreadable value among those requested discards all of them.
        if (!fits(bytes, p, 4)) return std::nullopt;
        out.push_back(u32(bytes, p, little_endian));
    }
    return out;
}

bool canon_htp_ev(ByteView bytes) {
    // CR3: the CMT3 box holds a TIFF structure whose IFD carries the maker-note tags.
    if (auto q = find(bytes, "CMT3"); q && fits(bytes, *q, 6)) {
        bool le = true;
        // The TIFF header follows the four-letter box name, and offsets inside count from it. Its
        // first-directory offset is therefore at *q + 8.
        const std::uint64_t tiff = *q + 4;
        if (tiff_order(bytes, tiff, le) && fits(bytes, *q, 12)) {
            const std::uint32_t off = u32(bytes, *q + 8, le);
            if (auto es = tiff_entries(bytes, tiff, off, le)) {
                if (const Entry* e = first_tag(*es, 0x4018, true)) {
                    // Once the values are read, the answer is final, even if false. Any earlier
                    // failure falls through to the plain TIFF walk.
                    if (auto values = canon_lighting_opt(bytes, *e, tiff, le)) return htp_on(*values);
                }
            }
        }
    }
    bool le = true;
    if (bytes.size() <= 7 || !tiff_order(bytes, 0, le)) return false;
    // The chain runs from the first directory through the Exif pointer 0x8769 and the maker note
    // 0x927C to entry 0x4018. Offsets count from the start of the buffer, hence base 0.
    auto ifd0 = tiff_entries(bytes, 0, u32(bytes, 4, le), le);
    if (!ifd0) return false;
    const Entry* exif_ptr = first_tag(*ifd0, 0x8769);
    if (!exif_ptr) return false;
    auto exif = tiff_entries(bytes, 0, exif_ptr->value, le);
    if (!exif) return false;
    const Entry* mn_ptr = first_tag(*exif, 0x927C);
    if (!mn_ptr) return false;
    auto mn = tiff_entries(bytes, 0, mn_ptr->value, le);
    if (!mn) return false;
    const Entry* e = first_tag(*mn, 0x4018, true);
    if (!e) return false;
    auto values = canon_lighting_opt(bytes, *e, 0, le);
    return values && htp_on(*values);
}

bool canon_htp_ev_file(const std::filesystem::path& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return false;
    auto head = pread_some(f.get(), 0, 256u << 10);
    if (!head || head->size() < 8) return false;
    const Bytes& h = *head;
    // "ftyp" at byte 4 marks a box-structured file such as CR3, which is searched only within the
    // 256 KiB just read.
    if (std::memcmp(h.data() + 4, "ftyp", 4) == 0) return canon_htp_ev(h);
    bool le = true;
    if (!tiff_order(h, 0, le)) return false;
    // Directories are read at their own file offsets, so they may lie far beyond the head.
    auto ifd0 = file_ifd(f.get(), u32(h, 4, le), le);
    if (!ifd0) return false;
    const Entry* exif_ptr = first_tag(*ifd0, 0x8769);
    if (!exif_ptr) return false;
    auto exif = file_ifd(f.get(), exif_ptr->value, le);
    if (!exif) return false;
    const Entry* mn_ptr = first_tag(*exif, 0x927C);
    if (!mn_ptr) return false;
    auto mn = file_ifd(f.get(), mn_ptr->value, le);
    if (!mn) return false;
    const Entry* e = first_tag(*mn, 0x4018, true);
    if (!e || e->count < 4) return false;
    // Skips three 4-byte values to reach the fourth, the one htp_on tests. Widening before adding
    // 12 keeps an offset near the 32-bit limit from wrapping.
    auto v = pread_some(f.get(), static_cast<std::uint64_t>(e->value) + 12, 4);
    if (!v || v->size() < 4) return false;
    return static_cast<std::int32_t>(u32(*v, 0, le)) > 0;
}

}  // namespace hvcore::makernote
