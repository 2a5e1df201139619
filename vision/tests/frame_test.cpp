// The shared services every verb stands on: the stage guard, the document rule, mask writing
// and the ML sidecar's wire.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/tests/test_support.hpp"
#include "vision/guard.hpp"
#include "vision/image.hpp"
#include "vision/ml_runner.hpp"
#include "vision/providers.hpp"
#include "vision/report.hpp"
#include "vision/verbs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using VRun = hvvision::Run;

// ---- stage guard ----

TEST(VisionGuard, TimeOutSkipsLaterStagesAndNamesTheLimit) {
    struct Case {
        bool first;
        const char* line;
    };
    for (Case c : {Case{false, "vision: stage timed out after 10.0s, skipping the rest\n"},
                   Case{true, "vision: stage timed out after 48.0s, skipping the rest\n"}}) {
        VRun run;
        run.first_call = c.first;
        run.guard_wait_scale = 0.001;  // a 10 s limit waits 10 ms
        // On a first call the limit is stretched fourfold before it is reported, so 12 appears as
        // 48.0, while a later call's 10 stays 10.0.
        double limit = c.first ? 12 : 10;
        // Quick stages get a limit whose shortened wait (1 s) outlasts a busy machine's thread start.
        EXPECT_EQ(hvvision::guarded<int>(run, 1000, [] { return 7; }), 7);
        // A stage that throws also yields nothing, but it does not mark the run as stalled, so
        // later stages still get their turn.
        EXPECT_EQ(hvvision::guarded<int>(run, 1000, []() -> int { throw std::runtime_error("stuck model"); }), std::nullopt);
        EXPECT_FALSE(run.vision_stalled);
        testing::internal::CaptureStderr();
        // The slow stage spins until this flag is set, so it outlasts the limit however fast the
        // machine is.
        std::atomic<bool> release{false};
        auto slow = hvvision::guarded<int>(run, limit, [&release] {
            while (!release) std::this_thread::sleep_for(1ms);
            return 1;
        });
        std::atomic<bool> started{false};
        auto later = hvvision::guarded<int>(run, limit, [&started] {
            started = true;
            return 2;
        });
        std::string err = testing::internal::GetCapturedStderr();
        // The abandoned stage still reads `release` by reference, so it has to be let go before
        // this pass of the loop ends and its locals with it.
        release = true;
        EXPECT_FALSE(slow.has_value());
        EXPECT_FALSE(later.has_value());
        EXPECT_TRUE(run.vision_stalled);
        EXPECT_EQ(err, c.line);  // one line, for the first time-out only
        // A later stage started in the background by mistake would need a moment to set `started`;
        // without the pause the check below could pass too early.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(started);
    }
}

TEST(VisionReportDeathTest, ARunEndsAtOnceBesideAnAbandonedStage) {
    // This style starts the test program afresh for the child instead of going on from a fork,
    // which matters in a process where guarded stages have used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool failed;
        int status;
        const char* err;
    };
    // Both ways out are tried beside a stage still running: `finish` with status 0, and `fail`
    // with status 1 and its own message after the time-out line.
    for (Case c : {Case{false, 0, "^vision: stage timed out after 10.0s, skipping the rest\n$"},
                   Case{true, 1, "^vision: stage timed out after 10.0s, skipping the rest\nno person found\n$"}}) {
        // The death test runs this body again in a fresh process, which must end on the
        // folder this one made.
        hvtest::TempDir dir;
        // The variable is unset in the parent, which makes the folder and passes its path down
        // through the environment. The child finds it set and uses that folder, so the parent can
        // check afterwards what the child removed.
        const char* given = std::getenv("HV_TEST_HAND_OVER");
        const fs::path hand = given ? fs::path(given) : dir / "hand-over";
        hvtest::ScopedEnv keep("HV_TEST_HAND_OVER", hand.c_str());
        if (!given) {
            fs::create_directories(hand);
            // With a file inside, removing the directory entry alone would fail; the contents have
            // to go too.
            std::ofstream(hand / "7-0.bin") << "tensor";
        }
        // The stage would crash the process a moment later; the run's end must not wait for it.
        EXPECT_EXIT(
            {
                VRun run;
                run.guard_wait_scale = 0.001;
                hvvision::remove_at_end(hand);
                (void)hvvision::guarded<int>(run, 10, []() -> int {
                    // The guard gives up after 10 ms and the abort comes at 300 ms. A run that
                    // waited for its stage would die by a signal instead of exiting with the
                    // expected status.
                    std::this_thread::sleep_for(300ms);
                    std::abort();
                });
                if (c.failed) hvvision::fail("no person found");
                hvvision::finish(R"({"ok": true})");
            },
            testing::ExitedWithCode(c.status), c.err);
        EXPECT_FALSE(fs::exists(hand)) << "the private folder outlived the run";
    }
}

