// The small verbs on generated scenes whose answer is known, and on the real sample photos.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/json.hpp"
#include "vision/tests/tool_run.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/base/tests/tool_support.hpp"
#include "vision/image.hpp"
#include "vision/verbs.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the path without checking that it exists, so callers test it first. hvtest has a function
// with the same signature; only Outcome and run_tool are imported from there, because a using
// directive for all of hvtest would make these calls ambiguous.
fs::path sample(const char* name) { return fs::path(HV_SAMPLES_DIR) / name; }

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would end
// only the helper, and the test would go on without its photo.
#define NEED_SAMPLE(p) \
    if (!fs::exists(p)) GTEST_SKIP() << "sample missing: " << (p) << " (HV_SAMPLES_DIR)"

using hvtest::Outcome;
using hvtest::run_tool;

// Sky over sea, the sea line through the middle tilted by `degrees` (positive: rising to the
// right), with some texture so it looks like a photo rather than a drawing.
cv::Mat sea_and_sky(double degrees) {
    cv::Mat img(800, 1200, CV_8UC3);
    // The line turns about the picture's centre, (600, 400). For 3 degrees t is about 0.052, so
    // the sea starts near y = 431 at the left edge and near 369 at the right; y grows downwards,
    // so that rises to the right.
    double t = std::tan(degrees * std::numbers::pi / 180.0);
    // The fixed seed makes each call with the same angle give the same pixels.
    cv::RNG rng(7);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            double line = 400 - t * (x - 600);
            bool sky = y < line;
            // The upper bound is exclusive, so n runs from -6 to 6. Sky and sea differ by 120 in
            // each channel, far more than this grain, and no channel leaves 0..255.
            int n = rng.uniform(-6, 7);
            img.at<cv::Vec3b>(y, x) = sky ? cv::Vec3b(230 + n / 2, 190 + n, 150 + n) : cv::Vec3b(110 + n, 70 + n, 30 + n);
        }
    return img;
}

// Takes width before height, while cv::Mat takes rows first. The same size and seed give the same
// picture again, which the feature print test relies on; 256 is exclusive, so the bytes cover
// 0..255.
cv::Mat noise(int w, int h, int seed) {
    cv::Mat img(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    return img;
}

double distance(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    double s = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return std::sqrt(s);
}

TEST(VisionHorizon, TiltedSeaLevelNoiseAndFlat) {
    struct Case {
        const char* name;
        cv::Mat image;
        // Empty means that no horizon may be reported, which is different from an angle of 0 for a
        // level one.
        std::optional<double> angle;
    };
    // The sliver is cut from rows 398 to 400 of the level scene: two rows of sky and one of sea.
    // It does hold the edge, yet three rows must not be enough for an answer.
    const std::vector<Case> cases = {
        {"+3 degrees", sea_and_sky(3), 3.0},
        {"-3 degrees", sea_and_sky(-3), -3.0},
        {"level", sea_and_sky(0), 0.0},
        {"noise", noise(1200, 800, 1), std::nullopt},
        {"flat grey", cv::Mat(600, 800, CV_8UC3, cv::Scalar(128, 128, 128)), std::nullopt},
        {"3 x 2 pixels", cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 200, 10)), std::nullopt},
        {"a 300 x 3 sliver", sea_and_sky(0)(cv::Rect(0, 398, 300, 3)).clone(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = hvvision::horizon_angle(c.image);
        if (!c.angle) {
            EXPECT_FALSE(a.has_value()) << c.name << ": " << a.value_or(0);
            continue;
        }
        ASSERT_TRUE(a.has_value()) << c.name;
        // The tolerance is far smaller than the tilt, so an angle with its sign swapped fails both
        // tilted cases.
        EXPECT_NEAR(*a, *c.angle, 0.3) << c.name;
    }
}

TEST(VisionHorizon, DocumentsKeepTheirFixedPattern) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "sea.jpg").string(), sea_and_sky(-3));
    cv::imwrite((dir / "noise.png").string(), noise(640, 480, 2));
    Outcome sea = run_tool({"horizon", (dir / "sea.jpg").string()});
    EXPECT_EQ(sea.status, 0);
    // rfind with position 0 matches only at the start of the text. It pins the key, the spacing
    // and the minus sign exactly, which the parsed value below cannot show.
    ASSERT_EQ(sea.out.rfind(R"({"angle": -)", 0), 0u) << sea.out;
    EXPECT_NEAR(hvcore::parse_json(sea.out)->at("angle").get<double>(), -3.0, 0.3);
    Outcome none = run_tool({"horizon", (dir / "noise.png").string()});
    EXPECT_EQ(none.status, 0);
    // Finding no horizon is an answer and not a failure: status 0, a null angle and nothing on the
    // error stream.
    EXPECT_EQ(none.out, "{\"angle\": null}\n");
    EXPECT_EQ(none.err, "");
}

