// Output colour for exports: the built-in profiles, a user's own RGB profile, and the
// soft-proof table the page previews a custom profile with. Little CMS 2 with its global
// context; every profile and transform lives inside one call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <lcms2.h>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::export_ {

struct ProfileCloser {
    void operator()(void* p) const { if (p) cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { if (t) cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// A user's output profile: the opened handle and the file's bytes, embedded unchanged.
struct CustomTarget {
    Profile profile;
    Bytes bytes;
};

// Custom profile files larger than this are refused before they are read whole: real
// output profiles are a few megabytes at most.
inline constexpr std::uintmax_t kMaxIccFile = 64u << 20;

// The colour library's texts, used where it reports failure by a null handle.
inline constexpr std::string_view kLcmsFailed =
    "Could not create the object.\nThe reason is not known, but it's usually caused by wrong input parameters.";

// "p3", "adobergb", anything else sRGB: the profile serialised to bytes.
Result<Bytes> icc(std::string_view space);

// Nothing unless `colorspace` is "icc:" followed by a path; else the opened RGB profile.
Result<std::optional<CustomTarget>> icc_target(std::string_view colorspace);

// Sets the profile's description tag (ASCII, no language or country).
void describe(cmsHPROFILE profile, std::string_view text);

// n x n x n entries of proofed R, G, B and the gamut mark, red varying fastest.
Result<std::vector<float>> icc_proof_lut(std::string_view path, std::string_view display, bool paper,
                                         std::uint32_t n);

// CIE L*a*b* of an sRGB or Display P3 colour (D65 white).
std::array<float, 3> lab_of(std::array<float, 3> rgb, bool p3);

// Opens a profile from bytes; the colour library's text on failure.
Result<Profile> open_profile(ByteView bytes);

}  // namespace hvcore::export_
