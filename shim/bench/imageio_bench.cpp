// Decode speed of the image I/O layer per format, in milliseconds per megapixel, beside
// ImageMagick's convert on the same files; and HEIC/AVIF encoder settings by time and size.
// A program to run by hand (build/shim/hvshim_bench [samples folder]), not a test.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <libheif/heif.h>
#include <unistd.h>

#include "shim/hv_imageio.h"
#include "shim/tests/fixtures.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Best of n runs of hv_imageio_decode.
double decode_ms(const std::string& path, int max, int n, int& w, int& h) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        uint16_t* buf = nullptr;
        const auto t0 = Clock::now();
        // A negative time means failure; row checks for it before dividing by the image size.
        if (hv_imageio_decode(path.c_str(), max, &buf, &w, &h) != 0) return -1;
        // The minimum is kept because other load on the machine can only make a run slower.
        // Freeing the buffer is outside the measured time.
        best = std::min(best, ms_since(t0));
        hv_imageio_free(buf);
    }
    return best;
}

// This time includes starting the shell and convert, reading the file and expanding it to 16-bit
// RGBA, so on small images the start-up weighs more. A result of -1 is printed as n/a.
double convert_ms(const std::string& path) {
    if (::access("/usr/bin/convert", X_OK) != 0) return -1;
    const std::string cmd = "/usr/bin/convert '" + path + "' -depth 16 rgba:/dev/null 2>/dev/null";
    double best = 1e30;
    for (int i = 0; i < 2; ++i) {
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        best = std::min(best, ms_since(t0));
    }
    return best;
}

void row(const char* label, const std::string& path) {
    int w = 0, h = 0;
    const double full = decode_ms(path, 0, 3, w, h);
    if (full < 0) {
        std::printf("%-34s  cannot decode\n", label);
        return;
    }
    // Megapixels of the full-size decode: 4000x3000 is 12 MP, so 600 ms would print as 50 ms/MP.
    // The reduced decode writes its size to sw and sh to leave w and h alone.
    const double mp = double(w) * h / 1e6;
    int sw = 0, sh = 0;
    const double small = decode_ms(path, 1024, 3, sw, sh);
    const double im = convert_ms(path);
    std::printf("%-34s %5dx%-5d %7.1f ms %6.1f ms/MP | max 1024: %6.1f ms | convert: ", label, w, h, full, full / mp,
                small);
    if (im < 0) std::printf("n/a\n");
    else std::printf("%7.1f ms %6.1f ms/MP\n", im, im / mp);
}

struct Enc {
    int quality;
    bool avif;
    const char* name;
    const char* value;  // preset (x265) or speed (aom)
};

