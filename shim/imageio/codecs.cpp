// Per-format reading for the image I/O layer: JPEG (libjpeg-turbo), PNG (libpng), TIFF (libtiff)
// and HEIF/AVIF (libheif). Each reader gives straight RGBA16 in the file's colour space plus the
// facts (stored size, orientation, ICC, EXIF). libjpeg and libpng report errors by longjmp: their
// state lives in a struct owned by the caller of the function that calls setjmp, and no C++
// object is constructed between setjmp and the library calls that may jump.
#include "shim/imageio/codec.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

namespace hvshim::imageio {

namespace {

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr open_file(const std::string& path) { return FilePtr(std::fopen(path.c_str(), "rb")); }

std::string too_large(uint64_t w, uint64_t h) {
    return "image too large: " + std::to_string(w) + "x" + std::to_string(h) + " pixels";
}

// Both sides come from fields of at most 32 bits, so the 64-bit product cannot wrap. 16384 x 16384
// is exactly kMaxPixels and passes; one more column is refused.
bool pixels_ok(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w * h <= kMaxPixels; }

// Returns 0 when the size cannot be had. The "too short" checks then let through just the tiniest
// images, so an unknown size leads to refusal and not to a large allocation.
uint64_t file_bytes(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

// A header may claim any size; the data behind it cannot be smaller than the codec's best
// compression of that many pixels allows. A claim the whole file could not hold is refused
// before anything is allocated for it.
bool file_can_hold(uint64_t stored_bytes, uint64_t max_ratio, uint64_t file_size) {
    // The division rounds down, in the file's favour. A 4000 x 3000 RGB image of 8 bits is
    // 36,000,000 bytes, so with deflate's 1032 any file of 34,883 bytes or more passes. max_ratio
    // must not be 0.
    return stored_bytes / max_ratio <= file_size;
}

std::string too_short(uint64_t w, uint64_t h) {
    return "file too short for its " + std::to_string(w) + "x" + std::to_string(h) + " pixels";
}

// deflate codes at most 258 bytes in two bits.
constexpr uint64_t kDeflateMaxRatio = 1032;

// ---------------------------------------------------------------- JPEG

// An XMP packet's APP1 marker starts with this namespace and a NUL.
constexpr std::string_view kXmpSig{"http://ns.adobe.com/xap/1.0/\0", 29};

// pub has to stay the first member: libjpeg is given a pointer to it, and jpeg_on_error casts that
// pointer back to the whole struct.
struct JpegErr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted into the state before
// the jump, because the jump discards the stack frames in between; jpeg_run then returns it from
// its setjmp branch.
void jpeg_on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErr*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}
// Warnings (a truncated scan, a bad marker) do not stop decoding: what could be decoded is kept,
// as image viewers show a partial photo.
void jpeg_on_message(j_common_ptr, int) {}

// Everything a decode must release after a longjmp lives here. jpeg_read owns the object, so its
// destructor runs normally once jpeg_run has returned, whichever way that happened.
struct JpegState {
    jpeg_decompress_struct cinfo{};
    JpegErr err{};
    // Set after jpeg_create_decompress has returned, so the destructor does not destroy a decoder
    // that was never set up.
    bool created = false;
    // Allocated with malloc by jpeg_read_icc_profile, hence free() in the destructor.
    JOCTET* icc = nullptr;
    unsigned int icc_len = 0;
    std::vector<uint8_t> row;
    ~JpegState() {
        if (created) jpeg_destroy_decompress(&cinfo);
        std::free(icc);
    }
};

// Expands one decoded row into RGBA16.
void jpeg_row_to_rgba(const jpeg_decompress_struct& ci, bool inverted_cmyk, const uint8_t* in,
                      uint16_t* out) {
    const JDIMENSION w = ci.output_width;
    if (ci.out_color_space == JCS_CMYK) {
        for (JDIMENSION x = 0; x < w; ++x, in += 4, out += 4) {
            // Each stored value is brought to the form 255 - ink, then colour and black are
            // multiplied and widened to 16 bits in one step. 255 and 255 give 65535; 128 and 128
            // give 16512. The largest product, 255 * 255 * 257, fits an int.
            int c = in[0], m = in[1], y = in[2], k = in[3];
            if (!inverted_cmyk) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // Inverted CMYK: the stored values are already 255 - ink.
            out[0] = uint16_t(c * k * 257 / 255);
            out[1] = uint16_t(m * k * 257 / 255);
            out[2] = uint16_t(y * k * 257 / 255);
            out[3] = 65535;
        }
    } else {
        for (JDIMENSION x = 0; x < w; ++x, in += 3, out += 4) {
            // Multiplying by 257 repeats the byte in both halves, so 0 stays 0 and 255 becomes
            // exactly 65535.
            out[0] = uint16_t(in[0] * 257);
            out[1] = uint16_t(in[1] * 257);
            out[2] = uint16_t(in[2] * 257);
            out[3] = 65535;
        }
    }
}

// Works in two stages: headers into facts, then pixels into out. A null out stops after the first,
// which is how read_facts uses it. The file and st belong to the caller, so the early return after
// a jump leaks nothing.
std::string jpeg_run(JpegState& st, FILE* f, int min_long, RowSink* out, FileFacts& facts) {
    // The error handlers go in before jpeg_create_decompress, since that call can already report
    // an error through them.
    st.cinfo.err = jpeg_std_error(&st.err.pub);
    st.err.pub.error_exit = jpeg_on_error;
    st.err.pub.emit_message = jpeg_on_message;
    // Returns 0 when first reached. Any later libjpeg error comes back here with 1, and the decode
    // ends with the formatted message.
    if (setjmp(st.err.jump)) return st.err.message;
    jpeg_create_decompress(&st.cinfo);
    st.created = true;
    // Progressive and multi-scan files keep every coefficient of the image in memory; past
    // this the library refuses the file instead of allocating.
    st.cinfo.mem->max_memory_to_use = kJpegWorkMemory;
    jpeg_stdio_src(&st.cinfo, f);
    // libjpeg drops APP markers unless asked to keep them before the header is read. APP1 carries
    // EXIF and XMP, APP2 the pieces of the ICC profile; 0xFFFF is enough for the longest marker.
    jpeg_save_markers(&st.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&st.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&st.cinfo, TRUE);

    facts.width = int(st.cinfo.image_width);
    facts.height = int(st.cinfo.image_height);
    for (jpeg_saved_marker_ptr m = st.cinfo.marker_list; m; m = m->next) {
        // The six signature bytes are cut off, so facts.exif starts at the TIFF byte-order mark
        // that parse_exif expects. When several EXIF markers exist, the first with content wins;
        // the same goes for XMP.
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            if (facts.exif.empty()) facts.exif.assign(m->data + 6, m->data + m->data_length);
        } else if (m->marker == JPEG_APP0 + 1 && m->data_length > kXmpSig.size() &&
                   std::memcmp(m->data, kXmpSig.data(), kXmpSig.size()) == 0) {
            if (facts.xmp.empty())
                facts.xmp.assign(reinterpret_cast<const char*>(m->data) + kXmpSig.size(), m->data_length - kXmpSig.size());
        }
    }
    // Joins the APP2 pieces into one buffer owned by st. A missing or inconsistent profile leaves
    // facts.icc as it was.
    if (jpeg_read_icc_profile(&st.cinfo, &st.icc, &st.icc_len) && st.icc)
        facts.icc.assign(st.icc, st.icc + st.icc_len);
    // Facts alone need no pixel memory, so the size checks below apply to decodes and not to
    // read_facts.
    if (!out) return {};
    if (!pixels_ok(st.cinfo.image_width, st.cinfo.image_height))
        return too_large(st.cinfo.image_width, st.cinfo.image_height);
    // For a 4000 x 3000 photo whose first component is stored at full resolution this is 500 x 375
    // = 187,500 blocks, so the file needs at least 23,437 bytes.
    if (!st.cinfo.arith_code &&
        !jpeg_data_can_hold(uint64_t(st.cinfo.comp_info[0].width_in_blocks) * st.cinfo.comp_info[0].height_in_blocks,
                            file_bytes(fileno(f))))
        return too_short(st.cinfo.image_width, st.cinfo.image_height);