TEST(VisionHorizon, LevelSamplePhoto) {
    auto p = sample("olympus-e-p3.jpg");
    NEED_SAMPLE(p);
    auto img = hvvision::load_image(p.string());
    ASSERT_TRUE(img.has_value());
    auto a = hvvision::horizon_angle(*img);
    ASSERT_TRUE(a.has_value());
    EXPECT_LT(std::abs(*a), 1.5);
}

TEST(VisionSaliency, OneBlobOneBoxAndNothingOnFlat) {
    cv::Mat img(600, 900, CV_8UC3, cv::Scalar(120, 130, 125));
    // The disc is 140 px across, about 0.16 of the width and 0.23 of the height.
    cv::circle(img, cv::Point(600, 250), 70, cv::Scalar(30, 40, 230), cv::FILLED);
    auto regions = hvvision::salient_regions(img);
    ASSERT_EQ(regions.size(), 1u);
    const auto& r = regions[0];
    // The disc spans x 530..670 of 900, y 180..320 of 600.
    EXPECT_NEAR(r.x + r.w / 2, 600.0 / 900, 0.05);
    EXPECT_NEAR(r.y + r.h / 2, 250.0 / 600, 0.05);
    // The disc's own share is about 0.16, so a loose box passes but one stretched over the whole
    // picture does not, even if its centre were right.
    EXPECT_LT(r.w, 0.35);
    EXPECT_GT(r.conf, 0.0f);
    EXPECT_LE(r.conf, 1.0f);
    EXPECT_TRUE(hvvision::salient_regions(cv::Mat(5, 7, CV_8UC3, cv::Scalar(0, 0, 255))).empty());

    hvtest::TempDir dir;
    cv::imwrite((dir / "flat.png").string(), cv::Mat(300, 400, CV_8UC3, cv::Scalar(90, 90, 90)));
    Outcome flat = run_tool({"saliency", (dir / "flat.png").string()});
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.out, "[]\n");
    cv::imwrite((dir / "blob.png").string(), img);
    Outcome blob = run_tool({"saliency", (dir / "blob.png").string()});
    ASSERT_EQ(blob.status, 0) << blob.err;
    auto doc = hvcore::parse_json(blob.out);
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->size(), 1u);
    // Only the presence and type of the fields are checked here; the position was already compared
    // on the same picture through the direct call.
    for (const char* k : {"x", "y", "w", "h", "conf"}) EXPECT_TRUE((*doc)[0][k].is_number()) << k;
}

TEST(VisionSaliency, TheStrongestRegionIsOnTheSubject) {
    struct Case {
        const char* name;
        double x0, x1, y0, y1;  // where the strongest box's centre must fall
    };
    // Counts the samples found, so that one present photo is enough to run the test and only a
    // folder with neither skips it.
    int seen = 0;
    // The painting fills x 0.03..0.97, y 0.17..0.77 of the gallery wall; the astronaut's head
    // and shoulders stand left of the middle, the model rocket and the helmet at the right.
    for (Case c : {Case{"olympus-e-p3.jpg", 0.03, 0.97, 0.17, 0.77}, Case{"nasa-astronaut-portrait.png", 0.2, 0.65, 0.05, 0.6}}) {
        auto p = sample(c.name);
        if (!fs::exists(p)) continue;
        ++seen;
        auto img = hvvision::load_image(p.string());
        ASSERT_TRUE(img.has_value()) << c.name;
        auto regions = hvvision::salient_regions(*img);
        ASSERT_FALSE(regions.empty()) << c.name;
        // The first region is taken as the strongest, so this also fails if the list comes in
        // another order.
        const auto& r = regions[0];
        double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        EXPECT_TRUE(cx > c.x0 && cx < c.x1 && cy > c.y0 && cy < c.y1) << c.name << ": centre " << cx << ", " << cy;
    }
    if (!seen) GTEST_SKIP() << "samples missing (HV_SAMPLES_DIR)";
}

