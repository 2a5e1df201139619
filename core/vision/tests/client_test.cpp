/*
 * Runs the vision calls against a stub shell script that stands in for the real tool, and checks
 * what the tool is asked, what comes back and what is left on disk. A test sets the script, makes
 * a call, then reads the stub's record of calls, where a first-run flag and a bar precede the
 * arguments. Pictures are made in memory, so the expected sizes and pixels are known exactly.
 * Because temporary files are gone once a call returns, scripts copy whatever must be inspected
 * later into the stub's own folder, `$D`.
 */
#include "core/vision/client.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/vision/tests/png_fixture.hpp"
#include "core/lib/router.hpp"
#include "core/vision/runner.hpp"
#include "core/vision/tests/stub_tool.hpp"
#include "core/vision/warmup.hpp"
#include "hv_jpeg.h"

namespace {

using hvtest::png_of;

namespace fs = std::filesystem;
namespace vision = hvcore::vision;
using hvcore::Bytes;
using hvcore::Json;
using hvtest::StubTool;

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One colour throughout, so a mask computed from it can be predicted for every pixel.
Bytes uniform_png(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes px;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) px.insert(px.end(), {r, g, b});
    return png_of(w, h, PNG_FORMAT_RGB, px);
}

// Gives all three channels the value `v`, which makes a plain grey picture. The encoder allocates
// `out`, so the bytes are copied before hv_jpeg_free releases it.
Bytes jpeg_of(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3, v);
    std::uint8_t* out = nullptr;
    std::uint64_t len = 0;
    EXPECT_EQ(hv_jpeg_encode(px.data(), int(w), int(h), 90, nullptr, 0, &out, &len), 0);
    Bytes b(out, out + len);
    hv_jpeg_free(out);
    return b;
}

