// Test images made at test time with the codec libraries' own writers: JPEG with EXIF/ICC
// markers, PNG with alpha and eXIf, 8/16-bit TIFF, and a small big-endian EXIF builder.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

namespace hvfix {

// Builds image files and EXIF blocks for tests to read back. Pixels travel as tightly packed
// interleaved buffers: image or solid makes one, and the writers take it with a path and report
// success as a bool. Exif gathers entries through chained calls and computes offsets in bytes(),
// whose result goes into the exif argument of write_jpeg or write_png. The functions share no
// state; read_all, write_all and truncate_copy work on finished files, so a test can damage a
// valid one.
struct Rgb8 {
    uint8_t r, g, b;
};

// An 8-bit RGB image whose pixel (x, y) comes from f.
inline std::vector<uint8_t> image(int w, int h, const std::function<Rgb8(int, int)>& f) {
    // Casting w first makes the whole product size_t, so it isn't computed in int.
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb8 c = f(x, y);
            uint8_t* p = &px[(size_t(y) * w + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    return px;
}

inline std::vector<uint8_t> solid(int w, int h, Rgb8 c) {
    return image(w, h, [c](int, int) { return c; });
}

// Big-endian TIFF-structured EXIF: IFD0, optional EXIF IFD and GPS IFD, values given raw.
class Exif {
public:
    // The values index entries_, and bytes() relies on 1 and 2 being the EXIF and GPS directories.
    enum Ifd { ifd0 = 0, exif = 1, gps = 2 };
    // Type 2 counts its terminating NUL: "Canon" has count 6 and goes to the data area, while "S"
    // has count 2 and fits in the entry.
    Exif& ascii(Ifd d, uint16_t tag, const std::string& s) {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return add(d, tag, 2, uint32_t(v.size()), v);
    }
    // The two bytes are left-aligned in the four-byte value field, as big-endian TIFF requires:
    // write() pads 6 to 00 06 00 00.
    Exif& short1(Ifd d, uint16_t tag, uint16_t x) { return add(d, tag, 3, 1, {uint8_t(x >> 8), uint8_t(x)}); }
    // Type 5 is a pair of 32-bit numbers, eight bytes per value, so even one rational is stored
    // outside its entry. A zero denominator passes unchanged.
    Exif& rationals(Ifd d, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> rs) {
        std::vector<uint8_t> v;
        for (auto [n, den] : rs)
            for (uint32_t x : {n, den})
                for (int k = 3; k >= 0; --k) v.push_back(uint8_t(x >> (8 * k)));
        return add(d, tag, 5, uint32_t(rs.size()), v);
    }
    // A raw entry (tag, type, count, 4 value bytes as given), for malformed structures.
    Exif& raw(Ifd d, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        std::vector<uint8_t> v = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        // The true flag makes write() place these four bytes in the entry whatever type and count
        // claim, so a wild offset reaches the file as given.
        entries_[d].push_back({tag, type, count, v, true});
        return *this;
    }

    // Sizes come before writing because IFD0 holds pointers to directories that follow it. Working
    // on a copy of IFD0 leaves the builder unchanged, so repeated calls give the same bytes.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = {'M', 'M', 0, 42, 0, 0, 0, 8};
        const bool has_exif = !entries_[1].empty(), has_gps = !entries_[2].empty();
        // Layout: IFD0, EXIF IFD, GPS IFD, each followed by its data.
        std::vector<E> e0 = entries_[0];
        // The pointer entries must join e0 before size_of runs, since they add 12 bytes apiece;
        // their values are filled in below.
        if (has_exif) e0.push_back({0x8769, 4, 1, {0, 0, 0, 0}, true});
        if (has_gps) e0.push_back({0x8825, 4, 1, {0, 0, 0, 0}, true});
        const uint32_t at0 = 8;
        // With one inline IFD0 entry and the EXIF pointer, IFD0 takes 2 + 24 + 4 = 30 bytes and
        // the EXIF directory starts at 38.
        const uint32_t at1 = at0 + size_of(e0);
        const uint32_t at2 = at1 + (has_exif ? size_of(entries_[1]) : 0);
        for (auto& e : e0) {
            // A pointer placed with raw() keeps its value as long as the matching directory is
            // empty, which is how a test gets a bad one through.
            if (e.tag == 0x8769 && e.type == 4 && has_exif) e.value = be32(at1);
            if (e.tag == 0x8825 && e.type == 4 && has_gps) e.value = be32(at2);
        }
        write(out, e0);
        if (has_exif) write(out, entries_[1]);
        if (has_gps) write(out, entries_[2]);
        return out;
    }

private:
    struct E {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;
        bool raw;
    };
    Exif& add(Ifd d, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> v) {
        entries_[d].push_back({tag, type, count, std::move(v), false});
        return *this;
    }
    static std::vector<uint8_t> be32(uint32_t x) {
        return {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
    }
    // Must agree with write() byte for byte, or the pointers in IFD0 miss: 2 bytes of count, 12
    // per entry, 4 for the next-directory offset, then outside values rounded up to even length (7
    // bytes take 8).
    static uint32_t size_of(const std::vector<E>& es) {
        uint32_t n = 2 + uint32_t(es.size()) * 12 + 4;
        for (auto& e : es)
            if (!e.raw && e.value.size() > 4) n += uint32_t((e.value.size() + 1) & ~size_t(1));
        return n;
    }
    // Offsets are positions in out, so out must begin with the TIFF header.
    static void write(std::vector<uint8_t>& out, const std::vector<E>& es) {
        const uint32_t base = uint32_t(out.size());
        uint32_t data = base + 2 + uint32_t(es.size()) * 12 + 4;
        out.push_back(uint8_t(es.size() >> 8));
        out.push_back(uint8_t(es.size()));
        std::vector<uint8_t> tail;
        for (auto& e : es) {
            out.push_back(uint8_t(e.tag >> 8));
            out.push_back(uint8_t(e.tag));
            out.push_back(uint8_t(e.type >> 8));
            out.push_back(uint8_t(e.type));
            for (auto b : be32(e.count)) out.push_back(b);
            if (e.raw || e.value.size() <= 4) {
                std::vector<uint8_t> v = e.value;
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            } else {
                // The value lands after the entries and whatever tail already holds; with base 8
                // and two entries the first offset is 8 + 2 + 24 + 4 = 38.
                for (auto b : be32(data + uint32_t(tail.size()))) out.push_back(b);
                tail.insert(tail.end(), e.value.begin(), e.value.end());
                if (tail.size() & 1) tail.push_back(0);
            }
        }
        for (int k = 0; k < 4; ++k) out.push_back(0);
        out.insert(out.end(), tail.begin(), tail.end());
    }
    std::vector<E> entries_[3];
};

inline std::vector<uint8_t> orientation_exif(int o) { return Exif().short1(Exif::ifd0, 0x0112, uint16_t(o)).bytes(); }

// pub has to stay the first member: the error callback receives a jpeg_error_mgr pointer and casts
// it back to this struct to reach jb.
struct JpegFixtureErr {
    jpeg_error_mgr pub;
    std::jmp_buf jb;
};

// Writes RGB8 pixels as a baseline JPEG (4:4:4 at quality >= 90) with optional EXIF and ICC.
inline bool write_jpeg(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h, int quality = 95,
                       const std::vector<uint8_t>& exif = {}, const std::vector<uint8_t>& icc = {},
                       const std::string& xmp = {}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c{};
    JpegFixtureErr err{};
    c.err = jpeg_std_error(&err.pub);
    // libjpeg's default handler exits the process; jumping back turns an error into a false
    // return.
    err.pub.error_exit = [](j_common_ptr ci) { std::longjmp(reinterpret_cast<JpegFixtureErr*>(ci->err)->jb, 1); };
    if (setjmp(err.jb)) {
        jpeg_destroy_compress(&c);
        std::fclose(f);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Comes after the input colour space, which it reads, and before quality and sampling, which
    // it would reset.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (quality >= 90)
        for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // Markers must be written between this call and the first scanline.
    jpeg_start_compress(&c, TRUE);
    if (!exif.empty()) {
        // EXIF data in APP1 starts with this six-byte mark; the TIFF offsets count from the byte
        // after it.
        std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exif.begin(), exif.end());
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    }
    if (!xmp.empty()) {
        // The length 29 takes in the literal's closing NUL, which separates the XMP identifier
        // from the packet.
        std::string app1("http://ns.adobe.com/xap/1.0/", 29);
        app1 += xmp;
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), unsigned(app1.size()));
    }
    if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(c.next_scanline) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// Writes a PNG: channels 3 or 4, depth 8 or 16 (16-bit samples given in `wide`).
inline bool write_png(const std::string& path, int w, int h, int channels, int depth, const std::vector<uint8_t>& px8,
                      const std::vector<uint16_t>& wide = {}, const std::vector<uint8_t>& exif = {},
                      const std::vector<uint8_t>& icc = {}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty()) png_set_iCCP(png, info, "icc", 0, icc.data(), png_uint_32(icc.size()));
    // PNG's eXIf chunk takes the bare TIFF structure, without the prefix used in JPEG.
    if (!exif.empty()) png_set_eXIf_1(png, info, png_uint_32(exif.size()), const_cast<png_bytep>(exif.data()));
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian; the swap suits samples held in a little-endian host's
    // order.
    if (depth == 16) png_set_swap(png);
    for (int y = 0; y < h; ++y) {
        const png_byte* row = depth == 16 ? reinterpret_cast<const png_byte*>(wide.data() + size_t(y) * w * channels)
                                          : px8.data() + size_t(y) * w * channels;
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// Writes an RGB TIFF of 8 or 16 bits (samples in px8 or wide), with an orientation tag.
inline bool write_tiff(const std::string& path, int w, int h, int depth, const std::vector<uint8_t>& px8,
                       const std::vector<uint16_t>& wide = {}, int orientation = 1, bool big_endian = false) {
    // The mode fixes the file's byte order; libtiff swaps 16-bit samples itself, so callers pass
    // host order either way.
    TIFF* t = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(depth));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    TIFFSetField(t, TIFFTAG_MAKE, "FUJIFILM");
    TIFFSetField(t, TIFFTAG_MODEL, "X-T5");
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        void* row = depth == 16 ? static_cast<void*>(const_cast<uint16_t*>(wide.data() + size_t(y) * w * 3))
                                : static_cast<void*>(const_cast<uint8_t*>(px8.data() + size_t(y) * w * 3));
        ok = TIFFWriteScanline(t, row, uint32_t(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// A Display P3 ICC profile (D65, P3 primaries, sRGB curve) as lcms2 builds it.
inline std::vector<uint8_t> display_p3_icc() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE prim{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // lcms2's type 4 takes gamma, a, b, c, d: (a x + b)^gamma from d upwards and c x below it.
    const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number n = 0;
    // With a null buffer this call yields the size, which the second call needs to fill out.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

inline std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A copy of the file cut to `keep` bytes.
inline void truncate_copy(const std::string& from, const std::string& to, size_t keep) {
    auto b = read_all(from);
    // The minimum stops a large keep from padding the copy with zeros.
    b.resize(std::min(keep, b.size()));
    write_all(to, b);
}

}  // namespace hvfix