    // libjpeg turns YCCK into CMYK but neither of them into RGB, so four-channel files are decoded
    // as CMYK and jpeg_row_to_rgba does the rest.
    const J_COLOR_SPACE cs = st.cinfo.jpeg_color_space;
    const bool cmyk = cs == JCS_CMYK || cs == JCS_YCCK;
    st.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGB;
    // The DCT can shrink by 2, 4 or 8 almost for free; keep the long side at least min_long.
    unsigned denom = 1;
    if (min_long > 0) {
        // The division rounds up, as libjpeg does for its output size. For 4000 x 3000 and
        // min_long 1000: a half is 2000 and a quarter 1000, both enough, but an eighth is 500, so
        // denom stays 4.
        const unsigned long_side = std::max(st.cinfo.image_width, st.cinfo.image_height);
        while (denom < 8 && (long_side + denom * 2 - 1) / (denom * 2) >= unsigned(min_long)) denom *= 2;
    }
    // Scale and output colour space must be set before jpeg_start_decompress, which fixes
    // output_width, output_height and output_components from them.
    st.cinfo.scale_num = 1;
    st.cinfo.scale_denom = denom;
    jpeg_start_decompress(&st.cinfo);
    const int w = int(st.cinfo.output_width), h = int(st.cinfo.output_height);
    // The sink learns the reduced size here, not the stored one in facts, and may end the decode
    // before any row is read.
    if (std::string e = out->begin(w, h, facts); !e.empty()) return e;
    const size_t row_px = size_t(w) * 4;
    st.row.resize(size_t(w) * st.cinfo.output_components);
    // Files with an Adobe marker are taken to store their CMYK values inverted.
    const bool inverted = st.cinfo.saw_Adobe_marker;
    // A band of rows at a time: what the sink does with rows (orienting them, converting them)
    // goes faster over several.
    constexpr int kBand = 16;
    bool more = true;
    while (more && st.cinfo.output_scanline < st.cinfo.output_height) {
        const int y = int(st.cinfo.output_scanline);
        // The last band is cut to the rows left: a height of 1000 gives 62 bands of 16 and one of
        // 8.
        const int n = std::min(kBand, h - y);
        uint16_t* band = out->room(y, n);
        int got = 0;
        while (got < n) {
            JSAMPROW rp = st.row.data();
            // No row back means the source has run dry. Both loops end, but rows already decoded
            // into this band are still handed to the sink below.
            if (jpeg_read_scanlines(&st.cinfo, &rp, 1) != 1) {
                more = false;
                break;
            }
            // row_px counts 16-bit samples, not bytes or pixels, so band + got * row_px is the
            // start of row got.
            jpeg_row_to_rgba(st.cinfo, inverted, st.row.data(), band + size_t(got) * row_px);
            ++got;
        }
        if (got > 0) out->rows(y, got);
    }
    // Rows a truncated file never delivered are left to the sink (libjpeg itself delivers the
    // rest of a truncated scan in grey).
    jpeg_finish_decompress(&st.cinfo);
    return {};
}

// st is declared after f and so destroyed first: the decoder is gone before the file it reads from
// is closed.
std::string jpeg_read(const std::string& path, int min_long, RowSink* out, FileFacts& facts) {
    FilePtr f = open_file(path);
    if (!f) return "cannot open file";
    JpegState st;
    return jpeg_run(st, f.get(), min_long, out, facts);
}

// ---------------------------------------------------------------- PNG

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;
    // buf holds 8-bit samples until they are widened, rows the row pointers for png_read_image.
    // Both live here, not in png_run, because a jump out of libpng would skip their destructors.
    std::vector<uint8_t> buf;
    std::vector<png_bytep> rows;
    ~PngState() {
        // info is still null when png_create_info_struct failed; the reader alone is then
        // destroyed.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// libpng requires that its error function does not return. The state is found through the error
// pointer given to png_create_read_struct, and the message is stored there before the jump.
void png_on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngState*>(png_get_error_ptr(png));
    st->message = msg ? msg : "png error";
    png_longjmp(png, 1);
}
// Warnings are dropped and reading goes on.
void png_on_warning(png_structp, png_const_charp) {}

std::string png_run(PngState& st, FILE* f, RowSink* out, FileFacts& facts) {
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_on_error, png_on_warning);
    if (!st.png) return "cannot create png reader";
    st.info = png_create_info_struct(st.png);
    if (!st.info) return "cannot create png reader";
    // The jump buffer is part of the png struct, so it can be set only once that exists. From here
    // on any libpng error returns st.message.
    if (setjmp(png_jmpbuf(st.png))) return st.message;
    png_init_io(st.png, f);
    png_read_info(st.png, st.info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, ctype = 0, interlace = 0;
    // These are the stored values, before any transform. The PNG standard limits each side to 2^31
    // - 1, so the casts to int below keep the value.
    png_get_IHDR(st.png, st.info, &w, &h, &depth, &ctype, &interlace, nullptr, nullptr);
    facts.width = int(w);
    facts.height = int(h);
    png_charp name = nullptr;
    int comp = 0;
    png_bytep prof = nullptr;
    png_uint_32 prof_len = 0;
    // The pointers libpng returns here and for eXIf and text belong to its own structs, so the
    // bytes are copied out.
    if (png_get_iCCP(st.png, st.info, &name, &comp, &prof, &prof_len) && prof && prof_len)
        facts.icc.assign(prof, prof + prof_len);
    png_uint_32 exif_len = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(st.png, st.info, &exif_len, &exif) && exif && exif_len)
        facts.exif.assign(exif, exif + exif_len);
    png_textp texts = nullptr;
    int n_text = 0;
    if (png_get_text(st.png, st.info, &texts, &n_text) > 0 && texts)
        for (int i = 0; i < n_text; ++i)
            if (texts[i].key && std::strcmp(texts[i].key, "XML:com.adobe.xmp") == 0 && texts[i].text) {
                // libpng keeps an iTXt chunk's length in itxt_length and a tEXt or zTXt chunk's in
                // text_length; compression values from 1 up mark iTXt.
                const size_t len = texts[i].compression >= 1 ? texts[i].itxt_length : texts[i].text_length;
                facts.xmp.assign(texts[i].text, len);
                break;
            }
    if (!out) return {};
    if (!pixels_ok(w, h)) return too_large(w, h);
    // Size of a packed row, rounded up to whole bytes: 10 pixels of 1-bit grey take (10 + 7) / 8 =
    // 2. This has to be computed before the transforms below change the channel count and depth.
    const uint64_t stored_row = (uint64_t(w) * png_get_channels(st.png, st.info) * uint64_t(depth) + 7) / 8;
    if (!file_can_hold(stored_row * h, kDeflateMaxRatio, file_bytes(fileno(f)))) return too_short(w, h);