void write(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a stub script reads it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The tests' own reader of the length and size fields, so they do not lean on the code under test.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The vision tool's temporary files of this process now in the temporary folder.
std::vector<fs::path> our_temp_files() {
    std::vector<fs::path> out;
    // The process id keeps files of other running processes out of the before and after
    // comparisons.
    const std::string prefix = "halvane-" + std::to_string(::getpid()) + "-";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

// The paths after the verb of the stub's last call.
std::vector<std::string> last_args(const StubTool& stub) {
    auto calls = stub.calls();
    if (calls.empty()) return {};
    std::vector<std::string> out;
    // A record such as "1|mask in.jpg out.png person" gives four entries, the verb first. The
    // split is on single spaces, so arguments must not contain any.
    std::string line = calls.back().substr(calls.back().find('|') + 1);
    std::size_t start = 0;
    // Using <= lets the last piece through even when it is empty; the loop ends because `start`
    // then moves past the size.
    while (start <= line.size()) {
        auto end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(VisionJsonVerb, PrivateInputRemovedAndTheDocumentParsed) {
    // The input is removed before the call returns, so the script saves its mode and content while
    // it still exists. `$1` is the verb and `$2` the input path.
    StubTool stub("stat -c %a \"$2\" > \"$D/mode\"; cp \"$2\" \"$D/seen\"; echo '{\"angle\": 1.5}'");
    const auto image = jpeg_of(8, 8, 100);
    auto r = vision::helper_json("horizon", image);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["angle"], 1.5);
    EXPECT_EQ(hvtest::slurp(stub / "mode"), "600\n");
    EXPECT_EQ(as_bytes(hvtest::slurp(stub / "seen")), image);
    const auto args = last_args(stub);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "horizon");
    // The last 12 characters are compared because the start of the name differs from run to run.
    EXPECT_EQ(fs::path(args[1]).filename().string().substr(fs::path(args[1]).filename().string().size() - 12), "-horizon.jpg");
    EXPECT_FALSE(fs::exists(args[1]));

    // The two ways to fail: a non-zero exit, whose message is trimmed and prefixed with the verb,
    // and a zero exit whose output is not complete JSON.
    struct Case { std::string script, error; };
    const Case failures[] = {
        {"printf '  cannot read the file \\n' >&2; exit 1", "horizon 실패: cannot read the file"},
        {"echo '{\"angle\": '", "cannot read the vision tool's answer"},
    };
    for (const auto& c : failures) {
        stub.set(c.script);
        auto f = vision::helper_json("horizon", image);
        ASSERT_FALSE(f);
        // Only the beginning is compared, which leaves room for further detail after it.
        EXPECT_EQ(f.error().text().substr(0, c.error.size()), c.error);
        EXPECT_FALSE(fs::exists(last_args(stub)[1]));
    }
}

TEST(VisionLandmarks, FallsBackToThePlainVerbAndReportsOnlyItsFailure) {
    struct Case { std::string script; std::string want; std::vector<std::string> verbs; };
    // In order: the newer verb answers and the plain one is never run; the newer one fails and its
    // message is dropped; both fail and only the plain verb's message is reported.
    const Case cases[] = {
        {"echo '[1]'", "[1]", {"landmarks2"}},
        {"[ \"$1\" = landmarks2 ] && { echo 'new failed' >&2; exit 1; }; echo '[2]'", "[2]", {"landmarks2", "landmarks"}},
        {"echo \"$1 failed\" >&2; exit 1", "ERR landmarks 실패: landmarks failed", {"landmarks2", "landmarks"}},
    };
    for (const auto& c : cases) {
        StubTool stub(c.script);
        auto r = vision::landmarks(jpeg_of(8, 8, 1));
        // Folds answer and error into one string so that a single table column covers both
        // outcomes.
        EXPECT_EQ(r ? r->dump() : "ERR " + r.error().text(), c.want);
        std::vector<std::string> verbs;
        // Cuts out what lies between the bar and the first space: in "1|landmarks2 in.jpg" the bar
        // is at 1 and the space at 12, giving 10 characters.
        for (auto& call : stub.calls()) verbs.push_back(call.substr(call.find('|') + 1, call.find(' ') - call.find('|') - 1));
        EXPECT_EQ(verbs, c.verbs);
    }
}

TEST(VisionMask, KindsAndWhatTheToolIsAsked) {
    const auto grey = png_of(3, 2, PNG_FORMAT_GRAY, {0, 50, 100, 150, 200, 255});
    // Starts with an empty script because the stub's folder must exist before the mask can be put
    // there; the real script is set afterwards.
    StubTool stub("");
    write(stub / "out.png", grey);
    stub.set("cp \"$D/out.png\" \"$3\"");
    struct Case { std::string kind, mode; };
    // Kinds outside the known names fall back to "subject", the empty one included. The match is
    // case-sensitive, so "Sky" goes to the tool as "subject" rather than being computed here.
    const Case cases[] = {{"person", "person"}, {"people", "people"}, {"skin", "skin"}, {"hair", "hair"},
                          {"subject", "subject"}, {"notbg", "subject"}, {"", "subject"}, {"Sky", "subject"}};
    for (const auto& c : cases) {
        auto r = vision::mask(c.kind, jpeg_of(16, 16, 90));
        ASSERT_TRUE(r) << c.kind << ": " << r.error().text();
        // Width 3 and height 2 as little-endian words, then the six grey bytes. The mask keeps the
        // size of the tool's file, although the photo is 16 x 16.
        EXPECT_EQ(*r, (Bytes{3, 0, 0, 0, 2, 0, 0, 0, 0, 50, 100, 150, 200, 255})) << c.kind;
        const auto args = last_args(stub);
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], "mask");
        EXPECT_EQ(args[3], c.mode) << c.kind;
        // The input and the tool's mask are both gone.
        EXPECT_FALSE(fs::exists(args[1]));
        EXPECT_FALSE(fs::exists(args[2]));
        // The label holds the mode as well as the verb, so each mode is marked as answered
        // separately.
        EXPECT_TRUE(vision::answered("mask " + c.mode));
    }
}

