/*
 * Turns JSON export options and one buffer of RGB pixels into a finished image file. The options
 * text is checked for repeated keys, then read into ExportOpts with type and range checks. The
 * writer either copies the source file unchanged or checks the buffer size, refuses to overwrite
 * the source, converts the pixels to the output profile and hands them to the encoder for the
 * format. Conversion overwrites the caller's buffer, so it has to finish before an encoder reads
 * it. Source metadata goes into JPEG, HEIC and AVIF output, and XMP into JPEG alone.
 */
#include "core/export/writer.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <png.h>

#include "core/base/budget.hpp"
#include "core/base/fsx.hpp"
#include "core/decode/driver.hpp"
#include "core/decode/raster.hpp"
#include "core/export/colour.hpp"
#include "core/export/psd.hpp"
#include "core/export/tiff.hpp"
#include "core/lib/router.hpp"
#include "shim/hv_imageio.h"
#include "shim/hv_jpeg.h"

namespace hvcore::export_ {

namespace fs = std::filesystem;

namespace {

// ---- reading the options ----

const Json* field(const Json& v, const char* key) {
    // The pointer refers into `v` and is good only while `v` lives unchanged. Null means the key
    // is absent; a key holding JSON null still gives a pointer.
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Reads a whole number from 0 to `max`; `expected` is only the type name for the message. With a
// max of 255, 300 is refused as an invalid value, while 3.5 or a string falls through to the
// invalid-type error.
Result<std::uint64_t> unsigned_of(const Json& j, std::uint64_t max, const char* expected) {
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        if (n > max) return Error("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
        return n;
    }
    // The JSON library counts unsigned numbers as integers too, so the unsigned case has to be
    // tested first. The sign is checked before the cast, because -1 would otherwise become a huge
    // unsigned value.
    if (j.is_number_integer()) {
        auto n = j.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > max)
            return Error("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
        return static_cast<std::uint64_t>(n);
    }
    return args::invalid_type(&j, expected);
}

// `out` is written only on success, and the bound passed to unsigned_of makes the narrowing cast
// lossless.
Status req_u32(const Json& v, const char* key, std::uint32_t& out) {
    const Json* j = field(v, key);
    if (!j) return Error(std::string("missing field `") + key + "`");
    HV_TRY(auto n, unsigned_of(*j, 0xFFFFFFFFu, "u32"));
    out = static_cast<std::uint32_t>(n);
    return {};
}

Status req_text(const Json& v, const char* key, std::string& out) {
    const Json* j = field(v, key);
    if (!j) return Error(std::string("missing field `") + key + "`");
    if (!j->is_string()) return args::invalid_type(j, "a string");
    out = j->get<std::string>();
    return {};
}

// An absent key leaves `out` at the default the caller put there. An explicit null is not absence
// here: it fails as a wrong type.
Status opt_text(const Json& v, const char* key, std::string& out) {
    const Json* j = field(v, key);
    if (!j) return {};
    if (!j->is_string()) return args::invalid_type(j, "a string");
    out = j->get<std::string>();
    return {};
}

Status opt_flag(const Json& v, const char* key, bool& out) {
    const Json* j = field(v, key);
    if (!j) return {};
    if (!j->is_boolean()) return args::invalid_type(j, "a boolean");
    out = j->get<bool>();
    return {};
}

// ---- files ----

// Both names reach one file (through a symbolic or hard link, or the same path).
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    // A target that does not exist yet makes stat fail, so a fresh export counts as a different
    // file.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status copy_original(const std::string& source, const std::string& target) {
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer. The type is then
    // checked on the open descriptor, so the file examined is the very one that gets copied.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return Error::os(errno);
    // The macros below return early on failure, so the descriptor is closed by a destructor.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) return Error::os(errno);
    if (!S_ISREG(st.st_mode)) return Error::os(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // The copy takes over the source's permission bits. commit() comes last, after the whole
    // content has been copied.
    HV_TRY(auto tmp, fsx::AtomicFile::create(target, {.mode = static_cast<mode_t>(st.st_mode & 07777)}));
    HV_TRY_VOID(fsx::copy_contents(in, tmp.fd()));
    return tmp.commit();
}

Status write_bytes(const std::string& target, ByteView data) { return fsx::write_atomic(target, data); }

// ---- encoders ----

struct PngSink {
    // Borrowed from png_encode, which owns the buffer. The same struct serves libpng as both its
    // output and its error pointer.
    Bytes* out;
    // Holds the message across the longjmp; a plain array needs no destructor, and longer messages
    // are cut to 255 characters.
    char error[256];
};

void png_sink_write(png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<PngSink*>(png_get_io_ptr(p));
    s->out->insert(s->out->end(), data, data + n);
}
void png_sink_flush(png_structp) {}
// libpng requires that an error handler does not return. The jump lands at the setjmp in
// png_encode_raw, which cleans up and returns 1.
[[noreturn]] void png_fail(png_structp p, png_const_charp msg) {
    auto* s = static_cast<PngSink*>(png_get_error_ptr(p));
    std::snprintf(s->error, sizeof s->error, "%s", msg);
    png_longjmp(p, 1);
}
void png_warn(png_structp, png_const_charp) {}

// Like the JPEG path: the longjmp only crosses C frames and trivially destructible locals.
int png_encode_raw(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, const std::uint8_t* icc,
                   std::size_t icc_len, PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, png_fail, png_warn);
    if (!png) {
        std::snprintf(sink->error, sizeof sink->error, "out of memory");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    // A null `info` short-circuits before setjmp, so both failures share this exit. For a jump,
    // png_fail has already filled in the message. `png` and `info` do not change after setjmp, so
    // their values are still reliable here.
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!info) std::snprintf(sink->error, sizeof sink->error, "out of memory");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return 1;
    }
    png_set_write_fn(png, sink, png_sink_write, png_sink_flush);
    // Level 1 is the fast end of deflate and gives larger files; allowing all filters lets libpng
    // choose one for each row.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The profile has to be attached before png_write_info, which writes the chunks that precede
    // the image data.
    if (icc && icc_len > 0)
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc, static_cast<png_uint_32>(icc_len));
    png_write_info(png, info);
    // Widening `y` first keeps the offset from wrapping at 32 bits. With a width of 100, row 2
    // starts at byte 600. The buffer length is not checked here; the writer has compared it with
    // the format's size beforehand.
    for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, rgb + std::size_t{y} * w * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

Result<Bytes> png_encode(ByteView px, std::uint32_t w, std::uint32_t h, ByteView icc) {
    Bytes out;
    // Only a starting guess, half the raw size plus 1 KB; the buffer grows if the image compresses
    // less well.
    out.reserve(px.size() / 2 + 1024);
    PngSink sink{&out, {0}};
    if (png_encode_raw(px.data(), w, h, icc.data(), icc.size(), &sink) != 0) return Error(std::string(sink.error));
    return out;
}

// The body's 16-bit samples where they lie: the page sends them little-endian, as this machine
// stores them. A body off a 2-byte boundary (the hosts never hand one over) is copied once.
std::span<const std::uint16_t> samples16(ByteView px, std::vector<std::uint16_t>& spare) {
    static_assert(std::endian::native == std::endian::little, "the body's 16-bit samples are little-endian");
    // The result points into either `px` or `spare`, so the caller must keep both alive while
    // using it.
    if (reinterpret_cast<std::uintptr_t>(px.data()) % alignof(std::uint16_t) == 0)
        return {reinterpret_cast<const std::uint16_t*>(px.data()), px.size() / 2};
    spare.resize(px.size() / 2);
    std::memcpy(spare.data(), px.data(), spare.size() * 2);
    return spare;
}

// Converts the pixels where they lie, rows in parallel on the shared pool. The transform is
// made without lcms's one-pixel cache, which is what lets the threads share it.
void transform_rows(cmsHTRANSFORM t, std::uint8_t* px, std::uint32_t width, std::uint32_t height,
                    std::size_t pixel_bytes) {
    // Tasks get separate ranges of rows, so no two threads write the same bytes. Reading and
    // writing one row in place works because input and output pixels have the same size.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height, 8), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            std::uint8_t* row = px + std::size_t{y} * width * pixel_bytes;
            cmsDoTransform(t, row, row, width);
        }
    });
}

