// A small bounds-checked EXIF (TIFF IFD) reader and writer: only the fields the image I/O layer
// reports or writes. Every offset a file states is checked before use, and IFD chains are
// guarded against loops, because camera files are routinely malformed.
#include "shim/imageio/codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace hvshim::imageio {

// Reads camera, exposure and GPS fields out of a TIFF-structured EXIF block, pulls a lens name out
// of XMP text, and builds a new EXIF block from export fields. On the way in, parse_exif takes the
// byte order from the header, then has Reader list a directory's entries and decode the ones it
// knows; IFD0 supplies the offsets of the EXIF and GPS directories. On the way out, build_exif
// fills three IfdWriter objects, computes where each directory will land, and only then writes
// them in that same order. Reading accepts either byte order, while writing is little-endian
// throughout.
bool MemorySource::read(uint64_t offset, void* dst, size_t n) const {
    // The offset is tested first so that n_ - offset cannot wrap; adding offset and n instead
    // could overflow and let a huge offset pass.
    if (offset > n_ || n > n_ - offset) return false;
    std::memcpy(dst, p_ + offset, n);
    return true;
}

namespace {

constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7,
                   kSLong = 9, kSRational = 10;

// Bytes per element for a TIFF type code. Zero marks an unknown type, which makes ifd() skip the
// entry because its length cannot be worked out.
size_t type_size(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: case 129: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// One directory entry whose value bytes ifd() has found to lie inside the source. The value stays
// undecoded until ascii() or number() reads it through data_offset.
struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    uint64_t data_offset = 0;  // where the value bytes are (inline or pointed to)
};

// Decodes integers in the byte order given by le. It keeps a reference to the source, so the
// source must outlive it.
class Reader {
public:
    Reader(const ByteSource& src, bool le) : src_(src), le_(le) {}

    bool u16(uint64_t off, uint16_t& v) const {
        uint8_t b[2];
        if (!src_.read(off, b, 2)) return false;
        v = le_ ? uint16_t(b[0] | b[1] << 8) : uint16_t(b[1] | b[0] << 8);
        return true;
    }
    bool u32(uint64_t off, uint32_t& v) const {
        uint8_t b[4];
        if (!src_.read(off, b, 4)) return false;
        // Each byte is widened before shifting, because a promoted int shifted by 24 could run
        // into the sign bit.
        v = le_ ? (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24)
                : (uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24);
        return true;
    }

    // The entries of the IFD at off; at most 1024 (more is a corrupt count).
    std::vector<Entry> ifd(uint64_t off) const {
        std::vector<Entry> out;
        uint16_t n = 0;
        if (!u16(off, n)) return out;
        n = std::min<uint16_t>(n, 1024);
        for (uint32_t i = 0; i < n; ++i) {
            // Entries are 12 bytes each after the 2-byte count: tag at +0, type at +2, count at
            // +4, value or offset at +8.
            const uint64_t e = off + 2 + uint64_t(i) * 12;
            Entry en;
            uint32_t value = 0;
            // A failed read ends the loop but keeps the entries gathered so far. The unusable
            // entries below are merely skipped, since the fixed size still locates the next one.
            if (!u16(e, en.tag) || !u16(e + 2, en.type) || !u32(e + 4, en.count) || !u32(e + 8, value))
                break;
            const size_t ts = type_size(en.type);
            if (ts == 0) continue;
            // Widened to 64 bits, since a 32-bit count times 8 would overflow 32 bits.
            const uint64_t bytes = uint64_t(ts) * en.count;
            if (bytes > src_.size()) continue;
            // Values of up to 4 bytes sit in the value field itself. One SHORT (2 bytes) is read
            // at e + 8, while one RATIONAL (8 bytes) is read at the offset stored there.
            en.data_offset = bytes <= 4 ? e + 8 : uint64_t(value);
            if (en.data_offset + bytes > src_.size()) continue;
            out.push_back(en);
        }
        return out;
    }

