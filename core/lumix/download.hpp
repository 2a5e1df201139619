// One picture from the camera's card into the capture folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.hpp"

namespace hvcore::lumix {

// The largest picture taken; anything longer is refused rather than kept cut short.
inline constexpr std::uint64_t kPictureCap = 512ull << 20;

// GETs `url` under http_lock into `dest` with its ".part" name while it arrives, then moves
// it to `dest` without replacing anything there. A failed or too long transfer fails with
// "다운로드 실패 (<name>): <why>" and leaves no file behind; a too long one's error is of
// the kind too_large.
Status fetch_picture(const std::string& url, const std::filesystem::path& dest, std::uint64_t cap = kPictureCap);

}  // namespace hvcore::lumix