// Picks the largest unit that keeps the number at 1 or above: 1,500,000 ns prints as 1.50ms, while
// anything under 1000 ns prints as a whole number.
std::string fmt_dur(std::chrono::nanoseconds d) {
    double ns = static_cast<double>(d.count());
    if (ns < 1e3) return fmt::format("{}ns", d.count());
    if (ns < 1e6) return fmt::format("{:.2f}µs", ns / 1e3);
    if (ns < 1e9) return fmt::format("{:.2f}ms", ns / 1e6);
    return fmt::format("{:.2f}s", ns / 1e9);
}

// The source photo's metadata, adjusted by the options; nothing when it cannot be read.
std::optional<decode::Info> source_info(const ExportOpts& o) {
    // With no source or with noExif set, the source is not opened at all.
    if (!o.source || o.no_exif) return std::nullopt;
    // Raw, raster and merged sources alike: the decode driver knows each kind.
    auto r = decode::info(*o.source);
    if (!r) return std::nullopt;
    decode::Info i = std::move(*r);
    // A zero timestamp stays zero whatever the shift is, so a shift cannot turn it into a made-up
    // date.
    if (i.timestamp != 0) i.timestamp += o.time_shift;
    if (o.strip_gps) i.gps.reset();
    return i;
}

// Decides whether a JPEG gets an XMP segment at all; a rating of 0 counts as not set.
bool xmp_has_content(const exif::Xmp& x) {
    return !x.title.empty() || !x.caption.empty() || !x.keywords.empty() || !x.creator.empty() ||
           !x.copyright.empty() || !x.label.empty() || x.rating != 0;
}

