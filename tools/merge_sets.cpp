/*
 * Makes synthetic photo frames out of one decoded picture and stores them as 16-bit TIFFs or raw
 * samples. load_scene fills the Image that the rest builds on; exposed, focused and view each
 * return a new frame and leave the scene as it was. Geometry runs backward: scaled, view and the
 * enlargement in load_scene walk the output pixels and ask sample which source colour lands there,
 * so no output pixel is left unfilled. The functions share no state, so frames can be made in any
 * order. Loading and writing report failure as text, with an empty string for success.
 */
#include "tools/merge_sets.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "core/decode/driver.hpp"
#include "dng_fixture.hpp"

namespace hvfixture {

namespace {

// unique_ptr calls this for a non-null handle only, and it closes the file on every return path of
// write_tiff16, early errors included.
struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Clamps before the curve, so negative and overbright values land on the ends of the range. Linear
// 0.5 encodes to about 0.735 and is stored as about 48190.
std::uint16_t srgb16(float v) {
    const double x = std::clamp(double(v), 0.0, 1.0);
    const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint16_t>(std::lround(std::clamp(e, 0.0, 1.0) * 65535.0));
}

// Clipped-window mean of one channel plane, horizontally then vertically.
void box(std::vector<float>& plane, std::uint32_t w, std::uint32_t h, int r) {
    if (r <= 0 || w == 0 || h == 0) return;
    std::vector<float> line;
    // Slides a running sum along each line, so the cost per sample does not grow with r. The index
    // function turns a line and a position into a plane offset, which lets the same code run along
    // rows and then along columns.
    auto pass = [&](std::uint32_t lines, std::uint32_t len, auto index) {
        line.resize(len);
        for (std::uint32_t l = 0; l < lines; ++l) {
            double sum = 0;
            int count = 0;
            // The first window has no left half. With r = 1 and five samples the windows hold 2,
            // 3, 3, 3 and 2 values; dividing by the current count keeps the borders from
            // darkening.
            for (int i = 0; i <= std::min<int>(r, int(len) - 1); ++i, ++count) sum += plane[index(l, i)];
            for (int i = 0; i < int(len); ++i) {
                line[i] = float(sum / count);
                if (i + r + 1 < int(len)) sum += plane[index(l, i + r + 1)], ++count;
                if (i >= r) sum -= plane[index(l, i - r)], --count;
            }
            // Written back only when the whole line is done, because the running sum still
            // subtracts original values from r places behind.
            for (int i = 0; i < int(len); ++i) plane[index(l, i)] = line[i];
        }
    };
    pass(h, w, [&](std::uint32_t y, int x) { return std::size_t(y) * w + x; });
    pass(w, h, [&](std::uint32_t x, int y) { return std::size_t(y) * w + x; });
}

// The image blurred by a tent of radius r (two box passes), close enough to a lens's blur disc
// for the sharpness measure to tell frames apart.
Image blurred(const Image& img, int r) {
    Image out = img;
    if (r <= 0) return out;
    std::vector<float> plane(std::size_t(img.width) * img.height);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = img.rgb[i * 3 + c];
        box(plane, img.width, img.height, r);
        box(plane, img.width, img.height, r);
        for (std::size_t i = 0; i < plane.size(); ++i) out.rgb[i * 3 + c] = plane[i];
    }
    return out;
}

}  // namespace

// On a decode failure the reason is returned before out is touched.
std::string load_scene(const std::filesystem::path& photo, std::uint32_t max_side, Image& out) {
    auto d = hvcore::decode::decode(photo.string(), false);
    if (!d) return d.error().text();
    const std::uint32_t W = d->info.width, H = d->info.height;
    const std::uint32_t longest = std::max(W, H);
    // Rounded up so that the reduced long side never exceeds max_side: 6000 pixels with a limit of
    // 4000 give blocks of 2 and a long side of 3000, not 4000.
    const std::uint32_t b = std::max<std::uint32_t>(1, (longest + max_side - 1) / std::max<std::uint32_t>(max_side, 1));
    if (max_side > longest) {
        // Larger than the photo: bilinear enlargement (the benchmark's 24 MP sets).
        Image full;
        full.width = W, full.height = H;
        full.rgb.resize(d->px.size());
        for (std::size_t i = 0; i < d->px.size(); ++i) full.rgb[i] = float(d->px[i] / 65535.0);
        d->px = {};
        const double k = double(max_side) / longest;
        // Both sides use the same factor and are truncated: 3000 x 2000 enlarged to 4500 has k =
        // 1.5 and becomes 4500 x 3000, where output column 3 reads source column 2.
        out.width = std::uint32_t(W * k), out.height = std::uint32_t(H * k);
        out.rgb.resize(std::size_t(out.width) * out.height * 3);
        for (std::uint32_t y = 0; y < out.height; ++y)
            for (std::uint32_t x = 0; x < out.width; ++x)
                for (int c = 0; c < 3; ++c)
                    out.rgb[(std::size_t(y) * out.width + x) * 3 + c] = sample(full, x / k, y / k, c);
        return {};
    }
    // Only whole blocks are kept, so the sums below never read past the photo: 6001 columns in
    // blocks of 2 give 3000, and the last column is dropped.
    out.width = W / b;
    out.height = H / b;
    out.rgb.assign(std::size_t(out.width) * out.height * 3, 0.0f);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (std::uint32_t j = 0; j < b; ++j)
                    for (std::uint32_t i = 0; i < b; ++i)
                        s += d->px[((std::size_t(y) * b + j) * W + x * b + i) * 3 + c];
                out.rgb[(std::size_t(y) * out.width + x) * 3 + c] = float(s / (double(b) * b) / 65535.0);
            }
    return {};
}

