/* Shared definitions of the flat decoding shim: result codes and linkage.
 * Every entry returns an int, 0 on success. Raw entries pass LibRaw's own
 * (negative) codes through; the JPEG and image entries use the small
 * positive codes below. */
#ifndef HV_COMMON_H
#define HV_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HV_EXTERN_C_BEGIN extern "C" {
#define HV_EXTERN_C_END }
#define HV_NOEXCEPT noexcept
#else
#define HV_EXTERN_C_BEGIN
#define HV_EXTERN_C_END
#define HV_NOEXCEPT
#endif

/* Success, for every entry. */
#define HV_OK 0

/* JPEG entries (hv_jpeg_encode, hv_jpeg_decode_scaled): any library error. */
#define HV_JPEG_FAILED 1

/* Raw entries: LibRaw produced no image and reported no code. */
#define HV_RAW_NO_IMAGE (-1)
/* Raw entries: the shim could not allocate its output (LibRaw's own
 * LIBRAW_UNSUFFICIENT_MEMORY value, so hv_strerror describes it). */
#define HV_RAW_NO_MEMORY (-100007)
/* Raw entries: the caller's stop callback ended the decode (LibRaw's
 * LIBRAW_CANCELLED_BY_CALLBACK value). */
#define HV_RAW_CANCELLED (-100010)

/* hv_imageio_write */
#define HV_WRITE_NO_IMAGE 1
#define HV_WRITE_NO_DESTINATION 2
#define HV_WRITE_FINALISE_FAILED 3

/* hv_imageio_decode */
#define HV_DECODE_NO_SOURCE 1
#define HV_DECODE_NO_IMAGE 2
#define HV_DECODE_NO_MEMORY 3
#define HV_DECODE_NO_CONTEXT 4

/* hv_imageio_size */
#define HV_SIZE_NO_SOURCE 1
#define HV_SIZE_NO_PROPERTIES 2
#define HV_SIZE_NO_POSITIVE_SIZE 3

/* hv_imageio_meta */
#define HV_META_NO_SOURCE 1
#define HV_META_NO_PROPERTIES 2

#endif
