// Writes the small folder of generated photos that scripts/run.sh opens: a few JPEG and
// PNG files with smooth gradients and simple shapes, made here so the project carries
// no photo files of anybody's. Usage: make_sample_folder <folder>
#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/fsx.hpp"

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

// A horizon with a gradient sky, a soft sun and a darker ground, in 8-bit RGB.
std::vector<unsigned char> render(const Scene& s) {
    std::vector<unsigned char> px(static_cast<std::size_t>(s.width) * s.height * 3);
    const float horizon = 0.62f;
    const float radius = 0.08f * static_cast<float>(std::min(s.width, s.height));
    for (int y = 0; y < s.height; ++y) {
        float v = static_cast<float>(y) / static_cast<float>(s.height - 1);
        for (int x = 0; x < s.width; ++x) {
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
            auto* p = &px[(static_cast<std::size_t>(y) * s.width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                float lin = clamp01(rgb[c] * (1 - glow) + sun[c] * glow);
                p[c] = static_cast<unsigned char>(std::lround(std::pow(lin, 1 / 2.2f) * 255));
            }
        }
    }
    return px;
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
    };
    for (const auto& s : scenes) {
        fs::path path = dir / s.name;
        if (fs::exists(path)) continue;
        auto px = render(s);
        bool png = std::string(s.name).ends_with(".png");
        if (!(png ? write_png(path, s, px) : write_jpeg(path, s, px))) {
            std::fprintf(stderr, "make_sample_folder: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
