// EXIF blocks (TIFF-structured, as JPEG, PNG and HEIF files carry them) and XMP packets' lens
// text, as the image I/O layer reads them from files.
#include <cstdint>

#include "core/base/fuzz/support.hpp"
#include "shim/imageio/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hvshim::imageio::MemorySource src(data, size);
    hvshim::imageio::ExifFields fields;
    (void)hvshim::imageio::parse_exif(src, fields);
    (void)hvshim::imageio::xmp_aux_lens(hvfuzz::text(data, size));
    return 0;
}
