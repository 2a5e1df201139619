// The image I/O entries: decode to upright sRGB, written row by row into the caller's memory,
// size and metadata. The codecs are in imageio_codecs.cpp, EXIF in imageio_exif.cpp.
#include "shim/hv_imageio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <lcms2.h>
#include <tbb/parallel_for.h>

#include "shim/imageio/codec.hpp"
#include "shim/resample.hpp"

namespace hvshim::imageio {

namespace {

struct ProfileDel {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileDel>;

// True for a matrix/TRC profile whose primaries and curves match sRGB's closely enough that
// converting would only cost time (most camera JPEGs that carry a profile carry sRGB).
bool is_srgb_like(cmsHPROFILE p, cmsHPROFILE srgb) {
    if (!cmsIsMatrixShaper(p)) return false;
    const cmsTagSignature cols[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int i = 0; i < 3; ++i) {
        auto* a = static_cast<cmsCIEXYZ*>(cmsReadTag(p, cols[i]));
        auto* b = static_cast<cmsCIEXYZ*>(cmsReadTag(srgb, cols[i]));
        if (!a || !b) return false;
        if (std::abs(a->X - b->X) > 0.002 || std::abs(a->Y - b->Y) > 0.002 || std::abs(a->Z - b->Z) > 0.002)
            return false;
        auto* ta = static_cast<cmsToneCurve*>(cmsReadTag(p, trcs[i]));
        auto* tb = static_cast<cmsToneCurve*>(cmsReadTag(srgb, trcs[i]));
        if (!ta || !tb) return false;
        for (float x : {0.02f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f})
            if (std::abs(cmsEvalToneCurveFloat(ta, x) - cmsEvalToneCurveFloat(tb, x)) > 0.003f) return false;
    }
    return true;
}

}  // namespace

namespace {

// What a decode writes: the caller's room for the upright image and its sample conversion.
struct Target {
    int channels = 3;  // 3: straight RGB, transparent pixels black; 4: premultiplied RGBA
    std::function<uint16_t*(int width, int height)> room;   // null: no memory
    std::function<void(uint16_t* samples, size_t n)> convert;  // may be empty
};

// Conversion from a file's ICC profile to sRGB, or none where the profile is sRGB already or
// lcms2 cannot read it.
class ToSrgb {
public:
    explicit ToSrgb(const std::vector<uint8_t>& icc) {
        if (icc.empty()) return;
        Profile src(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
        if (!src || cmsGetColorSpace(src.get()) != cmsSigRgbData) return;
        Profile srgb(cmsCreate_sRGBProfile());
        if (!srgb || is_srgb_like(src.get(), srgb.get())) return;
        // Without the one-pixel cache the transform is safe to share between threads.
        xf_ = cmsCreateTransform(src.get(), TYPE_RGBA_16, srgb.get(), TYPE_RGBA_16, INTENT_PERCEPTUAL,
                                 cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    }
    ~ToSrgb() {
        if (xf_) cmsDeleteTransform(xf_);
    }
    ToSrgb(const ToSrgb&) = delete;
    ToSrgb& operator=(const ToSrgb&) = delete;
    void row(uint16_t* rgba, int width) const {
        if (xf_) cmsDoTransform(xf_, rgba, rgba, cmsUInt32Number(width));
    }

private:
    cmsHTRANSFORM xf_ = nullptr;
};

// Where a stored row's pixels land in the upright image: pixel sx of stored row sy goes to
// upright pixel base + sx * step (in pixels, row-major), for an image stored w x h.
struct Placement {
    int64_t base;
    int64_t step;
};
Placement place(int o, int w, int h, int sy) {
    const int64_t ow = o >= 5 && o <= 8 ? h : w;
    switch (o) {
        case 2: return {int64_t(sy) * ow + (w - 1), -1};
        case 3: return {int64_t(h - 1 - sy) * ow + (w - 1), -1};
        case 4: return {int64_t(h - 1 - sy) * ow, 1};
        case 5: return {sy, ow};
        case 6: return {h - 1 - sy, ow};
        case 7: return {int64_t(w - 1) * ow + (h - 1 - sy), -ow};
        case 8: return {int64_t(w - 1) * ow + sy, -ow};
        default: return {int64_t(sy) * ow, 1};
    }
}

// The decoded rows written into the caller's image as they arrive: converted to sRGB, alpha
// folded in, handed to the caller's sample conversion and put where the orientation puts them.
// When the decoded image is larger than the limit (the codec could not reduce it while
// decoding), it is kept whole, resampled and then written the same way.
class FrameWriter final : public RowSink {
public:
    FrameWriter(const Target& target, int orientation, int limit)
        : t_(target), o_(orientation >= 1 && orientation <= 8 ? orientation : 1), limit_(limit) {}

    std::string begin(int width, int height, const FileFacts& facts) override {
        if (std::max(width, height) > limit_) {
            whole_ = true;
            return collect_.begin(width, height, facts);
        }
        open(width, height, facts.icc);
        return {};
    }

    uint16_t* room(int y, int n) override {
        if (whole_) return collect_.room(y, n);
        band_.resize(size_t(n) * size_t(w_) * 4);
        return band_.data();
    }

    void rows(int y, int n) override {
        if (whole_) return;
        write(y, n, band_.data());
        written_ = std::max(written_, y + n);
    }

    // Ends the image: rows a damaged file never delivered become black (transparent), a kept
    // image is resampled and written. The upright size, or {0, 0} when nothing was begun.
    std::pair<int, int> finish() {
        if (whole_) {
            Rgba16& img = collect_.img;
            img.px.resize(size_t(img.width) * size_t(img.height) * 4, 0);
            const int long_side = std::max(img.width, img.height);
            const double s = double(limit_) / long_side;
            int nw = std::max(1, int(std::lround(img.width * s)));
            int nh = std::max(1, int(std::lround(img.height * s)));
            if (img.width >= img.height) nw = limit_;
            else nh = limit_;
            std::vector<uint16_t> small = hvshim::resample_triangle<4>(img.px.data(), img.width, img.height, nw, nh);
            img.px = {};
            open(nw, nh, collect_.icc);
            constexpr int kBand = 64;
            for (int y = 0; y < nh; y += kBand) write(y, std::min(kBand, nh - y), small.data() + size_t(y) * nw * 4);
            written_ = nh;
        }
        if (!dst_) return {0, 0};
        if (written_ < h_) {
            std::vector<uint16_t> none(size_t(w_) * 4, 0);
            for (int y = written_; y < h_; ++y) write(y, 1, none.data());
        }
        int ow = 0, oh = 0;
        oriented_size(w_, h_, o_, ow, oh);
        return {ow, oh};
    }

private:
    void open(int width, int height, const std::vector<uint8_t>& icc) {
        w_ = width;
        h_ = height;
        srgb_.emplace(icc);
        int ow = 0, oh = 0;
        oriented_size(w_, h_, o_, ow, oh);
        dst_ = t_.room(ow, oh);
        if (!dst_) throw std::bad_alloc();
    }

    // Stored rows y .. y + n - 1, straight RGBA16 in the file's colour space (changed in place).
    void write(int y, int n, uint16_t* rgba) {
        const int C = t_.channels;
        const size_t row_in = size_t(w_) * 4, row_out = size_t(w_) * size_t(C);
        out_.resize(size_t(n) * row_out);
        tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
            for (int i = r.begin(); i < r.end(); ++i) {
                uint16_t* in = rgba + size_t(i) * row_in;
                srgb_->row(in, w_);
                uint16_t* o = out_.data() + size_t(i) * row_out;
                for (int x = 0; x < w_; ++x, in += 4, o += C) {
                    const uint32_t a = in[3];
                    if (C == 4) {
                        for (int c = 0; c < 3; ++c) o[c] = uint16_t((uint32_t(in[c]) * a + 32767) / 65535);
                        o[3] = uint16_t(a);
                    } else {
                        // Drawn over black, as the page shows a frame without alpha.
                        for (int c = 0; c < 3; ++c) o[c] = a == 0 ? 0 : in[c];
                    }
                }
            }
        });
        if (t_.convert) t_.convert(out_.data(), out_.size());
        const size_t px = size_t(C) * sizeof(uint16_t);
        if (o_ <= 4) {
            // Each stored row stays one upright row.
            tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
                for (int i = r.begin(); i < r.end(); ++i) {
                    const Placement p = place(o_, w_, h_, y + i);
                    const uint16_t* src = out_.data() + size_t(i) * row_out;
                    uint16_t* d = dst_ + size_t(p.base) * C;
                    if (p.step == 1) {
                        std::memcpy(d, src, row_out * sizeof(uint16_t));
                    } else {
                        for (int x = 0; x < w_; ++x) std::memcpy(d - ptrdiff_t(x) * C, src + size_t(x) * C, px);
                    }
                }
            });
            return;
        }
        // A stored row becomes an upright column: write the band's pixels upright row by upright
        // row, n neighbours at a time.
        tbb::parallel_for(tbb::blocked_range<int>(0, w_, 256), [&](const tbb::blocked_range<int>& r) {
            for (int i = 0; i < n; ++i) {
                const Placement p = place(o_, w_, h_, y + i);
                const uint16_t* src = out_.data() + size_t(i) * row_out;
                for (int x = r.begin(); x < r.end(); ++x)
                    std::memcpy(dst_ + (p.base + int64_t(x) * p.step) * C, src + size_t(x) * C, px);
            }
        });
    }

