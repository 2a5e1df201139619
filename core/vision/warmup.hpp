// The vision tool's warm-up.
#pragma once

namespace hvcore::vision {

// Warms the vision tool up now (the caller picks the moment and the thread: main schedules
// it on its loop's timer some seconds after start, to run on a worker).
void warm_up();

}  // namespace hvcore::vision
