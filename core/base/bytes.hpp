#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string_view as_text(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Bytes that several holders share without copying: a frame the decode cache keeps and a host
// sends, a reply on its way from a worker to the page. Never changed once shared; the last
// holder frees them.
class SharedBytes {
public:
    SharedBytes() = default;
    // Takes the vector over.
    SharedBytes(Bytes b);
    SharedBytes(std::shared_ptr<const Bytes> b);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }
    ByteView view() const { return {data_, size_}; }
    operator ByteView() const { return view(); }

    // What keeps the bytes alive, for handing them to code that releases through a callback.
    const std::shared_ptr<const void>& owner() const { return owner_; }

private:
    friend class FreshBytes;
    SharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Equal contents.
inline bool operator==(const SharedBytes& a, const SharedBytes& b) { return std::ranges::equal(a.view(), b.view()); }
inline bool operator==(const SharedBytes& a, const Bytes& b) { return std::ranges::equal(a.view(), ByteView(b)); }

// Room for bytes before they are shared, left as the allocator gives it: a frame is written
// exactly once, by whoever fills it, and then shared without a copy. Pages are committed only
// as they are written.
class FreshBytes {
public:
    // std::bad_alloc when there is no room.
    explicit FreshBytes(std::size_t n);
    std::uint8_t* data() { return p_.get(); }
    std::size_t size() const { return n_; }
    std::span<std::uint8_t> span() { return {p_.get(), n_}; }
    SharedBytes share() &&;

private:
    std::unique_ptr<std::uint8_t[]> p_;
    std::size_t n_;
};

// A command's reply converts from plain bytes: handlers return Bytes or SharedBytes alike.
template <>
inline constexpr bool result_from<SharedBytes, Bytes> = true;
template <>
inline constexpr bool result_from<SharedBytes, std::shared_ptr<const Bytes>> = true;

}  // namespace hvcore
