// The JSON value used throughout the core. nlohmann's default object is a std::map,
// so every object serialises with its keys in ascending byte order at every depth.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"

namespace hvcore {
using Json = nlohmann::json;

// Every reader of JSON text refuses values nested deeper than this: far beyond any record the
// system writes, and shallow enough that the recursive dump, copy and compare of a value read
// from outside stay well inside a thread's stack.
inline constexpr int kMaxJsonDepth = 256;

// Reads JSON text, from the page or from a file. Text that is not JSON fails with the parser's
// message (kind invalid); a value nested deeper than kMaxJsonDepth fails with "JSON nested
// deeper than 256 levels" (kind too_large) as soon as the reader gets there. `cb`, when given,
// sees every event as nlohmann's parser callback does (duplicate-key checks).
Result<Json> parse_json(std::string_view text, const Json::parser_callback_t& cb = nullptr);
}  // namespace hvcore