TEST(VisionFeaturePrint, CopiesAreNearOtherPhotosFar) {
    const char* names[] = {"olympus-e-p3.jpg", "canon-powershot-sx60-hs.jpg", "samsung-galaxy-s7.jpg",
                           "apple-iphone-7-plus.heic", "apple-iphone-13-pro-max.heic", "avif-1920x1080-exif.avif",
                           "avif-yuv420-8bit-2048x858.avif", "hmd-nokia-8.3-5g.heif", "nasa-astronaut-portrait.png"};
    std::vector<std::pair<std::string, std::vector<float>>> prints;
    for (const char* n : names) {
        auto p = sample(n);
        if (!fs::exists(p)) continue;
        auto img = hvvision::load_image(p.string());
        ASSERT_TRUE(img.has_value()) << n;
        auto v = hvvision::feature_print(*img);
        double norm = 0;
        for (float x : v) norm += double(x) * x;
        // Unit length keeps the distances below comparable between photos, so one threshold can
        // serve for all of them.
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-4) << n;
        // The copy the client would hand over: a 360-pixel JPEG thumbnail.
        cv::Mat small;
        // Scales the longer side to 360: a 4032 x 3024 photo gets a factor of about 0.089 and
        // becomes 360 x 270.
        double s = 360.0 / std::max(img->cols, img->rows);
        cv::resize(*img, small, cv::Size(), s, s, cv::INTER_AREA);
        std::vector<std::uint8_t> jpeg;
        cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
        auto copy = hvvision::feature_print(cv::imdecode(jpeg, cv::IMREAD_COLOR));
        EXPECT_LT(distance(v, copy), 0.5) << n << " and its thumbnail";
        if (std::string(n) == "olympus-e-p3.jpg") {
            // Frames of one burst: a little brighter, or the camera turned by 2 degrees.
            cv::Mat brighter = small * 1.12, turned;
            // Turning leaves empty corners. The 5 % enlargement pushes them outwards, and
            // mirroring fills what remains, so no black wedges enter the print.
            cv::warpAffine(small, turned, cv::getRotationMatrix2D(cv::Point2f(small.cols / 2.0f, small.rows / 2.0f), 2, 1.05),
                           small.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
            EXPECT_LT(distance(v, hvvision::feature_print(brighter)), 0.5) << "a brighter frame";
            EXPECT_LT(distance(v, hvvision::feature_print(turned)), 0.5) << "a turned frame";
        }
        // The move comes after the last comparison that uses v, which is empty or unspecified from
        // here on.
        prints.emplace_back(n, std::move(v));
    }
    if (prints.size() < 2) GTEST_SKIP() << "samples missing (HV_SAMPLES_DIR)";
    // Compares each pair once, 36 pairs when all nine samples are there. Copies must stay under
    // 0.5 and different photos above it, so a single cut separates the two.
    for (std::size_t i = 0; i < prints.size(); ++i)
        for (std::size_t j = i + 1; j < prints.size(); ++j)
            EXPECT_GT(distance(prints[i].second, prints[j].second), 0.5) << prints[i].first << " and " << prints[j].first;
}

