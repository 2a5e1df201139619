// halvane-vision <verb> <argument>...: one verb per run, one JSON line on standard output,
// notes on standard error, status 0 when the verb completed and 1 after one failure line.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "vision/body.hpp"
#include "vision/bodyeval.hpp"
#include "vision/faces.hpp"
#include "vision/image.hpp"
#include "vision/landmarks.hpp"
#include "vision/masks.hpp"
#include "vision/passes.hpp"
#include "vision/report.hpp"
#include "vision/run.hpp"
#include "vision/verbs.hpp"

namespace {

using hvvision::Answer;
using hvvision::Run;

// One row of the dispatch table. main matches the verb word against names, checks the argument
// count and only then calls act, so an action can index run.args up to count without checking
// again.
struct Verb {
    std::vector<std::string> names;
    // mask takes three arguments of its own, so its count is 2 + 3 = 5.
    std::size_t count;  // arguments including the program path and the verb
    bool at_least;      // count is a minimum (lists of files)
    std::string usage;
    // Gives back the JSON line to print, an empty string when there is nothing to print, or the
    // error whose text becomes the failure line.
    std::function<Answer(Run&)> act;  // empty: not in this build
};

// Needs at least two arguments, or begin() + 2 would pass the end; the rows that call it ask for
// three or more.
std::vector<std::string> tail(const Run& run) { return {run.args.begin() + 2, run.args.end()}; }

// The other rows hand on a path; this one loads the image itself, so an unreadable input is
// reported before the kind is looked at.
Answer mask(Run& run) {
    const auto& a = run.args;
    auto image = hvvision::load_image(a[2]);
    if (!image) return std::move(image).error();
    auto made = hvvision::make_mask(run, *image, a[3], a[4]);
    if (!made) return std::move(made).error();
    // The result is the written file, so an empty answer sends main to finish_quietly.
    return std::string();
}

// A name belongs in one row only, as the first matching row ends the run. A row with two names
// shares one count and usage, and its action tells them apart by args[1].
std::vector<Verb> verbs() {
    return {
        {{"mask"}, 5, false, "usage: halvane-vision mask <in> <out.png> subject|person", mask},
        {{"horizon"}, 3, false, "usage: halvane-vision horizon <in>",
         [](Run& r) { return hvvision::horizon_verb(r.args[2]); }},
        {{"faces"}, 3, false, "usage: halvane-vision faces <in>",
         [](Run& r) { return hvvision::faces_verb(r, r.args[2]); }},
        {{"landmarks"}, 3, false, "usage: halvane-vision landmarks <in>",
         [](Run& r) { return hvvision::landmarks_verb(r, r.args[2]); }},
        {{"bodypose"}, 3, false, "usage: halvane-vision bodypose <in>",
         [](Run& r) { return hvvision::bodypose_verb(r, r.args[2]); }},
        {{"body"}, 4, false, "usage: halvane-vision body <in> <mask.png>",
         [](Run& r) { return hvvision::body_verb(r, r.args[2], r.args[3]); }},
        {{"bodyeval"}, 3, false, "usage: halvane-vision bodyeval <in>",
         [](Run& r) { return hvvision::bodyeval_verb(r, r.args[2]); }},
        {{"landmarks2", "landeval"}, 3, false, "usage: halvane-vision landmarks2|landeval <in>",
         [](Run& r) { return r.args[1] == "landeval" ? hvvision::landeval_verb(r, r.args[2]) : hvvision::landmarks2_verb(r, r.args[2]); }},
        {{"saliency"}, 3, false, "usage: halvane-vision saliency <in>",
         [](Run& r) { return hvvision::saliency_verb(r.args[2]); }},
        {{"faceinfo"}, 3, false, "usage: halvane-vision faceinfo <in>",
         [](Run& r) { return hvvision::faceinfo_verb(r, r.args[2]); }},
        {{"featureprint"}, 3, true, "usage: halvane-vision featureprint <in>...",
         [](Run& r) { return hvvision::featureprint_verb(tail(r)); }},
        {{"trash"}, 3, true, "usage: halvane-vision trash <file>...",
         [](Run& r) { return hvvision::trash_verb(tail(r)); }},
        {{"register"}, 4, false, "usage: halvane-vision register <reference> <moving>",
         [](Run& r) { return hvvision::register_verb(r.args[2], r.args[3]); }},
        {{"facemesh"}, 3, false, "usage: halvane-vision facemesh <in>",
         [](Run& r) { return hvvision::facemesh_verb(r, r.args[2]); }},
    };
}

}  // namespace

// The flow relies on fail, finish and finish_quietly not returning: after a usage failure, for
// example, the next step would run the action with arguments missing.
int main(int argc, char** argv) {
    Run run = hvvision::start_run(argc, argv);
    if (run.args.size() < 2) hvvision::fail("usage: halvane-vision mask|register \u2026");
    // This refers into run.args and is read again after the action has thrown, so a verb must
    // leave args as they are.
    const std::string& name = run.args[1];
    for (const auto& v : verbs()) {
        bool match = false;
        for (const auto& n : v.names) match = match || n == name;
        if (!match) continue;
        std::size_t n = run.args.size();
        // "trash a b c" has 5 arguments and passes the minimum of 3; "faces a b" has 4 and fails
        // the exact 3.
        if (v.at_least ? n < v.count : n != v.count) hvvision::fail(v.usage);
        // Tested before the call, since an empty std::function throws bad_function_call, whose
        // text would not name the verb.
        if (!v.act) hvvision::fail("vision: " + name + " is not available in this build");
        // A library that throws (out of memory, an image it cannot take) ends the run with a
        // failure line, never with an abort and a core.
        Answer answer = hvcore::Error("vision: " + name + " failed");
        try {
            answer = v.act(run);
        } catch (const std::exception& e) {
            // One line: the library's text may hold line breaks.
            std::string what = e.what();
            // Breaks become spaces first, so that trailing ones are trimmed as well: "bad\nsize\n"
            // ends as "bad size".
            for (char& c : what)
                if (c == '\n' || c == '\r') c = ' ';
            while (!what.empty() && what.back() == ' ') what.pop_back();
            hvvision::fail("vision: " + what);
        } catch (...) {
            hvvision::fail("vision: " + name + " failed");
        }
        if (!answer) hvvision::fail(answer.error().text());
        if (answer->empty()) hvvision::finish_quietly();
        hvvision::finish(*answer);
    }
    // Reached only when no row matched, since a matching row ends the run inside the loop.
    hvvision::fail("unknown command " + name);
}
