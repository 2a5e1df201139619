/*
 * Checks the JPEG half of the C interface: images are encoded from a synthetic pattern, then
 * either their headers are parsed with libjpeg directly or the bytes go to hv_jpeg_decode_scaled.
 * Reading the header independently means the encoder is not judged by its own decoder. Buffers
 * come back through out-pointers with a return code, and successful ones are released with
 * hv_jpeg_free. Failing calls must leave a null pointer, which the tests check next to the code.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "core/base/tests/test_support.hpp"
#include "hvshim.h"

namespace {

using Owned = std::unique_ptr<uint8_t, void (*)(void*)>;

struct Encoded {
    int rc;
    // A unique_ptr does not call its deleter on null, so a failed encode needs no special
    // handling.
    Owned data{nullptr, hv_jpeg_free};
    uint64_t len = 0;
};

Encoded encode(int w, int h, int quality, const std::vector<uint8_t>& icc = {}) {
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
    // The pattern wraps at 251, so byte 35 is 245 and byte 36 is 252 % 251 = 1. Neighbouring
    // pixels differ, which gives the encoder real detail to store.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) % 251);
    Encoded e{0};
    uint8_t* out = nullptr;
    e.rc = hv_jpeg_encode(rgb.data(), w, h, quality, icc.empty() ? nullptr : icc.data(),
                          static_cast<uint32_t>(icc.size()), &out, &e.len);
    e.data.reset(out);
    return e;
}

// The header as libjpeg reads it: sampling factors of the first component and the ICC bytes.
struct Header {
    int h_samp = 0, v_samp = 0;
    std::vector<uint8_t> icc;
};

struct Jump {
    // Must stay the first member: the error handler casts the jpeg_error_mgr pointer back to Jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

Header read_header(const Encoded& e) {
    Header out;
    jpeg_decompress_struct d;
    Jump err;
    d.err = jpeg_std_error(&err.mgr);
    // libjpeg's default handler ends the process, and a replacement must not return to the
    // library, hence the jump.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Jump*>(c->err)->jump, 1); };
    // Armed before jpeg_create_decompress, because that call can already report an error.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        ADD_FAILURE() << "header does not parse";
        return out;
    }
    jpeg_create_decompress(&d);
    // Has to precede jpeg_read_header. Otherwise the APP2 markers are skipped and no profile can
    // be put together afterwards.
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_mem_src(&d, e.data.get(), static_cast<unsigned long>(e.len));
    jpeg_read_header(&d, TRUE);
    out.h_samp = d.comp_info[0].h_samp_factor;
    out.v_samp = d.comp_info[0].v_samp_factor;
    JOCTET* icc = nullptr;
    unsigned int icc_len = 0;
    // The profile arrives in a malloc buffer owned by the caller, so it is copied and freed.
    // Without a profile the call returns false and icc stays empty.
    if (jpeg_read_icc_profile(&d, &icc, &icc_len)) {
        out.icc.assign(icc, icc + icc_len);
        free(icc);
    }
    jpeg_destroy_decompress(&d);
    return out;
}

}  // namespace

TEST(JpegEncode, QualityChoosesChromaSubsampling) {
    // 89 and 90 are the two sides of the switch from halved to full chroma resolution.
    auto q89 = encode(64, 48, 89);
    ASSERT_EQ(q89.rc, 0);
    auto h89 = read_header(q89);
    EXPECT_EQ(h89.h_samp, 2);  // the library's default 4:2:0
    EXPECT_EQ(h89.v_samp, 2);
    auto q90 = encode(64, 48, 90);
    ASSERT_EQ(q90.rc, 0);
    auto h90 = read_header(q90);
    EXPECT_EQ(h90.h_samp, 1);
    EXPECT_EQ(h90.v_samp, 1);
    EXPECT_TRUE(h90.icc.empty());
}

TEST(JpegEncode, EmbedsTheIccProfile) {
    // Larger than one APP2 marker holds, so the profile is split and must join up again.
    std::vector<uint8_t> icc(70000);
    // A marker holds 65519 profile bytes, so 70000 splits into 65519 and 4481. The pattern repeats
    // every 256 bytes and 65519 is no multiple of that, so pieces joined in the wrong order would
    // not compare equal.
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<uint8_t>(i * 31);
    auto e = encode(32, 32, 95, icc);
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(read_header(e).icc, icc);
}

TEST(JpegEncode, BadInputFailsWithoutOutput) {
    // Non-null and non-zero starting values prove that the failing call itself clears both
    // outputs. The fake pointer is not dereferenced.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint64_t len = 7;
    uint8_t px[3] = {0, 0, 0};
    EXPECT_EQ(hv_jpeg_encode(px, 0, 1, 90, nullptr, 0, &out, &len), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
    // Larger than JPEG allows: the library's own error comes back as 1.
    out = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(hv_jpeg_encode(px, 70000, 1, 90, nullptr, 0, &out, &len), 1);
    EXPECT_EQ(out, nullptr);
}

TEST(JpegDecodeScaled, ScaleKeepsTheLongSideAtLeastTheTarget) {
    auto e = encode(6000, 4000, 80);
    ASSERT_EQ(e.rc, 0);
    struct Case {
        // Expected sizes are the full image, a half, a quarter or an eighth. Target 1501 rules out
        // the quarter (1500) and gives 3000; target 0 gives the smallest, 750.
        int target, w, h;
    } cases[] = {{1000, 1500, 1000}, {3001, 6000, 4000}, {3000, 3000, 2000}, {1501, 3000, 2000},
                 {0, 750, 500}, {751, 1500, 1000}};
    for (const auto& c : cases) {
        uint8_t* out = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(hv_jpeg_decode_scaled(e.data.get(), e.len, c.target, &out, &w, &h), 0);
        Owned owner(out, hv_jpeg_free);
        EXPECT_EQ(w, c.w) << "target " << c.target;
        EXPECT_EQ(h, c.h) << "target " << c.target;
    }
}

TEST(JpegDecodeScaled, DamagedDataFailsOrDecodesWithoutCrash) {
    auto e = encode(64, 48, 90);
    ASSERT_EQ(e.rc, 0);
    std::vector<uint8_t> bytes(e.data.get(), e.data.get() + e.len);
    uint8_t* out = nullptr;
    int w = 0, h = 0;
    uint8_t junk[16] = {1, 2, 3};
    EXPECT_EQ(hv_jpeg_decode_scaled(junk, sizeof junk, 100, &out, &w, &h), 1);
    EXPECT_EQ(out, nullptr);
    // Twenty bytes are too few to reach the frame header, so there are no dimensions to decode
    // with.
    EXPECT_EQ(hv_jpeg_decode_scaled(bytes.data(), 20, 100, &out, &w, &h), 1);
    EXPECT_EQ(out, nullptr);
    // Cut inside the entropy-coded data: libjpeg pads and warns; the result is an image.
    for (std::size_t n = 200; n < bytes.size(); n += 97) {
        int rc = hv_jpeg_decode_scaled(bytes.data(), n, 100, &out, &w, &h);
        // Either outcome is allowed, but the outputs must agree with it: success gives the full
        // width of 64, since target 100 does not enlarge, and failure gives null.
        if (rc == 0) {
            EXPECT_EQ(w, 64);
            hv_jpeg_free(out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        out = nullptr;
    }
}

// A raw file's embedded preview is outside input too: a header claiming 16383 x 16384 over a
// few hundred bytes is refused at any target before its pixels are allocated.
TEST(JpegDecodeScaled, PreviewClaimingMoreThanItsDataIsRefused) {
    auto e = encode(8, 8, 90);
    ASSERT_EQ(e.rc, 0);
    std::vector<uint8_t> bytes(e.data.get(), e.data.get() + e.len);
    // Looks for the baseline frame header: two marker bytes, two of length, one of precision, then
    // height and width, high byte first. 0x4000 is 16384 and 0x3FFF is 16383. The bound keeps all
    // four writes inside the buffer.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = 0x40, bytes[i + 6] = 0x00;
            bytes[i + 7] = 0x3F, bytes[i + 8] = 0xFF;
            break;
        }
    hvtest::PeakMemory peak;
    // The small target allows the strongest reduction, the huge one asks for full size. Full size
    // would need 16383 x 16384 x 3 bytes, about 768 MiB, far over the limit checked below.
    for (int target : {100, 1 << 30}) {
        uint8_t* out = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(hv_jpeg_decode_scaled(bytes.data(), bytes.size(), target, &out, &w, &h), 1) << target;
        EXPECT_EQ(out, nullptr);
    }
    if (peak.available()) {
        EXPECT_LT(peak.grown_mib(), 100);
    }
}
