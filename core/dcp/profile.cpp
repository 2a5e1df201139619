/*
 * Finds the DNG camera profiles that fit a camera and decodes their TIFF-style bytes into records
 * for the page. A search walks the profile folders in order, drops files by path first, then
 * parses the rest and compares the camera name stored inside before ranking them. Loading a single
 * file checks the extension and goes through the same parser. The parser reads through a small
 * view whose number readers do not check ranges themselves, so a range test has to precede each
 * read. No state is kept between calls; each search reads the folders again.
 */
#include "core/dcp/profile.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"

namespace hvcore::dcp {

namespace {

// Bounds-checked reads over the profile's bytes in its own byte order.
struct Tiff {
    // A view, not a copy: the bytes must outlive this object.
    ByteView b;
    bool little = true;

    // Subtracts instead of adding, so a huge offset or length cannot wrap around. With 100 bytes,
    // offset 96 and length 8 fail because 8 > 4.
    bool fits(std::uint64_t off, std::uint64_t len) const { return off <= b.size() && len <= b.size() - off; }
    std::uint16_t u16(std::uint64_t off) const {
        return little ? std::uint16_t(b[off] | (b[off + 1] << 8)) : std::uint16_t((b[off] << 8) | b[off + 1]);
    }
    std::uint32_t u32(std::uint64_t off) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(b[off + i]) << (little ? 8 * i : 8 * (3 - i));
        return v;
    }
    float f32(std::uint64_t off) const {
        std::uint32_t w = u32(off);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // Two signed 32-bit halves, numerator first. A zero denominator reads as 0 instead of
    // dividing.
    double srational(std::uint64_t off) const {
        auto num = static_cast<std::int32_t>(u32(off));
        auto den = static_cast<std::int32_t>(u32(off + 4));
        return den == 0 ? 0.0 : double(num) / double(den);
    }
};

// Bytes per element. Types not listed, unknown ones included, count as one byte each.
std::uint64_t type_size(std::uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;           // SHORT, SSHORT
        case 4: case 9: case 11: return 4;  // LONG, SLONG, FLOAT
        case 5: case 10: case 12: return 8; // RATIONAL, SRATIONAL, DOUBLE
        default: return 1;
    }
}

// Text with invalid UTF-8 replaced, trailing NULs dropped, blanks trimmed.
std::string text_value(const Tiff& t, std::uint64_t off, std::uint64_t len) {
    std::string s(reinterpret_cast<const char*>(t.b.data() + off), len);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    // Dumping with the replace handler turns invalid UTF-8 into U+FFFD; parsing the result takes
    // the quotes and escapes off again.
    s = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    s = Json::parse(s).get<std::string>();
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

// Position of the first listed look found in the name, so "Camera Standard Portrait" ranks 1, not
// 2. Names matching none rank 6, last.
int rank_of(const std::string& name) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    const char* order[] = {"adobe standard", "camera standard", "portrait", "neutral", "faithful", "landscape"};
    for (int i = 0; i < 6; ++i)
        if (n.find(order[i]) != std::string::npos) return i;
    return 6;
}

std::uint32_t product(const std::vector<std::uint32_t>& dims) {
    std::uint32_t p = 1;
    for (auto d : dims) p *= d;  // 32-bit arithmetic, as the tables are sized
    return p;
}

}  // namespace

std::string name_key(const std::string& text) {
    std::string out;
    std::string word;
    // Ends the current word. An empty word adds nothing, so runs of separators collapse:
    // "Acme__X-1" becomes "acme x 1".
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out.push_back(' ');
        out += word;
        word.clear();
    };
    for (unsigned char c : text) {
        if (c == '-' || c == '_' || std::isspace(c)) flush();
        else word.push_back(static_cast<char>(std::tolower(c)));
    }
    flush();
    return out;
}

Json to_json(const ProfileEntry& e) { return Json{{"name", e.name}, {"path", e.path}}; }

