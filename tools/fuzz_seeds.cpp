// Writes the small generated seeds of every fuzz target: OUT/<target>/<name>, one file each.
// From a samples folder it also cuts out what the text and block parsers read of real camera
// files: the EXIF blocks and XMP packets of its JPEGs. scripts/fuzz.sh adds the samples'
// whole files beside them.
//
//   fuzz_seeds OUT [SAMPLES]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

#include "core/dcp/tests/dcp_writer.hpp"
#include "core/decode/info.hpp"
#include "core/merged/container.hpp"
#include "shim/hv_imageio.h"
#include "shim/hv_jpeg.h"
#include "shim/tests/dng_fixture.hpp"
#include "shim/tests/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

// Replaces a file of the same name and creates the folders above it. Binary mode keeps the bytes
// as given, with no newline translation on platforms that do one.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Passes the bytes through a string built from the iterator range, so zero bytes survive.
void put(const fs::path& p, const std::vector<std::uint8_t>& b) {
    put(p, std::string(b.begin(), b.end()));
}

// Channel values wrap modulo 256: at x = 29 the red value 261 becomes 5. At the 24 x 16 used here
// none wraps, as red ends at 207 and green at 105.
std::vector<std::uint8_t> gradient(int w, int h) {
    return hvfix::image(w, h, [](int x, int y) { return hvfix::Rgb8{std::uint8_t(x * 9), std::uint8_t(y * 7), std::uint8_t(x ^ y)}; });
}

// A TIFF of `spp` 8-bit samples in `compression`, in strips of 8 rows or in 16 x 16 tiles; with
// `rows_written` short of `h`, a header that promises more than the file holds.
void write_tiff(const fs::path& p, int w, int h, int spp, int compression, bool tiled = false, int rows_written = -1) {
    // TIFFOpen creates no folders, so the parent of `p` has to exist already; main makes the
    // target folders first.
    TIFF* t = TIFFOpen(p.c_str(), "w");
    if (!t) return;
    // TIFFSetField is variadic and nothing converts its arguments to the tag's type, hence the
    // explicit casts: 32 bits for the two dimensions, 16 for the other tags.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(compression));
    // RGB accounts for three samples, so a fourth has to be declared as an extra one, here as
    // premultiplied alpha. The tag takes a count and then an array.
    if (spp == 4) {
        std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    // Holds 16 rows whatever the height, since the scanline loop indexes it with y % 16. A claimed
    // 16384 x 16384 with 4 samples thus costs 1 MiB here instead of 1 GiB.
    std::vector<std::uint8_t> px(std::size_t(w) * 16 * spp);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 31);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        std::vector<std::uint8_t> tile(16 * 16 * spp, 0x55);
        for (int y = 0; y < h; y += 16)
            for (int x = 0; x < w; x += 16) TIFFWriteTile(t, tile.data(), std::uint32_t(x), std::uint32_t(y), 0, 0);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
        // A negative `rows_written` means the full height. The limit applies to strips only; the
        // tiled branch ignores it.
        const int rows = rows_written < 0 ? h : rows_written;
        for (int y = 0; y < rows; ++y)
            TIFFWriteScanline(t, px.data() + std::size_t(y % 16) * w * spp, std::uint32_t(y), 0);
    }
    // Closing also writes out the directory that holds the tags set above.
    TIFFClose(t);
}

// Raw and output sizes are equal, so the record describes an uncropped frame. Fields not set here
// keep the defaults of Info.
hvcore::decode::Info record(std::uint32_t w, std::uint32_t h) {
    hvcore::decode::Info i;
    i.width = i.raw_width = w;
    i.height = i.raw_height = h;
    i.kind = "raw";
    i.make = "Maker";
    i.model = "M1";
    i.cam_mul = {2.0f, 1.0f, 1.5f, 1.0f};
    i.rgb_cam = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    i.gps = std::array<double, 3>{48.1, 11.5, 520};
    i.look = "Classic Chrome";
    return i;
}

// One packet mixes the forms a value can take: attributes on the Description, a child element with
// text, a sequence of points and a nested Description. It begins and ends with the same xmpmeta
// tags that cut_samples searches for.
const char* kXmp = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                   R"(<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/")"
                   R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:aux="http://ns.adobe.com/exif/1.0/aux/")"
                   R"( crs:Exposure2012="+0.50" xmp:Rating="3" aux:Lens="XF 23mm F1.4 R">)"
                   R"(<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>64, 60</rdf:li></rdf:Seq></crs:ToneCurvePV2012>)"
                   R"(<crs:Look><rdf:Description crs:Name="Vivid"/></crs:Look><xmp:Label>Red</xmp:Label>)"
                   R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";

