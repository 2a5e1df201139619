/* Camera raw files through LibRaw: metadata, 16-bit linear pixels, embedded thumbnails.
 * Each call works on its own decoder, so calls may run on any number of threads. */
#ifndef HV_RAW_H
#define HV_RAW_H

#include "hv_common.h"

HV_EXTERN_C_BEGIN

/* The raw-file record. The caller zero-fills it before a call. */
typedef struct hv_info {
  uint32_t width;
  uint32_t height;
  uint32_t raw_width;
  uint32_t raw_height;
  int32_t flip;
  int32_t colors;
  float cam_mul[4];
  float pre_mul[4];
  float rgb_cam[3][4];
  float cam_xyz[4][3];
  float iso;
  float shutter;
  float aperture;
  float focal_len;
  int64_t timestamp;
  char make[64];
  char model[64];
  char lens[128];
  double gps_lat;
  double gps_lon;
  double gps_alt;
  int32_t has_gps;
  float white_level;
  float black_level;
  float linear_max[4];
  float ped_offset;
  float ped_scale;
} hv_info;

/* Metadata without pixels; width/height are the visible size. Returns a LibRaw code. */
int hv_info_only(const char* path, hv_info* info) HV_NOEXCEPT;

/* Linear camera RGB, 16 bits, unity white balance. On 0, *out holds width x height x 3
 * samples (free with hv_free). half != 0 decodes at half size. */
int hv_decode(const char* path, int half, hv_info* info, uint16_t** out) HV_NOEXCEPT;

/* Where hv_decode_into writes: called once, when the record (width and height included) is
 * complete and before any pixel is written. Returns room for width x height x 3 samples that
 * stays the caller's, or null to end the decode with HV_RAW_NO_MEMORY. */
typedef uint16_t* (*hv_raw_sink)(void* ctx, const hv_info* info);
/* Asked at every step of a decode; non-zero ends it with LIBRAW_CANCELLED_BY_CALLBACK
 * (HV_RAW_CANCELLED). May be null. */
typedef int (*hv_raw_stop)(void* ctx);

/* hv_decode into the caller's memory: LibRaw's processed image is written straight into the
 * room the sink gives, with no image of the shim's own in between. */
int hv_decode_into(const char* path, int half, hv_info* info, hv_raw_sink sink, hv_raw_stop stop,
                   void* ctx) HV_NOEXCEPT;

/* A copy of the embedded thumbnail (free with hv_free); *is_jpeg = 1 for a JPEG, 0 for an
 * uncompressed bitmap. */
int hv_thumb(const char* path, uint8_t** data, uint64_t* len, int* is_jpeg, hv_info* info) HV_NOEXCEPT;

void hv_free(void* p) HV_NOEXCEPT;

/* LibRaw's static message for a code. */
const char* hv_strerror(int code) HV_NOEXCEPT;

/* Cameras ("make model", ';'-separated; null empties the list) whose raw data gets a pedestal. */
void hv_set_ped_models(const char* list) HV_NOEXCEPT;

/* The LibRaw version the shim was built against, e.g. "0.21.4-Release". */
const char* hv_libraw_version(void) HV_NOEXCEPT;

HV_EXTERN_C_END

#endif