    std::string ascii(const Entry& e) const {
        // Text only from text entries (ASCII, or EXIF 3.0's UTF-8 type 129).
        if (e.type != kAscii && e.type != 129) return {};
        // The cap bounds the allocation whatever count the file states; longer text is cut at 4096
        // bytes.
        const size_t n = std::min<uint32_t>(e.count, 4096);
        std::string s(n, '\0');
        if (!src_.read(e.data_offset, s.data(), n)) return {};
        // The count normally includes a terminating NUL, so text ends at the first one. Text
        // without a NUL keeps its full length.
        const size_t nul = s.find('\0');
        if (nul != std::string::npos) s.resize(nul);
        return s;
    }

    // Element i of a numeric entry as a double; NaN when absent.
    double number(const Entry& e, uint32_t i = 0) const {
        if (i >= e.count) return NAN;
        const uint64_t off = e.data_offset + uint64_t(i) * type_size(e.type);
        switch (e.type) {
            case kByte: {
                uint8_t b;
                return src_.read(off, &b, 1) ? double(b) : NAN;
            }
            case kShort: {
                uint16_t v;
                return u16(off, v) ? double(v) : NAN;
            }
            case kLong:
            case 13: {
                uint32_t v;
                return u32(off, v) ? double(v) : NAN;
            }
            case kSLong: {
                uint32_t v;
                // The bits are reinterpreted as signed, so 0xFFFFFFFF becomes -1.
                return u32(off, v) ? double(int32_t(v)) : NAN;
            }
            case kRational: {
                uint32_t n, d;
                if (!u32(off, n) || !u32(off + 4, d) || d == 0) return NAN;
                return double(n) / double(d);
            }
            case kSRational: {
                uint32_t n, d;
                if (!u32(off, n) || !u32(off + 4, d) || d == 0) return NAN;
                return double(int32_t(n)) / double(int32_t(d));
            }
            default: return NAN;
        }
    }