TEST(VisionMask, SkyIsComputedHereAndNothingIsAskedOfBadBytes) {
    // A script that always fails: a sky mask that relied on the tool could not succeed.
    StubTool stub("exit 1");
    auto sky = vision::mask("sky", uniform_png(5, 4, 120, 170, 230));
    ASSERT_TRUE(sky) << sky.error().text();
    ASSERT_EQ(sky->size(), 8u + 20u);
    EXPECT_EQ(le32(*sky, 0), 5u);
    EXPECT_EQ(le32(*sky, 4), 4u);
    // The whole picture is one bright bluish area touching the top edge, and the blur averages
    // only pixels inside the picture, so even the borders stay at 255.
    for (std::size_t i = 8; i < sky->size(); ++i) EXPECT_EQ((*sky)[i], 255);
    // A JPEG goes the same way, in its stored size.
    auto night = vision::mask("sky", jpeg_of(40, 30, 10));
    ASSERT_TRUE(night);
    EXPECT_EQ(le32(*night, 0), 40u);
    EXPECT_EQ(le32(*night, 4), 30u);
    // All 40 x 30 = 1200 pixels are 0, since the picture is too dark to count as sky.
    EXPECT_EQ(std::count(night->begin() + 8, night->end(), 0), 1200);

    const auto before = our_temp_files();
    for (const char* kind : {"sky", "person", "subject"}) {
        // Plain text, a six-byte fragment and no bytes at all must each be refused before a
        // temporary file is written or the tool is started, for tool kinds as well as for "sky".
        for (const Bytes& bad : {as_bytes("not an image"), Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, Bytes{}}) {
            auto r = vision::mask(kind, bad);
            EXPECT_FALSE(r) << kind;
        }
    }
    EXPECT_EQ(our_temp_files(), before);
    EXPECT_TRUE(stub.calls().empty());
}

TEST(VisionMask, ToolFailuresInThePagesWords) {
    struct Case { std::string script, error; };
    // A note line ahead of "no person found" does not hide it, and both "not found" messages
    // become the same sentence. Other messages are trimmed and put after a prefix.
    const Case cases[] = {
        {"echo 'vision: one note' >&2; echo 'no person found' >&2; exit 1", "사진에서 피사체를 찾지 못했어요"},
        {"echo 'no subject found' >&2; exit 1", "사진에서 피사체를 찾지 못했어요"},
        {"echo ' cannot write /x ' >&2; exit 1", "AI 마스크 실패: cannot write /x"},
        // Status 0 without the promised file, or with one that is no PNG.
        {"true", "No such file or directory"},
        {"echo junk > \"$3\"", "cannot decode mask"},
        // A failed run's leftover is not left behind either.
        {"echo junk > \"$3\"; echo 'cannot write' >&2; exit 1", "AI 마스크 실패: cannot write"},
    };
    for (const auto& c : cases) {
        StubTool stub(c.script);
        auto r = vision::mask("person", jpeg_of(8, 8, 1));
        ASSERT_FALSE(r);
        // The expected words may stand anywhere in the text, as a system message can have other
        // text around it.
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
        const auto args = last_args(stub);
        EXPECT_FALSE(fs::exists(args[1]));
        EXPECT_FALSE(fs::exists(args[2])) << c.script;
    }
}

