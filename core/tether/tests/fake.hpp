// The fake gphoto2 bundle and one scenario folder for it, for one test.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"

namespace hvtest {

// Sets up the environment that leads the code under test to the fake program and to this object's
// scenario folder. Tests write answer files with put, call the code, and then read back what was
// run, so the object must exist before the first gphoto2 call.
class FakeGphoto {
public:
    FakeGphoto()
        : bundle_("HALVANE_GPHOTO2_DIR", HV_SOURCE_DIR "/core/tether/tests/fake-gphoto2"),
          scenario_("HV_FAKE_GPHOTO2", dir_.path().c_str()),
          no_kill_("HALVANE_NO_PTP_KILL", "") {}
    // One answer file of the scenario ("auto-detect.out", "capture-image-and-download.2.err").
    void put(const std::string& name, const std::string& text) const {
        // Binary mode keeps bytes such as JPEG markers unchanged. Writing the same name again
        // replaces the earlier answer.
        std::ofstream(dir_.path() / name, std::ios::binary) << text;
    }
    // Every run so far, oldest first: argv, cwd, op, env.
    std::vector<hvcore::Json> runs() const {
        std::vector<hvcore::Json> out;
        // Before the first run there is no log; the stream then fails to open and the result is an
        // empty list.
        std::ifstream f(dir_.path() / "log");
        for (std::string line; std::getline(f, line);) out.push_back(hvcore::Json::parse(line));
        return out;
    }
    // The log is read afresh on each call, and the count covers the object's whole life, not the
    // time since the last call.
    int count(const std::string& op) const {
        int n = 0;
        for (const auto& r : runs()) n += r["op"] == op;
        return n;
    }
    const fs::path& dir() const { return dir_.path(); }

private:
    // The order matters: members are built as declared, and scenario_ takes its path from dir_,
    // which must therefore come first.
    TempHome home_;
    TempDir dir_;
    ScopedEnv bundle_, scenario_, no_kill_;
};

// What gphoto2 2.5.28 prints, as recorded from the program and read from its source.
namespace gp_text {
// By itself this is a listing without cameras; tests append a row to it to add one.
inline const std::string kHeading = "Model                          Port            \n"
                                    "----------------------------------------------------------\n";
inline const std::string kBanner =
    "\nFor debugging messages, please use the --debug option.\n"
    "Debugging messages may help finding a solution to your problem.\n";
inline const std::string kNoCamera = "*** Error ***              \nCould not detect any camera\n*** Error (-105: 'Unknown model') ***       \n\n";
inline const std::string kNoCameraModel = "*** Error: No camera found. ***\n\n";
inline const std::string kClaimed =
    "*** Error ***              \nAn error occurred in the io-library ('Could not claim the USB device'): "
    "Could not claim interface 0 (Device or resource busy). Make sure no other program (gvfs-gphoto2-volume-monitor) "
    "or kernel module (such as sdc2xx, stv680, spca50x) is using the device and you have read/write access to the device.\n"
    "*** Error (-53: 'Could not claim the USB device') ***       \n";
inline const std::string kUnplugged = "*** Error ***              \nPTP No Device\n*** Error (-52: 'Could not find the requested device') ***       \n";
// The coded line says just "Unspecified error", so the full card can be recognised by the "PTP
// Store Full" line alone.
inline const std::string kCardFull = "*** Error ***              \nPTP Store Full\n*** Error (-1: 'Unspecified error') ***       \n";
inline const std::string kIoProblem = "*** Error (-7: 'I/O problem') ***       \n";
}  // namespace gp_text

}  // namespace hvtest
