// The tool's command line as the client meets it: the program run for real, its streams and
// exit status read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vision/tests/tool_run.hpp"

namespace {

using hvtest::Outcome;
using hvtest::run_tool;

// Runs the built tool once for each row of a table and compares exit status, standard output and
// standard error with what the row expects. The rows cover a missing command, names in the wrong
// case, wrong argument counts and inputs that cannot be read. Each must end with status 1 and an
// empty standard output, so a client reading that stream finds no partial result. Standard error
// is compared whole, so an extra diagnostic line fails a row as surely as a changed word.
TEST(VisionCli, CommandLineEdgeCases) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // `mask a b` is one argument short and gets its usage line; `faces a` has the right count and
    // so gets as far as opening `a`.
    const std::vector<Case> cases = {
        {{}, "usage: halvane-vision mask|register \u2026\n"},
        {{"MASK", "a", "b", "c"}, "unknown command MASK\n"},
        {{"Horizon", "a"}, "unknown command Horizon\n"},
        {{"horizon"}, "usage: halvane-vision horizon <in>\n"},
        {{"horizon", "a", "b"}, "usage: halvane-vision horizon <in>\n"},
        {{"mask", "a", "b"}, "usage: halvane-vision mask <in> <out.png> subject|person\n"},
        {{"featureprint"}, "usage: halvane-vision featureprint <in>...\n"},
        {{"trash"}, "usage: halvane-vision trash <file>...\n"},
        {{"register", "a"}, "usage: halvane-vision register <reference> <moving>\n"},
        {{"landmarks2"}, "usage: halvane-vision landmarks2|landeval <in>\n"},
        {{"landeval", "a", "b"}, "usage: halvane-vision landmarks2|landeval <in>\n"},
        {{"body", "a"}, "usage: halvane-vision body <in> <mask.png>\n"},
        {{"saliency", "/nonexistent/x.jpg"}, "cannot read /nonexistent/x.jpg\n"},
        {{"featureprint", "/nonexistent/x.jpg"}, "cannot read /nonexistent/x.jpg\n"},
        {{"mask", "/nonexistent/x.jpg", "/nonexistent/m.png", "person"}, "cannot read /nonexistent/x.jpg\n"},
        {{"horizon", HV_SOURCE_DIR "/vision/CMakeLists.txt"}, "cannot read " HV_SOURCE_DIR "/vision/CMakeLists.txt\n"},
        // Verbs whose analyses this build lacks still check their counts first.
        {{"faces", "a"}, "cannot read a\n"},
        {{"landeval", "a"}, "cannot read a\n"},
        {{"facemesh", "a"}, "cannot read a\n"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        Outcome o = run_tool(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

}  // namespace