// Maps the full byte range onto 1 to 100: 0 becomes 1, 255 becomes 100, and 85 stays 85.
int clamp_quality(std::uint8_t q) { return q == 0 ? 1 : (q > 100 ? 100 : q); }

// Works on the encoded bytes in memory: density first, then XMP, then Exif, and one write at the
// end. The density patch relies on fixed offsets, so it runs before exif::insert changes the
// layout.
Result<std::string> write_jpeg(const ExportOpts& o, ByteView px, ByteView icc) {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    HV_TRY(auto jpeg, jpeg_turbo(px, o.width, o.height, clamp_quality(o.quality), icc));
    if (o.dpi > 0) {
        // JFIF stores density in 16 bits, hence the cap. 300 is 0x012C, so the bytes 01 and 2C are
        // written for both axes, high byte first.
        std::uint16_t d = static_cast<std::uint16_t>(std::min<std::uint32_t>(o.dpi, 65535));
        // Patches only when a JFIF header directly follows the start marker; otherwise the file
        // goes out without the requested dpi and without an error.
        if (jpeg.size() >= 19 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[2] == 0xFF && jpeg[3] == 0xE0 &&
            std::memcmp(&jpeg[6], "JFIF\0", 5) == 0) {
            // Unit 1 in JFIF means dots per inch.
            jpeg[13] = 1;
            jpeg[14] = jpeg[16] = static_cast<std::uint8_t>(d >> 8);
            jpeg[15] = jpeg[17] = static_cast<std::uint8_t>(d & 0xFF);
        }
    }
    auto t1 = clock::now();
    if (o.xmp && xmp_has_content(*o.xmp)) {
        std::string packet = exif::xmp_packet(*o.xmp);
        // A JPEG segment's length field has 16 bits and must also cover the XMP header. A packet
        // of 65,000 bytes or more is left out and the export goes on.
        if (packet.size() < 65000) jpeg = exif::insert(jpeg, exif::xmp_app1(*o.xmp));
    }
    if (auto info = source_info(o)) jpeg = exif::insert(jpeg, exif::app1(*info));
    auto t2 = clock::now();
    HV_TRY_VOID(write_bytes(o.path, jpeg));
    auto t3 = clock::now();
    // The times are cumulative from the start: stages of 40, 5 and 10 ms print as 40, 45 and 55.
    if (std::getenv("HV_PROF")) {
        std::fprintf(stderr, "export jpeg %ux%u: encode %s, +meta %s, +write %s\n", o.width, o.height,
                     fmt_dur(t1 - t0).c_str(), fmt_dur(t2 - t0).c_str(), fmt_dur(t3 - t0).c_str());
    }
    return o.path;
}

// Also serves as the list of accepted format names, matched by exact case. A 4000 by 3000 image
// needs 36,000,000 bytes as jpeg and 72,000,000 as psd.
Result<std::uint64_t> required_bytes(std::string_view format, std::uint64_t pixels) {
    if (format == "jpeg" || format == "png" || format == "tiff8") return pixels * 3;
    if (format == "tiff16" || format == "psd" || format == "heic" || format == "avif") return pixels * 6;
    return Error(fmt::format("unknown format {}", format));
}

}  // namespace