// Distortion and tca each appear in two models with different attribute names, such as k1 against
// a, b, c and vr, br against kr, kb. The lens also has a second maker that carries a language
// attribute.
const char* kLenses = R"(<lensdatabase version="1">
  <camera><maker>Testmaker</maker><model>Compact One</model><mount>fixed</mount><cropfactor>2.7</cropfactor></camera>
  <lens>
    <maker>Testmaker</maker><maker lang="de">Testhersteller</maker>
    <model>Zoom 18-55</model><mount>Test X</mount><cropfactor>1.534</cropfactor>
    <calibration>
      <distortion model="poly3" focal="18" k1="-0.01"/>
      <distortion model="ptlens" focal="55" a="0.1" b="0.2" c="0.3"/>
      <tca model="poly3" focal="18" vr="1.001" br="0.0002"/>
      <tca model="linear" focal="55" kr="1.0001" kb="0.9999"/>
      <vignetting model="pa" focal="18" aperture="3.5" distance="10" k1="-0.5" k2="0.1" k3="0.01"/>
    </calibration>
  </lens>
</lensdatabase>)";

// The EXIF block (from its TIFF header) and the XMP packet of each JPEG in `samples`.
void cut_samples(const fs::path& samples, const fs::path& out) {
    // With the error code, a samples folder that cannot be opened gives an empty loop instead of
    // an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(samples, ec)) {
        // The comparison is exact, so .JPG and .jpeg files are passed over.
        if (e.path().extension() != ".jpg") continue;
        const auto b = hvfix::read_all(e.path().string());
        const std::string text(b.begin(), b.end());
        const std::string stem = e.path().stem().string();
        // The length 6 is needed because the marker ends in two zero bytes, at which a plain C
        // string would stop. Requiring at >= 4 leaves room for the segment's marker and length
        // bytes before it.
        if (auto at = text.find(std::string("Exif\0\0", 6)); at != std::string::npos && at >= 4) {
            // The big-endian segment length counts its own 2 bytes and the 6 of the Exif marker,
            // so 8 come off: bytes 01 08 give 264, and a block of 256.
            const std::size_t len = (std::uint8_t(text[at - 2]) << 8 | std::uint8_t(text[at - 1])) - 8;
            // substr stops at the end of the file if the length reaches past it.
            const std::string block = text.substr(at + 6, len);
            put(out / "fuzz_shim_exif" / (stem + ".exif"), block);
            put(out / "fuzz_decode_makernote" / (stem + ".exif"), block);
        }
        auto open = text.find("<x:xmpmeta"), close = text.find("</x:xmpmeta>");
        // The closing tag is 12 characters long and belongs to the packet: open at 100 and close
        // at 400 give 312 bytes. A closing tag before the opening one is refused, as the unsigned
        // difference would wrap.
        if (open != std::string::npos && close != std::string::npos && close > open)
            put(out / "fuzz_library_catalogs" / (stem + ".xmp"), text.substr(open, close + 12 - open));
    }
}

}  // namespace