    // Accepts only integer types that can hold a directory offset. Zero is refused, which lets
    // parse_exif use 0 to mean that no pointer was found.
    bool offset_of(const Entry& e, uint64_t& off) const {
        if (e.type != kLong && e.type != kShort && e.type != 13) return false;
        const double v = number(e);
        if (!std::isfinite(v) || v <= 0) return false;
        off = uint64_t(v);
        return off < src_.size();
    }

private:
    const ByteSource& src_;
    bool le_;
};

// Turns the NaN from number() into 0, the value the numeric fields use for absent or malformed
// data.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

// Returns false only when the 8-byte header cannot be read or has no known byte-order mark. True
// does not promise that any field was found, and fields whose tags are missing keep the values the
// caller passed in.
bool parse_exif(const ByteSource& src, ExifFields& out) {
    uint8_t head[8];
    if (!src.read(0, head, 8)) return false;
    bool le;
    if (head[0] == 'I' && head[1] == 'I') le = true;
    else if (head[0] == 'M' && head[1] == 'M') le = false;
    else return false;
    Reader r(src, le);
    uint32_t ifd0 = 0;
    if (!r.u32(4, ifd0)) return false;

    // Shared by all three directories: a pointer that leads back to one already read is ignored,
    // so its entries are not interpreted again under another directory's tags.
    std::set<uint64_t> seen;
    uint64_t exif_ifd = 0, gps_ifd = 0;
    if (seen.insert(ifd0).second) {
        for (const Entry& e : r.ifd(ifd0)) {
            switch (e.tag) {
                case 0x010F: out.make = r.ascii(e); break;
                case 0x0110: out.model = r.ascii(e); break;
                case 0x0132: out.datetime = r.ascii(e); break;
                case 0x0112: {
                    const double v = r.number(e);
                    // NaN fails both comparisons, so an unreadable or out-of-range orientation
                    // leaves the field untouched.
                    if (v >= 1 && v <= 8) out.orientation = int(v);
                    break;
                }
                case 0x8769: r.offset_of(e, exif_ifd); break;
                case 0x8825: r.offset_of(e, gps_ifd); break;
                default: break;
            }
        }
    }
    if (exif_ifd && seen.insert(exif_ifd).second) {
        for (const Entry& e : r.ifd(exif_ifd)) {
            switch (e.tag) {
                case 0x829A: out.exposure_time = finite_or_zero(r.number(e)); break;
                case 0x829D: out.f_number = finite_or_zero(r.number(e)); break;
                case 0x8827: out.iso = finite_or_zero(r.number(e)); break;
                case 0x9003: out.datetime_original = r.ascii(e); break;
                case 0x920A: out.focal_length = finite_or_zero(r.number(e)); break;
                case 0xA434: out.lens = r.ascii(e); break;
                default: break;
            }
        }
    }
    if (gps_ifd && seen.insert(gps_ifd).second) {
        // Adds degrees, minutes and seconds as p / 60^i: 48, 51, 23.76 gives 48 + 0.85 + 0.0066 =
        // 48.8566. It stops at the first unusable part and keeps the sum so far. The result
        // carries no hemisphere sign; that stays in lat_ref and lon_ref.
        auto dms = [&](const Entry& e) {
            double v = 0;
            for (uint32_t i = 0; i < std::min<uint32_t>(e.count, 3); ++i) {
                const double p = r.number(e, i);
                if (!std::isfinite(p)) break;
                v += p / std::pow(60.0, double(i));
            }
            return v;
        };
        for (const Entry& e : r.ifd(gps_ifd)) {
            switch (e.tag) {
                case 0x0001: out.lat_ref = r.ascii(e); break;
                case 0x0002:
                    if (e.count >= 1) {
                        out.latitude = dms(e);
                        out.has_lat = true;
                    }
                    break;
                case 0x0003: out.lon_ref = r.ascii(e); break;
                case 0x0004: out.longitude = dms(e); break;
                case 0x0006: out.altitude = finite_or_zero(r.number(e)); break;
                default: break;
            }
        }
    }
    return true;
}

// Finds the lens name as an attribute (aux:Lens="...") or as element text, then decodes the five
// predefined XML entities. Returns an empty string when neither form is found or the value is not
// terminated.
std::string xmp_aux_lens(std::string_view xmp) {
    static constexpr std::string_view kName = "aux:Lens";
    std::string raw;
    // A hit may be only the start of a longer name: in aux:LensInfo the next character is neither
    // '=' nor '>', so the search moves on.
    for (size_t at = xmp.find(kName); at != std::string_view::npos; at = xmp.find(kName, at + 1)) {
        size_t i = at + kName.size();
        while (i < xmp.size() && (xmp[i] == ' ' || xmp[i] == '\t' || xmp[i] == '\n' || xmp[i] == '\r')) ++i;
        if (i >= xmp.size()) break;
        if (xmp[i] == '=') {
            ++i;
            while (i < xmp.size() && (xmp[i] == ' ' || xmp[i] == '\t')) ++i;
            if (i >= xmp.size() || (xmp[i] != '"' && xmp[i] != '\'')) continue;
            // The value ends at the same kind of quote that opened it, so the other kind may
            // appear inside.
            const char q = xmp[i++];
            const size_t end = xmp.find(q, i);
            if (end == std::string_view::npos) break;
            raw = std::string(xmp.substr(i, end - i));
            break;
        }
        // Requiring '<' just before the name accepts an opening tag and passes over the closing
        // one, where a '/' comes first.
        if (xmp[i] == '>' && at > 0 && xmp[at - 1] == '<') {
            const size_t end = xmp.find("</aux:Lens>", i + 1);
            if (end == std::string_view::npos) break;
            raw = std::string(xmp.substr(i + 1, end - i - 1));
            break;
        }
    }
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out.push_back(raw[i]);
            continue;
        }
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (auto [name, ch] : kEntities)
            if (raw.compare(i, name.size(), name) == 0) {
                out.push_back(ch);
                // Skips the rest of the entity, with the loop's ++i taking the last step. Decoded
                // output is not scanned again, so "&amp;lt;" yields "&lt;" and not "<".
                i += name.size() - 1;
                done = true;
                break;
            }
        // An unrecognised entity, such as a numeric reference, is kept as written.
        if (!done) out.push_back('&');
    }
    return out;
}

