/*
 * Checks lens matching, interpolation and vignetting selection on small hand-made tables whose
 * results can be worked out by hand. One test goes through the router to see how a missing match
 * and a missing argument are reported. The last one compares against values of a real lens and
 * skips itself when the installed database has none.
 */
#include <gtest/gtest.h>

#include "core/lens/profile.hpp"
#include "core/lib/router.hpp"

using namespace hvcore::lens;

namespace {

Calib cal(std::string model, float focal, std::vector<float> k, float aperture = 0, float distance = 0) {
    Calib c;
    c.model = std::move(model);
    c.focal = focal;
    c.coefficients = std::move(k);
    c.aperture = aperture;
    c.distance = distance;
    return c;
}

// The crop of 1.5 differs from the default of 1, so a test can tell a copied value from an
// untouched one.
Lens lens(std::string maker, std::vector<std::string> models) {
    Lens l;
    l.maker = std::move(maker);
    l.models = std::move(models);
    l.crop = 1.5f;
    return l;
}

}  // namespace

TEST(LensProfile, MatchingScoresAndThreshold) {
    Lens canon = lens("Canon", {"Canon EF 24-70mm f/2.8L II USM"});
    Lens sigma = lens("Sigma", {"Sigma 35mm f/1.4 DG HSM Art"});
    // Set away from the default 1.5 for the same reason.
    canon.aspect = 4.0f / 3.0f;
    std::vector<Lens> db = {canon, sigma};
    // The database name carries the maker, the photo's text does not: still exact.
    auto p = find_in(db, "EF 24-70mm f/2.8L II USM", 50, 4);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Canon EF 24-70mm f/2.8L II USM");
    EXPECT_FLOAT_EQ(p->crop, 1.5f);
    EXPECT_FLOAT_EQ(p->aspect, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(to_json(*p).at("aspect").get<float>(), 4.0f / 3.0f);
    // The lens has no calibrations, and it is still a match: the profile comes back with its
    // models left at "none".
    EXPECT_EQ(p->dist_model, "none");
    EXPECT_TRUE(p->vig.empty());
    // 3 of 4 tokens plus containment: 67.5, below the bar; all 4 plus containment: 80.
    EXPECT_DOUBLE_EQ(score("a b c", "a b c d", "abcd", "abc"), 67.5);
    // The token "d" is found inside "dd", so all four count: 50 + 30.
    EXPECT_DOUBLE_EQ(score("a b c dd", "a b c d", "abcd", "abcdd"), 80.0);
    std::vector<Lens> four = {lens("", {"Alpha Beta Gamma Delta"})};
    // Three tokens of four plus containment give 67.5, just short of 70. The next text has all
    // four and reaches 80.
    EXPECT_FALSE(find_in(four, "Alpha Beta Gamma", 0, 0));
    EXPECT_TRUE(find_in(four, "Alpha Beta Gamma Delta II", 0, 0));
    EXPECT_FALSE(find_in(db, "   ", 50, 4));
    // Neither normalised name contains the other, so the score cannot exceed 50, however many
    // short tokens such as "f" happen to match.
    EXPECT_FALSE(find_in(db, "Nikkor Z 50mm f/1.8 S", 50, 4));
    // Two perfect scores: the first in database order wins.
    std::vector<Lens> twins = {lens("X", {"Same Lens 50mm"}), lens("Y", {"Same Lens 50mm"})};
    // The names are identical, so the crop is what reveals which twin was returned.
    twins[1].crop = 2;
    EXPECT_FLOAT_EQ(find_in(twins, "Same Lens 50mm", 50, 0)->crop, 1.5f);
}

TEST(LensProfile, InterpolationOverFocalLength) {
    // Listed out of order: without sorting, 28 would not be placed between 24 and 35.
    std::vector<Calib> d = {cal("poly3", 70, {0.7f}), cal("poly3", 24, {0.2f}), cal("poly3", 35, {0.31f})};
    auto at28 = interp(d, 28);
    ASSERT_TRUE(at28);
    EXPECT_EQ(at28->first, "poly3");
    // t = (28 - 24) / (35 - 24) = 4/11, which gives 0.24.
    EXPECT_NEAR(at28->second[0], 0.2f + (0.31f - 0.2f) * 4.0f / 11.0f, 1e-6);
    EXPECT_FLOAT_EQ(interp(d, 16)->second[0], 0.2f);
    EXPECT_FLOAT_EQ(interp(d, 200)->second[0], 0.7f);
    EXPECT_FALSE(interp({}, 50));
    // The model of the shortest focal length decides, for every focal length.
    std::vector<Calib> tca = {cal("poly3", 24, {1, 1, 1, 1, 1, 1}), cal("linear", 18, {0.5f, 0.5f}),
                              cal("poly3", 50, {2, 2, 2, 2, 2, 2})};
    // The only linear point is at 18, so it serves every focal length, although poly3 points lie
    // nearer to 30 and 100.
    for (float f : {10.f, 18.f, 30.f, 100.f}) EXPECT_EQ(interp(tca, f)->first, "linear") << f;
}

TEST(LensProfile, VignettingUsesFarthestDistanceAndNearestAperture) {
    // The {9, 9, 9} point has a matching aperture but a distance of 1, so it must be removed
    // before apertures are compared.
    std::vector<Calib> v = {cal("pa", 50, {9, 9, 9}, 5.6f, 1), cal("pa", 50, {1, 2, 3}, 5.6f, 1000),
                            cal("pa", 50, {4, 5, 6}, 11, 1000)};
    // The distances from 8 are 2.4 for f/5.6 and 3 for f/11.
    EXPECT_EQ(*interp_vig(v, 50, 0), (std::vector<float>{1, 2, 3}));   // target 8: 5.6 is nearer
    EXPECT_EQ(*interp_vig(v, 50, 10), (std::vector<float>{4, 5, 6}));
    EXPECT_FALSE(interp_vig({}, 50, 4));
}

TEST(LensProfile, RouterAnswersNullWithoutAMatch) {
    // Blank text is a valid argument that matches no lens, so the reply succeeds with JSON null;
    // leaving the argument out is an error.
    auto r = hvcore::dispatch("lens_profile", {{"lens", "   "}}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), "null");
    EXPECT_EQ(hvcore::dispatch("lens_profile", hvcore::Json::object(), {}).error().text(), "missing arg 'lens'");
}

