// The EXIF half of the writer: a little-endian TIFF structure with IFD0, the Exif IFD
// and an optional GPS IFD, wrapped in a JPEG APP1 segment.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/exif/write.hpp"

namespace hvcore::exif {

namespace {

constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

// Low byte first, to agree with the 0x49 0x49 byte order mark that app1 puts at the head of the
// TIFF structure.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Numerators and denominators made from floats: NaN and negatives are 0, the top saturates.
template <class F>
std::uint32_t sat(F v) {
    // Written as a negation because a comparison with NaN is false, so NaN also ends up here.
    if (!(v > 0)) return 0;
    // As a float the limit rounds up to 4294967296, and the largest float below that still fits.
    // Without this test the cast of a larger value would be undefined.
    if (v >= static_cast<F>(4294967295.0)) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

Entry short1(std::uint16_t tag, std::uint16_t v) {
    Entry e{tag, kShort, 1, {}};
    put16(e.value, v);
    return e;
}

Entry long1(std::uint16_t tag, std::uint32_t v) {
    Entry e{tag, kLong, 1, {}};
    put32(e.value, v);
    return e;
}

// One decimal place as a fraction: 2.8 becomes 28/10 and 50 becomes 500/10.
Entry tenths(std::uint16_t tag, float v) { return rational(tag, sat(std::round(v * 10.0f)), 10); }

// Has to give exactly the number of bytes ifd() produces, because app1 derives directory offsets
// from it before anything is laid out. The fixed part is a 2-byte count, 12 bytes per entry and a
// 4-byte next offset. A single 20-byte date adds its value behind that: 2 + 12 + 4 + 20 = 38.
std::size_t ifd_size(const std::vector<Entry>& entries) {
    std::size_t n = 2 + 12 * entries.size() + 4;
    for (const auto& e : entries)
        if (e.value.size() > 4) n += e.value.size() + (e.value.size() & 1);
    return n;
}

}  // namespace

// The value is 8 bytes long, so ifd() places it out of line. A zero denominator is not checked
// here; that is up to the caller.
Entry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    Entry e{tag, kRational, 1, {}};
    put32(e.value, num);
    put32(e.value, den);
    return e;
}

Entry ascii(std::uint16_t tag, std::string_view text) {
    // The count includes the closing NUL, so "N" has count 2 and still fits inside its entry.
    Entry e{tag, kAscii, static_cast<std::uint32_t>(text.size() + 1), Bytes(text.begin(), text.end())};
    e.value.push_back(0);
    return e;
}

// The sign is lost here, so app1 writes the hemisphere letter as a separate entry. 37.5665 gives
// 37/1, 33/1 and 59400/1000: 0.5665 degrees are 33.99 minutes, and 0.99 minutes are 59.4 seconds.
Entry dms(std::uint16_t tag, double degrees) {
    double v = std::abs(degrees);
    double d = std::floor(v);
    double m = (v - d) * 60.0;
    double mf = std::floor(m);
    double s = std::round((m - mf) * 60.0 * 1000.0);
    Entry e{tag, kRational, 3, {}};
    put32(e.value, sat(d));
    put32(e.value, 1);
    put32(e.value, sat(mf));
    put32(e.value, 1);
    put32(e.value, sat(s));
    put32(e.value, 1000);
    return e;
}

Bytes ifd(std::vector<Entry> entries, std::uint32_t start) {
    // TIFF wants entries in ascending tag order, so callers may add them in whatever order is
    // convenient. Being stable, the sort keeps entries with equal tags as they were added.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Bytes dir, data;
    put16(dir, static_cast<std::uint16_t>(entries.size()));
    // Out-of-line offsets count from the start of the TIFF structure, which is why the directory
    // must know its own position. With start 8 and two entries the values begin at 8 + 2 + 24 + 4
    // = 38.
    std::uint32_t data_at = start + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (const auto& e : entries) {
        put16(dir, e.tag);
        put16(dir, e.type);
        put32(dir, e.count);
        if (e.value.size() <= 4) {
            dir.insert(dir.end(), e.value.begin(), e.value.end());
            // Short values sit at the low end of the 4-byte field: a SHORT of 1 becomes 01 00 00
            // 00.
            dir.insert(dir.end(), 4 - e.value.size(), 0);
        } else {
            put32(dir, data_at + static_cast<std::uint32_t>(data.size()));
            data.insert(data.end(), e.value.begin(), e.value.end());
            // Padding to an even length keeps the next value on an even offset as long as start is
            // even; ifd_size counts the same byte.
            if (e.value.size() & 1) data.push_back(0);
        }
    }
    put32(dir, 0);
    dir.insert(dir.end(), data.begin(), data.end());
    return dir;
}

std::optional<std::string> fmt_time(std::int64_t unix_seconds) {
    if (unix_seconds <= 0) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    ::tzset();  // the zone may have changed since the last call
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    long year = static_cast<long>(tm.tm_year) + 1900;
    if (year < 0 || year > 9999) return std::nullopt;  // the text has room for four digits only
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
    if (n != 19) return std::nullopt;
    return std::string(buf, n);
}

Bytes app1(const decode::Info& info) {
    auto date = fmt_time(info.timestamp);

    std::vector<Entry> exif;
    if (info.shutter > 0) {
        float s = info.shutter;
        if (s >= 0.3f) {
            // From 0.3 s on, 1/round(1/t) is too coarse (0.6 s would read 1/2 s): tenths instead.
            exif.push_back(tenths(33434, s));
        } else {
            // 0.004 s becomes 1/250. Below 0.3 s the rounded reciprocal is at least 3, so the
            // denominator cannot be zero.
            exif.push_back(rational(33434, 1, sat(std::round(1.0f / s))));
        }
    }
    if (info.aperture > 0) exif.push_back(tenths(33437, info.aperture));
    if (info.iso > 0) {
        // The entry holds 16 bits, so ISO 102400 is stored as 65535 rather than wrapping in the
        // cast.
        float iso = std::clamp(info.iso, 0.0f, 65535.0f);
        exif.push_back(short1(34855, static_cast<std::uint16_t>(iso)));
    }
    if (date) exif.push_back(ascii(36867, *date));
    if (info.focal_len > 0) exif.push_back(tenths(37386, info.focal_len));
    if (!info.lens.empty()) exif.push_back(ascii(42036, info.lens));

    std::vector<Entry> gps;
    if (info.gps) {
        auto [lat, lon, alt] = *info.gps;
        Entry ver{0, kByte, 4, {2, 3, 0, 0}};
        gps.push_back(ver);
        gps.push_back(ascii(1, lat >= 0 ? "N" : "S"));
        gps.push_back(dms(2, lat));
        gps.push_back(ascii(3, lon >= 0 ? "E" : "W"));
        gps.push_back(dms(4, lon));
        gps.push_back(Entry{5, kByte, 1, {static_cast<std::uint8_t>(alt < 0 ? 1 : 0)}});
        // Height goes in without its sign, which the entry before carries: -12.34 gives a 1 there
        // and 123/10 here.
        gps.push_back(rational(6, sat(std::round(std::abs(alt) * 10.0)), 10));
    }

    std::vector<Entry> ifd0;
    if (!info.make.empty()) ifd0.push_back(ascii(271, info.make));
    if (!info.model.empty()) ifd0.push_back(ascii(272, info.model));
    ifd0.push_back(short1(274, 1));
    ifd0.push_back(ascii(305, "halvane"));
    if (date) ifd0.push_back(ascii(306, *date));
    // The zeros hold the place of directory offsets that are filled in below, once the sizes are
    // known.
    ifd0.push_back(long1(34665, 0));
    if (info.gps) ifd0.push_back(long1(34853, 0));

    // Pointer values are 4 bytes in place, so IFD0's size is known before its offsets are.
    std::size_t total = 8 + ifd_size(ifd0) + ifd_size(exif) + (info.gps ? ifd_size(gps) : 0);
    // The 8 covers the length field's own 2 bytes and the 6-byte identifier; total already
    // includes the TIFF header.
    if (total + 8 > 0xFFFF) return {};
    std::uint32_t exif_at = 8 + static_cast<std::uint32_t>(ifd_size(ifd0));
    std::uint32_t gps_at = exif_at + static_cast<std::uint32_t>(ifd_size(exif));
    for (auto& e : ifd0) {
        if (e.tag == 34665) e = long1(34665, exif_at);
        if (e.tag == 34853) e = long1(34853, gps_at);
    }

    Bytes tiff = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    Bytes d0 = ifd(std::move(ifd0), 8);
    Bytes de = ifd(std::move(exif), exif_at);
    tiff.insert(tiff.end(), d0.begin(), d0.end());
    tiff.insert(tiff.end(), de.begin(), de.end());
    if (info.gps) {
        Bytes dg = ifd(std::move(gps), gps_at);
        tiff.insert(tiff.end(), dg.begin(), dg.end());
    }

    std::size_t len = tiff.size() + 8;
    Bytes out;
    out.reserve(len + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len & 0xFF));
    const char id[] = {'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), id, id + 6);
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

}  // namespace hvcore::exif
