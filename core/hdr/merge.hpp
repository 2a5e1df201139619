// HDR merge of a bracket as the router calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore::hdr {

struct Merged {
    std::string path;
    std::uint64_t frames = 0;
    std::optional<double> ev_span;
};
Result<Merged> merge(const std::vector<std::string>& paths, const std::optional<std::string>& out);

}  // namespace hvcore::hdr