    png_set_expand(st.png);  // palette, low-bit grey and tRNS to full channels with alpha
    png_set_gray_to_rgb(st.png);
    const bool wide = depth == 16;
    // Fills in opaque alpha for images that have none; an alpha channel from the file or from tRNS
    // is left alone. With grey already widened to RGB, every image comes out with four channels.
    png_set_add_alpha(st.png, wide ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (wide) png_set_swap(st.png);  // PNG stores 16-bit big-endian; we want native order
    // Gives 1 for a plain image and 7 for an interlaced one, and tells libpng to merge the passes
    // itself. It must come before png_read_update_info, which puts all the transforms into effect.
    const int passes = png_set_interlace_handling(st.png);
    png_read_update_info(st.png, st.info);
    const size_t rowbytes = png_get_rowbytes(st.png, st.info);
    // Rows are written straight into buffers sized for four samples per pixel, so any other layout
    // has to be refused before the first read.
    if (rowbytes != size_t(w) * 4 * (wide ? 2 : 1)) return "unexpected png row layout";
    if (std::string e = out->begin(int(w), int(h), facts); !e.empty()) return e;
    const size_t row_px = size_t(w) * 4;
    if (passes == 1) {
        // Row by row: a stream that ends early fails having decoded only the rows it delivered.
        if (!wide) st.buf.resize(rowbytes);
        for (png_uint_32 y = 0; y < h; ++y) {
            // A 16-bit row is decoded directly into the sink's room; an 8-bit row goes through
            // st.buf to be widened. rows() is called after the read has succeeded, so a failing
            // row is never announced.
            uint16_t* o = out->room(int(y), 1);
            if (wide) {
                png_read_row(st.png, reinterpret_cast<png_bytep>(o), nullptr);
            } else {
                png_read_row(st.png, st.buf.data(), nullptr);
                for (size_t i = 0; i < row_px; ++i) o[i] = uint16_t(st.buf[i] * 257);
            }
            out->rows(int(y), 1);
        }
        return {};
    }
    // Interlaced passes fill every row again, so the whole image is read at once.
    st.rows.resize(h);
    uint16_t* all = out->room(0, int(h));
    if (wide) {
        // Passes add pixels among those already in the row, so the room starts as zeros and not as
        // whatever the sink's memory held. 8 is four samples of two bytes.
        std::memset(all, 0, size_t(w) * h * 8);
        for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = reinterpret_cast<png_bytep>(all + size_t(y) * row_px);
        png_read_image(st.png, st.rows.data());
    } else {
        st.buf.assign(size_t(w) * h * 4, 0);
        for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = st.buf.data() + size_t(y) * w * 4;
        png_read_image(st.png, st.rows.data());
        for (size_t i = 0; i < st.buf.size(); ++i) all[i] = uint16_t(st.buf[i] * 257);
    }
    // Reported once, after the last pass. An error in any pass jumps away earlier, so the sink
    // never hears of these rows.
    out->rows(0, int(h));
    return {};
}

// Same division as in jpeg_read: the state lives in this frame, outside the function that calls
// setjmp, so it is cleaned up after a jump too.
std::string png_read(const std::string& path, RowSink* out, FileFacts& facts) {
    FilePtr f = open_file(path);
    if (!f) return "cannot open file";
    PngState st;
    return png_run(st, f.get(), out, facts);
}

// ---------------------------------------------------------------- TIFF

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* msg = static_cast<std::string*>(user);
    // The first message is kept and later ones are ignored. Text beyond the buffer is cut off.
    if (msg->empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *msg = module && *module ? std::string(module) + ": " + buf : std::string(buf);
    }
    // Non-zero tells libtiff that the message was handled, so it does not go on to its
    // process-wide handler.
    return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Handlers are set per file, so concurrent reads do not mix their messages. msg must outlive the
// returned handle, because the handler keeps its address; tiff_read declares it first for that
// reason.
TiffPtr tiff_open(const std::string& path, std::string& msg) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &msg);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, nullptr);
    // Caps any single allocation inside libtiff at 512 MiB, whatever sizes the file's tags claim.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(512) << 20);
    TiffPtr t(TIFFOpenExt(path.c_str(), "r", opts));
    // libtiff takes what it needs from the options while opening, so they can be freed at once,
    // even when the open failed.
    TIFFOpenOptionsFree(opts);
    return t;
}

