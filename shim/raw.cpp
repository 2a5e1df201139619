// Camera raw files through LibRaw. One decoder per call; nothing here throws past an entry.
#include "hv_raw.h"

#include <libraw/libraw.h>
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// LibRaw's default: DHT interpolation.
constexpr int hv_demosaic = 11;
// Raw levels added to each sample of a listed camera model when HV_PEDESTAL is not set.
constexpr int kPedestal = 256;

// mu guards names: hv_set_ped_models may replace the list while pedestal_for searches it on
// another thread.
struct PedModels {
    std::mutex mu;
    std::vector<std::string> names;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
PedModels& ped_models() {
    static PedModels m;
    return m;
}

// Images made by LibRaw go back through LibRaw's own release call, not through hv_free.
struct MemImageFree {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using MemImage = std::unique_ptr<libraw_processed_image_t, MemImageFree>;

// For blocks that may be released to the caller, who frees them with hv_free; they must therefore
// come from malloc.
struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

// Restores the calling thread's OpenMP thread count on every exit of a half-size decode.
class OmpLimit {
public:
    explicit OmpLimit(bool single) : saved_(omp_get_max_threads()), active_(single) {
        if (active_) omp_set_num_threads(1);
    }
    ~OmpLimit() {
        if (active_) omp_set_num_threads(saved_);
    }
    // A copy would restore the thread count a second time, possibly too early.
    OmpLimit(const OmpLimit&) = delete;
    OmpLimit& operator=(const OmpLimit&) = delete;

private:
    int saved_;
    bool active_;
};

// An integer environment value the way atoi reads it (a non-number is 0), without its
// undefined behaviour on overflow.
std::optional<int> env_int(const char* name) {
    // An unset variable gives nullopt, so the caller can fall back to its own default; a variable
    // set to 0 or to a non-number gives a real 0.
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    errno = 0;
    long n = std::strtol(v, nullptr, 10);
    // On overflow strtol returns LONG_MAX or LONG_MIN, so the sign of n picks the limit. The n >
    // INT_MAX test matters where long is wider than int.
    if (errno == ERANGE || n > INT_MAX) return n > 0 ? INT_MAX : INT_MIN;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// cap counts the terminator and must be at least 1. Longer text is cut: with cap 4, "abcdef"
// becomes "abc".
void copy_text(char* dst, std::size_t cap, const char* src) {
    std::size_t n = strnlen(src, cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Degrees, minutes and seconds to decimal degrees: {48, 30, 36} gives 48 + 0.5 + 0.01 = 48.51.
double dms(const float v[3]) { return double(v[0]) + double(v[1]) / 60.0 + double(v[2]) / 3600.0; }

// Copies the metadata as it stands at the moment of the call. width and height are left to the
// callers, because they depend on how the image is produced.
void fill_info(const libraw_data_t& d, hv_info* info) {
    info->raw_width = d.sizes.raw_width;
    info->raw_height = d.sizes.raw_height;
    info->flip = d.sizes.flip;
    info->colors = d.idata.colors;
    for (int c = 0; c < 4; ++c) {
        info->cam_mul[c] = d.color.cam_mul[c];
        info->pre_mul[c] = d.color.pre_mul[c];
        info->linear_max[c] = static_cast<float>(d.color.linear_max[c]);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) info->rgb_cam[r][c] = d.color.rgb_cam[r][c];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) info->cam_xyz[r][c] = d.color.cam_xyz[r][c];
    info->iso = d.other.iso_speed;
    info->shutter = d.other.shutter;
    info->aperture = d.other.aperture;
    info->focal_len = d.other.focal_len;
    info->timestamp = static_cast<int64_t>(d.other.timestamp);
    copy_text(info->make, sizeof info->make, d.idata.make);
    copy_text(info->model, sizeof info->model, d.idata.model);
    copy_text(info->lens, sizeof info->lens, d.lens.Lens);
    const auto& g = d.other.parsed_gps;
    if (g.gpsparsed) {
        info->has_gps = 1;
        info->gps_lat = dms(g.latitude);
        // The parsed angles carry no sign, so south and west are turned into negative degrees
        // here.
        if (g.latref == 'S' || g.latref == 's') info->gps_lat = -info->gps_lat;
        info->gps_lon = dms(g.longitude);
        if (g.longref == 'W' || g.longref == 'w') info->gps_lon = -info->gps_lon;
        info->gps_alt = g.altitude;
    } else {
        info->has_gps = 0;
        info->gps_lat = info->gps_lon = info->gps_alt = 0;
    }
    info->white_level = static_cast<float>(d.color.maximum);
    info->black_level = static_cast<float>(d.color.black);
}

// The one camera whose files carry more than their visible frame: the extra margin is
// cropped away so every consumer sees the camera's own 8640 x 5760.
bool big_sony_rule(const libraw_data_t& d) {
    return std::strcmp(d.idata.make, "Sony") == 0 && std::strcmp(d.idata.model, "ILCE-1M2") == 0 &&
           d.sizes.width > 8640 && d.sizes.height > 5760;
}

// HV_PEDESTAL wins over the model list whatever its value, so 0 switches the pedestal off for a
// listed camera. Otherwise make and model, joined by one space, must match a list entry exactly.
int pedestal_for(const libraw_data_t& d) {
    if (auto env = env_int("HV_PEDESTAL")) return *env;
    std::string name = std::string(d.idata.make) + " " + d.idata.model;
    auto& pm = ped_models();
    std::lock_guard lock(pm.mu);
    return std::find(pm.names.begin(), pm.names.end(), name) != pm.names.end() ? kPedestal : 0;
}

// The nothrow form turns a failed allocation of the decoder into a null pointer, which the callers
// report as LIBRAW_UNSUFFICIENT_MEMORY.
std::unique_ptr<LibRaw> new_decoder() { return std::unique_ptr<LibRaw>(new (std::nothrow) LibRaw(0)); }

// Reads the metadata and works out the output size without unpacking any pixels.
int raw_info_only(const char* path, hv_info* info) {
    if (!path || !info) return LIBRAW_UNSPECIFIED_ERROR;
    auto lr = new_decoder();
    if (!lr) return LIBRAW_UNSUFFICIENT_MEMORY;
    if (int rc = lr->open_file(path); rc != LIBRAW_SUCCESS) return rc;
    // Asked before adjust_sizes_info_only, which may change the sizes the rule compares.
    const bool big = big_sony_rule(lr->imgdata);
    if (int rc = lr->adjust_sizes_info_only(); rc != LIBRAW_SUCCESS) return rc;
    fill_info(lr->imgdata, info);
    info->width = lr->imgdata.sizes.iwidth;
    info->height = lr->imgdata.sizes.iheight;
    if (big) {
        // Flip values 5 and 6 are the quarter turns and both have bit 4 set, so width and height
        // trade places. The size is set by hand because no cropbox is given on this path.
        const bool turned = (info->flip & 4) != 0;
        info->width = turned ? 5760 : 8640;
        info->height = turned ? 8640 : 5760;
    }
    return LIBRAW_SUCCESS;
}

// LibRaw's processed image in the caller's room, as dcraw_make_mem_image would make it: three
// 16-bit channels. One-channel images are widened in place; other forms go through LibRaw's
// own memory image.
int write_processed(LibRaw& lr, uint16_t* dst, uint64_t w, uint64_t h) {
    // dst must have room for w * h * 3 samples, with w and h taken from get_mem_image_format as
    // raw_decode does.
    int iw = 0, ih = 0, colors = 0, bps = 0;
    lr.get_mem_image_format(&iw, &ih, &colors, &bps);
    if (colors == 3 && bps == 16) return lr.copy_mem_image(dst, int(w * 6), 0);
    if (colors == 1 && bps == 16) {
        // The single channel is first packed into the first third of dst, then spread out. With
        // four pixels, pixel 3 goes to samples 9 to 11 first and pixel 0 to samples 0 to 2 last.
        if (int rc = lr.copy_mem_image(dst, int(w * 2), 0); rc != LIBRAW_SUCCESS) return rc;
        // From the end backwards: pixel i moves to 3i, never over a value still to be read.
        for (uint64_t i = w * h; i-- > 0;) dst[i * 3] = dst[i * 3 + 1] = dst[i * 3 + 2] = dst[i];
        return LIBRAW_SUCCESS;
    }
    int err = 0;
    MemImage img(lr.dcraw_make_mem_image(&err));
    if (!img) return err != 0 ? err : HV_RAW_NO_IMAGE;
    const uint64_t c = img->colors, bits = img->bits;
    // dst was sized from w and h, and the loops below read w * h * c samples, so an image of
    // another size or with too little data is refused before anything is copied.
    if (img->width != w || img->height != h || c < 1 || (bits != 8 && bits != 16) ||
        img->data_size < w * h * c * (bits / 8))
        return LIBRAW_UNSPECIFIED_ERROR;
    // Channel offsets for green and blue. One channel repeats as grey, two channels reuse the
    // first for blue, and a fourth channel is dropped.
    const uint64_t c1 = c > 1 ? 1 : 0, c2 = c > 2 ? 2 : 0;
    uint16_t* o = dst;
    if (bits == 16) {
        const auto* s = reinterpret_cast<const uint16_t*>(img->data);
        for (uint64_t i = 0; i < w * h; ++i, s += c, o += 3) o[0] = s[0], o[1] = s[c1], o[2] = s[c2];
    } else {
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0, 128 becomes
        // 32896 and 255 becomes 65535.
        const uint8_t* s = img->data;
        for (uint64_t i = 0; i < w * h; ++i, s += c, o += 3)
            o[0] = uint16_t(s[0] * 257), o[1] = uint16_t(s[c1] * 257), o[2] = uint16_t(s[c2] * 257);
    }
    return LIBRAW_SUCCESS;
}

// Adapts the caller's stop function to LibRaw's progress handler. A nonzero result makes LibRaw
// cancel the step it is in, and the cancellation comes back as an error code.
struct StopCheck {
    hv_raw_stop stop;
    void* ctx;
    static int call(void* self, enum LibRaw_progress, int, int) {
        auto* s = static_cast<StopCheck*>(self);
        return s->stop(s->ctx);
    }
};

int raw_decode(const char* path, int half, hv_info* info, hv_raw_sink sink, hv_raw_stop stop, void* ctx) {
    if (!path || !info || !sink) return LIBRAW_UNSPECIFIED_ERROR;
    auto lr = new_decoder();
    if (!lr) return LIBRAW_UNSUFFICIENT_MEMORY;
    StopCheck check{stop, ctx};
    // The handler calls stop without a null test, so it is installed just when there is one.
    if (stop) lr->set_progress_handler(&StopCheck::call, &check);
    auto& p = lr->imgdata.params;
    // These settings ask for linear 16-bit data in the camera's own colour space: no gamma, no
    // automatic brightening and no colour conversion.
    p.output_bps = 16;
    p.output_color = 0;
    p.gamm[0] = p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.use_auto_wb = 0;
    p.use_camera_wb = 0;
    // Unit multipliers keep white balance out of the pixels. Left at zero, they would make LibRaw
    // use its daylight multipliers; the camera's own values reach the caller through fill_info.
    for (float& m : p.user_mul) m = 1.0f;
    p.highlight = 0;
    p.half_size = half ? 1 : 0;
    p.user_qual = env_int("HALVANE_DEMOSAIC").value_or(hv_demosaic);
    p.use_camera_matrix = 1;

    if (int rc = lr->open_file(path); rc != LIBRAW_SUCCESS) return rc;
    // The rule needs make, model and sizes from the opened file, and the crop box must be set
    // before dcraw_process applies it.
    if (big_sony_rule(lr->imgdata)) {
        p.cropbox[0] = 0;
        p.cropbox[1] = 0;
        p.cropbox[2] = 8640;
        p.cropbox[3] = 5760;
    }

    OmpLimit omp(half != 0);
    if (int rc = lr->unpack(); rc != LIBRAW_SUCCESS) return rc;
    // Taken before the pedestal is added, so white_level describes the file's own data.
    fill_info(lr->imgdata, info);
    // Offset 0 and scale 1 mean there is nothing to undo; they stand unless a pedestal is applied
    // below.
    info->ped_offset = 0;
    info->ped_scale = 1;

    auto& d = lr->imgdata;
    int ped = pedestal_for(d);
    // raw_image is null for files that do not unpack to one 16-bit sample per pixel. Those get no
    // pedestal, and ped is reset to 0 so the undo values stay neutral.
    if (ped > 0 && d.rawdata.raw_image) {
        // raw_pitch is in bytes, so half of it is the number of samples per row, margins included.
        const uint64_t count = uint64_t(d.rawdata.sizes.raw_pitch / 2) * d.rawdata.sizes.raw_height;
        uint16_t* px = d.rawdata.raw_image;
        // The sum is made in 32 bits and held at 65535: 65500 + 256 would otherwise wrap to 220
        // and turn a highlight nearly black.
        for (uint64_t i = 0; i < count; ++i) px[i] = static_cast<uint16_t>(std::min<uint32_t>(px[i] + uint32_t(ped), 65535));
        // LibRaw restores its working colour data from the copy taken at unpack before it
        // processes, so the raised white level must go into that copy as well; otherwise the
        // offset and scale below would not undo the pedestal.
        for (libraw_colordata_t* col : {&d.color, &d.rawdata.color}) {
            col->maximum += static_cast<unsigned>(ped);
            if (col->data_maximum != 0) col->data_maximum += static_cast<unsigned>(ped);
        }
    } else {
        ped = 0;
    }

    if (int rc = lr->dcraw_process(); rc != LIBRAW_SUCCESS) return rc;
    if (ped > 0) {
        // Read after dcraw_process, which may change maximum. The pedestal is undone by (v -
        // ped_offset) * ped_scale: with maximum 16128 and ped 256 the offset is about 1040.2 and
        // the scale about 1.0161, so 1040.2 returns to 0 and 65535 stays 65535.
        const float maximum = static_cast<float>(d.color.maximum);
        const float pf = static_cast<float>(ped);
        if (maximum > pf) {
            info->ped_offset = pf * 65535.0f / maximum;
            info->ped_scale = maximum / (maximum - pf);
        }
    }

    int iw = 0, ih = 0, colors = 0, bps = 0;
    lr->get_mem_image_format(&iw, &ih, &colors, &bps);
    if (iw <= 0 || ih <= 0 || colors < 1 || (bps != 8 && bps != 16)) return LIBRAW_UNSPECIFIED_ERROR;
    const uint64_t w = uint64_t(iw), h = uint64_t(ih);
    // The row stride of w * 6 bytes is passed to LibRaw as an int, and the whole buffer must be
    // addressable in size_t.
    if (w * h * 3 > SIZE_MAX / sizeof(uint16_t) || w * 6 > uint64_t(INT_MAX)) return LIBRAW_UNSUFFICIENT_MEMORY;
    info->width = static_cast<uint32_t>(w);
    info->height = static_cast<uint32_t>(h);
    // The sink sizes its buffer from info, so width and height have to be final here. A later
    // failure leaves the buffer with whoever owns ctx.
    uint16_t* dst = sink(ctx, info);
    if (!dst) return HV_RAW_NO_MEMORY;
    return write_processed(*lr, dst, w, h);
}

// Sink for hv_decode: ctx is its unique_ptr, which owns the block from here on, so a failure after
// this call still frees it. A 6000 x 4000 image takes 144,000,000 bytes.
uint16_t* malloc_sink(void* ctx, const hv_info* info) {
    auto* slot = static_cast<std::unique_ptr<uint16_t, MallocFree>*>(ctx);
    slot->reset(static_cast<uint16_t*>(std::malloc(uint64_t(info->width) * info->height * 3 * sizeof(uint16_t))));
    return slot->get();
}

int raw_thumb(const char* path, uint8_t** data, uint64_t* len, int* is_jpeg, hv_info* info) {
    if (!path || !data || !len || !is_jpeg || !info) return LIBRAW_UNSPECIFIED_ERROR;
    auto lr = new_decoder();
    if (!lr) return LIBRAW_UNSUFFICIENT_MEMORY;
    if (int rc = lr->open_file(path); rc != LIBRAW_SUCCESS) return rc;
    fill_info(lr->imgdata, info);
    if (int rc = lr->unpack_thumb(); rc != LIBRAW_SUCCESS) return rc;
    int err = 0;
    MemImage t(lr->dcraw_make_mem_thumb(&err));
    if (!t) return err != 0 ? err : HV_RAW_NO_IMAGE;
    const uint64_t n = t->data_size;
    // malloc(0) may return null, which would be mistaken for lack of memory, so at least one byte
    // is requested.
    std::unique_ptr<uint8_t, MallocFree> buf(static_cast<uint8_t*>(std::malloc(n ? n : 1)));
    if (!buf) return HV_RAW_NO_MEMORY;
    std::memcpy(buf.get(), t->data, n);
    *is_jpeg = t->type == LIBRAW_IMAGE_JPEG ? 1 : 0;
    // For JPEG thumbnails LibRaw's memory image may carry no size; its thumbnail record does.
    info->width = t->width ? t->width : lr->imgdata.thumbnail.twidth;
    // The pixel outputs are written after the last step that can fail, so on an error data and len
    // keep the caller's values.
    info->height = t->height ? t->height : lr->imgdata.thumbnail.theight;
    *len = n;
    *data = buf.release();
    return LIBRAW_SUCCESS;
}

// LibRaw reports its own failures as codes, but allocation inside it can still throw.
template <class F>
int guarded(F&& f) noexcept {
    // The entries are noexcept, so an exception that got past here would end the process.
    // bad_alloc is caught first to keep its own code.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return LIBRAW_UNSUFFICIENT_MEMORY;
    } catch (...) {
        return LIBRAW_UNSPECIFIED_ERROR;
    }
}

}  // namespace

extern "C" {

int hv_info_only(const char* path, hv_info* info) noexcept {
    return guarded([&] { return raw_info_only(path, info); });
}

// buf lives outside the guarded call, so it frees the pixels on any error code or exception. *out
// is written on success alone.
int hv_decode(const char* path, int half, hv_info* info, uint16_t** out) noexcept {
    if (!out) return LIBRAW_UNSPECIFIED_ERROR;
    std::unique_ptr<uint16_t, MallocFree> buf;
    const int rc = guarded([&] { return raw_decode(path, half, info, malloc_sink, nullptr, &buf); });
    if (rc == LIBRAW_SUCCESS) *out = buf.release();
    return rc;
}

// ctx is handed unchanged to both sink and stop, so the two share one caller object.
int hv_decode_into(const char* path, int half, hv_info* info, hv_raw_sink sink, hv_raw_stop stop,
                   void* ctx) noexcept {
    return guarded([&] { return raw_decode(path, half, info, sink, stop, ctx); });
}

int hv_thumb(const char* path, uint8_t** data, uint64_t* len, int* is_jpeg, hv_info* info) noexcept {
    return guarded([&] { return raw_thumb(path, data, len, is_jpeg, info); });
}

void hv_free(void* p) noexcept { std::free(p); }

const char* hv_strerror(int code) noexcept { return libraw_strerror(code); }

// Replaces the whole list; null or empty text clears it. Names are separated by semicolons and
// empty pieces are skipped, so "A B;;C D;" gives two names. Spaces are not trimmed and would
// prevent a match.
void hv_set_ped_models(const char* list) noexcept {
    try {
        std::vector<std::string> names;
        std::string_view s = list ? list : "";
        while (!s.empty()) {
            auto cut = s.find(';');
            auto piece = s.substr(0, cut);
            if (!piece.empty()) names.emplace_back(piece);
            if (cut == std::string_view::npos) break;
            s.remove_prefix(cut + 1);
        }
        auto& pm = ped_models();
        // The new list is built before the lock is taken, so readers wait just for the move.
        std::lock_guard lock(pm.mu);
        pm.names = std::move(names);
    } catch (...) {
        // Out of memory: the previous list stays.
    }
}

const char* hv_libraw_version(void) noexcept { return libraw_version(); }

}  // extern "C"
