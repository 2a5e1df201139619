// The self-updater's surface as the shell and the router see it.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/json.hpp"
#include "core/base/service.hpp"
#include "core/update/state.hpp"

namespace hvcore::update {

// Stores the closure that ends the application after a successful swap.
void set_quit(std::function<void()> quit);
// The updater as the shutdown owner runs it: start decides whether the updater is on and
// starts its thread when it is (being off is no failure); stop ends the thread's waits and
// transfers, never swaps afterwards, and joins the thread by the deadline.
Service& service();
// The current state record {seq, phase, build, target, version, notes, done, total, error, blocking, detail}.
OrderedJson state();
// Long poll: the state once its seq differs from `after`, or after `limit_s` seconds.
OrderedJson wait(std::uint64_t after, unsigned limit_s);
// The same without holding the calling thread: `answer` gets the state once its seq differs
// from `after`, after `limit_s` seconds, or when the program quits, on whichever thread that is.
void wait_async(std::uint64_t after, unsigned limit_s, std::function<void(OrderedJson)> answer);
// The page's go-ahead once the phase is "ready".
Json apply();
// Asks for another try after an error.
Json retry();

}  // namespace hvcore::update