// Lets parse_exif read a TIFF file from disk piece by piece instead of loading it whole. The size
// is taken once, at opening, and reads are checked against it.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            const off_t end = ::lseek(fd_, 0, SEEK_END);
            size_ = end > 0 ? uint64_t(end) : 0;
        }
    }
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    bool ok() const { return fd_ >= 0; }
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* dst, size_t n) const override {
        // Written as a subtraction so that a huge offset or count cannot wrap. With size 104 and
        // offset 100, a read of 8 fails because 8 > 4. The first test keeps size_ - offset from
        // going below zero.
        if (offset > size_ || n > size_ - offset) return false;
        size_t done = 0;
        while (done < n) {
            // pread may deliver fewer bytes than asked, hence the loop. A result of 0 means the
            // file has become shorter since it was opened.
            const ssize_t r = ::pread(fd_, static_cast<uint8_t*>(dst) + done, n - done, off_t(offset + done));
            if (r <= 0) return false;
            done += size_t(r);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The most each compression can shrink stored samples; 0 where there is no useful bound (CCITT
// codes a blank row in a few bits, LZMA and ZSTD reach far beyond these).
uint64_t tiff_max_ratio(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;  // 128 repeated bytes in 2
        case COMPRESSION_LZW: return 4096;     // one 12-bit code stands for at most ~3800 bytes
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return kDeflateMaxRatio;
        // tiff_read skips its length check for 0, so these files are limited by pixels_ok and the
        // allocation cap alone.
        default: return 0;
    }
}

// Like the other readers, fills facts first and stops there when out is null. The orientation
// comes from the TIFF's own tag, not from a separate EXIF block.
std::string tiff_read(const std::string& path, RowSink* out, FileFacts& facts) {
    std::string msg;
    TiffPtr t = tiff_open(path, msg);
    if (!t) return msg.empty() ? "cannot open tiff" : msg;
    uint32_t w = 0, h = 0;
    // A missing tag leaves the 0, which pixels_ok refuses before anything is decoded.
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    facts.width = int(std::min<uint32_t>(w, INT32_MAX));
    facts.height = int(std::min<uint32_t>(h, INT32_MAX));
    uint16_t orient = 1;
    // Values outside 1..8 are ignored, so facts.orientation keeps what it had.
    if (TIFFGetField(t.get(), TIFFTAG_ORIENTATION, &orient) && orient >= 1 && orient <= 8)
        facts.orientation = orient;
    uint32_t icc_len = 0;
    void* icc = nullptr;
    // libtiff owns the profile and the XMP packet it points to, so both are copied before the
    // handle closes.
    if (TIFFGetField(t.get(), TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len)
        facts.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_len);
    uint32_t xmp_len = 0;
    void* xmp = nullptr;
    if (TIFFGetField(t.get(), TIFFTAG_XMLPACKET, &xmp_len, &xmp) && xmp && xmp_len)
        facts.xmp.assign(static_cast<const char*>(xmp), xmp_len);
    if (!out) return {};
    if (!pixels_ok(w, h)) return too_large(w, h);

    uint16_t bps = 8, spp = 1, planar = PLANARCONFIG_CONTIG, photo = PHOTOMETRIC_MINISBLACK,
             fmt = SAMPLEFORMAT_UINT;
    // The Defaulted calls supply the TIFF standard's value for an absent tag. Photometric has no
    // such default, so the initial MINISBLACK stands when the tag is missing.
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &fmt);
    uint16_t n_extra = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &n_extra, &extra);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
    if (const uint64_t ratio = tiff_max_ratio(compression)) {
        // Rows are rounded up to whole bytes: 100 pixels of 1 bit take 13. pixels_ok has already
        // bounded w * h by 2^28 and spp and bps are 16-bit, so the 64-bit arithmetic cannot
        // overflow.
        const uint64_t stored = (uint64_t(w) * spp * bps + 7) / 8 * h;
        if (!file_can_hold(stored, ratio, file_bytes(TIFFFileno(t.get())))) return too_short(w, h);
    }

    if (std::string e = out->begin(int(w), int(h), facts); !e.empty()) return e;
    const bool rgb = photo == PHOTOMETRIC_RGB && spp >= 3;
    const bool grey = photo == PHOTOMETRIC_MINISBLACK && spp >= 1;
    // Takes the direct path for untiled, interleaved, unsigned 16-bit RGB or grey with up to 8
    // samples per pixel. Any other layout goes to libtiff's RGBA reader.
    if (bps == 16 && fmt == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG && (rgb || grey) && spp <= 8 &&
        !TIFFIsTiled(t.get())) {
        // 16-bit samples keep their precision; the generic RGBA reader below is 8-bit only.
        const int colour = rgb ? 3 : 1;
        // The first sample after the colours is used as alpha. Its colours are divided out just
        // when the file marks it as associated; otherwise they are taken as straight already.
        const bool alpha = spp > colour;
        const bool assoc = alpha && n_extra > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
        const tmsize_t sl = TIFFScanlineSize(t.get());
        // The loop reads w * spp samples from each row, so a shorter scanline would send it past
        // the decoded data.
        if (sl < tmsize_t(size_t(w) * spp * 2)) return "unexpected tiff row layout";
        std::vector<uint16_t> row(size_t(sl) / 2 + 1);
        for (uint32_t y = 0; y < h; ++y) {
            // The row is decoded before the sink is asked for room, so a failed read leaves no
            // half-filled row behind. Rows go in ascending order, which compressed strips need to
            // be read without starting over.
            if (TIFFReadScanline(t.get(), row.data(), y, 0) < 0) return msg.empty() ? "tiff read error" : msg;
            uint16_t* o = out->room(int(y), 1);
            uint16_t* const row_start = o;
            for (uint32_t x = 0; x < w; ++x, o += 4) {
                const uint16_t* p = row.data() + size_t(x) * spp;
                o[0] = p[0];
                // Grey has one colour sample, so p[0] is used for red, green and blue.
                o[1] = p[colour == 3 ? 1 : 0];
                o[2] = p[colour == 3 ? 2 : 0];
                o[3] = alpha ? p[colour] : 65535;
            }
            // Must come before rows(), which tells the sink that the row is final.
            if (assoc) unpremultiply(row_start, w);
            out->rows(int(y), 1);
        }
        return {};
    }

    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(t.get(), emsg)) return emsg;
    TIFFRGBAImage img{};
    // From here img holds resources that TIFFRGBAImageEnd gives back, so the loop below ends by
    // break on a failed read and does not return.
    if (!TIFFRGBAImageBegin(&img, t.get(), 0, emsg)) return emsg;
    // Keep the stored row order: the orientation tag is applied later with the other formats.
    img.req_orientation = img.orientation;
    // A band of whole strips (or tile rows) at a time, so no strip is decoded twice and a file
    // whose data ends early fails having held only the bands it delivered.
    uint32_t unit = 0;
    if (TIFFIsTiled(t.get())) TIFFGetField(t.get(), TIFFTAG_TILELENGTH, &unit);
    else TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &unit);
    // Absent RowsPerStrip defaults to the largest 32-bit value, meaning one strip for the image,
    // and becomes h here. A stored 0 becomes 1, which keeps the division below valid.
    unit = std::clamp<uint32_t>(unit, 1, h);
    // The smallest multiple of unit that reaches 64 rows, at most h. Strips of 16 rows give 64, of
    // 24 give 72, and of 100 give 100.
    const uint32_t band = std::min<uint64_t>(h, (uint64_t(63) + unit) / unit * unit);
    std::vector<uint32_t> raster(size_t(w) * band);
    // The RGBA reader hands out associated (premultiplied) alpha.
    const bool has_alpha = img.alpha != 0;
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; y += band) {
        const uint32_t n = std::min(band, h - y);
        // row_offset moves the reader's window down the image; the raster is refilled from its
        // start for every band.
        img.row_offset = int(y);
        img.col_offset = 0;
        ok = TIFFRGBAImageGet(&img, raster.data(), w, n) != 0;
        if (!ok) break;
        uint16_t* o = out->room(int(y), int(n));
        for (size_t i = 0; i < size_t(w) * n; ++i) {
            const uint32_t p = raster[i];
            o[i * 4 + 0] = uint16_t(TIFFGetR(p) * 257);
            o[i * 4 + 1] = uint16_t(TIFFGetG(p) * 257);
            o[i * 4 + 2] = uint16_t(TIFFGetB(p) * 257);
            o[i * 4 + 3] = uint16_t(TIFFGetA(p) * 257);
        }
        if (has_alpha) unpremultiply(o, size_t(w) * n);
        out->rows(int(y), int(n));
    }
    TIFFRGBAImageEnd(&img);
    // The first libtiff message explains the failure best; the fixed text serves when the handler
    // was never called.
    if (!ok) return msg.empty() ? "tiff read error" : msg;
    return {};
}

