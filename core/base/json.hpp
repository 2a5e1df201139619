// The JSON value used throughout the core. nlohmann's default object is a std::map,
// so every object serialises with its keys in ascending byte order at every depth.
#pragma once

#include <nlohmann/json.hpp>

namespace hvcore {
using Json = nlohmann::json;
}
