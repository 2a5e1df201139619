// The build's account key; compiled once per key (see hvlink/CMakeLists.txt).
#include "hvlink/certificate.hpp"

namespace hvlink {

std::string_view account_key_text() { return HVLINK_ACCOUNT_KEY; }

}  // namespace hvlink
