#include "core/update/config.hpp"

namespace hvcore::update {

// Defined in the file the build generates from its settings.
extern const std::uint64_t kBuildNumber;
extern const char* const kUpdateKey;
extern const char* const kUpdateUrl;

const Config& built_in() {
    static const Config c = [] {
        Config v;
        v.build = kBuildNumber;
        v.key = kUpdateKey;
        v.manifest_url = kUpdateUrl;
        return v;
    }();
    return c;
}

}  // namespace hvcore::update