TEST(VisionFeaturePrint, OneEntryPerFileInArgumentOrder) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "a.png").string(), sea_and_sky(0));
    cv::imwrite((dir / "b.png").string(), noise(300, 200, 3));
    Outcome o = run_tool({"featureprint", (dir / "a.png").string(), (dir / "b.png").string(), (dir / "a.png").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->size(), 3u);
    // The file given twice gets two equal entries, one for each argument, and the different
    // picture between them shows that the order is kept.
    EXPECT_EQ((*doc)[0], (*doc)[2]);
    EXPECT_NE((*doc)[0], (*doc)[1]);
    EXPECT_EQ((*doc)[1].size(), hvvision::feature_print(noise(300, 200, 3)).size());
    // One unreadable file fails the whole run: nothing is printed for a.png either, so a caller
    // never gets a list shorter than its arguments.
    Outcome missing = run_tool({"featureprint", (dir / "a.png").string(), (dir / "gone.png").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "cannot read " + (dir / "gone.png").string() + "\n");
}

TEST(VisionRegister, ShiftedCopyAndSameFile) {
    hvtest::TempDir dir;
    cv::Mat ref = noise(640, 480, 4);
    // The kernel size is derived from the sigma of 3. Blurring turns single-pixel noise into soft
    // blobs that can be located to a fraction of a pixel.
    cv::GaussianBlur(ref, ref, cv::Size(0, 0), 3);
    // Blurring pulls the values towards their mean; this stretches them back over 0..255.
    cv::normalize(ref, ref, 0, 255, cv::NORM_MINMAX);
    // The moving frame's content sits 12 px further right and 7 px higher.
    cv::Mat moved;
    cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 12, 0, 1, -7);
    cv::warpAffine(ref, moved, shift, ref.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::imwrite((dir / "ref.png").string(), ref);
    cv::imwrite((dir / "moved.png").string(), moved);

    Outcome o = run_tool({"register", (dir / "ref.png").string(), (dir / "moved.png").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value());
    // The result leads from the moving frame back to the reference, hence the opposite signs: a
    // point at (100, 100) in ref.png lies at (112, 93) in moved.png, and adding (-12, 7) returns
    // it.
    EXPECT_NEAR((*doc)["tx"].get<double>(), -12, 0.3);
    EXPECT_NEAR((*doc)["ty"].get<double>(), 7, 0.3);
    EXPECT_EQ((*doc)["w"], 640);
    EXPECT_EQ((*doc)["hgt"], 480);
    ASSERT_EQ((*doc)["h"].size(), 9u);
    // The nine numbers are a 3 x 3 matrix row by row, so entries 2 and 5 hold the shift in x and
    // y.
    EXPECT_NEAR((*doc)["h"][2].get<double>(), -12, 0.5);
    EXPECT_NEAR((*doc)["h"][5].get<double>(), 7, 0.5);

    Outcome same = run_tool({"register", (dir / "ref.png").string(), (dir / "ref.png").string()});
    ASSERT_EQ(same.status, 0) << same.err;
    auto s = hvcore::parse_json(same.out);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR((*s)["tx"].get<double>(), 0, 0.05);
    EXPECT_NEAR((*s)["ty"].get<double>(), 0, 0.05);
    ASSERT_EQ((*s)["h"].size(), 9u);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR((*s)["h"][i].get<double>(), identity[i], 0.01) << i;

    // Nothing to lock onto: no shift, no homography, and still a document of numbers.
    cv::imwrite((dir / "flat.png").string(), cv::Mat(120, 160, CV_8UC3, cv::Scalar(77, 77, 77)));
    Outcome flat = run_tool({"register", (dir / "flat.png").string(), (dir / "flat.png").string()});
    ASSERT_EQ(flat.status, 0) << flat.err;
    auto f = hvcore::parse_json(flat.out);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR((*f)["tx"].get<double>(), 0, 1e-3);
    EXPECT_NEAR((*f)["ty"].get<double>(), 0, 1e-3);
    EXPECT_EQ((*f)["w"], 160);
}

TEST(VisionTrash, MovesWhatItCanAndNamesTheRest) {
    hvtest::TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "photos");
    // Both variables point into the temporary folder, so the run fills a Trash of its own there
    // and not that of the user running the tests.
    std::vector<std::string> env = {"HOME=" + dir.path().string(), "XDG_DATA_HOME=" + (dir / "data").string()};
    fs::path a = dir / "photos" / "a.jpg", b = dir / "photos" / "b.jpg", gone = dir / "photos" / "gone.jpg";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // tool starts.
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";

    Outcome ok = run_tool({"trash", a.string(), b.string()}, env);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "{\"ok\": true}\n");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "files" / "a.jpg"));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / "b.jpg.trashinfo"));

    fs::path c = dir / "photos" / "c.jpg";
    std::ofstream(c) << "c";
    // The missing files stand before and after the good one: a failure must not stop the run, and
    // the message lists the failed paths in argument order.
    Outcome part = run_tool({"trash", gone.string(), c.string(), (dir / "photos" / "x.jpg").string()}, env);
    EXPECT_EQ(part.status, 1);
    EXPECT_EQ(part.out, "");
    EXPECT_EQ(part.err, "could not move to Trash: " + gone.string() + ", " + (dir / "photos" / "x.jpg").string() + "\n");
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "files" / "c.jpg"));
}