std::string write_tiff16(const std::filesystem::path& path, const Image& img, const Tags& tags) {
    std::unique_ptr<TIFF, TiffClose> t(TIFFOpen(path.c_str(), "w"));
    if (!t) return "cannot create " + path.string();
    TIFF* tif = t.get();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_MAKE, tags.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, tags.model.c_str());
    // Shutter or focal length decides whether there is an EXIF directory; an aperture or ISO on
    // its own does not create one.
    const bool exif = tags.shutter > 0 || tags.focal > 0;
    // The EXIF directory goes after the image; append_exif fills the pointer in.
    if (exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t{0});
    std::vector<std::uint16_t> row(std::size_t(img.width) * 3);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = srgb16(img.rgb[std::size_t(y) * row.size() + i]);
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return "cannot write " + path.string();
    }
    // The image directory has to be on disk before append_exif adds its own, and the handle must
    // still be open for that; it closes when t goes out of scope.
    if (!TIFFWriteDirectory(tif)) return "cannot write " + path.string();
    if (exif) return append_exif(tif, tags.shutter, tags.aperture, tags.iso, tags.focal);
    return {};
}

std::vector<std::uint16_t> mosaic(const Image& img, std::uint16_t black, std::uint16_t white) {
    std::vector<std::uint16_t> raw(std::size_t(img.width) * img.height);
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Even rows alternate channels 0 and 1, odd rows 1 and 2. With black 256 and white
            // 16383, a value of 0.5 becomes 8320.
            const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            const double v = std::clamp(double(img.at(x, y, c)), 0.0, 1.0);
            raw[std::size_t(y) * img.width + x] = std::uint16_t(std::lround(black + v * (white - black)));
        }
    return raw;
}

float sample(const Image& img, double x, double y, int c) {
    // Needs an image of at least one pixel, since width - 1 wraps at zero. At x = 2.25 the result
    // is 75 % of column 2 and 25 % of column 3; on the last column both neighbours are the same
    // pixel.
    x = std::clamp(x, 0.0, double(img.width - 1));
    y = std::clamp(y, 0.0, double(img.height - 1));
    const auto x0 = std::uint32_t(x), y0 = std::uint32_t(y);
    const std::uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const double fx = x - x0, fy = y - y0;
    return float((1 - fy) * ((1 - fx) * img.at(x0, y0, c) + fx * img.at(x1, y0, c)) +
                 fy * ((1 - fx) * img.at(x0, y1, c) + fx * img.at(x1, y1, c)));
}

Image exposed(const Image& scene, double ev, double noise, std::uint32_t seed) {
    Image out = scene;
    std::mt19937 gen(seed);
    // The distribution requires a positive deviation, so a noise of 0 gets a dummy 1 here and no
    // value is ever drawn from it.
    std::normal_distribution<double> n(0.0, noise > 0 ? noise : 1.0);
    const double k = std::exp2(ev);
    // Noise is added after the gain, so its strength is the same at every ev. Clipping comes last:
    // 0.3 at +2 EV would be 1.2 and is stored as 1.
    for (auto& v : out.rgb) v = float(std::clamp(v * k + (noise > 0 ? n(gen) : 0.0), 0.0, 1.0));
    return out;
}