TEST(LensProfile, RealDatabaseLensBetweenCalibrationPoints) {
    if (db().empty()) GTEST_SKIP() << "no lens database installed";
    auto p = find("Canon EF 24-105mm f/4L IS USM", 30, 8);
    if (!p) GTEST_SKIP() << "the installed database lacks the EF 24-105mm f/4L IS USM";
    EXPECT_EQ(p->name, "Canon EF 24-105mm f/4L IS USM");
    ASSERT_EQ(p->dist_model, "ptlens");
    // Checked with ASSERT because the lines below index into the vector.
    ASSERT_EQ(p->dist.size(), 3u);
    // ptlens at 28 and 35 mm, t = 2/7
    EXPECT_NEAR(p->dist[0], 0.010878 + (0.007152 - 0.010878) * 2.0 / 7.0, 1e-6);
    EXPECT_NEAR(p->dist[1], -0.024454 + (-0.009799 + 0.024454) * 2.0 / 7.0, 1e-6);
    EXPECT_EQ(p->tca_model, "poly3");
    // Vignetting at the farthest distance (1000) and f/8, between 24 and 35 mm: t = 6/11
    ASSERT_EQ(p->vig.size(), 3u);
    // (30 - 24) / (35 - 24) = 6/11, so the expected value is about -0.6844.
    EXPECT_NEAR(p->vig[0], -0.7823 + (-0.6029 + 0.7823) * 6.0 / 11.0, 1e-5);
}
