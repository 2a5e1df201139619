/*
 * Picks the device from HALVANE_ML_UNITS and hands out scripted results from the file named by
 * HALVANE_ML_FAKE. The file is loaded once under a lock, and a failed load is remembered and
 * answered again on later calls. Each provider has its own position in the script, so calls to one
 * do not use up another's results.
 */
#include "vision/providers.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/fsx.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;

ml::Flavour flavour_of(Device d) { return d == Device::usual ? ml::Flavour::fast : ml::Flavour::plain; }

Device units_device() {
    const char* v = std::getenv("HALVANE_ML_UNITS");
    if (!v) return Device::cpu;
    std::string_view s(v);
    return s == "gpu" || s == "all" ? Device::usual : Device::cpu;
}

const char* device_name(Device d) { return d == Device::usual ? "usual device" : "CPU alone"; }

namespace {

// The script, read once; each provider's results are handed out in call order.
struct Script {
    std::mutex m;
    bool loaded = false;
    std::optional<Error> error;
    Json doc;
    std::map<std::string, std::size_t, std::less<>> next;
};

Script& script() {
    static Script s;
    return s;
}

}  // namespace

std::optional<hvcore::Result<Json>> scripted(std::string_view provider) {
    // Read on each call, but after the first load a different path has no effect; unsetting it
    // does turn scripting off.
    const char* path = std::getenv("HALVANE_ML_FAKE");
    if (!path || !*path) return std::nullopt;
    auto& s = script();
    Json result;
    {
        std::lock_guard lock(s.m);
        if (!s.loaded) {
            // Set before reading, so a failed load is not tried again.
            s.loaded = true;
            auto text = hvcore::fsx::read_text(path);
            if (!text) {
                s.error = Error("cannot read the scripted ML results " + std::string(path));
            } else {
                auto doc = hvcore::parse_json(*text);
                if (!doc || !doc->is_object())
                    s.error = Error("the scripted ML results in " + std::string(path) + " are not a JSON object");
                else
                    s.doc = std::move(*doc);
            }
        }
        if (s.error) return hvcore::Result<Json>(*s.error);
        auto it = s.doc.find(std::string(provider));
        if (it == s.doc.end()) return std::nullopt;
        if (!it->is_array()) return hvcore::Result<Json>(Error("the scripted results of " + std::string(provider) + " are not a list"));
        // A new provider's position starts at 0, and the lock keeps two threads from taking the
        // same entry.
        std::size_t& i = s.next[std::string(provider)];
        if (i >= it->size()) return hvcore::Result<Json>(Error("no scripted result left for " + std::string(provider)));
        result = (*it)[i++];
    }
    // The lock is already released here, so a hanging result does not block other callers.
    if (result.is_object() && result.value("hang", false)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return hvcore::Result<Json>(std::move(result));
}

}  // namespace hvvision