// ---- options ----

Status check_unique_keys(std::string_view text) {
    // One set of seen keys per object still open, innermost last. The same name may therefore
    // recur at another level: {"a":1,"b":{"a":2}} passes, while {"a":1,"a":2} reports `a`. The
    // check has to run during parsing, because a parsed object keeps only one entry per key.
    std::vector<std::set<std::string>> open;
    std::optional<std::string> repeated;
    auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
        switch (ev) {
            case Json::parse_event_t::object_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::key:
                // Only the first repeat is remembered, so the message names the earliest one in
                // the text.
                if (!repeated && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
                    repeated = parsed.get<std::string>();
                break;
            default: break;
        }
        // Returning true keeps every element; the callback only observes.
        return true;
    };
    auto j = parse_json(text, cb);
    if (!j) return {};  // not JSON at all: the reader of the value reports that
    if (repeated) return Error("duplicate field `" + *repeated + "`");
    return {};
}

// Fields are read in a fixed order and the first bad one ends the reading. Optional keys that are
// absent keep the ExportOpts defaults, and unknown keys are ignored. Format names and sizes are
// not judged here but when the file is written.
Result<ExportOpts> opts_from_json(const Json& v) {
    if (!v.is_object()) return args::invalid_type(&v, "struct ExportOpts");
    ExportOpts o;
    HV_TRY_VOID(req_text(v, "path", o.path));
    HV_TRY_VOID(req_u32(v, "width", o.width));
    HV_TRY_VOID(req_u32(v, "height", o.height));
    HV_TRY_VOID(req_text(v, "format", o.format));
    if (const Json* j = field(v, "quality")) {
        HV_TRY(auto q, unsigned_of(*j, 255, "u8"));
        o.quality = static_cast<std::uint8_t>(q);
    }
    HV_TRY_VOID(opt_text(v, "colorspace", o.colorspace));
    // For `source` and `xmp` a JSON null means the same as leaving the key out, unlike the other
    // optional keys.
    if (const Json* j = field(v, "source"); j && !j->is_null()) {
        if (!j->is_string()) return args::invalid_type(j, "a string");
        o.source = j->get<std::string>();
    }
    if (const Json* j = field(v, "xmp"); j && !j->is_null()) {
        HV_TRY(auto x, exif::xmp_from_json(*j));
        o.xmp = std::move(x);
    }
    // The shift may be negative, so it is read apart from the unsigned fields. A value above the
    // signed 64-bit maximum, such as 9223372036854775808, is refused because the cast would turn
    // it negative.
    if (const Json* j = field(v, "timeShift")) {
        if (j->is_number_unsigned()) {
            auto n = j->get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(INT64_MAX))
                return Error("invalid value: integer `" + std::to_string(n) + "`, expected i64");
            o.time_shift = static_cast<std::int64_t>(n);
        } else if (j->is_number_integer()) {
            o.time_shift = j->get<std::int64_t>();
        } else {
            return args::invalid_type(j, "i64");
        }
    }
    HV_TRY_VOID(opt_flag(v, "stripGps", o.strip_gps));
    HV_TRY_VOID(opt_flag(v, "noExif", o.no_exif));
    HV_TRY_VOID(opt_text(v, "tiffCompression", o.tiff_compression));
    if (const Json* j = field(v, "dpi")) {
        HV_TRY(auto d, unsigned_of(*j, 0xFFFFFFFFu, "u32"));
        o.dpi = static_cast<std::uint32_t>(d);
    }
    return o;
}

// Parses twice: once to look for repeated keys and once for the value. Malformed text passes the
// first step and gets its error from the second.
Result<ExportOpts> opts_from_text(std::string_view text) {
    HV_TRY_VOID(check_unique_keys(text));
    auto j = parse_json(text);
    if (!j) return Error("export options are not valid JSON");
    return opts_from_json(*j);
}

// Compares text only and needs neither file to exist. Empty and "." parts are dropped, so
// "/a//b/./c" equals "/a/b/c", but "a/b" differs from "/a/b". Parts named ".." are kept and links
// are not followed; same_file covers those cases.
bool same_path(std::string_view a, std::string_view b) {
    auto parts = [](std::string_view p) {
        std::vector<std::string_view> out;
        std::size_t i = 0;
        // The loop also runs with `i` at the very end, as after a trailing slash; the empty part
        // found there is dropped.
        while (i <= p.size()) {
            std::size_t j = p.find('/', i);
            if (j == std::string_view::npos) j = p.size();
            auto c = p.substr(i, j - i);
            if (!c.empty() && c != ".") out.push_back(c);
            i = j + 1;
        }
        return out;
    };
    bool abs_a = !a.empty() && a[0] == '/', abs_b = !b.empty() && b[0] == '/';
    return abs_a == abs_b && parts(a) == parts(b);
}

