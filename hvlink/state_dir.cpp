/*
 * Normalises a path, makes its parents, then makes the last folder with one mkdir, so the private
 * mode applies from the moment it exists.
 */
#include "hvlink/state_dir.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "core/base/fsx.hpp"

namespace hvlink {

hvcore::Status create_state_dir(const std::filesystem::path& dir) {
    std::filesystem::path d = dir.lexically_normal();
    // A trailing slash leaves an empty filename: "a/link/" becomes "a/link" here.
    if (!d.has_filename()) d = d.parent_path();
    if (d.empty() || d == d.root_path()) return {};
    if (const auto parent = d.parent_path(); !parent.empty()) HV_TRY_VOID(hvcore::fsx::create_dirs(parent));
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return hvcore::Error::os(errno, d.string());
    return {};
}

}  // namespace hvlink
