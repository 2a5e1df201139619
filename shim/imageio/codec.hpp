// Internals of the image I/O layer shared by its source files, plus the plain codec decode that
// the raster path falls back to. Nothing here throws across the C entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hvshim::imageio {

// Headers claiming more pixels than this are refused before anything is allocated: a hostile
// 65535 x 65535 file would otherwise ask for 32 GiB of RGBA16.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// What libjpeg may allocate for one file: a progressive 200-megapixel photo's coefficients.
inline constexpr long kJpegWorkMemory = 1L << 30;

// Huffman-coded JPEG data spends at least one bit on every block of the first component, so a
// header claiming more blocks than eight times the data's bytes promises data that is not there.
// (Arithmetic coding can code a flat image in almost nothing and has no such bound.)
inline bool jpeg_data_can_hold(uint64_t first_component_blocks, uint64_t data_bytes) {
    return first_component_blocks / 8 <= data_bytes;
}

enum class Format { unknown, jpeg, png, tiff, heif };

// Format by the file's leading bytes.
Format sniff(const uint8_t* head, size_t n);
Format sniff_file(const std::string& path);
// Format by the file name's extension (lower-case compare), for the fallback decoder.
Format format_from_extension(std::string_view path);

// Straight (not premultiplied) RGBA16 in the file's own colour space until converted.
struct Rgba16 {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> px;  // width * height * 4
};

// What a file says about itself apart from pixels.
struct FileFacts {
    int width = 0;   // stored size, before orientation
    int height = 0;
    int orientation = 1;  // EXIF orientation 1..8 (1 for HEIF: its transforms are applied by the decoder)
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;  // TIFF-structured EXIF block starting at the byte-order mark
    std::string xmp;            // the XMP packet, when the file has one
};

// Metadata as the EXIF block states it.
struct ExifFields {
    int orientation = 0;
    std::string make, model, lens, datetime_original, datetime;
    double iso = 0, exposure_time = 0, f_number = 0, focal_length = 0;
    bool has_lat = false;
    double latitude = 0, longitude = 0, altitude = 0;
    std::string lat_ref, lon_ref;
};

// Random access to the bytes an EXIF/TIFF structure lives in.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Fills n bytes from offset; false when they are not all there.
    virtual bool read(uint64_t offset, void* dst, size_t n) const = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint64_t size() const override { return n_; }
    bool read(uint64_t offset, void* dst, size_t n) const override;

private:
    const uint8_t* p_;
    size_t n_;
};

// Reads the fields above from a TIFF structure (byte-order mark at offset 0 of the source).
// Every offset and count is checked against the source; a broken structure yields what was
// read before the break. Returns false when there is no TIFF header at all.
bool parse_exif(const ByteSource& src, ExifFields& out);

// The lens an XMP packet names in aux:Lens (attribute or element form), entities decoded;
// empty when absent.
std::string xmp_aux_lens(std::string_view xmp);

struct ExportFields {
    std::string make, model, lens, date;
    double iso = 0, exposure_time = 0, f_number = 0, focal_length = 0;
    bool has_gps = false;
    double latitude = 0, longitude = 0, altitude = 0;
};
// A little-endian TIFF-structured EXIF block: IFD0 (Make, Model, Software "halvane", DateTime),
// the EXIF IFD and, when has_gps, the GPS IFD.
std::vector<uint8_t> build_exif(const ExportFields& f);

// Reads size, orientation, ICC and EXIF without decoding pixels. Empty error = success.
std::string read_facts(const std::string& path, Format fmt, FileFacts& out);

// Where a codec puts what it decodes: straight RGBA16 in the file's colour space, stored rows
// top to bottom, a band of rows at a time. Errors other than the returned text are thrown
// (std::bad_alloc); a codec's own error state is unwound by the objects that own it.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The decoded size, once the header passed the size checks and before any row is decoded;
    // facts.icc is final by then. Empty = go on; otherwise the decode ends with this error.
    virtual std::string begin(int width, int height, const FileFacts& facts) = 0;
    // Room for n rows of width x 4 samples from row y on, valid until the next call.
    virtual uint16_t* room(int y, int n) = 0;
    // The rows of the last room are decoded.
    virtual void rows(int y, int n) = 0;
};

// A sink keeping the whole image as it was decoded.
class CollectRows final : public RowSink {
public:
    std::string begin(int width, int height, const FileFacts& facts) override;
    uint16_t* room(int y, int n) override;
    void rows(int, int) override {}
    Rgba16 img;
    std::vector<uint8_t> icc;
};

// Decodes the full image (or, for JPEG and HEIF, a reduced one whose long side is still at least
// min_long when min_long > 0) without orientation or colour conversion. HEIF transforms (irot,
// imir, clap) are applied by libheif. Empty error = success; otherwise the codec's message.
// allow_thumb lets a HEIF file's embedded thumbnail serve when its long side reaches min_long.
// Rows that a damaged file never delivered are the sink's to fill.
std::string decode_pixels(const std::string& path, Format fmt, int min_long, bool allow_thumb,
                          RowSink& out, FileFacts& facts);

// Straight colour from associated (premultiplied) alpha, n pixels of RGBA16 in place.
void unpremultiply(uint16_t* rgba, size_t n);

// The EXIF fields of a file whose facts were read (TIFF files are their own EXIF structure).
bool read_exif_fields(const std::string& path, Format fmt, const FileFacts& facts, ExifFields& out);

// The oriented size.
inline void oriented_size(int w, int h, int orientation, int& ow, int& oh) {
    if (orientation >= 5 && orientation <= 8) {
        ow = h;
        oh = w;
    } else {
        ow = w;
        oh = h;
    }
}

}  // namespace hvshim::imageio

namespace hvshim {

// The plain codec decode the raster path uses when the image I/O layer fails on a JPEG, PNG or
// TIFF file: the format from the file extension, full size, no orientation, no colour conversion,
// alpha dropped, 16-bit RGB (8-bit values expanded by 257). Empty error = success.
struct PlainImage {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> rgb;
};
std::string codec_decode(const std::string& path, PlainImage& out);
// The stored size by the same codec library (no orientation). Empty error = success.
std::string codec_size(const std::string& path, int& width, int& height);

}  // namespace hvshim