    const Target& t_;
    const int o_;
    const int limit_;
    bool whole_ = false;
    CollectRows collect_;
    int w_ = 0, h_ = 0;
    int written_ = 0;
    uint16_t* dst_ = nullptr;
    std::optional<ToSrgb> srgb_;
    std::vector<uint16_t> band_, out_;
};

int decode_to(const char* path, int max_size, const Target& target) {
    if (!path) return HV_DECODE_NO_SOURCE;
    try {
        const std::string p(path);
        const Format fmt = sniff_file(p);
        if (fmt == Format::unknown) return HV_DECODE_NO_SOURCE;
        FileFacts facts;
        if (!read_facts(p, fmt, facts).empty()) return HV_DECODE_NO_IMAGE;
        if (facts.width <= 0 || facts.height <= 0) return HV_DECODE_NO_IMAGE;
        if (uint64_t(facts.width) * uint64_t(facts.height) > kMaxPixels) return HV_DECODE_NO_MEMORY;
        int c = std::max(facts.width, facts.height);
        if (c < 1) c = 16384;
        const int limit = (max_size < 1 || c < max_size) ? c : max_size;
        const bool allow_thumb = fmt == Format::heif && max_size >= 1 && max_size <= 1023;

        FrameWriter writer(target, facts.orientation, limit);
        FileFacts dfacts;
        if (!decode_pixels(p, fmt, limit < c ? limit : 0, allow_thumb, writer, dfacts).empty()) return HV_DECODE_NO_IMAGE;
        const auto [w, h] = writer.finish();
        if (w <= 0 || h <= 0) return HV_DECODE_NO_IMAGE;
        return HV_OK;
    } catch (const std::bad_alloc&) {
        return HV_DECODE_NO_MEMORY;
    } catch (...) {
        return HV_DECODE_NO_IMAGE;
    }
}

// Copies s into a fixed field, cutting at a character boundary so the text stays valid UTF-8.
template <size_t N>
void put_text(char (&dst)[N], const std::string& s) {
    size_t n = std::min(s.size(), N - 1);
    if (n < s.size())
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

}  // namespace

}  // namespace hvshim::imageio

