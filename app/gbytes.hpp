// Shared bytes as GLib's byte buffer, for the hosts' libraries: no copy, the bytes stay alive
// until the library drops its last reference.
#pragma once

#include <glib.h>

#include <memory>

#include "core/base/bytes.hpp"

namespace halvane {

inline GBytes* shared_gbytes(const hvcore::SharedBytes& b) {
    return g_bytes_new_with_free_func(b.data(), b.size(),
                                      [](gpointer owner) { delete static_cast<std::shared_ptr<const void>*>(owner); },
                                      new std::shared_ptr<const void>(b.owner()));
}

}  // namespace halvane