namespace {

// Builds one IFD at a time; values that do not fit in 4 bytes go into a data area after it.
class IfdWriter {
public:
    void ascii(uint16_t tag, const std::string& s) {
        std::vector<uint8_t> v(s.begin(), s.end());
        // The terminating NUL is stored and counted, so a 3-character string still fits inline
        // while a 4-character one goes to the data area.
        v.push_back(0);
        const uint32_t n = uint32_t(v.size());
        add(tag, kAscii, n, std::move(v));
    }
    void short1(uint16_t tag, uint16_t x) { add(tag, kShort, 1, {uint8_t(x), uint8_t(x >> 8)}); }
    void long1(uint16_t tag, uint32_t x) {
        add(tag, kLong, 1, {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
    }
    void bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> v) {
        const uint32_t n = uint32_t(v.size());
        add(tag, type, n, std::move(v));
    }
    // Stores each pair as numerator then denominator, 8 bytes in all; the entry's count is the
    // number of pairs, not of bytes.
    void rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& rs) {
        std::vector<uint8_t> v;
        for (auto [n, d] : rs)
            for (uint32_t x : {n, d})
                for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
        add(tag, kRational, uint32_t(rs.size()), std::move(v));
    }
    bool empty() const { return entries_.empty(); }
    // Must agree byte for byte with what write() appends, including the rounding of data values to
    // even length, because build_exif places the later directories from this result.
    size_t size() const {
        size_t data = 0;
        for (auto& e : entries_)
            if (e.value.size() > 4) data += (e.value.size() + 1) & ~size_t(1);
        return 2 + entries_.size() * 12 + 4 + data;
    }
    // Appends the IFD placed at out.size(); the next-IFD link is 0.
    void write(std::vector<uint8_t>& out) const {
        std::vector<Item> items = entries_;
        // TIFF wants entries in ascending tag order. Callers add them in any order: build_exif
        // adds 0x9000 before 0x829A. Sorting a copy leaves the writer unchanged.
        std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
        const uint32_t base = uint32_t(out.size());
        // Value offsets count from the start of out, so out must already begin with the TIFF
        // header. The data area starts after the count, the entries and the 4-byte link.
        uint32_t data = base + 2 + uint32_t(items.size()) * 12 + 4;
        put16(out, uint16_t(items.size()));
        std::vector<uint8_t> tail;
        for (auto& e : items) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            if (e.value.size() <= 4) {
                std::vector<uint8_t> v = e.value;
                // Short values are left-aligned in the 4-byte field and padded with zeros.
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            } else {
                put32(out, data + uint32_t(tail.size()));
                tail.insert(tail.end(), e.value.begin(), e.value.end());
                // Keeps the next value on an even offset; size() applies the same rounding.
                if (tail.size() & 1) tail.push_back(0);
            }
        }
        put32(out, 0);
        out.insert(out.end(), tail.begin(), tail.end());
    }

private:
    struct Item {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;
    };
    void add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> v) {
        entries_.push_back({tag, type, count, std::move(v)});
    }
    static void put16(std::vector<uint8_t>& o, uint16_t x) {
        o.push_back(uint8_t(x));
        o.push_back(uint8_t(x >> 8));
    }
    static void put32(std::vector<uint8_t>& o, uint32_t x) {
        for (int k = 0; k < 4; ++k) o.push_back(uint8_t(x >> (8 * k)));
    }
    std::vector<Item> entries_;
};

// Euclid's algorithm. Returns 1 when both inputs are 0, so the result can always be divided by.
uint32_t gcd32(uint32_t a, uint32_t b) {
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a ? a : 1;
}

// A positive number as an unsigned rational: exposure times like 1/250 exactly, others to
// about six significant digits.
std::pair<uint32_t, uint32_t> rational(double x) {
    // Written as !(x > 0) so that NaN is caught along with zero and negatives.
    if (!(x > 0) || !std::isfinite(x)) return {0, 1};
    if (x < 1) {
        const double inv = 1.0 / x;
        const double r = std::round(inv);
        // Uses 1/r when the reciprocal lies within 0.1% of a whole number: 0.004 gives 250 and so
        // 1/250. For 0.3 the reciprocal 3.33 is too far from 3, and the code below yields 3/10.
        if (r <= 4294967295.0 && std::abs(inv - r) < 1e-3 * inv) return {1, uint32_t(r)};
    }
    // Starts at millionths and drops a factor of ten until the numerator fits 32 bits. 2.8 becomes
    // 2800000/1000000, reduced to 14/5; 10000 needs the denominator 100000 and reduces to 10000/1.
    uint32_t den = 1000000;
    while (den > 1 && x * den > 4294967295.0) den /= 10;
    const double num = std::round(x * den);
    // Reached when the value is too large even over 1, so it saturates.
    if (num > 4294967295.0) return {4294967295u, 1};
    const uint32_t n = uint32_t(num), g = gcd32(n, den);
    return {n / g, den / g};
}

