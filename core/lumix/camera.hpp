// The single HTTP exchange with the camera's command endpoint, and the lock that keeps the
// camera to one exchange at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace hvcore::lumix {

// One command exchange with the camera (query in, reply text out): cam_at bound to the
// camera's address, or a stand-in in tests.
using Exchange = std::function<Result<std::string>(std::string_view query)>;

// The camera answers one HTTP request at a time: every exchange with it holds this lock.
std::mutex& http_lock();

// The most of a command reply that is read.
inline constexpr std::size_t kReplyCap = 1u << 20;

// GET http://<host>/cam.cgi?<query> under http_lock. A failed connection, a time-out or a
// status other than 2xx fails with "카메라 응답 없음 (<query>): <why>"; redirects are
// not followed. At most kReplyCap bytes are read; the reply must be UTF-8.
Result<std::string> cam_at(std::string_view host, std::string_view query);

}  // namespace hvcore::lumix
