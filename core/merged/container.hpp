// The merged-image container (".hvhdr") that every merge writes: magic "HVHDR1\n", u32 header
// length, a compact JSON header (the Info record plus "sources" and "previewLen"), a preview
// JPEG, then width x height x 3 binary16 camera-RGB samples. Readers here serve the decode
// driver (info, packed frame) and the thumbnail cache (preview).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/decode/info.hpp"

namespace hvcore::merged {

using decode::Info;

inline constexpr std::string_view kMagic = "HVHDR1\n";

// Writes a complete container at `path` through a temporary file renamed into place, so the
// path holds its old content or the whole new container. `pixels` are binary16 bit patterns,
// width x height x 3 of `info`.
Status write_container(const std::string& path, const Info& info, const std::vector<std::string>& sources,
                       ByteView preview, const std::vector<std::uint16_t>& pixels, bool hdr);

// The preview every merge stores: at most 1024 pixels on the long side, white-balanced,
// converted to sRGB with the record's rgbCam, tone-mapped, JPEG quality 85.
Result<Bytes> preview_jpeg(const Info& info, const std::vector<std::uint16_t>& pixels, std::uint32_t width,
                           std::uint32_t height);

// The start of a container: the magic, the header and a preview of up to about 4 MiB.
Result<Bytes> read_head(const std::string& path);

struct Head {
    Info info;
    std::uint64_t preview_start = 0;
    std::uint64_t preview_end = 0;
};
// Validates the magic and parses the header of a buffer that starts at the file's beginning.
Result<Head> header(ByteView buf);

Result<Info> info(const std::string& path);
Result<Bytes> preview(const std::string& path);
// The container's pixels as a packed frame, full size or with 2 x 2 blocks averaged.
Result<SharedBytes> packed(const std::string& path, bool half);

// The path ends with ".hvhdr" in any letter case.
bool is_container(std::string_view path);

// Where a merge without an explicit output writes: "{stem}-{word}.hvhdr" beside `reference`,
// or "{stem}-{word}-{n}.hvhdr" with n = 2, 3, ... while the name is taken. A name also counts
// as taken where `also_taken` says so (a name another merge is writing).
std::string output_path(const std::filesystem::path& reference, std::string_view word,
                        const std::function<bool(const std::string&)>& also_taken = {});

}  // namespace hvcore::merged