void encoder_row(const Enc& e, const std::vector<uint16_t>& rgb16, int w, int h, const std::string& out) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_context_get_encoder_for_format(ctx, e.avif ? heif_compression_AV1 : heif_compression_HEVC, &enc);
    heif_encoder_set_lossy_quality(enc, e.quality);
    if (e.avif) heif_encoder_set_parameter_integer(enc, "speed", std::atoi(e.value));
    else heif_encoder_set_parameter_string(enc, "preset", e.value);
    // HEIC is encoded from 10-bit samples in two bytes each, AVIF from 8-bit samples in one; the
    // chroma format, the plane and the packing loop must all agree with this.
    const int bits = e.avif ? 8 : 10;
    heif_image* img = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, bits > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
                      &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, bits);
    int stride = 0;
    // The stride may be larger than the packed row, so rows are addressed through it in the image,
    // while rgb16 has no padding.
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i) {
            const uint32_t v = rgb16[size_t(y) * w * 3 + i];
            if (bits > 8) {
                // Scales 0..65535 to 0..1023 with rounding: 65535 gives 1023 and 32768 gives 512.
                // The largest product still fits in 32 bits.
                const uint32_t t = (v * 1023 + 32767) / 65535;
                // Little-endian, low byte first: 512 is stored as 0 and then 2.
                p[size_t(y) * stride + i * 2] = uint8_t(t);
                p[size_t(y) * stride + i * 2 + 1] = uint8_t(t >> 8);
            } else {
                p[size_t(y) * stride + i] = uint8_t(v >> 8);
            }
        }
    // Only the encoding is timed; packing the pixels and writing the file are left out.
    const auto t0 = Clock::now();
    const heif_error err = heif_context_encode_image(ctx, img, enc, nullptr, nullptr);
    const double ms = ms_since(t0);
    double psnr = 0;
    if (err.code == heif_error_Ok) {
        heif_context_write_to_file(ctx, out.c_str());
        uint16_t* buf = nullptr;
        int dw = 0, dh = 0;
        // A different size would make the pixel comparison meaningless, so PSNR then stays 0.
        if (hv_imageio_decode(out.c_str(), 0, &buf, &dw, &dh) == 0 && dw == w && dh == h) {
            double se = 0;
            for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
                for (int c = 0; c < 3; ++c) {
                    // Dividing by 257 brings 16-bit differences to the 8-bit scale (65535 / 257 =
                    // 255), matching the peak of 255 below. The decoded pixels have four channels
                    // and the source three, so alpha is skipped.
                    const double d = (double(buf[i * 4 + c]) - rgb16[i * 3 + c]) / 257.0;
                    se += d * d;
                }
            // A mean squared error of 1 gives about 48.1 dB.
            psnr = 10 * std::log10(255.0 * 255.0 / (se / (double(w) * h * 3)));
        }
        hv_imageio_free(buf);
    }
    std::printf("%-5s q%-3d %-6s %-10s %8.0f ms %8.1f ms/MP %9.0f KiB  PSNR %.2f dB\n", e.avif ? "AVIF" : "HEIC",
                e.quality, e.name, e.value, ms, ms / (double(w) * h / 1e6),
                err.code == heif_error_Ok ? double(fs::file_size(out)) / 1024 : -1.0, psnr);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(HV_BENCH_SAMPLES);
    // The process id keeps two runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("hvbench." + std::to_string(::getpid()));
    fs::create_directories(dir);

    // Source pixels: a real photo when the samples are there (encoders and DCTs behave
    // differently on noise-free synthetic content), else a busy synthetic pattern.
    int w = 4000, h = 3000;
    std::vector<uint16_t> rgb16;
    const fs::path photo = samples / "olympus-e-p3.jpg";
    if (fs::exists(photo)) {
        uint16_t* buf = nullptr;
        // A successful decode also replaces the default w and h with the photo's own size.
        if (hv_imageio_decode(photo.c_str(), 0, &buf, &w, &h) == 0) {
            rgb16.resize(size_t(w) * h * 3);
            for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
                for (int c = 0; c < 3; ++c) rgb16[i * 3 + c] = buf[i * 4 + c];
            hv_imageio_free(buf);
        }
    }
    // Reached when the photo is missing and also when it could not be decoded.
    if (rgb16.empty()) {
        rgb16.resize(size_t(w) * h * 3);
        // The fixed seed gives the same pattern on each run, so timings can be compared. The upper
        // 16 bits are used because the low bits of such a generator repeat after short cycles; the
        // first sample is 15496.
        uint32_t s = 1;
        for (auto& v : rgb16) v = uint16_t((s = s * 1664525u + 1013904223u) >> 16);
    }
    std::vector<uint8_t> rgb8(rgb16.size());
    for (size_t i = 0; i < rgb8.size(); ++i) rgb8[i] = uint8_t(rgb16[i] >> 8);

    std::printf("source %dx%d (%.1f MP)\n\n", w, h, double(w) * h / 1e6);
    std::printf("== encoder settings (shipping: HEIC preset ultrafast, AVIF speed 6)\n");
    // Two qualities with three settings for each of two codecs make twelve rows. Rows of one codec
    // overwrite the same output file, which is read back before the next row starts.
    std::vector<Enc> encs;
    for (int q : {90, 60})
        for (const char* v : {"ultrafast", "veryfast", "medium"}) encs.push_back({q, false, "x265", v});
    for (int q : {90, 60})
        for (const char* v : {"4", "6", "8"}) encs.push_back({q, true, "aom", v});
    for (const Enc& e : encs)
        encoder_row(e, rgb16, w, h, (dir / (std::string("enc.") + (e.avif ? "avif" : "heic"))).string());

    const std::string jpg = dir / "b.jpg", png = dir / "b.png", tif8 = dir / "b8.tif", tif16 = dir / "b16.tif",
                      heic = dir / "b.heic", avif = dir / "b.avif", p3 = dir / "p3.jpg";
    hvfix::write_jpeg(jpg, rgb8, w, h, 92);
    // The same pixels and quality as b.jpg, so the difference between the two rows comes from the
    // profile.
    hvfix::write_jpeg(p3, rgb8, w, h, 92, {}, hvfix::display_p3_icc());
    hvfix::write_png(png, w, h, 3, 8, rgb8);
    hvfix::write_tiff(tif8, w, h, 8, rgb8);
    hvfix::write_tiff(tif16, w, h, 16, {}, rgb16);
    const auto t0 = Clock::now();
    // Unlike encoder_row, this times the whole call, including writing the file. The result is not
    // checked here; a missing file shows up below as "cannot decode".
    hv_imageio_write(heic.c_str(), 0, rgb16.data(), w, h, nullptr, 0.9f, 0, nullptr);
    const double heic_ms = ms_since(t0);
    const auto t1 = Clock::now();
    hv_imageio_write(avif.c_str(), 1, rgb16.data(), w, h, nullptr, 0.9f, 0, nullptr);
    const double avif_ms = ms_since(t1);
    std::printf("hv_imageio_write: HEIC %.0f ms, AVIF %.0f ms\n\n", heic_ms, avif_ms);

    std::printf("== decode (best of 3), full size and with max pixel size 1024\n");
    row("JPEG q92", jpg);
    row("JPEG q92, Display P3 profile", p3);
    row("PNG 8-bit", png);
    row("TIFF 8-bit deflate", tif8);
    row("TIFF 16-bit deflate", tif16);
    row("HEIC 10-bit (ours)", heic);
    row("AVIF 8-bit (ours)", avif);
    if (fs::exists(samples)) {
        for (const char* f : {"apple-iphone-13-pro-max.heic", "apple-iphone-7-plus.heic", "hmd-nokia-8.3-5g.heif",
                              "avif-1920x1080-exif.avif", "samsung-galaxy-s7.jpg", "canon-powershot-sx60-hs.jpg"}) {
            const fs::path p = samples / f;
            // Samples are optional, so absent files are passed over without a row.
            if (fs::exists(p)) row(f, p.string());
        }
    }
    std::error_code ec;
    // The error code overload keeps a failed clean-up from throwing after the results are printed.
    fs::remove_all(dir, ec);
    return 0;
}
