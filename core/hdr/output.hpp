// Where a merge writes, held against the other merges of this process until it has written.
// Every merge (HDR, focus stack, panorama) takes its output path through here: an explicit path
// that names one of the inputs is refused, since writing it would destroy that input, and a name
// another merge is writing counts as taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore::hdr {

class OutputClaim {
public:
    OutputClaim() = default;
    OutputClaim(OutputClaim&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    OutputClaim& operator=(OutputClaim&& o) noexcept;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    ~OutputClaim();
    const std::string& path() const { return path_; }

private:
    friend Result<OutputClaim> claim_output(const std::vector<std::string>&, const std::optional<std::string>&,
                                            const std::string&, std::string_view);
    explicit OutputClaim(std::string p) : path_(std::move(p)) {}
    std::string path_;
};

// Refuses an explicit `out` that is one of `inputs` (the same file, however it is spelt).
Status check_out(const std::vector<std::string>& inputs, const std::optional<std::string>& out);

// `out` verbatim when given (after check_out, and refused while another merge writes it);
// otherwise the merged-image name beside `reference` with `word`, skipping names on disk and
// names being written. The claim lasts until the returned value goes away.
Result<OutputClaim> claim_output(const std::vector<std::string>& inputs, const std::optional<std::string>& out,
                                 const std::string& reference, std::string_view word);

}  // namespace hvcore::hdr
