// The merged-image container (.hvhdr): its header, its preview, its pixels at both sizes.
#include <cstdint>
#include <initializer_list>

#include "core/base/fuzz/support.hpp"
#include "core/merged/container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)hvcore::merged::header(hvcore::ByteView(data, size));
    hvfuzz::MemFile file(data, size);
    (void)hvcore::merged::info(file.path());
    (void)hvcore::merged::preview(file.path());
    for (bool half : {true, false}) (void)hvcore::merged::packed(file.path(), half);
    return 0;
}
