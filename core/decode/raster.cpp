/*
 * Reads raster image files into a record plus linear RGB pixels. A request is built first from the
 * header size; the ImageIO layer then decodes, and the codec library steps in when it fails on a
 * file whose extension is not a HEIC or AVIF one. From there pixels take one of two ways: as
 * linear 16-bit samples in memory, or as binary16 written band by band into a packed frame. Both
 * ways use lookup tables built once on first use and shared by all threads. Metadata comes through
 * a separate call, and its failure leaves the record's defaults standing.
 */
#include "core/decode/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/decode/makernote.hpp"
#include "core/decode/pack.hpp"
#include "shim/hv_imageio.h"
#include "shim/imageio/codec.hpp"
#include "shim/resample.hpp"

namespace hvcore::decode {

namespace {

// Changes the letters A to Z and no other byte, so the result does not depend on the locale and
// UTF-8 names keep their other characters.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Compares the end of the lowercased path, so the extensions passed in must be lowercase and
// include the dot: "A.JPG" matches ".jpg".
bool ends_with_any(const std::filesystem::path& path, std::initializer_list<std::string_view> exts) {
    const std::string p = lower_ascii(path.string());
    for (std::string_view e : exts)
        if (p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0) return true;
    return false;
}

Error imageio_error(const std::filesystem::path& path, int code) {
    return Error(fmt::format("cannot read {} (ImageIO {})", path.string(), code));
}

// The fallback for JPEG, PNG and TIFF: the codec library at full size, no orientation.
Result<RgbImage16> codec_fallback(const std::filesystem::path& path) {
    hvshim::PlainImage img;
    // The codec reports failure as a non-empty message, which becomes the error text as it is; an
    // empty string means the image was filled.
    const std::string e = hvshim::codec_decode(path.string(), img);
    if (!e.empty()) return Error(e);
    RgbImage16 out;
    out.width = std::uint32_t(img.width);
    out.height = std::uint32_t(img.height);
    out.samples = std::move(img.rgb);
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool is_raster(const std::filesystem::path& path) {
    return ends_with_any(path, {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".heic", ".heif", ".hif", ".avif"});
}

// Decides whether a failure of the ImageIO layer is final: files with these extensions return its
// error code, the others go on to the codec library.
bool is_imageio(const std::filesystem::path& path) {
    return ends_with_any(path, {".heic", ".heif", ".hif", ".avif"});
}

Result<std::pair<std::uint32_t, std::uint32_t>> raster_dimensions(const std::filesystem::path& path) {
    int w = 0, h = 0;
    const int rc = hv_imageio_size(path.c_str(), &w, &h);
    if (rc == HV_OK) return std::pair<std::uint32_t, std::uint32_t>{std::uint32_t(w), std::uint32_t(h)};
    if (is_imageio(path)) return imageio_error(path, rc);
    const std::string e = hvshim::codec_size(path.string(), w, h);
    if (!e.empty()) return Error(e);
    return std::pair<std::uint32_t, std::uint32_t>{std::uint32_t(w), std::uint32_t(h)};
}

Result<RgbImage16> open_raster_max(const std::filesystem::path& path, std::uint32_t max) {
    RgbImage16 out;
    // Captures nothing and reaches its image through self, which lets it pass as a plain callback.
    // The layer calls it with the final size and writes the samples to the address it returns.
    auto room = [](void* self, int w, int h) noexcept -> std::uint16_t* {
        auto* img = static_cast<RgbImage16*>(self);
        try {
            img->width = std::uint32_t(w);
            img->height = std::uint32_t(h);
            // The cast makes the product 64 bits wide: 40000 x 40000 x 3 is 4.8 billion samples,
            // more than a 32-bit product can hold.
            img->samples.resize(std::size_t(img->width) * img->height * 3);
            return img->samples.data();
        } catch (...) {
            return nullptr;  // no memory: the layer reports it
        }
    };
    // The layer takes a signed int, so a larger limit is cut to INT32_MAX instead of turning
    // negative; 0 passes through and still means no limit.
    const int max_arg = max > std::uint32_t(INT32_MAX) ? INT32_MAX : int(max);
    const int rc = hv_imageio_decode_into(path.c_str(), max_arg, room, nullptr, &out);
    if (rc != HV_OK) {
        if (is_imageio(path)) return imageio_error(path, rc);
        // The codec decode takes no size limit, so the result may be larger than max; linear does
        // the halving for its callers afterwards.
        return codec_fallback(path);
    }
    return out;
}

const std::array<std::uint16_t, 65536>& srgb_to_linear_table() {
    // Initialisation of a local static runs once even when several threads arrive together. The
    // table of 128 KiB lives on the heap and is never freed, so the returned reference stays
    // valid.
    static const auto table = [] {
        auto t = std::make_unique<std::array<std::uint16_t, 65536>>();
        for (int i = 0; i < 65536; ++i) {
            const float x = float(i) / 65535.0f;
            // The sRGB curve: a straight line near black, a power above it. Input 2570 gives x =
            // 0.0392, on the straight part, and 2570 / 12.92 = 198.9 is stored as 199.
            const float y = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
            const float v = std::round(y * 65535.0f);
            (*t)[std::size_t(i)] = std::uint16_t(std::clamp(v, 0.0f, 65535.0f));
        }
        return t;
    }();
    return *table;
}

// Unit multipliers and an identity matrix leave the colours unchanged, since the pixels are
// already RGB; offset 0 and scale 1 do the same for the values. Raw and visible size are equal.
Info raster_defaults(std::uint32_t width, std::uint32_t height) {
    Info i;
    i.width = i.raw_width = width;
    i.height = i.raw_height = height;
    i.flip = 0;
    i.cam_mul = {1, 1, 1, 1};
    i.pre_mul = {1, 1, 1, 1};
    i.rgb_cam = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    i.cam_xyz = {};
    i.kind = "rgb";
    i.linear_max = {0, 0, 0, 0};
    i.offset = 0;
    i.scale = 1;
    return i;
}

namespace {

// The sRGB-encoded 16-bit value's linear value as the frame holds it, binary16 of value / 65535:
// what the table above followed by packing gives, in one step.
const std::array<std::uint16_t, 65536>& srgb_to_half_table() {
    static const auto table = [] {
        const auto& lin = srgb_to_linear_table();
        std::array<float, 65536> x;
        // Starts from the rounded 16-bit linear values, not from the curve, so that both decode
        // ways round alike: input 2570 gives 199 and then 199 / 65535 = 0.00304.
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(lin[i]) / 65535.0f;
        auto t = std::make_unique<std::array<std::uint16_t, 65536>>();
        f32_to_f16_n(x.data(), t->data(), x.size());
        return t;
    }();
    return *table;
}

// The size as the header gives it, and the long side a request asks the layer for.
struct RasterRequest {
    // Stays false when the size cannot be read. No reduction is then requested, and the decode
    // itself gets to report what is wrong with the file.
    bool known = false;
    std::uint32_t W = 0, H = 0;
    std::uint32_t max = 0;  // 0: full size
};

RasterRequest request_of(const std::filesystem::path& path, bool half) {
    RasterRequest r;
    if (const auto dims = raster_dimensions(path)) {
        r.known = true;
        r.W = dims->first;
        r.H = dims->second;
    }
    // Width alone decides, while the limit is half the long side: 6000 x 4000 asks for 3000,
    // whereas 4000 x 6000 and anything up to 4096 wide stay at full size.
    if (half && r.known && r.W >= 4097) r.max = std::max(r.W, r.H) / 2;
    return r;
}

// Linear samples and the record of an upright sRGB image the layer or the codec gave.
Decoded linear(const std::filesystem::path& path, bool half, const RasterRequest& req, RgbImage16 img) {
    // The fallback decoder returns full size; large images are halved here instead.
    if (half && img.width > 4096 && (!req.known || img.width >= req.W)) {
        const std::uint32_t nw = img.width / 2, nh = std::max<std::uint32_t>(1, img.height / 2);
        // Must run before width and height change, as it reads the old size. The new height is
        // kept at 1 or more, so a 5000 x 1 strip becomes 2500 x 1.
        img.samples = hvshim::resample_triangle<3>(img.samples.data(), int(img.width), int(img.height), int(nw), int(nh));
        img.width = nw;
        img.height = nh;
    }

    const auto& table = srgb_to_linear_table();
    std::uint16_t* s = img.samples.data();
    // Converts in place: each sample depends on its own old value alone and belongs to one range,
    // so the threads never touch the same element.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, img.samples.size(), 1 << 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i) s[i] = table[s[i]];
                      });

    Decoded d;
    d.info = raster_defaults(img.width, img.height);
    // Compares long sides, not widths, because the codec ignores orientation: a file sized 4000 x
    // 6000 upright may arrive as 6000 x 4000 without having been reduced.
    d.info.halved = half && req.known && std::max(req.W, req.H) > std::max(img.width, img.height);
    raster_meta(path, d.info);
    d.px = std::move(img.samples);
    return d;
}

// The layer writing straight into the packed frame: the record is complete once the upright
// size is known, and each band of samples becomes linear binary16 before it lands.
struct PackedInto {
    Info record;
    // A reference, so the request must outlive this object and the decode that uses it.
    const RasterRequest& req;
    bool half;
    // Empty until room has succeeded; it owns the memory the layer writes to.
    std::optional<FrameRoom> frame;