using namespace hvshim::imageio;

extern "C" int hv_imageio_decode(const char* path, int max_size, uint16_t** out, int* out_width,
                                 int* out_height) {
    if (!path || !out || !out_width || !out_height) return HV_DECODE_NO_SOURCE;
    struct Freed {
        void operator()(uint16_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint16_t, Freed> buf;
    int w = 0, h = 0;
    Target t;
    t.channels = 4;
    t.room = [&](int width, int height) {
        buf.reset(static_cast<uint16_t*>(std::malloc(size_t(width) * size_t(height) * 4 * sizeof(uint16_t))));
        w = width;
        h = height;
        return buf.get();
    };
    const int rc = decode_to(path, max_size, t);
    if (rc != HV_OK) return rc;
    *out = buf.release();
    *out_width = w;
    *out_height = h;
    return HV_OK;
}

extern "C" int hv_imageio_decode_into(const char* path, int max_size, hv_imageio_sink sink,
                                      hv_imageio_convert convert, void* ctx) {
    if (!path || !sink) return HV_DECODE_NO_SOURCE;
    Target t;
    t.channels = 3;
    t.room = [&](int width, int height) { return sink(ctx, width, height); };
    if (convert) t.convert = [&](uint16_t* samples, size_t n) { convert(ctx, samples, n); };
    return decode_to(path, max_size, t);
}

extern "C" void hv_imageio_free(void* p) { std::free(p); }

extern "C" int hv_imageio_size(const char* path, int* out_width, int* out_height) {
    if (!path || !out_width || !out_height) return HV_SIZE_NO_SOURCE;
    try {
        const std::string p(path);
        const Format fmt = sniff_file(p);
        if (fmt == Format::unknown) return HV_SIZE_NO_SOURCE;
        FileFacts facts;
        if (!read_facts(p, fmt, facts).empty()) return HV_SIZE_NO_PROPERTIES;
        if (facts.width <= 0 || facts.height <= 0) return HV_SIZE_NO_POSITIVE_SIZE;
        oriented_size(facts.width, facts.height, facts.orientation, *out_width, *out_height);
        return HV_OK;
    } catch (...) {
        return HV_SIZE_NO_PROPERTIES;
    }
}

extern "C" int hv_imageio_meta(const char* path, hv_file_meta* out) {
    if (!out) return HV_META_NO_SOURCE;
    std::memset(out, 0, sizeof *out);
    if (!path) return HV_META_NO_SOURCE;
    try {
        const std::string p(path);
        const Format fmt = sniff_file(p);
        if (fmt == Format::unknown) return HV_META_NO_SOURCE;
        FileFacts facts;
        if (!read_facts(p, fmt, facts).empty()) return HV_META_NO_PROPERTIES;
        ExifFields ex;
        read_exif_fields(p, fmt, facts, ex);  // without EXIF every field stays absent
        put_text(out->make, ex.make);
        put_text(out->model, ex.model);
        put_text(out->lens, !ex.lens.empty() ? ex.lens : xmp_aux_lens(facts.xmp));
        put_text(out->datetime, !ex.datetime_original.empty() ? ex.datetime_original : ex.datetime);
        out->iso = ex.iso;
        out->exposure_time = ex.exposure_time;
        out->f_number = ex.f_number;
        out->focal_length = ex.focal_length;
        if (ex.has_lat) {
            out->has_gps = 1;
            out->latitude = (!ex.lat_ref.empty() && ex.lat_ref[0] == 'S') ? -ex.latitude : ex.latitude;
            out->longitude = (!ex.lon_ref.empty() && ex.lon_ref[0] == 'W') ? -ex.longitude : ex.longitude;
            out->altitude = ex.altitude;
        }
        return HV_OK;
    } catch (...) {
        std::memset(out, 0, sizeof *out);
        return HV_META_NO_PROPERTIES;
    }
}

namespace hvshim {

std::string codec_decode(const std::string& path, PlainImage& out) {
    try {
        const Format fmt = format_from_extension(path);
        if (fmt == Format::unknown || fmt == Format::heif) return "unsupported image format";
        CollectRows rows;
        FileFacts facts;
        std::string e = decode_pixels(path, fmt, 0, false, rows, facts);
        if (!e.empty()) return e;
        Rgba16& img = rows.img;
        img.px.resize(size_t(img.width) * size_t(img.height) * 4, 0);
        out.width = img.width;
        out.height = img.height;
        out.rgb.resize(size_t(img.width) * img.height * 3);
        for (size_t i = 0, j = 0; i < img.px.size(); i += 4, j += 3) {
            out.rgb[j] = img.px[i];
            out.rgb[j + 1] = img.px[i + 1];
            out.rgb[j + 2] = img.px[i + 2];
        }
        return {};
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "image decoding failed";
    }
}

std::string codec_size(const std::string& path, int& width, int& height) {
    try {
        const Format fmt = format_from_extension(path);
        if (fmt == Format::unknown || fmt == Format::heif) return "unsupported image format";
        FileFacts facts;
        std::string e = read_facts(path, fmt, facts);
        if (!e.empty()) return e;
        if (facts.width <= 0 || facts.height <= 0) return "image has no size";
        width = facts.width;
        height = facts.height;
        return {};
    } catch (...) {
        return "image decoding failed";
    }
}

}  // namespace hvshim