// ---- encoders ----

Result<Bytes> jpeg_turbo(ByteView pixels, std::uint32_t width, std::uint32_t height, int quality, ByteView icc) {
    std::uint64_t need = std::uint64_t{width} * height * 3;
    if (pixels.size() != need) return Error(fmt::format("expected {} bytes, got {}", need, pixels.size()));
    // An empty image would pass the length check with an empty buffer, so zero sizes are tested
    // separately. 65500 is libjpeg's limit per side, and it keeps the casts to int in range.
    if (width == 0 || height == 0 || width > 65500 || height > 65500) return Error("JPEG encoding failed");
    std::uint8_t* out = nullptr;
    std::uint64_t out_len = 0;
    int rc = hv_jpeg_encode(pixels.data(), static_cast<int>(width), static_cast<int>(height), quality,
                            icc.empty() ? nullptr : icc.data(), static_cast<std::uint32_t>(icc.size()), &out, &out_len);
    // Takes ownership before the result is tested, so a buffer left by a failed call is freed too.
    // On success the bytes are copied out before this frees them.
    std::unique_ptr<std::uint8_t, void (*)(void*)> own(out, hv_jpeg_free);
    if (rc != 0 || !out || out_len == 0) return Error("JPEG encoding failed");
    return Bytes(out, out + out_len);
}

Status imageio_write(const std::string& path, bool avif, std::span<const std::uint16_t> samples,
                     std::uint32_t width, std::uint32_t height, ByteView icc, float quality,
                     const decode::Info* info) {
    // The path is passed on as a C string, which would end at an embedded NUL and name a different
    // file.
    if (path.find('\0') != std::string::npos) return Error("path holds a NUL character");
    auto no_nul = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
        return s;
    };
    hv_export_meta meta{};
    // `meta` holds bare pointers into these strings, so they are declared outside the `if` and
    // must stay unchanged until hv_imageio_write returns.
    std::string make, model, lens;
    std::optional<std::string> date;
    if (info) {
        make = no_nul(info->make);
        model = no_nul(info->model);
        lens = no_nul(info->lens);
        date = exif::fmt_time(info->timestamp);
        meta.make = make.c_str();
        meta.model = model.c_str();
        meta.lens = lens.c_str();
        meta.iso = info->iso;
        meta.exposure_time = info->shutter;
        meta.f_number = info->aperture;
        meta.focal_length = info->focal_len;
        meta.date = date ? date->c_str() : nullptr;
        // The position is stored as latitude, longitude, altitude. Without one, has_gps keeps the
        // zero from the initialisation.
        if (info->gps) {
            meta.has_gps = 1;
            meta.latitude = (*info->gps)[0];
            meta.longitude = (*info->gps)[1];
            meta.altitude = (*info->gps)[2];
        }
    }
    int rc = hv_imageio_write(path.c_str(), avif ? 1 : 0, samples.data(), static_cast<int>(width),
                              static_cast<int>(height), icc.empty() ? nullptr : icc.data(), quality,
                              static_cast<std::uint32_t>(icc.size()), info ? &meta : nullptr);
    if (rc != 0) return Error(fmt::format("{} encoding failed ({})", avif ? "AVIF" : "HEIF", rc));
    return {};
}

// ---- the writer ----