    static std::uint16_t* room(void* self, int w, int h) noexcept {
        auto* me = static_cast<PackedInto*>(self);
        try {
            Info& r = me->record;
            r.width = r.raw_width = std::uint32_t(w);
            r.height = r.raw_height = std::uint32_t(h);
            // Has to be set before frame_room, which lays out the frame from the finished record.
            r.halved = me->half && me->req.known && std::max(me->req.W, me->req.H) > std::uint32_t(std::max(w, h));
            auto f = frame_room(r);
            if (!f) return nullptr;
            // Ownership moves into the object before the pixel address is taken, so the address
            // belongs to the frame that stays alive during the decode.
            me->frame = std::move(*f);
            return me->frame->pixels();
        } catch (...) {
            return nullptr;  // no memory: the layer reports it
        }
    }

    // Input and output are both 16 bits per sample, so the band is overwritten in place and needs
    // no second buffer.
    static void convert(void*, std::uint16_t* s, std::size_t n) noexcept {
        const auto& table = srgb_to_half_table();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i < r.end(); ++i) s[i] = table[s[i]];
        });
    }
};

}  // namespace

Result<Decoded> decode_raster(const std::filesystem::path& path, bool half) {
    const RasterRequest req = request_of(path, half);
    HV_TRY(auto img, open_raster_max(path, req.max));
    return linear(path, half, req, std::move(img));
}

