// DNG camera profiles (.dcp) from the profile folders, answered to the page as dcp_load does.
#include <cstdint>

#include "core/dcp/profile.hpp"
#include "core/lib/router.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto profile = hvcore::dcp::parse(hvcore::ByteView(data, size));
    if (profile) (void)hvcore::json_reply(hvcore::dcp::to_json(*profile));
    return 0;
}
