// The frame every model-backed provider (person segmentation, objects, poses, faces, hands)
// plugs into: the device choice, the scripted results of HALVANE_ML_FAKE, and the shape of
// what providers hand back. A provider answers in the forms the verbs' formulas were written
// for: coordinates normalised 0..1 with the origin at the bottom-left, "left" meaning the
// subject's own left, scores already mapped through the calibration table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "vision/ml_runner.hpp"
#include "vision/report.hpp"
#include "vision/run.hpp"

namespace hvvision {

// The usual device (HALVANE_ML_UNITS gpu or all) runs on the fast sidecar; the CPU alone
// (and the default cpu) on the plain one, so a fallback really runs something else.
enum class Device { usual, cpu };
ml::Flavour flavour_of(Device d);
// HALVANE_ML_UNITS, compared exactly: "gpu" and "all" the usual device, anything else the CPU.
Device units_device();
const char* device_name(Device d);

// A rectangle in normalised coordinates, origin bottom-left (y is the bottom edge).
struct NormRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// A point in normalised coordinates, origin bottom-left, with its confidence.
struct NormPoint {
    double x = 0, y = 0;
    double confidence = 0;
};

// The next scripted result of `provider` from the HALVANE_ML_FAKE file, in call order; none
// when the variable is unset or the file does not name the provider (the provider then runs
// for real). A provider named in the file with its results used up answers an error, as does
// an unreadable file. A result {"hang": true} never returns: the caller's guard or time limit
// has to end the run, as with a stuck model.
std::optional<hvcore::Result<hvcore::Json>> scripted(std::string_view provider);

// Runs a provider: its scripted result when HALVANE_ML_FAKE names it (turned into T by
// `from_script`; a script {"error": "text"} fails with that text), else `real`.
template <class T>
hvcore::Result<T> provide(std::string_view provider, const std::function<hvcore::Result<T>(const hvcore::Json&)>& from_script,
                          const std::function<hvcore::Result<T>()>& real) {
    if (auto s = scripted(provider)) {
        if (!s->has_value()) return std::move(*s).error();
        const hvcore::Json& j = s->value();
        if (j.is_object() && j.contains("error") && j["error"].is_string()) return hvcore::Error(j["error"].get<std::string>());
        return from_script(j);
    }
    return real();
}

// One model run with the CPU fallback of the mask and mesh verbs: the first failure on the
// usual device notes "<what> did not run (<error>); trying the CPU alone" and moves this run
// and every later one of `device` to the CPU alone; a failure there is noted and gives nothing.
template <class T>
std::optional<T> run_with_cpu_retry(Device& device, const std::string& what, const std::function<hvcore::Result<T>()>& attempt) {
    auto r = attempt();
    if (r) return std::move(*r);
    if (device == Device::cpu) {
        note(what + " did not run: " + r.error().text());
        return std::nullopt;
    }
    note(what + " did not run (" + r.error().text() + "); trying the CPU alone");
    device = Device::cpu;
    auto again = attempt();
    if (again) return std::move(*again);
    note(what + " did not run on the CPU either: " + again.error().text());
    return std::nullopt;
}

}  // namespace hvvision