Result<std::string> write(const ExportOpts& o, std::span<std::uint8_t> pixels) {
    fs::path target(o.path);
    if (target.has_parent_path()) {
        if (auto st = fsx::create_dirs(target.parent_path()); !st) return std::move(st).error();
    }

    // This branch comes before the size check because it ignores `pixels` altogether.
    if (o.format == "original") {
        if (!o.source) return Error("original: no source file");
        // Exporting the original onto its own path succeeds without writing anything.
        if (same_path(*o.source, o.path)) return o.path;
        // Another name for the source (a link, a hard link, "..") would be replaced by a copy of itself.
        if (same_file(*o.source, o.path))
            return Error("original: the target " + o.path + " is the source file itself under another name");
        HV_TRY_VOID(copy_original(*o.source, o.path));
        return o.path;
    }

    std::uint64_t pixel_count = std::uint64_t{o.width} * o.height;
    HV_TRY(auto need, required_bytes(o.format, pixel_count));
    // The encoders and the in-place conversion depend on this exact length, and unknown formats
    // have already been rejected by the line above.
    if (pixels.size() != need) return Error(fmt::format("expected {} bytes, got {}", need, pixels.size()));

    if (o.source && (same_path(*o.source, o.path) || same_file(*o.source, o.path)))
        return Error("the export target " + o.path + " is the source photo itself; choose another name or folder");

    // Reserved before the encoded file is made, about the size of the pixels received: the
    // pixels themselves are converted and read where they lie.
    auto held = budget::reserve(need);

    // Six bytes per pixel means three 16-bit samples. For 100 by 50 pixels, 30,000 bytes is 16-bit
    // and 15,000 is 8-bit.
    bool deep = need == pixel_count * 6;
    // If this yields a profile, the pixels are taken as Adobe RGB and converted to it. Otherwise
    // their values stay as they are and the profile for the colour space is only embedded.
    HV_TRY(auto custom, icc_target(o.colorspace));
    Bytes icc_bytes;
    // A view of the same memory as `pixels`, so after the conversion it shows the converted
    // values.
    const ByteView px = pixels;
    if (custom) {
        HV_TRY(auto src_bytes, icc("adobergb"));
        HV_TRY(auto src, open_profile(src_bytes));
        cmsUInt32Number fmt = deep ? TYPE_RGB_16 : TYPE_RGB_8;
        Transform t(cmsCreateTransformTHR(nullptr, src.get(), fmt, custom->profile.get(), fmt, INTENT_PERCEPTUAL,
                                          cmsFLAGS_NOCACHE));
        if (!t) return Error(std::string(kLcmsFailed));
        // The body is the call's own: it is converted where it lies (16-bit samples are
        // little-endian, the machine's order, so the transform reads them as they are).
        transform_rows(t.get(), pixels.data(), o.width, o.height, deep ? 6 : 3);
        icc_bytes = std::move(custom->bytes);
    } else {
        HV_TRY(auto b, icc(o.colorspace));
        icc_bytes = std::move(b);
    }

    if (o.format == "jpeg") return write_jpeg(o, px, icc_bytes);

    if (o.format == "png") {
        HV_TRY(auto png, png_encode(px, o.width, o.height, icc_bytes));
        HV_TRY_VOID(write_bytes(o.path, png));
        return o.path;
    }

    if (o.format == "tiff8" || o.format == "tiff16") {
        // The encoder writes into the temporary file and leaves its descriptor open; commit() is
        // reached only once write_tiff has succeeded.
        HV_TRY(auto tmp, fsx::AtomicFile::create(o.path));
        if (o.format == "tiff8") {
            HV_TRY_VOID(write_tiff(tmp.fd(), o.width, o.height, std::span<const std::uint8_t>(px.data(), px.size()),
                                   icc_bytes, o.tiff_compression, o.dpi));
        } else {
            std::vector<std::uint16_t> spare;
            HV_TRY_VOID(write_tiff(tmp.fd(), o.width, o.height, samples16(px, spare), icc_bytes, o.tiff_compression,
                                   o.dpi));
        }
        HV_TRY_VOID(tmp.commit());
        return o.path;
    }

    // Only psd, heic and avif get this far, and all three carry 16-bit samples. `spare` may back
    // `samples`, so it has to live as long.
    std::vector<std::uint16_t> spare;
    const auto samples = samples16(px, spare);
    if (o.format == "psd") {
        HV_TRY(auto psd, psd16(samples, o.width, o.height, icc_bytes));
        HV_TRY_VOID(write_bytes(o.path, psd));
        return o.path;
    }

    // heic, avif
    auto info = source_info(o);
    // The image-I/O layer takes quality as a fraction: 85 becomes 0.85, and 0 becomes 0.01 through
    // the clamp.
    float q = static_cast<float>(clamp_quality(o.quality)) / 100.0f;
    // The image-I/O layer writes through its own temporary file and renames it into place.
    HV_TRY_VOID(imageio_write(o.path, o.format == "avif", samples, o.width, o.height, icc_bytes, q,
                              info ? &*info : nullptr));
    return o.path;
}

}  // namespace hvcore::export_
