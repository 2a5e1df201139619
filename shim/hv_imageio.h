/* Image I/O entries of the decoding shim: decoding, sizing and reading the metadata of raster
 * files (JPEG, PNG, TIFF, HEIC/HEIF and AVIF) and writing HEIC/AVIF. Flat C functions over
 * libjpeg-turbo, libpng, libtiff, libheif and lcms2; integer result codes (0 = success);
 * buffers are malloc'ed by the shim and given back through hv_imageio_free. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hv_common.h"

HV_EXTERN_C_BEGIN

/* Metadata written by hv_imageio_write. Strings may be null or empty; numbers of 0 or less are
 * absent; date is "%Y:%m:%d %H:%M:%S" or null/empty. */
typedef struct hv_export_meta {
    const char* make;
    const char* model;
    const char* lens;
    double iso;
    double exposure_time; /* seconds */
    double f_number;
    double focal_length; /* mm */
    const char* date;
    int32_t has_gps;
    double latitude;  /* signed degrees */
    double longitude; /* signed degrees */
    double altitude;  /* metres */
} hv_export_meta;

/* Metadata read by hv_imageio_meta; the shim zero-fills it first. Texts are NUL-terminated
 * UTF-8, truncated to fit. */
typedef struct hv_file_meta {
    char make[64];
    char model[64];
    char lens[128];
    char datetime[32];
    double iso;
    double exposure_time;
    double f_number;
    double focal_length;
    int32_t has_gps;
    double latitude;
    double longitude;
    double altitude;
} hv_file_meta;

/* Writes a HEIC (avif == 0) or AVIF file from width x height interleaved RGB16 samples (native
 * byte order), tagged with the ICC profile (sRGB when none) and, when meta is given, TIFF/EXIF/GPS
 * properties plus Software "halvane". quality is 0..1.
 * 1 = no image from the pixels, 2 = no destination for the path and type, 3 = finalising failed. */
int hv_imageio_write(const char* path, int avif, const uint16_t* rgb16, int width, int height,
                     const uint8_t* icc, float quality, uint32_t icc_len,
                     const hv_export_meta* meta);

/* Decodes any supported image to premultiplied sRGB RGBA16 (native byte order), orientation
 * applied, long side at most max_size when max_size >= 1.
 * 1 = no image source, 2 = no image, 3 = no memory, 4 = no drawing context. */
int hv_imageio_decode(const char* path, int max_size, uint16_t** out, int* out_width,
                      int* out_height);

/* Where hv_imageio_decode_into writes: called once with the upright size, after the file's
 * header passed its size checks and before any pixel is decoded. Returns room for width x height
 * x 3 samples that stays the caller's, or null to end the decode with HV_DECODE_NO_MEMORY. */
typedef uint16_t* (*hv_imageio_sink)(void* ctx, int width, int height);
/* Called on each band of samples before they go to their place in the room: n samples, which
 * the callback may rewrite in place (into the caller's sample form, 16 bits each). May be null. */
typedef void (*hv_imageio_convert)(void* ctx, uint16_t* samples, size_t n);

/* hv_imageio_decode into the caller's memory as straight (not premultiplied) sRGB RGB16:
 * fully transparent pixels black, alpha dropped. Rows are written into the room as they are
 * decoded, orientation applied on the way; rows a damaged file never delivered are black. */
int hv_imageio_decode_into(const char* path, int max_size, hv_imageio_sink sink,
                           hv_imageio_convert convert, void* ctx);

void hv_imageio_free(void* p);

/* The image's size with its orientation applied.
 * 1 = no source, 2 = no properties, 3 = no positive size. */
int hv_imageio_size(const char* path, int* out_width, int* out_height);

/* The file's camera metadata. 1 = no source, 2 = no properties. */
int hv_imageio_meta(const char* path, hv_file_meta* out);

HV_EXTERN_C_END