// ---------------------------------------------------------------- HEIF / AVIF

struct HeifCtxDel {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDel {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDel {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptsDel {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HeifCtx = std::unique_ptr<heif_context, HeifCtxDel>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDel>;
using HeifImage = std::unique_ptr<heif_image, HeifImageDel>;

// Never empty, because the readers treat an empty string as success.
std::string heif_msg(const heif_error& e) { return e.message && *e.message ? e.message : "heif error"; }

// An ICC profile for an nclx colour description whose primaries are not sRGB's (AVIF files
// usually say P3 or BT.2020 this way instead of embedding a profile).
std::vector<uint8_t> icc_from_nclx(const heif_color_profile_nclx& n) {
    // An empty result leaves facts.icc empty, as for a file that states no profile at all.
    if (n.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
        n.color_primaries == heif_color_primaries_unspecified)
        return {};
    // Zero coordinates mean the primaries were not filled in, and no profile can be built from
    // them.
    if (!(n.color_primary_red_x > 0 && n.color_primary_white_y > 0)) return {};
    const cmsCIExyY white{n.color_primary_white_x, n.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE prim{{n.color_primary_red_x, n.color_primary_red_y, 1.0},
                               {n.color_primary_green_x, n.color_primary_green_y, 1.0},
                               {n.color_primary_blue_x, n.color_primary_blue_y, 1.0}};
    cmsToneCurve* curve = nullptr;
    if (n.transfer_characteristics == heif_transfer_characteristic_linear) {
        curve = cmsBuildGamma(nullptr, 1.0);
    } else {
        // Every transfer other than linear gets the sRGB curve: x / 12.92 below 0.04045, and ((x +
        // 0.055) / 1.055)^2.4 from there on.
        const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    // The profile holds its own copies of the curve. The same pointer stands three times in
    // curves, so it is freed once.
    cmsFreeToneCurve(curve);
    if (!p) return {};
    std::vector<uint8_t> out;
    cmsUInt32Number len = 0;
    // The first call, without a buffer, asks for the length; the second writes the bytes. If that
    // fails, the result is empty and not a half-written profile.
    if (cmsSaveProfileToMem(p, nullptr, &len) && len > 0) {
        out.resize(len);
        if (!cmsSaveProfileToMem(p, out.data(), &len)) out.clear();
    }
    cmsCloseProfile(p);
    return out;
}

void heif_colour_facts(const heif_image_handle* h, FileFacts& facts) {
    const size_t icc_len = heif_image_handle_get_raw_color_profile_size(h);
    if (icc_len > 0) {
        facts.icc.resize(icc_len);
        if (heif_image_handle_get_raw_color_profile(h, facts.icc.data()).code != heif_error_Ok) facts.icc.clear();
    }
    // An embedded profile takes precedence; the nclx description is used when there is none or it
    // could not be read.
    if (facts.icc.empty()) {
        heif_color_profile_nclx* n = nullptr;
        if (heif_image_handle_get_nclx_color_profile(h, &n).code == heif_error_Ok && n) {
            facts.icc = icc_from_nclx(*n);
            heif_nclx_color_profile_free(n);
        }
    }
}

// Decodes one image of the file; `facts` are those the sink is begun with.
std::string heif_decode_handle(const heif_image_handle* h, RowSink& out, const FileFacts& facts) {
    const int w = heif_image_handle_get_width(h), hh = heif_image_handle_get_height(h);
    // Negative sizes are raised to 0 first; cast directly they would become huge unsigned numbers.
    if (!pixels_ok(uint64_t(std::max(w, 0)), uint64_t(std::max(hh, 0)))) return too_large(w, hh);
    const bool alpha = heif_image_handle_has_alpha_channel(h);
    const int bits = heif_image_handle_get_luma_bits_per_pixel(h);
    const bool wide = bits > 8;
    const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, HeifOptsDel> opts(heif_decoding_options_alloc());
    heif_image* raw = nullptr;
    const heif_error e = heif_decode_image(h, &raw, heif_colorspace_RGB, chroma, opts.get());
    // Takes ownership before the error check, so the image is released on every path.
    HeifImage img(raw);
    if (e.code != heif_error_Ok || !img) return heif_msg(e);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    // The sink is begun with the decoded image's own size, not with the one the handle stated,
    // since the loop below runs over these rows.
    const int iw = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (!plane || iw <= 0 || ih <= 0) return "no decoded image";
    const int nc = alpha ? 4 : 3;
    if (std::string e = out.begin(iw, ih, facts); !e.empty()) return e;
    const int pbits = wide ? heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved) : 8;
    // 10 bits give 1023. The clamp keeps the shift in range whatever depth is reported.
    const uint32_t maxv = (1u << std::clamp(pbits, 1, 16)) - 1;
    // Our working form is straight alpha.
    const bool premultiplied = alpha && heif_image_is_premultiplied_alpha(img.get());
    for (int y = 0; y < ih; ++y) {
        // stride is the distance in bytes between rows and may exceed the pixels' own size because
        // of padding.
        const uint8_t* row = plane + size_t(y) * stride;
        uint16_t* o = out.room(y, 1);
        for (int x = 0; x < iw; ++x) {
            if (!alpha) o[size_t(x) * 4 + 3] = 65535;
            for (int c = 0; c < nc; ++c) {
                uint32_t v;
                if (wide) {
                    const uint8_t* p = row + (size_t(x) * nc + c) * 2;
                    v = (uint32_t(p[0]) | uint32_t(p[1]) << 8);
                    v = std::min<uint32_t>(maxv, v);
                    // Scales to the full 16 bits, rounding to nearest: for 10 bits, 1023 becomes
                    // 65535 and 512 becomes 32800. Even at 16 bits the sum stays below 2^32, and
                    // the min above guarantees v <= maxv.
                    v = (v * 65535 + maxv / 2) / maxv;
                } else {
                    v = uint32_t(row[size_t(x) * nc + c]) * 257;
                }
                o[size_t(x) * 4 + c] = uint16_t(v);
            }
        }
        if (premultiplied) unpremultiply(o, size_t(iw));
        out.rows(y, 1);
    }
    return {};
}

std::string heif_read(const std::string& path, int min_long, bool allow_thumb, RowSink* out,
                      FileFacts& facts) {
    // Declared before the handles, so they are released before the context.
    HeifCtx ctx(heif_context_alloc());
    if (!ctx) return "cannot create heif reader";
    heif_error e = heif_context_read_from_file(ctx.get(), path.c_str(), nullptr);
    if (e.code != heif_error_Ok) return heif_msg(e);
    heif_image_handle* raw = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &raw);
    HeifHandle h(raw);
    if (e.code != heif_error_Ok || !h) return heif_msg(e);
    // libheif applies the container's irot/imir/clap, which govern HEIF files; an EXIF
    // orientation inside them is informational and not applied again.
    facts.width = heif_image_handle_get_width(h.get());
    facts.height = heif_image_handle_get_height(h.get());
    facts.orientation = 1;
    heif_colour_facts(h.get(), facts);
    heif_item_id exif_id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(h.get(), "Exif", &exif_id, 1) == 1) {
        const size_t n = heif_image_handle_get_metadata_size(h.get(), exif_id);
        std::vector<uint8_t> blk(n);
        // The first four bytes are a big-endian offset counted from byte 4. With 0, 0, 0, 6 the
        // TIFF header begins at byte 10. Requiring n > 4 keeps the four reads and the later n - 4
        // valid.
        if (n > 4 && heif_image_handle_get_metadata(h.get(), exif_id, blk.data()).code == heif_error_Ok) {
            // The block starts with the offset of the TIFF header after these 4 bytes.
            const uint32_t skip = uint32_t(blk[0]) << 24 | uint32_t(blk[1]) << 16 | uint32_t(blk[2]) << 8 | blk[3];
            if (skip <= n - 4) facts.exif.assign(blk.begin() + 4 + skip, blk.end());
        }
    }
    const int n_mime = heif_image_handle_get_number_of_metadata_blocks(h.get(), "mime");
    if (n_mime > 0) {
        std::vector<heif_item_id> ids(static_cast<size_t>(n_mime));
        heif_image_handle_get_list_of_metadata_block_IDs(h.get(), "mime", ids.data(), n_mime);
        for (heif_item_id id : ids) {
            const char* ct = heif_image_handle_get_metadata_content_type(h.get(), id);
            // "mime" blocks can hold anything, so the content type picks out XMP. The first match
            // ends the search, even when its bytes could not be read.
            if (!ct || std::strcmp(ct, "application/rdf+xml") != 0) continue;
            const size_t n = heif_image_handle_get_metadata_size(h.get(), id);
            std::string x(n, '\0');
            if (heif_image_handle_get_metadata(h.get(), id, x.data()).code == heif_error_Ok) facts.xmp = std::move(x);
            break;
        }
    }
    if (!out) return {};

