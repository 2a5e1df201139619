// Running the Debian image tools that check our files from the outside.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/proc.hpp"

namespace hvtest {

inline bool have_tool(const std::string& name) { return hvcore::proc::find_program({name}).has_value(); }

#define HV_NEED_TOOL(name) \
    if (!hvtest::have_tool(name)) GTEST_SKIP() << name << " missing (scripts/setup.sh installs it)"

// Standard output of the tool; a failed start or a non-zero exit fails the test.
inline std::string tool(const std::vector<std::string>& argv, const std::string& input = {}) {
    hvcore::proc::RunOptions o;
    o.input.assign(input.begin(), input.end());
    auto r = hvcore::proc::run(argv, o);
    EXPECT_TRUE(r) << argv[0] << ": " << (r ? "" : r.error().text());
    if (!r) return {};
    EXPECT_EQ(r->exit_code, 0) << argv[0] << " failed: " << std::string(r->err.begin(), r->err.end());
    return std::string(r->out.begin(), r->out.end());
}

// exiftool's JSON of one file, with group names ("EXIF:Make", "XMP:Rating", ...).
inline hvcore::Json exiftool(const std::string& path) {
    auto text = tool({"exiftool", "-j", "-G", "-n", path});
    auto j = hvcore::Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array() || j.empty()) {
        ADD_FAILURE() << "exiftool gave no JSON: " << text;
        return hvcore::Json::object();
    }
    return j[0];
}

}  // namespace hvtest