std::vector<std::pair<uint32_t, uint32_t>> dms(double deg) {
    deg = std::abs(deg);
    const double d = std::floor(deg);
    const double m = std::floor((deg - d) * 60.0);
    const double s = ((deg - d) * 60.0 - m) * 60.0;
    return {{uint32_t(d), 1}, {uint32_t(m), 1}, {uint32_t(std::lround(s * 10000.0)), 10000}};
}

}  // namespace

// Empty strings and values that are not positive leave their tags out, so absent data is not
// recorded as zero.
std::vector<uint8_t> build_exif(const ExportFields& f) {
    IfdWriter ifd0, exif, gps;
    if (!f.make.empty()) ifd0.ascii(0x010F, f.make);
    if (!f.model.empty()) ifd0.ascii(0x0110, f.model);
    ifd0.ascii(0x0131, "halvane");
    if (!f.date.empty()) ifd0.ascii(0x0132, f.date);

    exif.bytes(0x9000, kUndefined, {'0', '2', '3', '2'});
    if (f.exposure_time > 0) exif.rationals(0x829A, {rational(f.exposure_time)});
    if (f.f_number > 0) exif.rationals(0x829D, {rational(f.f_number)});
    if (f.iso > 0) {
        const double iso = std::floor(f.iso + 0.5);
        // Clamped before the cast because the tag is written as a 16-bit SHORT: 70000 is stored as
        // 65535.
        exif.short1(0x8827, uint16_t(std::min(iso, 65535.0)));
    }
    if (!f.date.empty()) {
        exif.ascii(0x9003, f.date);
        exif.ascii(0x9004, f.date);
    }
    if (f.focal_length > 0) exif.rationals(0x920A, {rational(f.focal_length)});
    if (!f.lens.empty()) exif.ascii(0xA434, f.lens);

    if (f.has_gps) {
        gps.bytes(0x0000, kByte, {2, 3, 0, 0});
        gps.ascii(0x0001, f.latitude < 0 ? "S" : "N");
        gps.rationals(0x0002, dms(f.latitude));
        gps.ascii(0x0003, f.longitude < 0 ? "W" : "E");
        gps.rationals(0x0004, dms(f.longitude));
        gps.rationals(0x0006, {rational(std::abs(f.altitude))});
    }

    // Pointers need the final positions: IFD0 at 8, then the EXIF IFD, then the GPS IFD.
    const uint32_t n_ptrs = f.has_gps ? 2 : 1;
    // ifd0 is measured before its pointer entries exist, so their 12 bytes each are added by hand;
    // their 4-byte values are inline and need no data area. With only the 0x0131 text and no GPS,
    // size() is 2 + 12 + 4 + 8 = 26, plus 12 is 38, which puts the EXIF directory at 46. Any entry
    // added to ifd0 after this point must be counted here too.
    const uint32_t ifd0_size = uint32_t(ifd0.size() + n_ptrs * 12);
    const uint32_t exif_at = 8 + ifd0_size;
    const uint32_t gps_at = exif_at + uint32_t(exif.size());
    ifd0.long1(0x8769, exif_at);
    if (f.has_gps) ifd0.long1(0x8825, gps_at);

    // Little-endian mark, the TIFF number 42, and the offset 8 of the first directory, which
    // follows directly. The mark has to match the byte order of put16 and put32.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The order must be the one assumed for exif_at and gps_at, as each write() starts wherever
    // the previous one ended.
    ifd0.write(out);
    exif.write(out);
    if (f.has_gps) gps.write(out);
    return out;
}

}  // namespace hvshim::imageio
