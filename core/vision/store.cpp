/*
 * Converts grey masks between a small in-memory bitmap and PNG, and keeps them and opaque fills as
 * side files beside a photo. A mask to be saved is checked against its header, encoded, then
 * written under the photo's lock; loading reads the PNG back and decodes it without taking that
 * lock here. The fill's name is derived from the mask's, so one id check serves both kinds. Paths
 * given to the save calls are recomputed once the lock is held, because the photo may have moved
 * in the meantime.
 */
#include "core/vision/store.hpp"

#include <png.h>

#include <cstdint>
#include <string>

#include "core/base/fsx.hpp"
#include "core/library/locks.hpp"
#include "core/library/sidecar.hpp"

namespace hvcore::vision {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMaskEnding = ".mask.png";
constexpr std::string_view kFillEnding = ".fill";

// Needs four bytes from `at` on and checks nothing itself, so callers test the size first. Each
// byte is widened before its shift, which keeps the top byte out of a signed int's sign bit.
std::uint32_t le32(ByteView b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Emits the lowest byte first, the inverse of le32: 258 becomes 2, 1, 0, 0.
void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Frees libpng's read state on every path.
struct ImageGuard {
    png_image& img;
    ~ImageGuard() { png_image_free(&img); }
};

// `pixels` must hold w x h bytes in tightly packed rows, which is what the row stride of 0 tells
// libpng.
Result<Bytes> encode_grey_png(std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only works out the size the file needs.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels, 0, nullptr))
        return Error(std::string("cannot encode mask: ") + img.message);
    Bytes out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels, 0, nullptr))
        return Error(std::string("cannot encode mask: ") + img.message);
    out.resize(size);
    return out;
}

// Writes one side file of the photo with the photo's lock held, beside the photo where it
// is now: a move or rename that took it elsewhere is followed.
Status save_beside(std::string_view photo, std::string_view id,
                   Result<fs::path> (*path_of)(std::string_view, std::string_view), ByteView bytes) {
    return library::with_photo(photo, [&](const std::string& now) -> Status {
        HV_TRY(auto path, path_of(now, id));
        // Runs after the path is built, so a bad id fails before any folder is made.
        HV_TRY_VOID(library::make_side_folder(path.parent_path()));
        return fsx::write_atomic(path, bytes);
    });
}

}  // namespace

bool valid_mask_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        // Explicit ranges keep the answer independent of the locale. Without dots or slashes, an
        // id can neither add a path component nor blur where the photo's name ends.
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

bool is_mask_of(std::string_view entry, std::string_view name) {
    // Demands at least one id character and keeps the indexing below in bounds: for "a.jpg" an
    // entry of 5 + 1 + 9 = 15 characters is refused.
    if (entry.size() <= name.size() + 1 + kMaskEnding.size()) return false;
    if (entry.substr(0, name.size()) != name || entry[name.size()] != '.') return false;
    if (entry.substr(entry.size() - kMaskEnding.size()) != kMaskEnding) return false;
    // For "a.jpg.x.jpg.L2.mask.png" and "a.jpg" the middle is "x.jpg.L2", whose dots make it no
    // id.
    return valid_mask_id(entry.substr(name.size() + 1, entry.size() - name.size() - 1 - kMaskEnding.size()));
}

Result<fs::path> mask_path(std::string_view photo, std::string_view id) {
    if (!valid_mask_id(id)) return Error("bad mask id");
    HV_TRY(auto place, library::side_place(photo));
    return place.folder / (place.text + "." + std::string(id) + std::string(kMaskEnding));
}

Result<fs::path> fill_path(std::string_view photo, std::string_view id) {
    HV_TRY(auto mask, mask_path(photo, id));
    // Only the ending is exchanged: a photo whose own name holds ".mask.png" keeps its
    // fill under its own name instead of sharing one with another photo.
    std::string name = mask.filename().native();
    // mask_path always appends the ending, so the subtraction cannot wrap: "a.jpg.L1.mask.png"
    // becomes "a.jpg.L1.fill".
    name.replace(name.size() - kMaskEnding.size(), kMaskEnding.size(), kFillEnding);
    return mask.parent_path() / name;
}

Status save_mask(std::string_view photo, std::string_view id, ByteView mask) {
    if (mask.size() < 8) return Error("bad mask");
    std::uint32_t w = le32(mask, 0), h = le32(mask, 4);
    // Both factors are 32-bit, so the pixel count is exact in 64 bits.
    if (mask.size() != 8 + std::uint64_t(w) * h) return Error("bad mask size");
    // Only the id and place are tested here; the path itself is dropped and built again under the
    // lock.
    HV_TRY_VOID(mask_path(photo, id));
    // Encoded first: a mask the encoder refuses leaves no new side folder behind.
    HV_TRY(auto png, encode_grey_png(w, h, mask.data() + 8));
    return save_beside(photo, id, mask_path, png);
}

Bytes bitmap_of(std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels) {
    Bytes out;
    out.reserve(8 + std::size_t(w) * h);
    put_le32(out, w);
    put_le32(out, h);
    out.insert(out.end(), pixels, pixels + std::size_t(w) * h);
    return out;
}

Result<Bytes> bitmap_of_png(ByteView file) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ImageGuard guard{img};
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size()))
        return Error(std::string("cannot decode mask: ") + img.message);
    // Widened before multiplying, so a huge header cannot wrap past the limit. 16384 x 16384 is
    // exactly 2^28 and still passes.
    std::uint64_t pixels = std::uint64_t(img.width) * img.height;
    if (pixels > kMaxMaskPixels) return Error("bad mask size");
    // Must follow the begin call, which fills in the file's own format; overriding it makes libpng
    // convert to grey.
    img.format = PNG_FORMAT_GRAY;
    Bytes out;
    out.reserve(8 + pixels);
    put_le32(out, img.width);
    put_le32(out, img.height);
    out.resize(8 + pixels, 0);  // black under any alpha that is composited away
    if (!png_image_finish_read(&img, nullptr, out.data() + 8, 0, nullptr))
        return Error(std::string("cannot decode mask: ") + img.message);
    return out;
}

Result<Bytes> load_mask(std::string_view photo, std::string_view id) {
    HV_TRY(auto path, mask_path(photo, id));
    HV_TRY(auto file, fsx::read_file(path));
    return bitmap_of_png(file);
}

// The bytes are stored unexamined, and a bad id is refused by fill_path inside the locked
// callback.
Status save_fill(std::string_view photo, std::string_view id, ByteView fill) {
    return save_beside(photo, id, fill_path, fill);
}

Result<Bytes> load_fill(std::string_view photo, std::string_view id) {
    HV_TRY(auto path, fill_path(photo, id));
    return fsx::read_file(path);
}

}  // namespace hvcore::vision
