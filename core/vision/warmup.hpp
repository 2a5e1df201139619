// The vision tool's warm-up.
#pragma once

namespace hvcore::vision {

// Runs each of the verbs "body", "landmarks2" and "facemesh" that has not answered yet once on
// a grey 256 x 256 JPEG, so the page's first AI command finds the tool's files and models in
// the page cache, then logs "vision warm-up: <ms> ms". The caller picks the moment and the
// thread: main schedules it on its loop's timer 20 s after start, to run on a worker.
void warm_up();

}  // namespace hvcore::vision
