// In-memory JPEG through libjpeg-turbo's libjpeg interface. Library errors jump back into
// the failing entry (setjmp), so no object with a destructor may live across the jump:
// these two entries manage their memory by hand.
#include "hv_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "shim/imageio/codec.hpp"

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to mgr alone, and on_error casts it
// to the whole ErrorJump to reach the jump buffer.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump makes the setjmp in the running entry
// return 1, so that entry's cleanup branch takes over.
[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorJump*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

// Warnings and trace messages are never printed.
void no_message(j_common_ptr) {}

// jpeg_std_error fills in the whole handler table, so the two overrides have to come after it.
void install(ErrorJump& e) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = on_error;
    e.mgr.output_message = no_message;
}

}  // namespace

extern "C" {

int hv_jpeg_encode(const uint8_t* rgb, int width, int height, int quality, const uint8_t* icc, uint32_t icc_len,
                   uint8_t** out, uint64_t* out_len) noexcept {
    if (!out || !out_len) return HV_JPEG_FAILED;
    *out = nullptr;
    *out_len = 0;
    if (!rgb || width <= 0 || height <= 0) return HV_JPEG_FAILED;

    jpeg_compress_struct cinfo;
    ErrorJump err;
    // volatile: modified between setjmp and a possible longjmp.
    unsigned char* volatile mem = nullptr;
    unsigned long volatile mem_len = 0;
    cinfo.err = nullptr;
    install(err);
    cinfo.err = &err.mgr;
    // setjmp returns 0 when armed here and 1 after an error. It has to come before
    // jpeg_create_compress, the first library call that can jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        *out = nullptr;
        *out_len = 0;
        return HV_JPEG_FAILED;
    }
    jpeg_create_compress(&cinfo);
    unsigned char* m = nullptr;
    unsigned long ml = 0;
    jpeg_mem_dest(&cinfo, &m, &ml);
    mem = m;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // For colour input jpeg_set_defaults samples luma 2x2, which halves chroma both ways. From
    // quality 90 up the components are set to 1x1, so chroma keeps full resolution; done before
    // jpeg_set_defaults, this would be overwritten.
    if (quality >= 90) {
        for (int c = 0; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    // The profile is stored in marker segments ahead of the image data, so it has to be written
    // after jpeg_start_compress and before the first scanline.
    if (icc && icc_len > 0) jpeg_write_icc_profile(&cinfo, icc, icc_len);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
        mem = m;  // the destination may have grown its buffer
    }
    jpeg_finish_compress(&cinfo);
    mem = m;
    mem_len = ml;
    // Destroying the compressor does not free the memory destination's buffer. It passes to the
    // caller, who releases it with hv_jpeg_free.
    jpeg_destroy_compress(&cinfo);
    *out = mem;
    *out_len = mem_len;
    return HV_OK;
}

void hv_jpeg_free(void* p) noexcept { std::free(p); }

int hv_jpeg_decode_scaled(const uint8_t* data, uint64_t len, int target, uint8_t** out, int* out_w,
                          int* out_h) noexcept {
    if (!out) return HV_JPEG_FAILED;
    *out = nullptr;
    // The length is later cast to unsigned long, which has 32 bits on some platforms; the upper
    // limit keeps that cast exact.
    if (!data || len == 0 || len > 0xFFFFFFFFull || !out_w || !out_h) return HV_JPEG_FAILED;

    jpeg_decompress_struct cinfo;
    ErrorJump err;
    uint8_t* volatile buf = nullptr;
    install(err);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(buf);
        *out = nullptr;
        return HV_JPEG_FAILED;
    }
    jpeg_create_decompress(&cinfo);
    // The memory manager exists once jpeg_create_decompress has run, and the limit must be in
    // place before decoding allocates its work buffers.
    cinfo.mem->max_memory_to_use = hvshim::imageio::kJpegWorkMemory;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(len));
    jpeg_read_header(&cinfo, TRUE);
    // An embedded preview is outside input like any file: no more than the data can hold.
    if (uint64_t(cinfo.image_width) * cinfo.image_height > hvshim::imageio::kMaxPixels ||
        (!cinfo.arith_code &&
         !hvshim::imageio::jpeg_data_can_hold(
             uint64_t(cinfo.comp_info[0].width_in_blocks) * cinfo.comp_info[0].height_in_blocks, len))) {
        jpeg_destroy_decompress(&cinfo);
        return HV_JPEG_FAILED;
    }
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_IFAST;
    const long long l = cinfo.image_width > cinfo.image_height ? cinfo.image_width : cinfo.image_height;
    unsigned denom = 8;
    // Picks the strongest reduction that keeps the longer side at target or above. With l = 6000
    // and target = 1000, 3000 and 1500 are enough but 750 is not, so denom is 4 and the result is
    // 1500. A target above l / 2 gives full size; nothing is enlarged.
    if (l / 2 < target) denom = 1;
    else if (l / 4 < target) denom = 2;
    else if (l / 8 < target) denom = 4;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return HV_JPEG_FAILED;
    }
    const uint64_t stride = uint64_t(cinfo.output_width) * 3;
    const uint64_t total = stride * cinfo.output_height;
    if (total == 0 || total > SIZE_MAX) {
        jpeg_destroy_decompress(&cinfo);
        return HV_JPEG_FAILED;
    }
    // Kept in the volatile buf, so an error while rows are read still finds the block in the
    // setjmp branch and frees it.
    buf = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(total)));
    if (!buf) {
        jpeg_destroy_decompress(&cinfo);
        return HV_JPEG_FAILED;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = buf + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    *out_w = static_cast<int>(cinfo.output_width);
    *out_h = static_cast<int>(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    *out = buf;
    return HV_OK;
}

}  // extern "C"
