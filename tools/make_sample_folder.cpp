// Writes the small folder of generated photos that scripts/run.sh opens: a few JPEG and
// PNG files with smooth gradients and simple shapes, and one raw DNG (with its embedded
// preview) of a scene a stop under, with a clipped sun, so the first run has a raw to
// develop. Made here so the project carries no photo files of anybody's.
// Usage: make_sample_folder <folder>
#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/fsx.hpp"
#include "dng_fixture.hpp"

namespace fs = std::filesystem;

namespace {

struct Scene {
    const char* name;
    int width;
    int height;
    float sky[3];     // colour at the top
    float ground[3];  // colour at the bottom
    float sun_x, sun_y;
};

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Linear RGB of a horizon with a gradient sky, a soft sun (`sun` times as bright as white)
// and a darker, textured ground.
void linear_at(const Scene& s, int x, int y, float sun_gain, float out[3]) {
    const float horizon = 0.62f;
    const float radius = 0.08f * static_cast<float>(std::min(s.width, s.height));
    float v = static_cast<float>(y) / static_cast<float>(s.height - 1);
    float u = static_cast<float>(x) / static_cast<float>(s.width - 1);
    float rgb[3];
    for (int c = 0; c < 3; ++c) {
        if (v < horizon) {
            float t = v / horizon;
            rgb[c] = s.sky[c] * (1 - t) + 0.95f * t;
        } else {
            float t = (v - horizon) / (1 - horizon);
            rgb[c] = s.ground[c] * (1 - 0.6f * t) * (0.9f + 0.1f * std::sin(u * 40.0f + t * 9.0f));
        }
    }
    float dx = static_cast<float>(x) - s.sun_x * static_cast<float>(s.width);
    float dy = static_cast<float>(y) - s.sun_y * static_cast<float>(s.height);
    float glow = std::exp(-(dx * dx + dy * dy) / (2 * radius * radius));
    const float sun[3] = {1.0f, 0.93f, 0.75f};
    for (int c = 0; c < 3; ++c) out[c] = rgb[c] * (1 - glow) + sun[c] * sun_gain * glow;
}

// The scene in 8-bit RGB (gamma 2.2).
std::vector<unsigned char> render(const Scene& s) {
    std::vector<unsigned char> px(static_cast<std::size_t>(s.width) * s.height * 3);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            float lin[3];
            linear_at(s, x, y, 1.0f, lin);
            auto* p = &px[(static_cast<std::size_t>(y) * s.width + x) * 3];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::lround(std::pow(clamp01(lin[c]), 1 / 2.2f) * 255));
        }
    }
    return px;
}

// Every `step`-th pixel of the rendered scene: the raw file's embedded preview.
std::vector<std::uint8_t> shrink(const Scene& s, const std::vector<unsigned char>& px, int step, int& w, int& h) {
    w = s.width / step;
    h = s.height / step;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<std::size_t>(y) * w + x) * 3 + c] = px[(static_cast<std::size_t>(y * step) * s.width + x * step) * 3 + c];
    return out;
}

// The scene as an RGGB mosaic of a camera whose grey reads (0.5, 1, 0.8), the fixture's
// as-shot neutral, one stop under and with the sun's core past the white level.
bool write_raw(const fs::path& path, const Scene& s) {
    constexpr std::uint16_t kBlack = 256;
    constexpr std::uint16_t kWhite = 16383;
    constexpr float kNeutral[3] = {0.5f, 1.0f, 0.8f};
    constexpr float kGain = 0.5f;
    constexpr float kSun = 4.0f;
    constexpr int kPreviewStep = 4;
    hvfixture::DngOptions o;
    o.width = static_cast<std::uint32_t>(s.width);
    o.height = static_cast<std::uint32_t>(s.height);
    o.black = kBlack;
    o.white = kWhite;
    o.make = "Halvane";
    o.model = "Sample Raw";
    o.raw.resize(static_cast<std::size_t>(s.width) * s.height);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            float lin[3];
            linear_at(s, x, y, kSun, lin);
            const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            const float v = std::min(1.0f, lin[c] * kNeutral[c] * kGain);
            o.raw[static_cast<std::size_t>(y) * s.width + x] = static_cast<std::uint16_t>(kBlack + std::lround(v * (kWhite - kBlack)));
        }
    }
    int pw = 0, ph = 0;
    o.preview = true;
    o.preview_rgb = shrink(s, render(s), kPreviewStep, pw, ph);
    o.preview_width = static_cast<std::uint32_t>(pw);
    o.preview_height = static_cast<std::uint32_t>(ph);
    const std::string err = hvfixture::write_dng(path, o);
    if (!err.empty()) std::fprintf(stderr, "make_sample_folder: %s\n", err.c_str());
    return err.empty();
}

bool write_jpeg(const fs::path& path, const Scene& s, const std::vector<unsigned char>& px) {
    tjhandle tj = tjInitCompress();
    if (!tj) return false;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj, px.data(), s.width, 0, s.height, TJPF_RGB, &out, &size, TJSAMP_420, 88, 0);
    bool ok = rc == 0 && hvcore::fsx::write_atomic(path, hvcore::ByteView(out, size)).has_value();
    tjFree(out);
    tjDestroy(tj);
    return ok;
}

bool write_png(const fs::path& path, const Scene& s, const std::vector<unsigned char>& px) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(s.width);
    img.height = static_cast<png_uint_32>(s.height);
    img.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr)) return false;
    std::vector<unsigned char> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr)) return false;
    out.resize(size);
    return hvcore::fsx::write_atomic(path, hvcore::ByteView(out.data(), out.size())).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_sample_folder <folder>\n", stderr);
        return 2;
    }
    fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "make_sample_folder: %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    const Scene scenes[] = {
        {"dawn.jpg", 1600, 1067, {0.35f, 0.45f, 0.80f}, {0.20f, 0.30f, 0.12f}, 0.30f, 0.55f},
        {"noon.jpg", 2000, 1333, {0.10f, 0.35f, 0.90f}, {0.45f, 0.40f, 0.20f}, 0.70f, 0.15f},
        {"dusk.jpg", 1067, 1600, {0.60f, 0.25f, 0.45f}, {0.15f, 0.10f, 0.12f}, 0.50f, 0.58f},
        {"square.jpg", 1200, 1200, {0.80f, 0.55f, 0.30f}, {0.10f, 0.18f, 0.25f}, 0.40f, 0.40f},
        {"overcast.png", 900, 600, {0.55f, 0.58f, 0.62f}, {0.25f, 0.28f, 0.22f}, 0.80f, 0.30f},
        {"night.png", 600, 900, {0.02f, 0.03f, 0.10f}, {0.02f, 0.02f, 0.03f}, 0.25f, 0.20f},
        {"sunset.dng", 1600, 1066, {0.55f, 0.35f, 0.50f}, {0.22f, 0.20f, 0.10f}, 0.62f, 0.50f},
    };
    for (const auto& s : scenes) {
        fs::path path = dir / s.name;
        if (fs::exists(path)) continue;
        const std::string name = s.name;
        bool ok = false;
        if (name.ends_with(".dng")) {
            ok = write_raw(path, s);
        } else {
            auto px = render(s);
            ok = name.ends_with(".png") ? write_png(path, s, px) : write_jpeg(path, s, px);
        }
        if (!ok) {
            std::fprintf(stderr, "make_sample_folder: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