TEST(VisionImage, SamplesComeInTheirStoredOrientation) {
    struct Case {
        const char* name;
        int w, h;  // stored, before any EXIF orientation or HEIF irot
    };
    int seen = 0;
    for (Case c : {Case{"apple-iphone-7-plus.heic", 4032, 3024}, Case{"apple-iphone-13-pro-max.heic", 4032, 3024},
                   Case{"hmd-nokia-8.3-5g.heif", 4608, 3456}, Case{"canon-powershot-sx60-hs.jpg", 2048, 1536},
                   Case{"samsung-galaxy-s7.jpg", 4032, 3024}, Case{"avif-yuv420-8bit-2048x858.avif", 2048, 858}}) {
        auto p = sample(c.name);
        if (!fs::exists(p)) continue;
        ++seen;
        auto img = hvvision::load_image(p.string());
        ASSERT_TRUE(img.has_value()) << c.name << ": " << img.error().text();
        // Width and height are compared separately, so a photo turned upright, 3024 x 4032 in
        // place of 4032 x 3024, fails.
        EXPECT_EQ(img->cols, c.w) << c.name;
        EXPECT_EQ(img->rows, c.h) << c.name;
        EXPECT_EQ(img->type(), CV_8UC3) << c.name;
        cv::Scalar mean, sd;
        cv::meanStdDev(*img, mean, sd);
        // A picture of one colour has a deviation of 0; the blue channel alone is looked at.
        EXPECT_GT(sd[0], 5) << c.name << " decoded blank";
    }
    if (!seen) GTEST_SKIP() << "samples missing (HV_SAMPLES_DIR)";
}

TEST(VisionImage, DeepAndTransparentHeifReadAsTheirColours) {
    HV_NEED_TOOL("heif-enc");
    HV_NEED_TOOL("avifenc");
    hvtest::TempDir dir;
    // Left half orange, right half teal; 16 bits a sample, so the encoders keep 10.
    cv::Mat src(200, 320, CV_16UC3);
    // Multiplying by 257 stretches 8 bits to 16 exactly, as 255 * 257 = 65535, so the expected
    // colours below can stay in 8 bits.
    src(cv::Rect(0, 0, 160, 200)).setTo(cv::Scalar(40, 140, 230) * 257);
    src(cv::Rect(160, 0, 160, 200)).setTo(cv::Scalar(160, 150, 20) * 257);
    cv::imwrite((dir / "src.png").string(), src);
    // Alpha is about half, yet the plain colours are expected back: blended over black, the red of
    // 230 would come out near 115.
    cv::Mat rgba(200, 320, CV_8UC4, cv::Scalar(40, 140, 230, 128));
    rgba(cv::Rect(160, 0, 160, 200)).setTo(cv::Scalar(160, 150, 20, 128));
    cv::imwrite((dir / "rgba.png").string(), rgba);
    hvtest::tool({"heif-enc", "-b", "10", "-q", "95", "-o", (dir / "deep.heic").string(), (dir / "src.png").string()});
    hvtest::tool({"avifenc", "--depth", "10", "--min", "0", "--max", "10", (dir / "src.png").string(), (dir / "deep.avif").string()});
    hvtest::tool({"heif-enc", "-q", "95", "-o", (dir / "alpha.heic").string(), (dir / "rgba.png").string()});
    for (const char* name : {"deep.heic", "deep.avif", "alpha.heic"}) {
        auto img = hvvision::load_image((dir / name).string());
        ASSERT_TRUE(img.has_value()) << name;
        ASSERT_EQ(img->size(), cv::Size(320, 200)) << name;
        // Both rectangles keep at least 20 px from the edges and from the seam at x = 160, where
        // lossy coding mixes the two colours.
        cv::Scalar left = cv::mean((*img)(cv::Rect(20, 20, 100, 160)));
        cv::Scalar right = cv::mean((*img)(cv::Rect(200, 20, 100, 160)));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(left[c], (cv::Scalar(40, 140, 230))[c], 8) << name << " left, channel " << c;
            EXPECT_NEAR(right[c], (cv::Scalar(160, 150, 20))[c], 8) << name << " right, channel " << c;
        }
    }
}

}  // namespace