Result<SharedBytes> raster_packed(const std::filesystem::path& path, bool half) {
    const RasterRequest req = request_of(path, half);
    PackedInto into{raster_defaults(0, 0), req, half, std::nullopt};
    // Metadata is read before the decode here, not after it as in linear, because the frame is
    // laid out from the record as soon as the layer calls room.
    raster_meta(path, into.record);
    const int max_arg = req.max > std::uint32_t(INT32_MAX) ? INT32_MAX : int(req.max);
    const int rc = hv_imageio_decode_into(path.c_str(), max_arg, &PackedInto::room, &PackedInto::convert, &into);
    if (rc == HV_OK && into.frame) return std::move(into.frame->bytes).share();
    if (is_imageio(path)) return imageio_error(path, rc);
    // Goes to the codec directly, as open_raster_max would try the failed layer again. The image
    // then takes the longer way: linear samples first, packed afterwards.
    HV_TRY(auto img, codec_fallback(path));
    const Decoded d = linear(path, half, req, std::move(img));
    return pack_parts(d.info, d.px.data(), d.px.size());
}

std::string normalise_make(std::string_view make) {
    static constexpr std::pair<std::string_view, std::string_view> kMakes[] = {
        {"fujifilm", "Fujifilm"}, {"nikon", "Nikon"},     {"canon", "Canon"},
        {"sony", "Sony"},         {"olympus", "Olympus"}, {"om digital", "OM Digital Solutions"},
        {"panasonic", "Panasonic"}, {"leica", "Leica"},   {"pentax", "Pentax"},
        {"ricoh", "Ricoh"},       {"hasselblad", "Hasselblad"}, {"sigma", "Sigma"},
    };
    // Matches by lowercase prefix, so "NIKON CORPORATION" becomes "Nikon". A make that matches no
    // entry is returned exactly as given.
    const std::string low = lower_ascii(make);
    for (const auto& [prefix, name] : kMakes)
        if (low.compare(0, prefix.size(), prefix) == 0) return std::string(name);
    return std::string(make);
}

