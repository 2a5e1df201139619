// The export writer: one rendered image (or the original file) into one file on disk.
// `export` is a keyword, so the module's namespace is hvcore::export_.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/decode/info.hpp"
#include "core/exif/write.hpp"

namespace hvcore::export_ {

inline std::string default_cs() { return "srgb"; }

// The arguments of one export, read strictly from the page's JSON.
struct ExportOpts {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string format;
    std::uint8_t quality = 90;
    std::string colorspace = default_cs();
    std::optional<std::string> source;
    std::optional<exif::Xmp> xmp;
    std::int64_t time_shift = 0;
    bool strip_gps = false;
    bool no_exif = false;
    std::string tiff_compression;
    std::uint32_t dpi = 0;
};

// Missing required keys, wrong types and values out of range fail in the JSON reader's words;
// unknown keys are ignored.
Result<ExportOpts> opts_from_json(const Json& v);

// A key given twice in any object of the text fails ("duplicate field `...`"): a parsed JSON
// value has already kept only the last one, so this looks at the text itself. Text that is
// not JSON passes: reading the value reports it.
Status check_unique_keys(std::string_view json_text);

// check_unique_keys, then opts_from_json.
Result<ExportOpts> opts_from_text(std::string_view json_text);

// Writes the file and gives back its path. Every format goes through a temporary file beside
// the target and a rename, so a failed export leaves the previous file as it was, and the
// source photo is never overwritten, whatever name reaches it. The pixels are the call's own:
// a custom output profile converts them where they lie, and 16-bit samples are read in place.
Result<std::string> write(const ExportOpts& opts, std::span<std::uint8_t> pixels);
// The same for a body the caller gives up.
inline Result<std::string> write(const ExportOpts& opts, Bytes&& pixels) {
    return write(opts, std::span<std::uint8_t>(pixels));
}

// JPEG bytes of width x height RGB8 pixels with the profile embedded; 4:4:4 from quality 90 on.
Result<Bytes> jpeg_turbo(ByteView pixels, std::uint32_t width, std::uint32_t height, int quality, ByteView icc);

// HEIC (avif false) or AVIF file at `path` from native 16-bit RGB samples.
Status imageio_write(const std::string& path, bool avif, std::span<const std::uint16_t> samples,
                     std::uint32_t width, std::uint32_t height, ByteView icc, float quality,
                     const decode::Info* info);

// Lexical path equality by components: repeated separators and "." do not matter.
bool same_path(std::string_view a, std::string_view b);

}  // namespace hvcore::export_