    if (allow_thumb && min_long > 0) {
        const int n = heif_image_handle_get_number_of_thumbnails(h.get());
        if (n > 0) {
            std::vector<heif_item_id> ids(static_cast<size_t>(n));
            heif_image_handle_get_list_of_thumbnail_IDs(h.get(), ids.data(), n);
            HeifHandle best;
            int best_long = 0;
            for (heif_item_id id : ids) {
                heif_image_handle* th = nullptr;
                if (heif_image_handle_get_thumbnail(h.get(), id, &th).code != heif_error_Ok || !th) continue;
                HeifHandle thumb(th);
                const int l = std::max(heif_image_handle_get_width(th), heif_image_handle_get_height(th));
                // Looks for the smallest thumbnail that is still large enough: with min_long 256
                // and thumbnails of 160, 320 and 512, the one of 320 is chosen.
                if (l >= min_long && (!best || l < best_long)) {
                    best = std::move(thumb);
                    best_long = l;
                }
            }
            if (best) {
                FileFacts tf;
                heif_colour_facts(best.get(), tf);
                // The sink receives its profile through facts, so the thumbnail's own profile has
                // to be in place while it is decoded. If that decode fails, the main image's
                // profile is put back and the main image is decoded instead. On success facts
                // keeps the primary image's width and height, while the sink has the thumbnail's.
                const std::vector<uint8_t> main_icc = facts.icc;
                if (!tf.icc.empty()) facts.icc = tf.icc;
                if (heif_decode_handle(best.get(), *out, facts).empty()) return {};
                facts.icc = main_icc;
            }
        }
    }
    return heif_decode_handle(h.get(), *out, facts);
}

}  // namespace

void unpremultiply(uint16_t* px, size_t n) {
    for (size_t i = 0; i < n * 4; i += 4) {
        const uint32_t a = px[i + 3];
        // Alpha 0 would divide by zero and full alpha changes nothing, so both are left as they
        // are.
        if (a == 0 || a == 65535) continue;
        // Divides by alpha with rounding: colour 16384 at alpha 32768 becomes 32768. Colours above
        // their alpha are limited to 65535. The largest sum, 65535 * 65535 + 32767, still fits 32
        // bits.
        for (int c = 0; c < 3; ++c)
            px[i + c] = uint16_t(std::min<uint32_t>(65535, (uint32_t(px[i + c]) * 65535 + a / 2) / a));
    }
}

std::string CollectRows::begin(int width, int height, const FileFacts& facts) {
    img.width = width;
    img.height = height;
    // Address space only: pages are touched as rows are decoded into them, so a file whose
    // data ends early costs the memory of what it delivered.
    img.px.clear();
    img.px.reserve(size_t(width) * size_t(height) * 4);
    icc = facts.icc;
    return {};
}

uint16_t* CollectRows::room(int y, int n) {
    const size_t row = size_t(img.width) * 4;
    // Grows to the end of the requested band and never shrinks. For width 100, y = 16 and n = 16
    // it reaches 12,800 samples and the band starts at 6,400. Within the height given to begin()
    // this stays inside the reserved capacity, so nothing is moved. After a decode that ended
    // early, px holds less than width * height * 4.
    if (img.px.size() < row * size_t(y + n)) img.px.resize(row * size_t(y + n));
    return img.px.data() + row * size_t(y);
}

// Each test checks n before touching the bytes, so short or empty input gives unknown.
Format sniff(const uint8_t* p, size_t n) {
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return Format::jpeg;
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::png;
    if (n >= 4 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                   (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42)))
        return Format::tiff;
    // The brand after "ftyp" is not looked at, so other files of the same container family also
    // count as heif here and are left to libheif to accept or refuse.
    if (n >= 12 && std::memcmp(p + 4, "ftyp", 4) == 0) return Format::heif;
    return Format::unknown;
}

Format sniff_file(const std::string& path) {
    FilePtr f = open_file(path);
    if (!f) return Format::unknown;
    uint8_t head[16] = {};
    // Files under 16 bytes give a smaller n, which sniff() allows for; its longest test needs 12.
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    return sniff(head, n);
}

Format format_from_extension(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return Format::unknown;
    std::string ext(path.substr(dot + 1));
    // tolower needs a value in the unsigned char range, and a plain char may be negative for
    // non-ASCII names.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpg" || ext == "jpeg") return Format::jpeg;
    if (ext == "png") return Format::png;
    if (ext == "tif" || ext == "tiff") return Format::tiff;
    if (ext == "heic" || ext == "heif" || ext == "hif" || ext == "avif") return Format::heif;
    return Format::unknown;
}

std::string read_facts(const std::string& path, Format fmt, FileFacts& out) {
    switch (fmt) {
        case Format::jpeg: {
            std::string e = jpeg_read(path, 0, nullptr, out);
            if (e.empty() && !out.exif.empty()) {
                ExifFields ex;
                MemorySource src(out.exif.data(), out.exif.size());
                // Orientation 0 means the EXIF block states none; the value already in out, 1 by
                // default, then stays.
                if (parse_exif(src, ex) && ex.orientation) out.orientation = ex.orientation;
            }
            return e;
        }
        case Format::png: {
            std::string e = png_read(path, nullptr, out);
            if (e.empty() && !out.exif.empty()) {
                ExifFields ex;
                MemorySource src(out.exif.data(), out.exif.size());
                if (parse_exif(src, ex) && ex.orientation) out.orientation = ex.orientation;
            }
            return e;
        }
        case Format::tiff: return tiff_read(path, nullptr, out);
        case Format::heif: return heif_read(path, 0, false, nullptr, out);
        default: return "unsupported image format";
    }
}

// min_long reaches the JPEG and HEIF readers; PNG and TIFF are decoded at full size. For JPEG and
// PNG the orientation in facts is not touched here, since read_facts is what derives it from EXIF.
std::string decode_pixels(const std::string& path, Format fmt, int min_long, bool allow_thumb,
                          RowSink& out, FileFacts& facts) {
    switch (fmt) {
        case Format::jpeg: return jpeg_read(path, min_long, &out, facts);
        case Format::png: return png_read(path, &out, facts);
        case Format::tiff: return tiff_read(path, &out, facts);
        case Format::heif: return heif_read(path, min_long, allow_thumb, &out, facts);
        default: return "unsupported image format";
    }
}

// A TIFF is opened again and parsed from the file itself. For the other formats the block must
// already be in facts, and src merely points into it. False means no usable block.
bool read_exif_fields(const std::string& path, Format fmt, const FileFacts& facts, ExifFields& out) {
    if (fmt == Format::tiff) {
        FileSource src(path);
        return src.ok() && parse_exif(src, out);
    }
    if (facts.exif.empty()) return false;
    MemorySource src(facts.exif.data(), facts.exif.size());
    return parse_exif(src, out);
}

}  // namespace hvshim::imageio
