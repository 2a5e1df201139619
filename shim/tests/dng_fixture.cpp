/*
 * Writes small synthetic DNG files with libtiff, with pixel values that a test can work out in
 * advance. write_dng chooses between two layouts: the raw image alone in the first directory, or a
 * JPEG preview there with the raw image in a SubIFD. Both take their samples from raw_value, which
 * returns the caller's own data or a pattern of four flat quadrants. The functions that write
 * return an empty string on success and a reason on failure. Order matters throughout, because
 * libtiff puts tags into the current directory until that directory is written.
 */
#include "dng_fixture.hpp"

#include <tiffio.h>

#include <memory>

#include "hv_jpeg.h"

namespace hvfixture {

// Red, green and blue levels above black for one quadrant. q must be 0 to 3: bit 0 selects the
// right half and bit 1 the bottom half. There is no range check.
std::array<std::uint16_t, 3> quadrant_levels(int q) {
    static constexpr std::array<std::array<std::uint16_t, 3>, 4> kLevels{{
        {1000, 2000, 3000},
        {3000, 1000, 500},
        {500, 500, 3500},
        {2500, 2500, 2500},
    }};
    return kLevels[static_cast<std::size_t>(q)];
}

// Uses the caller's samples if their count fits the size, otherwise the pattern. In an 8 x 8
// image, x = 5, y = 0 is in quadrant 1 on a green site, so the value is black + 1000.
std::uint16_t raw_value(const DngOptions& s, std::uint32_t x, std::uint32_t y) {
    if (s.raw.size() == std::size_t(s.width) * s.height) return s.raw[std::size_t(y) * s.width + x];
    const int q = (x >= s.width / 2 ? 1 : 0) + (y >= s.height / 2 ? 2 : 0);
    const auto lv = quadrant_levels(q);
    // RGGB: R at even/even, B at odd/odd, G elsewhere.
    const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
    return static_cast<std::uint16_t>(s.black + lv[static_cast<std::size_t>(c)]);
}

namespace {

// TIFFClose also flushes, so the file is complete once the owning pointer in write_dng is gone.
struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Camera-wide tags belong in the first directory, so write_dng calls this while that directory is
// current, whether it holds the preview or the raw image.
void common_tags(TIFF* t, const DngOptions& s) {
    static const std::uint8_t kVersion[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(t, TIFFTAG_MAKE, s.make.c_str());
    TIFFSetField(t, TIFFTAG_MODEL, s.model.c_str());
    const std::string unique = s.make + " " + s.model;
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, unique.c_str());
    TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(s.orientation));
    // An sRGB-like camera: XYZ (D65) to camera.
    static const float kMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                     0.0415f, 0.0557f, -0.2040f, 1.0570f};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, kMatrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, static_cast<std::uint16_t>(21));
    // The neutral is the camera's response to white, so the matching multipliers are its
    // reciprocals: 2 for red, 1 for green and 1.25 for blue.
    static const float kNeutral[3] = {0.5f, 1.0f, 0.8f};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
    if (!s.private_data.empty())
        TIFFSetField(t, TIFFTAG_DNGPRIVATEDATA, static_cast<int>(s.private_data.size()), s.private_data.data());
}

// Fills and writes the current directory as the full-size raw image; which place it gets in the
// file depends on what write_dng wrote before.
std::string write_raw_ifd(TIFF* t, const DngOptions& s) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    // Deflate raw data in DNG is floating point (what merges write); LibRaw reads no other.
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.deflate ? 32 : 16);
    if (s.deflate) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // CFA
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    // libtiff knows the predictor tag once the codec is chosen, so this has to follow the
    // compression tag.
    if (s.deflate) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
    // The whole image is one strip, which is why a single write of strip 0 below is enough.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.height);
    static const std::uint16_t kDim[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, kDim);
    // Red, green, green, blue by rows; it must agree with the colour choice in raw_value.
    static const std::uint8_t kPattern[4] = {0, 1, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, kPattern);
    const float black = s.black;
    TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, &black);
    const std::uint32_t white = s.white;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);

    std::vector<std::uint16_t> px(std::size_t(s.width) * s.height);
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) px[std::size_t(y) * s.width + x] = raw_value(s, x, y);
    // Each poke is x, y and value. They are applied last, so they override both given samples and
    // the pattern; x and y must lie inside the image.
    for (const auto& p : s.pokes) px[std::size_t(p[1]) * s.width + p[0]] = static_cast<std::uint16_t>(p[2]);
    if (s.deflate) {
        // A float holds every 16-bit integer exactly, so the deflate variant carries the same
        // values as the plain one.
        std::vector<float> fp(px.begin(), px.end());
        if (TIFFWriteEncodedStrip(t, 0, fp.data(), static_cast<tmsize_t>(fp.size() * 4)) < 0)
            return "cannot write the raw strip";
    } else if (TIFFWriteEncodedStrip(t, 0, px.data(), static_cast<tmsize_t>(px.size() * 2)) < 0) {
        return "cannot write the raw strip";
    }
    if (!TIFFWriteDirectory(t)) return "cannot write the raw directory";
    return {};
}

}  // namespace