TEST(VisionReport, NumbersJsonCannotHoldAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(hvvision::compact(hvcore::Json{{"a", 1.5}, {"b", {1, 2}}}), R"({"a":1.5,"b":[1,2]})");
    // The bad number stands alone, in a list inside an object, and in an object inside a list, so
    // a check of the top level only would miss two of the three.
    for (const hvcore::Json& bad : {hvcore::Json(nan), hvcore::Json{{"x", {0.5, inf}}}, hvcore::Json::array({{{"y", -inf}}})})
        EXPECT_FALSE(hvvision::compact(bad).has_value()) << bad.dump();
    // The verb's name is passed in only to word the error, so the client learns which analysis
    // produced the number.
    auto doc = hvvision::document(hvcore::Json::array({nan}), "saliency");
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().text(), "vision: the saliency result holds a number that is not finite");
    EXPECT_EQ(hvvision::shortest(0.1), "0.1");
    EXPECT_EQ(hvvision::shortest(-2.5e-7), "-2.5e-07");
    // A whole number keeps one decimal, the form seen in the time-out line's 10.0s, while 0.25
    // keeps both of its digits.
    EXPECT_EQ(hvvision::limit_text(100), "100.0");
    EXPECT_EQ(hvvision::limit_text(0.25), "0.25");
}

// ---- masks ----

TEST(VisionMask, SmallMaskIsWrittenAtTheTargetSizeAsGreyPng) {
    hvtest::TempDir dir;
    cv::Mat m(256, 256, CV_8U, cv::Scalar(0));
    // The left half is 0 and the right half 255. Scaled to 4000 wide the seam lies at 2000, so
    // columns 100 and 3900 are far from any blending.
    cv::rectangle(m, cv::Rect(128, 0, 128, 256), cv::Scalar(255), cv::FILLED);
    fs::path out = dir / "m.png";
    ASSERT_TRUE(hvvision::write_mask(m, 4000, 3000, out.string()));
    cv::Mat back = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.cols, 4000);
    ASSERT_EQ(back.rows, 3000);
    EXPECT_EQ(back.type(), CV_8UC1);
    EXPECT_EQ(back.at<std::uint8_t>(1500, 100), 0);
    EXPECT_EQ(back.at<std::uint8_t>(1500, 3900), 255);
    // The file's colour type byte: 0 is grey without alpha.
    std::ifstream f(out, std::ios::binary);
    // A PNG opens with 8 bytes of signature, 4 of chunk length, 4 of chunk type and 4 each for
    // width and height, which is 24; bit depth and colour type are the next two bytes.
    char head[26];
    f.read(head, sizeof head);
    EXPECT_EQ(head[24], 8);  // bit depth
    EXPECT_EQ(head[25], 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temp left
}

