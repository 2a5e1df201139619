/*
 * Keeps the set of output paths that merges in this process are writing now. A claim first refuses
 * an output that is one of the inputs, then tests and records the name under one lock, so two
 * merges cannot settle on the same path. The returned object owns the entry, and its destructor
 * erases it.
 */
#include "core/hdr/output.hpp"

#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/merged/container.hpp"

namespace hvcore::hdr {

namespace {

namespace fs = std::filesystem;

struct Writing {
    std::mutex mu;
    std::set<std::string> paths;  // as made absolute, lexically normal
};

Writing& writing() {
    static Writing w;
    return w;
}

std::string key(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Equivalence sees through links but needs files on disk; for an output not there yet the
    // normalised spelling decides.
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return key(a) == key(b);
}

}  // namespace

OutputClaim& OutputClaim::operator=(OutputClaim&& o) noexcept {
    if (this != &o) {
        // Takes over the old claim, which is released when this block ends.
        OutputClaim gone(std::move(*this));
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

OutputClaim::~OutputClaim() {
    // A moved-from claim must return before locking: claim_output destroys one while it still
    // holds the mutex.
    if (path_.empty()) return;
    auto& w = writing();
    std::lock_guard lock(w.mu);
    w.paths.erase(key(path_));
}

Status check_out(const std::vector<std::string>& inputs, const std::optional<std::string>& out) {
    if (!out) return {};
    for (const auto& in : inputs)
        if (same_file(in, *out))
            return Error(fmt::format("the output {} is one of the photos being merged", *out), ErrorKind::invalid);
    return {};
}

Result<OutputClaim> claim_output(const std::vector<std::string>& inputs, const std::optional<std::string>& out,
                                 const std::string& reference, std::string_view word) {
    HV_TRY_VOID(check_out(inputs, out));
    auto& w = writing();
    std::lock_guard lock(w.mu);
    std::string path;
    if (out) {
        if (w.paths.count(key(*out)))
            return Error(fmt::format("{} is being written by another merge", *out), ErrorKind::invalid);
        path = *out;
    } else {
        // Runs with the lock held, so the callback reads the set without locking again.
        path = merged::output_path(reference, word, [&](const std::string& p) { return w.paths.count(key(p)) > 0; });
    }
    w.paths.insert(key(path));
    return OutputClaim(std::move(path));
}

}  // namespace hvcore::hdr
