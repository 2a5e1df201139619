// HEIC (x265) and AVIF (aom) writing through libheif: 10-bit from our 16-bit samples, the ICC
// profile as a colour box, and an EXIF block with the TIFF, EXIF and GPS properties.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <lcms2.h>
#include <libheif/heif.h>

#include "core/base/fsx.hpp"
#include "shim/hv_imageio.h"
#include "shim/imageio/codec.hpp"

namespace {

struct CtxDel {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ImgDel {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncDel {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct HandleDel {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct NclxDel {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
struct OptsDel {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// The folder the file goes into must exist and take new files.
bool destination_ok(const char* path) {
    if (!path || !*path) return false;
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// The ICC bytes when lcms2 reads them as an RGB profile; else a generated sRGB profile, so every
// written file says what its colours are.
std::vector<uint8_t> colour_profile(const uint8_t* icc, uint32_t len) {
    if (icc && len > 0) {
        cmsHPROFILE p = cmsOpenProfileFromMem(icc, len);
        if (p) {
            const bool rgb = cmsGetColorSpace(p) == cmsSigRgbData;
            cmsCloseProfile(p);
            if (rgb) return std::vector<uint8_t>(icc, icc + len);
        }
    }
    std::vector<uint8_t> out;
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    if (!s) return out;
    cmsUInt32Number n = 0;
    if (cmsSaveProfileToMem(s, nullptr, &n) && n > 0) {
        out.resize(n);
        if (!cmsSaveProfileToMem(s, out.data(), &n)) out.clear();
    }
    cmsCloseProfile(s);
    return out;
}

// Encoder speeds picked with shim/bench on a 12 MP photo: x265's ultrafast preset matches the
// slower presets' PSNR for files a few percent larger at a third of the time; aom speed 6 is
// the knee (speed 5 takes 3.5x as long for 0.2 dB, speed 8 loses 0.4 dB).
void tune(heif_encoder* enc, bool avif) {
    if (avif) {
        heif_encoder_set_parameter_integer(enc, "speed", 6);
    } else {
        heif_encoder_set_parameter_string(enc, "preset", "ultrafast");
    }
}

// The encoded file goes to a hidden temporary file beside the target, is flushed and renamed
// over it with its folder flushed too, so a reader never meets half a file, a crash leaves the
// old file or the new one, and a failed write leaves no debris.
bool write_file(heif_context* ctx, const char* path) {
    std::vector<uint8_t> bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        const auto* p = static_cast<const uint8_t*>(data);
        out->insert(out->end(), p, p + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    if (heif_context_write(ctx, &writer, &bytes).code != heif_error_Ok || bytes.empty()) return false;
    return hvcore::fsx::write_atomic(path, hvcore::ByteView(bytes.data(), bytes.size())).has_value();
}

std::unique_ptr<heif_image, ImgDel> make_image(const uint16_t* rgb16, int w, int h, int bits) {
    heif_image* raw = nullptr;
    const heif_chroma chroma = bits > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
    if (heif_image_create(w, h, heif_colorspace_RGB, chroma, &raw).code != heif_error_Ok) return nullptr;
    std::unique_ptr<heif_image, ImgDel> img(raw);
    if (heif_image_add_plane(raw, heif_channel_interleaved, w, h, bits).code != heif_error_Ok) return nullptr;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    if (!plane) return nullptr;
    const uint32_t maxv = (1u << bits) - 1;
    for (int y = 0; y < h; ++y) {
        const uint16_t* src = rgb16 + size_t(y) * w * 3;
        uint8_t* row = plane + size_t(y) * stride;
        for (int i = 0; i < w * 3; ++i) {
            const uint32_t v = (uint32_t(src[i]) * maxv + 32767) / 65535;
            if (bits > 8) {
                row[i * 2] = uint8_t(v);
                row[i * 2 + 1] = uint8_t(v >> 8);
            } else {
                row[i] = uint8_t(v);
            }
        }
    }
    return img;
}

}  // namespace

extern "C" int hv_imageio_write(const char* path, int avif, const uint16_t* rgb16, int width,
                                int height, const uint8_t* icc, float quality, uint32_t icc_len,
                                const hv_export_meta* meta) {
    try {
        if (!rgb16 || width <= 0 || height <= 0 ||
            uint64_t(width) * uint64_t(height) > hvshim::imageio::kMaxPixels)
            return HV_WRITE_NO_IMAGE;
        const std::vector<uint8_t> profile = colour_profile(icc, icc_len);

        std::unique_ptr<heif_context, CtxDel> ctx(heif_context_alloc());
        if (!ctx || !destination_ok(path)) return HV_WRITE_NO_DESTINATION;
        heif_encoder* raw_enc = nullptr;
        const heif_compression_format cf = avif ? heif_compression_AV1 : heif_compression_HEVC;
        if (heif_context_get_encoder_for_format(ctx.get(), cf, &raw_enc).code != heif_error_Ok || !raw_enc)
            return HV_WRITE_NO_DESTINATION;
        std::unique_ptr<heif_encoder, EncDel> enc(raw_enc);
        const float q = std::isfinite(quality) ? std::clamp(quality, 0.0f, 1.0f) : 0.9f;
        heif_encoder_set_lossy_quality(enc.get(), int(std::lround(q * 100)));
        tune(enc.get(), avif != 0);

        // HEIC is 10-bit, which keeps the gradations of our 16-bit input; 8-bit only when the
        // encoder refuses it. AVIF is 8-bit: libheif 1.15 asks aom for an AV1 profile that
        // cannot carry 10-bit 4:2:0, and aom aborts the process on that.
        std::unique_ptr<heif_image_handle, HandleDel> handle;
        std::unique_ptr<heif_encoding_options, OptsDel> opts(heif_encoding_options_alloc());
        // Stated explicitly: YCbCr (BT.601 matrix, full range) beside the ICC profile, which
        // governs the colours. Left to the library, AV1 got an identity matrix with 4:2:0.
        std::unique_ptr<heif_color_profile_nclx, NclxDel> nclx(heif_nclx_color_profile_alloc());
        if (nclx) {
            nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
            nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
            nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
            nclx->full_range_flag = 1;
            opts->output_nclx_profile = nclx.get();
        }
        bool encoded = false;
        const std::vector<int> depths = avif ? std::vector<int>{8} : std::vector<int>{10, 8};
        for (int bits : depths) {
            auto img = make_image(rgb16, width, height, bits);
            if (!img) return HV_WRITE_NO_IMAGE;
            if (!profile.empty())
                heif_image_set_raw_color_profile(img.get(), "prof", profile.data(), profile.size());
            heif_image_handle* h = nullptr;
            if (heif_context_encode_image(ctx.get(), img.get(), enc.get(), opts.get(), &h).code == heif_error_Ok) {
                handle.reset(h);
                encoded = true;
                break;
            }
            if (h) heif_image_handle_release(h);
            ctx.reset(heif_context_alloc());
            if (!ctx) return HV_WRITE_FINALISE_FAILED;
        }
        if (!encoded) return HV_WRITE_NO_IMAGE;

        if (meta) {
            hvshim::imageio::ExportFields f;
            f.make = str(meta->make);
            f.model = str(meta->model);
            f.lens = str(meta->lens);
            f.date = str(meta->date);
            f.iso = meta->iso;
            f.exposure_time = meta->exposure_time;
            f.f_number = meta->f_number;
            f.focal_length = meta->focal_length;
            f.has_gps = meta->has_gps != 0;
            f.latitude = meta->latitude;
            f.longitude = meta->longitude;
            f.altitude = meta->altitude;
            const std::vector<uint8_t> exif = hvshim::imageio::build_exif(f);
            if (heif_context_add_exif_metadata(ctx.get(), handle.get(), exif.data(), int(exif.size())).code !=
                heif_error_Ok)
                return HV_WRITE_FINALISE_FAILED;
        }
        if (!write_file(ctx.get(), path)) return HV_WRITE_FINALISE_FAILED;
        return HV_OK;
    } catch (...) {
        return HV_WRITE_FINALISE_FAILED;
    }
}
