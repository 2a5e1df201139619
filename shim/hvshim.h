/* The flat decoding shim: every hv_ entry the rest of the system may call. */
#ifndef HVSHIM_H
#define HVSHIM_H

#include "hv_common.h"
#include "hv_jpeg.h"
#include "hv_raw.h"
#if __has_include("hv_imageio.h")
#include "hv_imageio.h"
#endif

#endif
