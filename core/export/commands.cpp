// The commands of exports and output colour, as the page sends them. The router finds them through
// the one list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include <cstring>

#include "core/export/colour.hpp"
#include "core/export/writer.hpp"

namespace hvcore::export_ {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"export", [](const Call& c) -> Result<SharedBytes> {
         // Options come from the JSON arguments and pixels from the raw body. The options are read
         // first, so a bad option is reported before write looks at the body.
         HV_TRY(auto opts, export_::opts_from_json(c.args));
         HV_TRY(auto path, export_::write(opts, c.body));
         return ok_path_reply(path);
     }},
    {"icc_profile", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto space, req_str(c.args, "space"));
         return export_::icc(space);
     }},
    {"icc_proof_lut", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         // 33 steps per axis make 33 * 33 * 33 = 35937 entries of four floats, a reply of 574992
         // bytes.
         HV_TRY(auto lut, export_::icc_proof_lut(path, str_or(c.args, "display", "srgb"),
                                                  flag(c.args, "paper", false), 33));
         Bytes out(lut.size() * 4);
         for (std::size_t i = 0; i < lut.size(); ++i) {
             std::uint32_t u;
             // Copying the bits out lets the shifts below fix the byte order whatever the host's:
             // 1.0f is 0x3F800000 and leaves as 00 00 80 3F.
             std::memcpy(&u, &lut[i], 4);
             for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(u >> (8 * k));
         }
         return out;
     }},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::export_
