#include "core/link.hpp"

namespace hvcore::link {

void shutdown() {
    // No service is started or attached yet, so there is nothing to detach from.
}

}  // namespace hvcore::link
