// The vision tool's analyses as the router calls them. The tool is a separate program
// that this build does not carry, so each analysis says so.
#pragma once

#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::vision {

Result<Json> helper_json(const std::string& verb, ByteView image);
Result<Json> landmarks(ByteView image);
Result<Bytes> body(ByteView image);
Result<Bytes> mask(const std::string& kind, ByteView image);
Result<Json> feature_prints(const std::vector<std::string>& paths);
Result<Json> trash(const std::vector<std::string>& paths);

}  // namespace hvcore::vision
