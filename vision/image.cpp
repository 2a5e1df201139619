/*
 * Loads pictures as 8-bit BGR and writes masks as grey PNGs. load_image looks at the first bytes
 * of the file, not its extension, to choose between libheif and OpenCV, and both routes leave the
 * stored orientation alone. Decoding failures of either library end in the same error, so a caller
 * cannot tell them apart. write_mask brings a mask to one 8-bit channel, then to the wanted size,
 * and encodes it in memory before touching the target.
 */
#include "vision/image.hpp"

#include <libheif/heif.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/fsx.hpp"

namespace hvvision {
namespace {

using hvcore::Error;

Error cannot_read(const std::string& path) { return Error("cannot read " + path, hvcore::ErrorKind::invalid); }

// Whether the file starts like an ISO base media file that libheif reads (HEIF, AVIF).
bool is_heif(const std::string& path) {
    // A file shorter than twelve bytes, or one that cannot be opened, counts as not HEIF and goes
    // on to OpenCV, which then reports the failure.
    std::array<std::uint8_t, 12> head{};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
    return heif_check_filetype(head.data(), static_cast<int>(head.size())) == heif_filetype_yes_supported;
}

// These deleters let unique_ptr release the C library's objects on every early return.
struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

hvcore::Result<cv::Mat> load_heif(const std::string& path) {
    std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    if (!ctx) return cannot_read(path);
    if (heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok) return cannot_read(path);
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) return cannot_read(path);
    std::unique_ptr<heif_image_handle, HeifHandleFree> handle(raw_handle);
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> opts(heif_decoding_options_alloc());
    // The stored orientation: rotation, mirror and crop boxes are the viewer's business.
    opts->ignore_transformations = 1;
    heif_image* raw_img = nullptr;
    if (heif_decode_image(handle.get(), &raw_img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, opts.get()).code !=
        heif_error_Ok)
        return cannot_read(path);
    std::unique_ptr<heif_image, HeifImageFree> img(raw_img);
    int stride = 0;
    const std::uint8_t* px = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (!px || w <= 0 || h <= 0) return cannot_read(path);
    // This Mat only borrows libheif's pixels, row padding included through `stride`. The
    // conversion below writes into a buffer of its own, so the result stays valid after `img` is
    // released.
    cv::Mat rgb(h, w, CV_8UC3, const_cast<std::uint8_t*>(px), static_cast<std::size_t>(stride));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

}  // namespace

hvcore::Result<cv::Mat> load_image(const std::string& path) {
    if (is_heif(path)) return load_heif(path);
    cv::Mat m;
    try {
        // IMREAD_COLOR turns grey, 16-bit and alpha images into three 8-bit channels, the same
        // form load_heif gives.
        m = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        return cannot_read(path);
    }
    if (m.empty()) return cannot_read(path);
    return m;
}

hvcore::Status write_mask(const cv::Mat& mask, int width, int height, const std::string& path) {
    Error cannot_write("cannot write " + path);
    if (mask.empty() || width <= 0 || height <= 0) return cannot_write;
    cv::Mat grey = mask;
    if (grey.channels() != 1) cv::cvtColor(mask, grey, cv::COLOR_BGR2GRAY);
    // Floating masks are taken as 0..1 and scaled, so 0.5 becomes 128; other depths keep their
    // numbers. Values beyond 0..255 are clipped, so a 16-bit 300 becomes 255.
    if (grey.depth() != CV_8U) {
        cv::Mat t;
        grey.convertTo(t, CV_8U, grey.depth() == CV_32F || grey.depth() == CV_64F ? 255.0 : 1.0);
        grey = t;
    }
    // Linear scaling puts in-between greys along the edges of a two-valued mask. A mask already of
    // the right size is used as it is.
    cv::Mat scaled;
    if (grey.cols == width && grey.rows == height)
        scaled = grey;
    else
        cv::resize(grey, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    std::vector<std::uint8_t> png;
    try {
        if (!cv::imencode(".png", scaled, png)) return cannot_write;
    } catch (const cv::Exception&) {
        return cannot_write;
    }
    auto written = hvcore::fsx::write_atomic(path, hvcore::ByteView(png.data(), png.size()));
    if (!written) return cannot_write;
    return {};
}

}  // namespace hvvision