Json to_json(const Dcp& d) {
    return Json{{"name", d.name},       {"camera", d.camera},        {"illum1", d.illum1},
                {"illum2", d.illum2},   {"cm1", d.cm1},              {"cm2", d.cm2},
                {"fm1", d.fm1},         {"fm2", d.fm2},              {"hsmDims", d.hsm_dims},
                {"hsm1", d.hsm1},       {"hsm2", d.hsm2},            {"hsmSrgb", d.hsm_srgb},
                {"lookDims", d.look_dims}, {"look", d.look},         {"lookSrgb", d.look_srgb},
                {"tone", d.tone},       {"baselineOffset", d.baseline_offset}};
}

// Damaged entries are skipped where possible; only a bad header, a directory outside the file or a
// missing first colour matrix fails the profile.
Result<Dcp> parse(ByteView bytes) {
    if (bytes.size() < 8 || !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
        return Error("not a DCP");
    Tiff t{bytes, bytes[0] == 'I'};
    std::uint16_t magic = t.u16(2);
    if (magic != 42 && magic != 0x4352) return Error(fmt::format("not a DCP (magic {:x})", magic));
    std::uint64_t ifd = t.u32(4);
    if (!t.fits(ifd, 2)) return Error("DCP directory lies outside the file");
    std::uint16_t count = t.u16(ifd);
    Dcp d;
    d.name.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count: with the directory at 8, entry 2
        // starts at 8 + 2 + 24 = 34.
        std::uint64_t e = ifd + 2 + i * 12;
        if (!t.fits(e, 12)) break;
        std::uint16_t tag = t.u16(e), type = t.u16(e + 2);
        std::uint64_t n = t.u32(e + 4);
        std::uint64_t len = n * type_size(type);  // at most 2^32 * 8: no overflow in 64 bits
        // Values of up to 4 bytes sit in the entry itself; longer ones are reached through an
        // offset. One SHORT (2 bytes) is inline, nine SRATIONALs (72 bytes) are not.
        std::uint64_t off = len <= 4 ? e + 8 : t.u32(e + 8);
        if (!t.fits(off, len)) continue;
        // Reads 4 bytes per element whatever type the entry declares, so it needs its own range
        // test: 100 elements of a one-byte type passed the test above with 100 bytes, but take 400
        // here. Testing before reserve also bounds the allocation by the file's size.
        auto floats = [&] {
            std::vector<float> v;
            if (!t.fits(off, n * 4)) return v;
            v.reserve(n);
            for (std::uint64_t k = 0; k < n; ++k) v.push_back(t.f32(off + 4 * k));
            return v;
        };
        auto words = [&] {
            std::vector<std::uint32_t> v;
            if (!t.fits(off, n * 4)) return v;
            for (std::uint64_t k = 0; k < n; ++k) v.push_back(t.u32(off + 4 * k));
            return v;
        };
        // Leaves the target as it was unless there are exactly nine values in range.
        auto matrix = [&](std::vector<double>& into) {
            if (n != 9 || !t.fits(off, 72)) return;
            into.clear();
            for (int k = 0; k < 9; ++k) into.push_back(t.srational(off + 8 * k));
        };
        switch (tag) {
            case 0xC6F8: d.name = text_value(t, off, len); break;
            case 0xC614: d.camera = text_value(t, off, len); break;
            case 0xC65A: if (len >= 2) d.illum1 = t.u16(off); break;
            case 0xC65B: if (len >= 2) d.illum2 = t.u16(off); break;
            case 0xC621: matrix(d.cm1); break;
            case 0xC622: matrix(d.cm2); break;
            case 0xC714: matrix(d.fm1); break;
            case 0xC715: matrix(d.fm2); break;
            case 0xC6F9: d.hsm_dims = words(); break;
            case 0xC6FA: d.hsm1 = floats(); break;
            case 0xC6FB: d.hsm2 = floats(); break;
            case 0xC7A3: if (len >= 4) d.hsm_srgb = t.u32(off) == 1; break;
            case 0xC725: d.look_dims = words(); break;
            case 0xC726: d.look = floats(); break;
            case 0xC7A4: if (len >= 4) d.look_srgb = t.u32(off) == 1; break;
            case 0xC6FC: d.tone = floats(); break;
            case 0xC7A5:
                d.baseline_offset = (n > 0 && t.fits(off, 8)) ? t.srational(off) : 0.0;
                break;
            default: break;
        }
    }
    if (d.cm1.empty()) return Error("DCP has no colour matrix");
    if (!d.hsm_dims.empty()) {
        // Three floats per table cell: dimensions 90, 30, 1 need 3 * 2700 = 8100 values. A table
        // of another size is dropped with its dimensions, and the rest of the profile stays
        // usable.
        std::uint64_t want = 3ull * product(d.hsm_dims);
        if (d.hsm1.size() != want || (!d.hsm2.empty() && d.hsm2.size() != d.hsm1.size())) {
            d.hsm_dims.clear();
            d.hsm1.clear();
            d.hsm2.clear();
        }
    }
    if (!d.look_dims.empty() && d.look.size() != 3ull * product(d.look_dims)) {
        d.look_dims.clear();
        d.look.clear();
    }
    if (d.name.empty()) d.name = "Profile";
    return d;
}

