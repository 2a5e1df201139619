// The packed frame: an image's Info record as JSON followed by its pixels as binary16 RGB,
// the form in which a decoded image travels to the page and sits in the decode cache.
//
// Layout (little-endian): u32 L, L bytes of JSON, zero padding to a multiple of 4, then
// width x height x 3 binary16 values, R G B interleaved, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/decode/info.hpp"

namespace hvcore::decode {

// IEEE 754 binary16 conversion, round to nearest with ties to even; beyond the range gives
// infinity with the sign kept. The software form, exact; the bulk form below gives the same bits.
std::uint16_t f32_to_f16(float x);
float f16_to_f32(std::uint16_t h);

// Converts n floats, with the CPU's conversion instruction when it has one.
void f32_to_f16_n(const float* in, std::uint16_t* out, std::size_t n);
// Whether f32_to_f16_n runs on the conversion instruction on this CPU.
bool f16c_active();

// A frame with its record and padding written and room for its pixels, not yet written: the
// decoder writes them there, once, and the frame is shared as it is.
struct FrameRoom {
    FreshBytes bytes;
    std::size_t pixel_offset = 0;
    std::uint16_t* pixels() { return reinterpret_cast<std::uint16_t*>(bytes.data() + pixel_offset); }
};
// Room for `pixels` pixels after the JSON text; std::bad_alloc when there is none.
FrameRoom frame_room(const std::string& json, std::uint64_t pixels);
// Room for the record's width x height; an error when that size does not fit in memory's range.
Result<FrameRoom> frame_room(const Info& record);

// Converts n 16-bit samples to binary16 where they lie, as pack_parts converts them.
void to_half_in_place(std::uint16_t* samples, std::size_t n, float offset, float scale);

// The packed frame of a record and its 16-bit samples. `n` must be at least the record's
// width x height x 3. A pedestal the record still carries (offset > 0) is removed without
// clamping, so samples below black become negative values.
Result<SharedBytes> pack_parts(const Info& record, const std::uint16_t* samples, std::size_t n);

}  // namespace hvcore::decode