TEST(VisionMask, ReplacesALinkInsteadOfWritingThroughIt) {
    hvtest::TempDir dir;
    fs::path victim = dir / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::path out = dir / "m.png";
    // Opening `out` for writing would follow this link and overwrite the victim, so the mask has
    // to take over the name itself.
    fs::create_symlink(victim, out);
    ASSERT_TRUE(hvvision::write_mask(cv::Mat(4, 4, CV_8U, cv::Scalar(200)), 8, 8, out.string()));
    EXPECT_FALSE(fs::is_symlink(out));
    std::ifstream v(victim);
    std::string text((std::istreambuf_iterator<char>(v)), {});
    EXPECT_EQ(text, "keep");
    // A missing parent folder is not created; the call fails with the path as it was given.
    auto bad = hvvision::write_mask(cv::Mat(4, 4, CV_8U), 8, 8, (dir / "no" / "m.png").string());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "cannot write " + (dir / "no" / "m.png").string());
}

TEST(VisionImage, UnreadableInputsSayWhichFile) {
    hvtest::TempDir dir;
    fs::path text = dir / "notes.jpg";
    std::ofstream(text) << "not an image";
    fs::path heif = dir / "cut.heic";
    // A HEIF header with nothing after it.
    std::ofstream(heif, std::ios::binary).write("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    // Wrong content under an image name, a header without a picture and a missing file all give
    // the same message, which differs by path alone.
    for (const fs::path& p : {text, heif, dir / "missing.png"}) {
        auto r = hvvision::load_image(p.string());
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error().text(), "cannot read " + p.string());
    }
}

// ---- the ML sidecar ----

// A stand-in sidecar speaking the wire: "double" answers each input's values doubled under the
// name "y", "bad" answers an error, "ping" its model list; it records the modes of its inputs.
constexpr const char* kFakeSidecar = R"JS(
const fs = require('fs');
const readline = require('readline');
const flavour = process.argv[process.argv.indexOf('--flavour') + 1];
const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  const req = JSON.parse(line);
  if (req.op === 'ping') { console.log(JSON.stringify({ id: req.id, ok: true, models: ['double'], flavour })); return; }
  if (req.model === 'bad') { console.log(JSON.stringify({ id: req.id, ok: false, error: 'bad model' })); return; }
  const outputs = req.inputs.map((inp, i) => {
    const mode = fs.statSync(inp.path).mode & 0o777;
    fs.appendFileSync(process.env.HV_FAKE_LOG, mode.toString(8) + '\n');
    const b = fs.readFileSync(inp.path);
    const f = new Float32Array(b.buffer, b.byteOffset, b.length / 4).map((v) => v * 2);
    const path = req.outDir + '/' + req.id + '-out-' + i + '.bin';
    fs.writeFileSync(path, Buffer.from(f.buffer), { flag: 'wx', mode: 0o600 });
    return { name: 'y', dtype: 'float32', shape: inp.shape, path };
  });
  console.error('diagnostics go here');
  console.log(JSON.stringify({ id: req.id, ok: true, outputs }));
});
)JS";