// Needs the image directory to be on disk already. The EXIF directory is written on its own first,
// which yields its offset; then directory 0 is reopened, given that offset and rewritten. Values
// of zero or less are left out.
std::string append_exif(TIFF* t, double shutter, double aperture, double iso, double focal) {
    // This call returns 0 on success, unlike the write calls below, which return 0 on failure.
    if (TIFFCreateEXIFDirectory(t) != 0) return "cannot make the EXIF directory";
    if (shutter > 0) TIFFSetField(t, EXIFTAG_EXPOSURETIME, shutter);
    if (aperture > 0) TIFFSetField(t, EXIFTAG_FNUMBER, aperture);
    if (iso > 0) {
        const std::uint16_t v = static_cast<std::uint16_t>(iso);
        TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, &v);
    }
    if (focal > 0) TIFFSetField(t, EXIFTAG_FOCALLENGTH, focal);
    std::uint64_t at = 0;
    if (!TIFFWriteCustomDirectory(t, &at)) return "cannot write the EXIF directory";
    if (!TIFFSetDirectory(t, 0)) return "cannot reopen the image directory";
    TIFFSetField(t, TIFFTAG_EXIFIFD, at);
    if (!TIFFRewriteDirectory(t)) return "cannot rewrite the image directory";
    return {};
}

std::string write_dng(const std::filesystem::path& path, const DngOptions& s) {
    if (!s.raw.empty() && s.raw.size() != std::size_t(s.width) * s.height) return "raw samples do not match the size";
    std::unique_ptr<TIFF, TiffClose> t(TIFFOpen(path.c_str(), "w"));
    if (!t) return "cannot create " + path.string();
    if (!s.preview) {
        common_tags(t.get(), s);
        const bool exif = s.shutter > 0 || s.aperture > 0 || s.iso > 0 || s.focal > 0;
        // A placeholder that append_exif later replaces with the real offset. The type is spelled
        // out because TIFFSetField reads a 64-bit value from its variable arguments, and a plain 0
        // would pass an int.
        if (exif) TIFFSetField(t.get(), TIFFTAG_EXIFIFD, std::uint64_t{0});
        if (std::string why = write_raw_ifd(t.get(), s); !why.empty() || !exif) return why;
        return append_exif(t.get(), s.shutter, s.aperture, s.iso, s.focal);
    }

    const bool given = !s.preview_rgb.empty();
    const std::uint32_t pw = given ? s.preview_width : kPreviewWidth, ph = given ? s.preview_height : kPreviewHeight;
    if (given && s.preview_rgb.size() != std::size_t(pw) * ph * 3) return "preview pixels do not match its size";
    std::vector<std::uint8_t> rgb = s.preview_rgb;
    if (!given) {
        rgb.resize(std::size_t(kPreviewWidth) * kPreviewHeight * 3);
        for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = kPreviewColour[0], rgb[i + 1] = kPreviewColour[1], rgb[i + 2] = kPreviewColour[2];
    }
    std::uint8_t* jpeg = nullptr;
    std::uint64_t jpeg_len = 0;
    // Quality 95 makes hv_jpeg_encode keep chroma at full resolution, which the 1, 1 subsampling
    // tag below declares. A quality under 90 would make the two disagree.
    if (hv_jpeg_encode(rgb.data(), int(pw), int(ph), 95, nullptr, 0, &jpeg, &jpeg_len) != 0)
        return "cannot encode the preview";
    std::unique_ptr<std::uint8_t, void (*)(void*)> jpeg_owner(jpeg, hv_jpeg_free);

    TIFF* tt = t.get();
    TIFFSetField(tt, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tt, TIFFTAG_IMAGEWIDTH, pw);
    TIFFSetField(tt, TIFFTAG_IMAGELENGTH, ph);
    TIFFSetField(tt, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tt, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tt, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tt, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tt, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    TIFFSetField(tt, TIFFTAG_ROWSPERSTRIP, ph);
    // The strip is a complete JPEG stream written as is, the way cameras store previews.
    TIFFSetField(tt, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    common_tags(tt, s);
    std::uint64_t sub_offset = 0;
    // Announcing one SubIFD makes libtiff place the next directory written there and fill in its
    // offset, so the raw directory must follow directly after the preview's.
    TIFFSetField(tt, TIFFTAG_SUBIFD, 1, &sub_offset);
    // The raw write stores the bytes untouched; the encoded form would run them through the JPEG
    // codec again.
    if (TIFFWriteRawStrip(tt, 0, jpeg, static_cast<tmsize_t>(jpeg_len)) < 0) return "cannot write the preview";
    if (!TIFFWriteDirectory(tt)) return "cannot write the preview directory";
    return write_raw_ifd(tt, s);
}

}  // namespace hvfixture