// The order of steps matters: small.jpg and preview.dng are read back after they are written, and
// the JPEG bytes then serve the header patching, the preview target and the merged container.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT [SAMPLES]\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* t : {"fuzz_shim_imageio", "fuzz_shim_raw", "fuzz_shim_exif", "fuzz_shim_preview", "fuzz_decode_info",
                          "fuzz_decode_makernote", "fuzz_dcp_profile", "fuzz_merged_container", "fuzz_library_catalogs",
                          "fuzz_library_sidecar", "fuzz_lens_database"})
        fs::create_directories(out / t);
    // Runs before the generated seeds, so where names collide the generated one stays: a sample
    // camera.jpg yields camera.exif, which is overwritten further down.
    if (argc == 3) cut_samples(argv[2], out);
    const auto px = gradient(24, 16);
    // Puts text, short and rational values into three directories. The GPS rationals are degrees,
    // minutes and seconds: 48, 8, 0 is about 48.133 degrees.
    const auto exif = hvfix::Exif()
                          .ascii(hvfix::Exif::ifd0, 0x010F, "FUJIFILM")
                          .ascii(hvfix::Exif::ifd0, 0x0110, "X-T5")
                          .short1(hvfix::Exif::ifd0, 0x0112, 6)
                          .rationals(hvfix::Exif::exif, 0x829A, {{1, 250}})
                          .ascii(hvfix::Exif::exif, 0xA434, "XF 23mm F1.4 R")
                          .ascii(hvfix::Exif::gps, 0x0001, "N")
                          .rationals(hvfix::Exif::gps, 0x0002, {{48, 1}, {8, 1}, {0, 1}})
                          .bytes();

    // Raster files, whole and claiming more than they hold.
    const fs::path im = out / "fuzz_shim_imageio";
    hvfix::write_jpeg((im / "exif.jpg").string(), px, 24, 16, 90, exif, hvfix::display_p3_icc(), kXmp);
    // Is given no EXIF, ICC or XMP, whose payload could hold the byte pair that the header search
    // below looks for.
    hvfix::write_jpeg((im / "small.jpg").string(), px, 24, 16, 60);
    hvfix::write_png((im / "rgb8.png").string(), 24, 16, 3, 8, px, {}, exif, hvfix::display_p3_icc());
    // Four 16-bit samples per pixel, 1536 in all. The writer takes 8-bit and 16-bit samples as
    // separate arguments, and the one not in use is passed empty.
    std::vector<std::uint16_t> wide(24 * 16 * 4, 4000);
    hvfix::write_png((im / "rgba16.png").string(), 24, 16, 4, 16, {}, wide);
    hvfix::write_tiff((im / "rgb8.tif").string(), 24, 16, 8, px, {}, 6);
    hvfix::write_tiff((im / "rgb16.tif").string(), 24, 16, 16, {}, std::vector<std::uint16_t>(24 * 16 * 3, 9000));
    write_tiff(im / "lzw-rgba.tif", 24, 16, 4, COMPRESSION_LZW);
    write_tiff(im / "packbits-grey.tif", 24, 16, 1, COMPRESSION_PACKBITS);
    write_tiff(im / "tiled.tif", 32, 32, 3, COMPRESSION_ADOBE_DEFLATE, true);
    std::vector<std::uint16_t> rgb16(16 * 16 * 3, 30000);
    hv_imageio_write((im / "small.heic").c_str(), 0, rgb16.data(), 16, 16, nullptr, 0.5f, 0, nullptr);
    auto jpeg = hvfix::read_all((im / "small.jpg").string());
    // Headers claiming 16384 x 16384 over a few hundred bytes.
    write_tiff(im / "claims-more.tif", 16384, 16384, 4, COMPRESSION_LZW, false, 1);
    auto claim = jpeg;
    // Starts after the two-byte start-of-image marker. The bound i + 9 keeps the writes up to i +
    // 8 inside the buffer.
    for (std::size_t i = 2; i + 9 < claim.size(); ++i)
        if (claim[i] == 0xFF && claim[i + 1] == 0xC0) {
            // In a baseline frame header the height follows the marker, length and precision, at
            // offset 5, and the width is at 7. Both are big-endian, so 40 00 is 16384.
            claim[i + 5] = 0x40, claim[i + 6] = 0x00, claim[i + 7] = 0x40, claim[i + 8] = 0x00;
            break;
        }
    put(im / "claims-more.jpg", claim);
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, which the patch below needs
    // to be present.
    if (auto png = hvfix::read_all((im / "rgb8.png").string()); png.size() > 33) {
        // Width is at bytes 16 to 19 and height at 20 to 23, big-endian, so each becomes 00 00 40
        // 00, or 16384.
        png[16] = png[20] = 0, png[17] = png[21] = 0, png[18] = png[22] = 0x40, png[19] = png[23] = 0;
        // The checksum covers the chunk's 4-byte type and 13 data bytes. Left stale, it would make
        // a checking decoder reject the header before it acts on the size.
        const std::uint32_t crc = std::uint32_t(crc32(0, png.data() + 12, 17));
        // Stored most significant byte first, in bytes 29 to 32.
        for (int k = 0; k < 4; ++k) png[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
        put(im / "claims-more.png", png);
    }

    // Raw files: the decoding tests' DNG, plain, deflated and with a preview.
    const fs::path raw = out / "fuzz_shim_raw";
    fs::create_directories(raw);
    hvfixture::DngOptions plain;
    plain.width = 48;
    plain.height = 32;
    hvfixture::write_dng(raw / "plain.dng", plain);
    // Copied from `plain`, so size and other options match and only the deflate flag differs.
    hvfixture::DngOptions deflated = plain;
    deflated.deflate = true;
    hvfixture::write_dng(raw / "deflate.dng", deflated);
    hvfixture::DngOptions with_preview = plain;
    with_preview.preview = true;
    with_preview.orientation = 6;
    hvfixture::write_dng(raw / "preview.dng", with_preview);

    // EXIF blocks and maker notes, and the previews raw files embed.
    put(out / "fuzz_shim_exif/camera.exif", exif);
    put(out / "fuzz_shim_exif/aux-lens.xmp", kXmp);
    put(out / "fuzz_decode_makernote/camera.exif", exif);
    put(out / "fuzz_decode_makernote/preview.dng", hvfix::read_all((raw / "preview.dng").string()));
    put(out / "fuzz_shim_preview/small.jpg", jpeg);
    put(out / "fuzz_shim_preview/claims-more.jpg", claim);

    // The Info record and the merged-image container.
    put(out / "fuzz_decode_info/record.json", record(6, 4).to_json_text());
    const fs::path hdr = out / "fuzz_merged_container/merged.hvhdr";
    fs::create_directories(hdr.parent_path());
    // 0x3C00 is 1.0 as a half float. The 72 values are 6 x 4 pixels of three channels and have to
    // agree with the record's size.
    std::vector<std::uint16_t> half_floats(6 * 4 * 3, 0x3C00);
    (void)hvcore::merged::write_container(hdr.string(), record(6, 4), {"a.CR3", "b.CR3"},
                                       hvcore::ByteView(jpeg.data(), jpeg.size()), half_floats, true);

    // A DNG camera profile.
    hvtest::DcpWriter dcp;
    // 21 and 23 are the light source codes for D65 and D50, one for each of the two matrices that
    // follow.
    dcp.text(0xC6F8, "Camera Neutral").text(0xC614, "Testmaker One").u16(0xC65A, 21).u16(0xC65B, 23);
    dcp.matrix(0xC621).matrix(0xC622).u32s(0xC6F9, {6, 6, 2}).floats(0xC6FA, 72).floats(0xC6FC, 4, 0.25f);
    put(out / "fuzz_dcp_profile/neutral.dcp", dcp.bytes());

    // Other applications' settings, sidecars and session files, the lens database.
    const fs::path cat = out / "fuzz_library_catalogs";
    put(cat / "camera-raw.xmp", kXmp);
    // The second condition has neither an Enabled attribute nor a Criterion, so a reader meets
    // both the full and the sparse form.
    put(cat / "smart-album.xml",
        R"(<MatchOperator Kind="AND"><Condition Enabled="YES"><Key>IB_I_BASIC_RATING</Key><Operator>0</Operator>)"
        R"(<Criterion>4</Criterion></Condition><Condition><Key>IB_S_NAME</Key><Operator>2</Operator></Condition></MatchOperator>)");
    // Exposure occurs in two layers with different values, 0.3 in SL and 1.0 in AL. Width and
    // Height stand outside VAR, while the crop is four numbers in one attribute.
    put(cat / "settings.cos",
        R"(<?xml version="1.0"?><AD><VAR><SL><E K="Name" V="Warm"/><E K="Exposure" V="0.3"/></SL>)"
        R"(<AL><E K="Exposure" V="1.0"/></AL><DL><E K="Basic_Rating" V="3"/><E K="Orientation" V="8"/>)"
        R"(<E K="Crop" V="3000;2000;6000;4000"/></DL></VAR><E K="Width" V="6000"/><E K="Height" V="4000"/></AD>)");
    const fs::path side = out / "fuzz_library_sidecar";
    // The variant nests an object of the same shape as the outer one, with its own version and
    // meta but no adjust.
    put(side / "sidecar.json", R"({"v": 1, "meta": {"rating": 4, "label": "red"}, "adjust": {"exposure": 0.5},)"
                               R"( "variants": {"v2": {"v": 1, "meta": {"rating": 2}}}})");
    put(side / "session.hvs", R"({"name": "Shoot", "folders": {"capture": "Capture", "output": "Output"},)"
                              R"( "gallery": {"id": "g1", "title": "Client"}})");
    put(out / "fuzz_lens_database/lenses.xml", kLenses);
    return 0;
}