TEST(VisionBody, DocumentThenPersonMask) {
    StubTool stub("");
    // Twelve RGB bytes for 2 x 2 pixels, so the answer also shows the reduction to four grey
    // bytes.
    write(stub / "m.png", png_of(2, 2, PNG_FORMAT_RGB, Bytes(12, 255)));
    stub.set("cp \"$D/m.png\" \"$3\"; echo '[{\"joints\":{}}]'");
    auto r = vision::body(jpeg_of(8, 8, 1));
    ASSERT_TRUE(r) << r.error().text();
    const std::string doc = "[{\"joints\":{}}]\n";
    // A length word, the document, then the mask bitmap: 4 + 16 + 8 + 4 = 32 bytes. The 16 include
    // the newline from echo, as the document is passed on unchanged.
    ASSERT_EQ(r->size(), 4 + doc.size() + 8 + 4);
    EXPECT_EQ(le32(*r, 0), doc.size());
    EXPECT_EQ(std::string(r->begin() + 4, r->begin() + 4 + long(doc.size())), doc);
    EXPECT_EQ(le32(*r, 4 + doc.size()), 2u);
    EXPECT_EQ(le32(*r, 8 + doc.size()), 2u);
    EXPECT_EQ(Bytes(r->end() - 4, r->end()), Bytes(4, 255));
    const auto args = last_args(stub);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(fs::path(args[2]).filename().string().substr(fs::path(args[2]).filename().string().size() - 14), "-body-mask.png");
    EXPECT_FALSE(fs::exists(args[1]));
    EXPECT_FALSE(fs::exists(args[2]));

    // When a "vision:" line is the only message, it is reported as the failure.
    stub.set("echo 'vision: stalled on the whole photo' >&2; exit 1");
    auto f = vision::body(jpeg_of(8, 8, 1));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "body 실패: vision: stalled on the whole photo");
}

TEST(VisionTrash, PhotosFirstThenTheirSidecarsAndMasksOnly) {
    hvtest::TempDir t;
    const auto p = t.path().string();
    // Only two of these belong to a.jpg for this purpose. The others are its fill, side files of
    // other photos, and near misses whose id is empty, holds a hyphen or lacks the dot before it.
    for (const char* name : {"a.jpg.json", "a.jpg.L1.mask.png", "a.jpg.L1.fill", "a.json", "a.jpg.x.jpg.L2.mask.png",
                             "a.jpg.x.jpg.json", "a.jpg.L-1.mask.png", "a.jpg..mask.png", "b.jpg.json", "a.jpgL1.mask.png"})
        hvtest::put(t / (std::string(".halvane/") + name), "");
    // "a.jpg#alt" shares its file with "a.jpg", so the file is listed once. c.jpg is listed
    // although its folder does not exist.
    auto list = vision::trash_list({p + "/a.jpg", p + "/a.jpg#alt", p + "/b.jpg", p + "/nowhere/c.jpg"});
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 3),
              (std::vector<std::string>{p + "/nowhere/c.jpg", p + "/b.jpg", p + "/a.jpg"}));
    std::vector<std::string> a_side(list.begin() + 3, list.end() - 1);
    // Sorted first because the order in which a folder's entries are read is not fixed.
    std::sort(a_side.begin(), a_side.end());
    EXPECT_EQ(a_side, (std::vector<std::string>{p + "/.halvane/a.jpg.L1.mask.png", p + "/.halvane/a.jpg.json"}));
    EXPECT_EQ(list.back(), p + "/.halvane/b.jpg.json");

    StubTool stub("echo '{\"ok\": true}'");
    auto r = hvcore::dispatch("trash_files", Json{{"paths", {p + "/a.jpg", p + "/a.jpg#alt", p + "/b.jpg"}}}, {});
    ASSERT_TRUE(r) << r.error().text();
    // The count is of the three paths asked for, although two of them name the same photo.
    EXPECT_EQ(std::string(r->begin(), r->end()), R"({"count":3,"ok":true})");
    auto args = last_args(stub);
    // The verb, two photos, two side files of a.jpg and one of b.jpg.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "trash");
    EXPECT_EQ(args[1], p + "/b.jpg");
    EXPECT_EQ(args[2], p + "/a.jpg");
    // These runs are not the runner's: no first-run flag, no log line.
    EXPECT_EQ(stub.calls().back().substr(0, 1), "|");
    EXPECT_TRUE(stub.log().empty());

    // An empty list still reaches the tool, and its usage message comes back after the page's own
    // prefix.
    stub.set("echo 'usage: halvane-vision trash <file>...' >&2; exit 1");
    auto f = vision::trash({});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "휴지통으로 옮기지 못했어요: usage: halvane-vision trash <file>...");
}