std::vector<float> depth_map(std::uint32_t width, std::uint32_t height) {
    std::vector<float> d(std::size_t(width) * height);
    const double cx = width * 0.5, cy = height * 0.5, r = std::min(width, height) * 0.2;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool disc = std::hypot(x - cx, y - cy) < r;
            // The disc makes a sharp depth step: around the middle column the plane is near 0.5
            // while the disc is at 0.15. The lower bound of 1 avoids dividing by zero when the
            // picture is one pixel wide.
            d[std::size_t(y) * width + x] = disc ? 0.15f : float(x) / float(std::max<std::uint32_t>(width - 1, 1));
        }
    return d;
}

// The depth map must have one value for each scene pixel, in the same row order.
Image focused(const Image& scene, const std::vector<float>& depth, double focus, double max_radius, double scale) {
    // Blur levels one radius at a time, two held at once: a pixel whose radius lies between
    // levels r - 1 and r takes their mix when level r is made.
    const int levels = int(std::ceil(max_radius)) + 1;
    std::vector<double> radius(depth.size());
    for (std::size_t p = 0; p < depth.size(); ++p)
        radius[p] = std::min(max_radius * std::abs(depth[p] - focus), double(levels - 1));
    Image sharp = scene;
    Image lower = scene;
    for (int r = 1; r < levels; ++r) {
        Image upper = blurred(scene, r);
        for (std::size_t p = 0; p < depth.size(); ++p) {
            // Each radius falls in one interval (r - 1, r], so a pixel is written at most once. A
            // radius of 1.3 waits for r = 2 and takes 70 % of level 1 and 30 % of level 2; a
            // radius of 0 is never taken and keeps the scene's own value.
            if (radius[p] <= r - 1 || radius[p] > r) continue;
            const double f = radius[p] - (r - 1);
            for (int c = 0; c < 3; ++c)
                sharp.rgb[p * 3 + c] = float((1 - f) * lower.rgb[p * 3 + c] + f * upper.rgb[p * 3 + c]);
        }
        lower = std::move(upper);
    }
    // Scaling follows the blur, so the blur is enlarged along with the picture.
    return scaled(sharp, scale);
}

// Divides by scale because it looks up the source of each output pixel: at 1.008, a pixel 504 from
// the centre reads 500 from it. Below 1 the lookup leaves the scene and the edge pixels repeat.
Image scaled(const Image& scene, double scale) {
    Image out = scene;
    const double cx = scene.width / 2.0, cy = scene.height / 2.0;
    for (std::uint32_t y = 0; y < scene.height; ++y)
        for (std::uint32_t x = 0; x < scene.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * scene.width + x) * 3 + c] =
                    sample(scene, cx + (x - cx) / scale, cy + (y - cy) / scale, c);
    return out;
}

Image view(const Image& scene, double focal_px, std::uint32_t width, std::uint32_t height, double yaw,
           double vignette, double ev) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgb.resize(std::size_t(width) * height * 3);
    const double corner = (width / 2.0) * (width / 2.0) + (height / 2.0) * (height / 2.0);
    const double gain = std::exp2(ev);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            // A column's angle on the cylinder is the camera's turn plus its own offset. With a
            // focal length of 1000 and yaw 0, a column 1000 right of centre reads about 785 scene
            // pixels right of centre, and its heights shrink by a factor of about 1.41.
            const double theta = yaw + std::atan(dx / focal_px);
            const double v = focal_px * dy / std::hypot(dx, focal_px);
            const double sx = scene.width / 2.0 + theta * focal_px, sy = scene.height / 2.0 + v;
            // The falloff grows with the squared distance from the centre. The product is not
            // clipped here, so a positive ev can push values above 1.
            const double shade = (1 - vignette * (dx * dx + dy * dy) / corner) * gain;
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * width + x) * 3 + c] = float(sample(scene, sx, sy, c) * shade);
        }
    return out;
}

double focal35(double focal_px, std::uint32_t width, std::uint32_t height) {
    // 43.267 mm is the diagonal of a 36 x 24 mm frame. On 800 x 600 pixels the diagonal is 1000,
    // so a focal length of 1000 pixels gives 43.267 mm.
    return focal_px * 43.267 / std::hypot(double(width), double(height));
}

double rms(const Image& a, const Image& b, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    x1 = std::min({x1, a.width, b.width});
    y1 = std::min({y1, a.height, b.height});
    double s = 0;
    std::size_t n = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.at(x, y, c)) - b.at(x, y, c);
                s += d * d;
                ++n;
            }
    // Averages over channel samples, not pixels. An empty box gives 0, the same as a perfect
    // match, so callers must pass a box that overlaps both images.
    return n ? std::sqrt(s / n) : 0.0;
}

}  // namespace hvfixture
