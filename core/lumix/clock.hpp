// The waits of the camera's protocol go through this, so that tests step time instead of
// sleeping through it.
#pragma once

#include <chrono>
#include <functional>

namespace hvcore::lumix {

struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep_for;
};
const Clock& real_clock();

}  // namespace hvcore::lumix
