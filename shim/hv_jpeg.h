/* In-memory JPEG encoding and scaled decoding through libjpeg-turbo. */
#ifndef HV_JPEG_H
#define HV_JPEG_H

#include "hv_common.h"

HV_EXTERN_C_BEGIN

/* RGB8 rows to a JPEG; quality >= 90 uses 4:4:4. icc may be null. On 0, *out holds *out_len
 * bytes (free with hv_jpeg_free); on 1 *out is null. */
int hv_jpeg_encode(const uint8_t* rgb, int width, int height, int quality, const uint8_t* icc,
                   uint32_t icc_len, uint8_t** out, uint64_t* out_len) HV_NOEXCEPT;

void hv_jpeg_free(void* p) HV_NOEXCEPT;

/* Decodes at the smallest of 1/1, 1/2, 1/4, 1/8 whose long side stays at least target.
 * On 0, *out holds *out_w x *out_h x 3 bytes (free with hv_jpeg_free). */
int hv_jpeg_decode_scaled(const uint8_t* data, uint64_t len, int target, uint8_t** out, int* out_w,
                          int* out_h) HV_NOEXCEPT;

HV_EXTERN_C_END

#endif