TEST(VisionFeaturePrints, ThumbnailsOfTheBaseFilesInOrder) {
    hvtest::TempHome home;
    // With no inputs only the verb is passed, so the argument count is 1 and the usage error
    // follows. The loop also visits the verb, which the file test skips.
    StubTool stub("[ $# -lt 2 ] && { echo 'usage: halvane-vision featureprint <in>...' >&2; exit 1; }; "
                  "for f in \"$@\"; do [ -f \"$f\" ] && echo \"$(stat -c %a \"$f\")\" >> \"$D/seen\"; done; echo '[[1],[2]]'");
    write(home.path() / "p/a.jpg", jpeg_of(800, 600, 60));
    write(home.path() / "p/b.jpg", jpeg_of(100, 50, 200));
    const auto p = (home.path() / "p").string();
    // The "#v2" part is dropped to find the file on disk. The tool is given temporary thumbnails,
    // numbered in the order of the request.
    auto r = vision::feature_prints({p + "/a.jpg#v2", p + "/b.jpg"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->dump(), "[[1],[2]]");
    const auto args = last_args(stub);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(fs::path(args[1]).filename().string().substr(fs::path(args[1]).filename().string().size() - 8), "-fp0.jpg");
    EXPECT_EQ(fs::path(args[2]).filename().string().substr(fs::path(args[2]).filename().string().size() - 8), "-fp1.jpg");
    // One line for each thumbnail, both readable and writable by the user alone.
    EXPECT_EQ(hvtest::slurp(stub / "seen"), "600\n600\n");
    for (std::size_t i = 1; i < args.size(); ++i) EXPECT_FALSE(fs::exists(args[i]));
    EXPECT_EQ(stub.calls().back().substr(0, 1), "|");

    auto empty = vision::feature_prints({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "유사도 계산 실패: usage: halvane-vision featureprint <in>...");
    EXPECT_EQ(stub.calls().back(), "|featureprint");

    // A photo without a thumbnail ends the command before the tool runs, leaving nothing.
    const auto before = our_temp_files();
    const auto calls = stub.calls().size();
    // a.jpg has a thumbnail and missing.jpg has none, so this also covers cleaning up after the
    // first one succeeded.
    EXPECT_FALSE(vision::feature_prints({p + "/a.jpg", p + "/missing.jpg"}));
    EXPECT_EQ(stub.calls().size(), calls);
    EXPECT_EQ(our_temp_files(), before);
}

TEST(VisionWarmUp, RunsTheVerbsNotAnsweredYetThenLogsItsTime) {
    StubTool stub("");
    write(stub / "m.png", png_of(1, 1, PNG_FORMAT_GRAY, Bytes{0}));
    // Only "body" is given a mask file; the other verbs need nothing but a JSON answer.
    stub.set("[ \"$1\" = body ] && cp \"$D/m.png\" \"$3\"; echo '[]'");
    // A page command answered "body" already.
    ASSERT_TRUE(vision::body(jpeg_of(8, 8, 1)));
    // Read before warm_up, which changes it. Earlier tests in the same process may already have
    // got an answer for these labels, so the expected calls depend on what is found here.
    const bool land = vision::answered("landmarks2"), mesh = vision::answered("facemesh");
    // Drops the record of the body call, leaving only what warm_up does.
    stub.clear();
    vision::warm_up();
    std::vector<std::string> want;
    if (!land) want.push_back("1|landmarks2");
    if (!mesh) want.push_back("1|facemesh");
    std::vector<std::string> got;
    // Keeps the flag and the verb and cuts off the input path, which differs from run to run.
    for (auto& c : stub.calls()) got.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(got, want);
    const auto log = stub.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("vision warm-up: ", 0), 0u) << log.back();
    EXPECT_TRUE(vision::answered("landmarks2") && vision::answered("facemesh"));
}

}  // namespace
