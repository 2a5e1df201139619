// The thumbnail cache: small upright JPEGs of photos for the browser, the loupe, the sessions
// and import screens and the vision tools. Raw files give their camera's embedded preview
// (decoded with DCT scaling toward the size), raster files their pixels, merged containers
// their stored preview. Each picture is kept in a per-user folder under a name that hashes the
// path, the size and the file's length and modification time, so a repeated request is a single
// file read and a changed file simply gets a new name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::library {

// The sizes the page asks for; clear_thumbs removes these and no others.
inline constexpr std::uint32_t kStandardThumbSizes[12] = {160, 200, 240, 320, 360, 400,
                                                           480, 640, 800, 1024, 1600, 2048};

// Requests above this are served at this size: an unbounded size would let one request
// allocate gigabytes (small sources are enlarged to the size).
inline constexpr std::uint32_t kMaxThumbSize = 4096;

// An 8-bit RGB picture, rows top to bottom.
struct Rgb8 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> px;  // width x height x 3
};

// The JPEG (quality 85, no ICC profile) of the photo at `path` fitting a size x size square,
// from the cache when it holds one for the file as it is now. A ".hvhdr" container answers its
// stored preview at every size, uncached. Size 0 is refused; sizes above kMaxThumbSize are
// served at kMaxThumbSize. Safe to call from any number of threads at once.
Result<Bytes> thumbnail(const std::string& path, std::uint32_t size);

// Removes the cached thumbnails, at the twelve standard sizes, of each address's file as it is
// now; returns how many files were removed.
std::uint64_t clear_thumbs(const std::vector<std::string>& addresses);

// $XDG_CACHE_HOME/halvane/thumbs (not created here).
std::filesystem::path cache_dir();

// The cache file name of (path, size): 16 lower-case hex digits of a SipHash-1-3 (zero key) over
// the path, the size, a raster marker and the file's length and modification time, then ".jpg".
std::string cache_key(const std::string& path, std::uint32_t size);

// The upright picture of a raw file: its embedded preview (decoded toward `size` when size is
// not 0, turned by the file's flip), or, when it has none, a simple development of the
// half-size raw decode.
Result<Rgb8> embedded_preview_at(const std::string& path, std::uint32_t size);

// Area-averaging resize of interleaved RGB to dw x dh: each target pixel is the mean of the
// source area it covers (partly covered source pixels count by their covered fraction).
Rgb8 resize_area(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);
Rgb8 resize_area(const std::uint16_t* src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);

// Turns a picture upright by LibRaw's flip code: 3 half a turn, 5 a quarter turn
// counter-clockwise, 6 a quarter turn clockwise; other codes leave it as it is.
Rgb8 turn_upright(Rgb8 pic, int flip);

// The size a sw x sh picture takes inside a size x size square: long side = size, short side
// scaled by the same factor to the nearest pixel, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_in_square(std::uint32_t sw, std::uint32_t sh, std::uint32_t size);

// SipHash-1-3 with an all-zero 128-bit key.
std::uint64_t siphash13(ByteView data);

namespace testing {
// Source pictures made (cache misses that decoded a photo) since the process started.
std::uint64_t source_decodes();
}  // namespace testing

}  // namespace hvcore::library
