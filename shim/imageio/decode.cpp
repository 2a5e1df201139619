// The image I/O entries: decode to premultiplied sRGB RGBA16 with orientation applied, size and
// metadata. The codecs are in imageio_codecs.cpp, EXIF in imageio_exif.cpp.
#include "shim/hv_imageio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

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

void icc_to_srgb(const std::vector<uint8_t>& icc, Rgba16& img) {
    if (icc.empty() || img.px.empty()) return;
    Profile src(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    if (!src || cmsGetColorSpace(src.get()) != cmsSigRgbData) return;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb || is_srgb_like(src.get(), srgb.get())) return;
    cmsHTRANSFORM xf = cmsCreateTransform(src.get(), TYPE_RGBA_16, srgb.get(), TYPE_RGBA_16,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    if (!xf) return;
    const size_t w = size_t(img.width);
    // A transform without the one-pixel cache is safe to share between threads.
    tbb::parallel_for(tbb::blocked_range<int>(0, img.height, 64), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) {
            uint16_t* row = img.px.data() + size_t(y) * w * 4;
            cmsDoTransform(xf, row, row, cmsUInt32Number(w));
        }
    });
    cmsDeleteTransform(xf);
}

Rgba16 orient(Rgba16&& img, int o) {
    if (o < 2 || o > 8) return std::move(img);
    const int W = img.width, H = img.height;
    Rgba16 out;
    oriented_size(W, H, o, out.width, out.height);
    out.px.resize(img.px.size());
    const int ow = out.width, oh = out.height;
    const uint64_t* src = reinterpret_cast<const uint64_t*>(img.px.data());
    uint64_t* dst = reinterpret_cast<uint64_t*>(out.px.data());
    tbb::parallel_for(tbb::blocked_range<int>(0, oh, 32), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) {
            for (int x = 0; x < ow; ++x) {
                int sx, sy;
                switch (o) {
                    case 2: sx = W - 1 - x; sy = y; break;
                    case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                    case 4: sx = x; sy = H - 1 - y; break;
                    case 5: sx = y; sy = x; break;
                    case 6: sx = y; sy = H - 1 - x; break;
                    case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                    default: sx = W - 1 - y; sy = x; break;  // 8
                }
                dst[size_t(y) * ow + x] = src[size_t(sy) * W + sx];
            }
        }
    });
    return out;
}

namespace {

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

        Rgba16 img;
        FileFacts dfacts;
        if (!decode_pixels(p, fmt, limit < c ? limit : 0, allow_thumb, img, dfacts).empty()) return HV_DECODE_NO_IMAGE;
        const int long_side = std::max(img.width, img.height);
        if (long_side > limit) {
            const double s = double(limit) / long_side;
            int nw = std::max(1, int(std::lround(img.width * s)));
            int nh = std::max(1, int(std::lround(img.height * s)));
            if (img.width >= img.height) nw = limit;
            else nh = limit;
            img.px = hvshim::resample_triangle<4>(img.px.data(), img.width, img.height, nw, nh);
            img.width = nw;
            img.height = nh;
        }
        icc_to_srgb(dfacts.icc, img);
        img = orient(std::move(img), facts.orientation);

        const size_t n = size_t(img.width) * img.height * 4;
        auto* buf = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!buf) return HV_DECODE_NO_MEMORY;
        for (size_t i = 0; i < n; i += 4) {
            const uint32_t a = img.px[i + 3];
            for (int k = 0; k < 3; ++k) buf[i + k] = uint16_t((uint32_t(img.px[i + k]) * a + 32767) / 65535);
            buf[i + 3] = uint16_t(a);
        }
        *out = buf;
        *out_width = img.width;
        *out_height = img.height;
        return HV_OK;
    } catch (const std::bad_alloc&) {
        return HV_DECODE_NO_MEMORY;
    } catch (...) {
        return HV_DECODE_NO_IMAGE;
    }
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
        Rgba16 img;
        FileFacts facts;
        std::string e = decode_pixels(path, fmt, 0, false, img, facts);
        if (!e.empty()) return e;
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