TEST(VisionMl, RequestsTravelAsPrivateFilesAndComeBackInOrder) {
    hvtest::TempDir dir;
    fs::create_directories(dir / "vision-ml");
    // The runner looks for `vision-ml/main.js` under the folder it is given, so this script takes
    // the sidecar's place and real `node` runs it.
    std::ofstream(dir / "vision-ml" / "main.js") << kFakeSidecar;
    hvtest::ScopedEnv log("HV_FAKE_LOG", (dir / "modes.txt").c_str());
    // The value names a model and a flavour together, so only the plain run of `double` fails; the
    // fast runs of the same model still reach the script.
    hvtest::ScopedEnv fail("HALVANE_ML_FAIL", "double@plain");
    // Kept outside the inner block so that the path can be checked once the runner's destructor
    // has run.
    fs::path work;
    {
        hvvision::ml::Runner runner(dir.path());
        auto cmd = runner.command(hvvision::ml::Flavour::fast);
        EXPECT_EQ(cmd, (std::vector<std::string>{"node", (dir / "vision-ml" / "main.js").string(), "--flavour", "fast",
                                                 "--models", (dir / "models").string()}));
        auto ping = runner.ping(hvvision::ml::Flavour::fast);
        ASSERT_TRUE(ping.has_value()) << ping.error().text();
        // The request numbers start at 0. The keys come out in alphabetical order, not in the
        // order the script wrote them.
        EXPECT_EQ(ping->dump(), R"({"flavour":"fast","id":0,"models":["double"],"ok":true})");
        // The third value changes with the round, so an answer left over from the first would show
        // as 0 where 2 is due.
        for (int round = 0; round < 2; ++round) {
            auto out = runner.run(hvvision::ml::Flavour::fast, "double",
                                  {hvvision::ml::Tensor::f32({1, 3}, {1.0f, -2.5f, float(round)}),
                                   hvvision::ml::Tensor::i32({2}, {4, -7})});
            ASSERT_TRUE(out.has_value()) << out.error().text();
            // One output comes back for each input. The script reads each file as floats, which
            // makes nonsense of the integer tensor, so only the first output's values are
            // compared.
            ASSERT_EQ(out->size(), 2u);
            EXPECT_EQ((*out)[0].name, "y");
            EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 3}));
            EXPECT_EQ((*out)[0].floats(), (std::vector<float>{2.0f, -5.0f, 2.0f * round}));
        }
        auto bad = runner.run(hvvision::ml::Flavour::fast, "bad", {});
        ASSERT_FALSE(bad.has_value());
        // An answer with `ok` false becomes an error holding the sidecar's own text, with nothing
        // added.
        EXPECT_EQ(bad.error().text(), "bad model");
        // The failure seam answers before anything is started or sent.
        auto seam = runner.run(hvvision::ml::Flavour::plain, "double", {});
        ASSERT_FALSE(seam.has_value());
        EXPECT_EQ(seam.error().text(), "double failed on the plain device (test)");
        // Every hand-over file is gone after its reply; the folder is ours alone.
        work = runner.hand_over_dir();
        ASSERT_FALSE(work.empty());
        struct stat st {};
        ASSERT_EQ(::stat(work.c_str(), &st), 0);
        // Only the owner may enter the folder, which keeps tensors made from a photo away from
        // other users of the machine.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        for (const auto& f : fs::directory_iterator(work)) ADD_FAILURE() << "left behind: " << f.path();
    }
    // The folder lasts as long as the runner: it is still there, though empty, after the last
    // reply, and goes with the destructor.
    EXPECT_FALSE(fs::exists(work));
    std::ifstream modes(dir / "modes.txt");
    std::string m;
    int count = 0;
    while (std::getline(modes, m)) {
        EXPECT_EQ(m, "600");
        ++count;
    }
    // Two rounds of two inputs make four files; `bad` is called without inputs and the failure
    // seam sends nothing.
    EXPECT_EQ(count, 4);
}

