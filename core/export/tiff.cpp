/*
 * Encodes interleaved RGB samples as a one-image TIFF into a descriptor that stays with the
 * caller. Two public overloads, for 8-bit and 16-bit samples, forward to one template that takes
 * the bit depth from the sample type. The template opens libtiff on a duplicate descriptor, sets
 * the tags, writes the rows in order, then the directory, and closes. The first libtiff error is
 * kept in a local string that also decides the final result.
 */
#include "core/export/tiff.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>
#include <fcntl.h>
#include <unistd.h>

namespace hvcore::export_ {

namespace {

struct TiffClose {
    void operator()(TIFF* t) const { if (t) TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { if (o) TIFFOpenOptionsFree(o); }
};

// The encoder's first complaint of this call; libtiff keeps going after warnings only.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *text = module && *module ? std::string(module) + ": " + buf : std::string(buf);
    }
    // Nonzero tells libtiff the message is dealt with, so its process-wide handler is not called
    // as well.
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

template <class T>
Status write_any(int fd, std::uint32_t width, std::uint32_t height, std::span<const T> samples, ByteView icc,
                 std::string_view compression, std::uint32_t dpi) {
    // Bounds the row reads below: a 4000 by 3000 image must bring exactly 36,000,000 samples.
    if (samples.size() != std::uint64_t{width} * height * 3) return Error("TIFF: sample count does not match the size");
    // Declared before the handle so that it is destroyed after it, since closing the TIFF can
    // still call on_error with this address.
    std::string err;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return Error("TIFF: out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &err);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, nullptr);
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // TIFFClose closes its descriptor; the caller keeps `fd`
    if (own < 0) return Error::os(errno);
    std::unique_ptr<TIFF, TiffClose> tif(TIFFFdOpenExt(own, "export", "w", opts.get()));
    // libtiff takes the duplicate over only when opening succeeds, so a failed open has to close
    // it here.
    if (!tif) {
        ::close(own);
        return Error(err.empty() ? "TIFF: cannot open the target" : err);
    }
    auto fail = [&](const char* what) { return Error(err.empty() ? std::string("TIFF: ") + what : err); };

    std::uint16_t comp = COMPRESSION_NONE, pred = PREDICTOR_NONE;
    if (compression == "lzw") comp = COMPRESSION_LZW, pred = PREDICTOR_HORIZONTAL;
    else if (compression == "zip") comp = COMPRESSION_ADOBE_DEFLATE, pred = PREDICTOR_HORIZONTAL;

    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<int>(sizeof(T) * 8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    // The predictor and deflate-level tags belong to the codec, so libtiff knows them only once
    // the compression tag is set.
    if (pred != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, pred);
    if (comp == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_ZIPQUALITY, 6);
    // The default strip size is worked out from the width, sample count and depth, so those tags
    // have to be set first.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    TIFFSetField(t, TIFFTAG_SOFTWARE, "halvane");
    if (dpi > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    } else {
        // Without a dpi, a 1:1 ratio with no unit is written, which states square pixels but no
        // physical size.
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 1.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 1.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    }

    // The predictor may difference the row in place, so each row goes through a scratch copy.
    std::size_t row_len = std::size_t{width} * 3;
    std::vector<T> row(row_len);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::copy_n(samples.data() + std::size_t{y} * row_len, row_len, row.data());
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return fail("writing the image failed");
    }
    if (!TIFFWriteDirectory(t)) return fail("writing the directory failed");
    // Closing returns no status, so a failure while flushing shows up only in err; the handle is
    // therefore closed before err is read.
    tif.reset();
    if (!err.empty()) return Error(err);
    return {};
}

}  // namespace

Status write_tiff(int fd, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> samples,
                  ByteView icc, std::string_view compression, std::uint32_t dpi) {
    return write_any(fd, width, height, samples, icc, compression, dpi);
}

Status write_tiff(int fd, std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> samples,
                  ByteView icc, std::string_view compression, std::uint32_t dpi) {
    return write_any(fd, width, height, samples, icc, compression, dpi);
}

}  // namespace hvcore::export_
