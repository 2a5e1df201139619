// The op vocabulary, read into plain records before the replayer touches the GPU. Reading
// applies the field rules (defaults for anything malformed) and resolves the byte ranges into
// the frame's binary area; an op that is not in the vocabulary reads as Ignored.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gfx/fields.hpp"

namespace hvgfx {

struct Ignored {};
struct SourcesOp {
    std::vector<std::string> list;  // non-text elements as empty texts
};
struct UnamesOp {
    std::uint64_t prog = 0;
    std::vector<UniformEntry> entries;
};
struct TexOp {
    std::uint64_t tex = 0;
    std::string dim;
    std::uint32_t level = 0, w = 0, h = 0, d = 1, internal = 0, format = 0, type = 0;
    std::optional<Json> source;  // asked of the texture-source hook first
    Bytes data;                  // empty: the texture gets storage when first needed
};
struct SubOp {
    std::uint64_t tex = 0;
    std::uint32_t level = 0, x = 0, y = 0, z = 0, w = 0, h = 0, d = 1, format = 0, type = 0;
    Bytes data;
};
struct ParamOp {
    std::uint64_t tex = 0;
    std::optional<std::uint32_t> pname;  // none: the record is made, nothing is set
    std::uint32_t value = 0;
};
struct MipOp {
    std::uint64_t tex = 0;
};
struct DelOp {
    std::uint64_t tex = 0;
};
struct ClearOp {
    std::uint64_t target = 0;
    std::array<double, 4> color{};
};
// Draws, blits and reads keep their JSON: their many fields are read where they are used.
struct DrawOp {
    Json op;
    std::uint64_t prog = 0;
    std::optional<std::vector<float>> floats;  // from "u"; none: the op's "uniforms" object
};
struct BlitOp {
    Json op;
};
struct ReadOp {
    Json op;
};

using Op = std::variant<Ignored, SourcesOp, UnamesOp, TexOp, SubOp, ParamOp, MipOp, DelOp, ClearOp,
                        DrawOp, BlitOp, ReadOp>;

// One op of a frame; `bin` is the frame's binary area. `upload` is pixel data that came with
// the op from outside the frame (`/tex`); it wins over the op's own "bytes" and "data".
Op read_op(const Json& op, ByteView bin, const std::optional<ByteView>& upload = std::nullopt);

// The ops of a frame header; none when it has no "ops" array.
std::optional<std::vector<Op>> read_ops(const Json& header, ByteView bin);

}  // namespace hvgfx