TEST(VisionMl, TheBuiltSidecarAnswersOnBothFlavours) {
    // The sidecar is looked for beside the tool's own binary, so the test uses the models laid out
    // for that build.
    const fs::path app = fs::path(HV_VISION_BIN).parent_path();
    if (!fs::exists(app / "vision-ml" / "main.js")) GTEST_SKIP() << "the sidecar is not built beside the tool";
    hvvision::ml::Runner runner(app);
    for (auto flavour : {hvvision::ml::Flavour::fast, hvvision::ml::Flavour::plain}) {
        SCOPED_TRACE(hvvision::ml::flavour_name(flavour));
        auto ping = runner.ping(flavour);
        ASSERT_TRUE(ping.has_value()) << ping.error().text();
        EXPECT_EQ((*ping)["flavour"], hvvision::ml::flavour_name(flavour));
        auto models = (*ping)["models"];
        EXPECT_NE(std::find(models.begin(), models.end(), "selfie"), models.end()) << models.dump();
        // A grey frame through the person segmentation: one mask of the input's size comes back.
        std::vector<float> grey(256 * 256 * 3, 0.5f);
        auto out = runner.run(flavour, "selfie", {hvvision::ml::Tensor::f32({1, 256, 256, 3}, grey)});
        ASSERT_TRUE(out.has_value()) << out.error().text();
        ASSERT_EQ(out->size(), 1u);
        // The order is batch, height, width, channel: three colour channels go in and one mask
        // channel comes out.
        EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 256, 256, 1}));
        auto mask = (*out)[0].floats();
        ASSERT_EQ(mask.size(), 256u * 256u);
        // No particular mask is expected of a plain grey frame, so the values need only be finite.
        for (float v : mask) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(VisionMl, ASidecarThatEndsIsAnErrorNotAHang) {
    hvtest::TempDir dir;
    fs::create_directories(dir / "vision-ml");
    // The script exits without reading its input or writing an answer, so the runner meets the end
    // of the stream where it waits for a reply.
    std::ofstream(dir / "vision-ml" / "main.js") << "console.error('no models folder'); process.exit(3);";
    hvvision::ml::Runner runner(dir.path());
    auto out = runner.run(hvvision::ml::Flavour::plain, "selfie", {hvvision::ml::Tensor::f32({1}, {0.5f})});
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().text().find("the ML sidecar ended"), std::string::npos) << out.error().text();
}

TEST(VisionMl, ScriptedResultsComeInCallOrder) {
    hvtest::TempDir dir;
    // The list is a queue for the name `selfie`: each call takes the next entry, first a result,
    // then an error.
    std::ofstream(dir / "fake.json") << R"({"selfie": [{"people": 1}, {"error": "no luck"}]})";
    hvtest::ScopedEnv fake("HALVANE_ML_FAKE", (dir / "fake.json").c_str());
    // The fallback of -1 would show up if an entry without `people` were ever handed to this
    // converter.
    std::function<hvcore::Result<int>(const hvcore::Json&)> from = [](const hvcore::Json& j) {
        return hvcore::Result<int>(j.value("people", -1));
    };
    // No scripted entry gives 99, so that value proves that the real function ran.
    std::function<hvcore::Result<int>()> real = [] { return hvcore::Result<int>(99); };
    auto first = hvvision::provide<int>("selfie", from, real);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 1);
    auto second = hvvision::provide<int>("selfie", from, real);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text(), "no luck");
    // A used-up list is an error and does not fall back to the real function, so one model run too
    // many is noticed. The facemesh tests count their runs this way.
    auto third = hvvision::provide<int>("selfie", from, real);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().text(), "no scripted result left for selfie");
    EXPECT_EQ(*hvvision::provide<int>("nanodet", from, real), 99);  // not named: runs for real
}

TEST(VisionMl, UnitsPickTheDevice) {
    struct Case {
        const char* units;
        hvvision::Device device;
    };
    // Only the exact words `gpu` and `all` choose the usual device; unset, empty, `cpu` and the
    // upper-case `GPU` all end on the CPU.
    for (Case c : {Case{nullptr, hvvision::Device::cpu}, Case{"cpu", hvvision::Device::cpu},
                   Case{"gpu", hvvision::Device::usual}, Case{"all", hvvision::Device::usual},
                   Case{"GPU", hvvision::Device::cpu}, Case{"", hvvision::Device::cpu}}) {
        hvtest::ScopedEnv units("HALVANE_ML_UNITS", c.units);
        EXPECT_EQ(hvvision::units_device(), c.device) << (c.units ? c.units : "(unset)");
    }
    // The device chosen from the environment decides which sidecar is asked: usual goes to the
    // fast flavour, CPU to the plain one.
    EXPECT_EQ(hvvision::flavour_of(hvvision::Device::usual), hvvision::ml::Flavour::fast);
    EXPECT_EQ(hvvision::flavour_of(hvvision::Device::cpu), hvvision::ml::Flavour::plain);
}

}  // namespace
