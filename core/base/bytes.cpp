/*
 * Hands byte buffers over to shared holders by moving ownership, so the bytes are not copied on
 * the way.
 */
#include "core/base/bytes.hpp"

namespace hvcore {

SharedBytes::SharedBytes(Bytes b) : SharedBytes(std::make_shared<const Bytes>(std::move(b))) {}

SharedBytes::SharedBytes(std::shared_ptr<const Bytes> b) {
    if (!b) return;
    data_ = b->data();
    size_ = b->size();
    owner_ = std::move(b);
}

FreshBytes::FreshBytes(std::size_t n) : p_(std::make_unique_for_overwrite<std::uint8_t[]>(n)), n_(n) {}

SharedBytes FreshBytes::share() && {
    // Pointer and size are read first, because the move below empties p_.
    const std::uint8_t* d = p_.get();
    const std::size_t n = n_;
    n_ = 0;
    return SharedBytes(std::shared_ptr<const std::uint8_t[]>(std::move(p_)), d, n);
}

}  // namespace hvcore
