// The state of one run of the tool: set at start-up on the main thread and handed to every
// verb. Nothing survives between runs.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hvvision {

namespace ml {
class Runner;
}

struct Run {
    std::vector<std::string> args;  // args[0] the program path, args[1] the verb
    // HALVANE_VISION_FIRST == "1": the caller marks a cold first run; every stage limit x4.
    bool first_call = false;
    // Set by the guard when a stage runs out of time; every later guarded stage is skipped.
    bool vision_stalled = false;
    // Faces the landmark pass found only after seeding.
    std::set<std::string> seeded_faces;
    // The last face observation's number: observation ids are "face-<n>".
    int face_ids = 0;
    // How long the guard really waits, as a factor on each limit. Tests shorten or lengthen it;
    // the limits the time-out line names stay as they are.
    double guard_wait_scale = 1.0;
    // The folder of the program itself, symbolic links resolved (models, the sidecar).
    std::filesystem::path exe_dir;
    // The ML sidecars, started on first need.
    std::shared_ptr<ml::Runner> ml;
};

// Start-up: the environment and the arguments read into a Run.
Run start_run(int argc, char** argv);

}  // namespace hvvision