Result<Dcp> load(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The length test comes first, since size() - 4 would wrap around for a shorter path.
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".dcp") != 0) return Error("only .dcp profiles");
    HV_TRY(auto bytes, fsx::read_file(path));
    return parse(bytes);
}

// A folder that cannot be opened gives an empty list, and an error midway ends the walk with what
// was found. At depth 0 subfolders are not entered.
std::vector<fs::path> walk(const fs::path& dir, int depth) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::error_code e2;
        if (depth != 0 && fs::is_directory(p, e2)) {
            auto sub = walk(p, depth - 1);
            out.insert(out.end(), sub.begin(), sub.end());
            continue;
        }
        std::string ext = p.extension().string();
        if (ext.size() == 4) {
            std::string low = ext.substr(1);
            std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
            if (low == "dcp") out.push_back(p);
        }
    }
    return out;
}

// Order matters: for profiles of the same name, list keeps the one from the earlier folder.
std::vector<fs::path> profile_folders() {
    std::vector<fs::path> out;
    out.emplace_back("/Library/Application Support/Adobe/CameraRaw/CameraProfiles");
    if (auto home = paths::home_dir()) out.push_back(*home / "Library/Application Support/Adobe/CameraRaw/CameraProfiles");
    out.push_back(paths::config_dir() / "Profiles");
    return out;
}

std::vector<ProfileEntry> list(const std::string& make, const std::string& model) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // Avoids doubling the make: "Acme" with "Acme X1" stays "Acme X1", while "Acme" with "X1"
    // becomes "Acme X1".
    std::string camera = lower(model).rfind(lower(make), 0) == 0 ? model : make + " " + model;
    std::string key = name_key(camera);
    std::vector<ProfileEntry> entries;
    for (const auto& folder : profile_folders()) {
        for (const auto& p : walk(folder, 3)) {
            // A cheap filter on the whole path, folders included, that spares reading files for
            // other cameras.
            if (name_key(p.string()).find(key) == std::string::npos) continue;
            auto bytes = fsx::read_file(p);
            if (!bytes) continue;
            auto d = parse(*bytes);
            // The stored camera decides: a path for "Acme X1 II" also contains "acme x1", but its
            // camera name differs from the key.
            if (!d || name_key(d->camera) != key) continue;
            bool seen = std::any_of(entries.begin(), entries.end(), [&](const ProfileEntry& e) { return e.name == d->name; });
            if (seen) continue;
            std::string path = Json(p.string()).dump(-1, ' ', false, Json::error_handler_t::replace);
            entries.push_back({d->name, Json::parse(path).get<std::string>()});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ProfileEntry& a, const ProfileEntry& b) {
        int ra = rank_of(a.name), rb = rank_of(b.name);
        if (ra != rb) return ra < rb;
        // Within a rank names run in descending order, so "Camera Standard v4" precedes "Camera
        // Standard v2".
        return a.name > b.name;
    });
    return entries;
}

}  // namespace hvcore::dcp
