// One page of the card listing: the UPnP ContentDirectory Browse request to the camera.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore::lumix {

// The camera's ContentDirectory listens here, whatever port its command endpoint has.
inline constexpr int kBrowsePort = 60606;
inline constexpr unsigned kBrowsePage = 100;
// The most of a Browse reply that is read.
inline constexpr std::size_t kBrowseCap = 16u << 20;

// The SOAP body asking for `count` entries from `start`.
std::string browse_body(std::uint64_t start, unsigned count);
// The request's header lines, in the order the camera expects them.
const std::vector<std::string>& browse_headers();

struct BrowseReply {
    long status = 0;
    std::string body;  // read only for a 2xx status
};

// POSTs one page to http://<host>:<port>/Server0/CDS_control, `host` cut before any ":".
// http_lock is held until the reply's head has arrived; the body is read after. A transfer
// that fails fails with "사진 목록을 못 받았어요: <why>"; a reply of any status is returned.
Result<BrowseReply> browse_at(std::string_view host, int port, std::uint64_t start);

}  // namespace hvcore::lumix
