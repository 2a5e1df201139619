// The phone-link client as the shell sees it.
#pragma once

namespace hvcore::link {

// Detaches from the phone-link service at exit. Never fails towards the caller.
void shutdown();

}  // namespace hvcore::link