std::string strip_make_from_model(std::string_view make, std::string_view model) {
    std::size_t b = 0;
    while (b < make.size() && is_blank(make[b])) ++b;
    std::size_t e = b;
    while (e < make.size() && !is_blank(make[e])) ++e;
    const std::string_view word = make.substr(b, e - b);
    // A model that is no longer than the make's first word is kept, so a model that merely repeats
    // the make does not end up empty here.
    if (word.empty() || model.size() <= word.size()) return std::string(model);
    if (lower_ascii(model.substr(0, word.size())) != lower_ascii(word)) return std::string(model);
    // The word must end at a blank: "Canon EOS R6" with make "Canon" gives "EOS R6", but "OM-1"
    // with make "OM Digital Solutions" stays whole.
    if (!is_blank(model[word.size()])) return std::string(model);
    std::string_view rest = model.substr(word.size());
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    return std::string(rest);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count towards the previous year, so years begin in March and a leap day
    // falls at the very end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days since 1 March. For 1970-01-01 the year is 1969: era 4, yoe 369, doy 306 and doe 135080;
    // 4 x 146097 + 135080 - 719468 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

// Accepts digits only, no sign or blank, and leaves out untouched on failure.
bool read_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::int64_t local_timestamp(std::string_view date) {
    // "YYYY:MM:DD HH:MM:SS", exactly.
    int Y, M, D, h, mi, sec;
    // The length test comes first, so the fixed positions after it exist. Characters beyond the
    // nineteenth are not looked at.
    if (date.size() < 19 || date[4] != ':' || date[7] != ':' || date[10] != ' ' || date[13] != ':' ||
        date[16] != ':')
        return 0;
    if (!read_digits(date, 0, 4, Y) || !read_digits(date, 5, 2, M) || !read_digits(date, 8, 2, D) ||
        !read_digits(date, 11, 2, h) || !read_digits(date, 14, 2, mi) || !read_digits(date, 17, 2, sec))
        return 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
    // The month is checked before it indexes kDays. In a leap year the comparison adds 1 for
    // February: 2024:02:29 passes, 2023:02:29 gives 0, and so does a second of 60.
    if (Y < 1 || M < 1 || M > 12 || D < 1 || D > kDays[M - 1] + (M == 2 && leap) || h > 23 || mi > 59 || sec > 59)
        return 0;

    // The clock reading taken as if it were UTC; each UTC offset in force around it gives one
    // candidate instant, and a candidate counts only when the zone really shows that reading
    // then. Two matches: the clock was set back (take the earlier); none: it was set forward.
    const std::int64_t naive = days_from_civil(Y, unsigned(M), unsigned(D)) * 86400 + h * 3600 + mi * 60 + sec;
    ::tzset();
    // Three probes yield at most three different offsets, so the array cannot overflow. Probing a
    // day to each side finds the offsets before and after a nearby clock change.
    std::int64_t offsets[3];
    int n_off = 0;
    for (std::int64_t probe : {naive - 86400, naive, naive + 86400}) {
        const std::time_t t = std::time_t(probe);
        std::tm tm{};
        if (!::localtime_r(&t, &tm)) continue;
        const std::int64_t off = tm.tm_gmtoff;
        if (std::find(offsets, offsets + n_off, off) == offsets + n_off) offsets[n_off++] = off;
    }
    bool found = false;
    std::int64_t best = 0;
    for (int i = 0; i < n_off; ++i) {
        // With offsets of 3600 and 7200 seconds, a repeated 02:30 matches both candidates and the
        // one using 7200 is earlier. A skipped 02:30 shows as 03:30 and 01:30, so neither matches.
        const std::time_t t = std::time_t(naive - offsets[i]);
        std::tm tm{};
        if (!::localtime_r(&t, &tm)) continue;
        if (tm.tm_year + 1900 == Y && tm.tm_mon + 1 == M && tm.tm_mday == D && tm.tm_hour == h && tm.tm_min == mi &&
            tm.tm_sec == sec) {
            // The found flag is needed because 0 and negative values are real instants and cannot
            // mark an unset best.
            if (!found || std::int64_t(t) < best) best = std::int64_t(t);
            found = true;
        }
    }
    return found ? best : 0;
}

void raster_meta(const std::filesystem::path& path, Info& record) {
    hv_file_meta m;
    // On failure the record is left as the caller prepared it, which is why raster_defaults has to
    // come first.
    if (hv_imageio_meta(path.c_str(), &m) != HV_OK) return;
    const std::string make = clean_text(m.make, sizeof m.make);
    const std::string model = clean_text(m.model, sizeof m.model);
    record.make = normalise_make(make);
    record.model = strip_make_from_model(make, model);
    record.lens = clean_text(m.lens, sizeof m.lens);
    record.iso = float(m.iso);
    record.shutter = float(m.exposure_time);
    record.aperture = float(m.f_number);
    record.focal_len = float(m.focal_length);
    record.timestamp = local_timestamp(clean_text(m.datetime, sizeof m.datetime));
    // A position of exactly 0, 0 counts as no position; a single zero, on the equator or the prime
    // meridian, is kept.
    if (m.has_gps && !(m.latitude == 0 && m.longitude == 0))
        record.gps = std::array<double, 3>{m.latitude, m.longitude, m.altitude};
}

// A size that cannot be read is an error, while missing metadata or an unreadable maker note head
// still gives a record.
Result<Info> raster_info(const std::filesystem::path& path) {
    HV_TRY(auto dims, raster_dimensions(path));
    Info i = raster_defaults(dims.first, dims.second);
    raster_meta(path, i);
    if (lower_ascii(i.make).find("fuji") != std::string::npos) {
        if (auto head = makernote::read_head(path)) i.look = makernote::fuji_film_mode_bytes(*head);
    }
    return i;
}

}  // namespace hvcore::decode
