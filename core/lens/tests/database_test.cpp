/*
 * Checks database loading and the fixed-lens rule against small XML files written to temporary
 * folders, so most expectations hold without an installed database. The fixtures mix good entries
 * with ones that must be dropped or defaulted, and the counts asserted show that both happened.
 * The last test uses the process-wide tables instead and skips its content checks when no database
 * is found.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/base/tests/test_support.hpp"
#include "core/lens/database.hpp"

using namespace hvcore::lens;

namespace {

// The temporary stream is closed at the end of the statement, so the file is complete on disk
// before a test loads the folder.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

// The first lens holds both usable and unusable calibrations: the "acm" distortion and the "other"
// vignetting have to disappear, and k2="oops" has to fall back. The second lens has no model. The
// third has a crop factor and an aspect ratio that cannot be read.
const char* kLenses = R"(<lensdatabase>
  <lens>
    <maker>Testmaker</maker>
    <maker lang="de">Testhersteller</maker>
    <model>Zoom 18-55</model>
    <model lang="en">Kit zoom</model>
    <mount>Test X</mount>
    <mount>Test Y</mount>
    <cropfactor>  1.534 </cropfactor>
    <aspect-ratio>4:3</aspect-ratio>
    <calibration>
      <distortion model="poly3" focal="18" k1="-0.01"/>
      <distortion model="poly5" focal="24" k1="0.1" k2="oops"/>
      <distortion model="acm" focal="30" k1="1"/>
      <distortion model="ptlens" focal="55" a="0.1" b="0.2" c="0.3"/>
      <tca model="poly3" focal="18" vr="1.001" br="0.0002"/>
      <tca model="linear" focal="55" kr="1.0001" kb="0.9999"/>
      <tca model="linear" focal="70" kr="1.0002"/>
      <vignetting model="pa" focal="18" aperture="3.5" distance="10" k1="-0.5" k2="0.1" k3="0.01"/>
      <vignetting model="other" focal="18" k1="1"/>
    </calibration>
  </lens>
  <lens><maker>Nameless</maker><mount>Test X</mount></lens>
  <lens><model>Odd crop</model><cropfactor>wide</cropfactor><aspect-ratio>0:3</aspect-ratio></lens>
</lensdatabase>)";

}  // namespace

TEST(LensDb, ReadsLensesAndCalibrations) {
    hvtest::TempDir dir;
    write(dir / "mil-canon.xml", kLenses);
    write(dir / "broken.xml", "<lensdatabase><lens><model>Half");
    write(dir / "skipped.XML", "<lensdatabase><lens><model>Upper case</model></lens></lensdatabase>");
    // The byte E9 opens a multi-byte sequence in UTF-8, but "<" follows it, so the text is invalid
    // and the whole file is refused.
    write(dir / "latin1.xml", "<lensdatabase><lens><model>Bad \xE9</model></lens></lensdatabase>");
    // Calibrations nested 50,000 deep: refused whole, never walked.
    std::string deep = "<lensdatabase><lens><model>Deep</model><calibration>";
    // The closing tags match the opening ones, so the document is well-formed and depth alone is
    // the reason to refuse it.
    for (int i = 0; i < 50000; ++i) deep += "<tca>";
    for (int i = 0; i < 50000; ++i) deep += "</tca>";
    write(dir / "deep.xml", deep + "</calibration></lens></lensdatabase>");
    auto lenses = load(dir.path());
    ASSERT_EQ(lenses.size(), 2u);  // broken or deep XML, wrong extension, invalid UTF-8 and no model skipped
    // "mil-canon.xml" is the one file that gives lenses, so the index follows the order inside it.
    const Lens& l = lenses[0];
    EXPECT_EQ(l.maker, "Testmaker");
    EXPECT_EQ(l.models, (std::vector<std::string>{"Zoom 18-55", "Kit zoom"}));
    EXPECT_EQ(l.mounts, (std::vector<std::string>{"Test X", "Test Y"}));
    EXPECT_FLOAT_EQ(l.crop, 1.534f);
    // Four distortion entries went in; the one with model "acm" is missing.
    ASSERT_EQ(l.dist.size(), 3u);
    EXPECT_EQ(l.dist[0].model, "poly3");
    EXPECT_EQ(l.dist[0].coefficients, (std::vector<float>{-0.01f}));
    EXPECT_EQ(l.dist[1].coefficients, (std::vector<float>{0.1f, 0.0f}));  // bad number -> default
    EXPECT_EQ(l.dist[2].coefficients, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_FLOAT_EQ(l.dist[2].focal, 55);
    EXPECT_FLOAT_EQ(l.aspect, 4.0f / 3.0f);
    ASSERT_EQ(l.tca.size(), 3u);
    // cr, vb, cb and bb are not in the XML: vb becomes 1 and the others 0.
    EXPECT_EQ(l.tca[0].coefficients, (std::vector<float>{1.001f, 0, 0.0002f, 1, 0, 0}));
    EXPECT_EQ(l.tca[1].coefficients, (std::vector<float>{1.0001f, 0.9999f}));
    // A missing linear factor leaves its channel where it is, as the database means.
    EXPECT_EQ(l.tca[2].coefficients, (std::vector<float>{1.0002f, 1}));
    ASSERT_EQ(l.vig.size(), 1u);
    EXPECT_FLOAT_EQ(l.vig[0].aperture, 3.5f);
    EXPECT_FLOAT_EQ(l.vig[0].distance, 10);
    EXPECT_EQ(l.vig[0].coefficients, (std::vector<float>{-0.5f, 0.1f, 0.01f}));
    EXPECT_EQ(lenses[1].models.front(), "Odd crop");
    // "wide" is not a number and "0:3" has a zero side, so both fields show their defaults.
    EXPECT_EQ(lenses[1].crop, 1.0f);
    EXPECT_EQ(lenses[1].aspect, 1.5f);
}

TEST(LensDb, FolderCandidates) {
    // One folder holds the file db_dir looks for and the other is empty, which separates being
    // listed first from being chosen.
    hvtest::TempDir with, without;
    write(with / "mil-canon.xml", "<lensdatabase/>");
    {
        // db_dirs reads the variable on each call, so it can change within a test; db() would hold
        // on to the folder of its first use.
        hvtest::ScopedEnv env("HALVANE_LENSFUN", with.path().c_str());
        EXPECT_EQ(db_dirs().front(), with.path());
        EXPECT_EQ(db_dir(), with.path());
    }
    hvtest::ScopedEnv env("HALVANE_LENSFUN", without.path().c_str());
    auto dir = db_dir();
    EXPECT_NE(dir, without.path());  // the next candidate that has the file, if any
    if (dir) {
        EXPECT_TRUE(std::filesystem::exists(*dir / "mil-canon.xml"));
    }
}

// Covers both steps of the rule: finding the camera by maker and longest model prefix, then
// choosing among the lenses on its mount.
TEST(FixedLens, ChoosesTheCamerasOwnLens) {
    hvtest::TempDir dir;
    write(dir / "mil-canon.xml", "<lensdatabase/>");
    write(dir / "compact-test.xml", R"(<lensdatabase>
      <camera><maker>Olympus</maker><model>Stylus 1</model><mount>olyS1</mount></camera>
      <camera><maker>Panasonic</maker><model>DMC-LX100</model><mount>lx100</mount></camera>
      <camera><maker>Panasonic</maker><model>DMC-LX100M2</model><mount>lx100m2</mount></camera>
      <camera><maker>Panasonic</maker><model>No mount</model></camera>
      <camera><maker lang="en">Ricoh</maker><maker>Pentax</maker><model>GR</model><mount>gr</mount></camera>
    </lensdatabase>)");
    // This name also starts with "compact-", so load_cameras reads the file too and finds no
    // camera in it.
    write(dir / "compact-lenses.xml", R"(<lensdatabase>
      <lens><model>Stylus lens, with TCON-17X</model><mount>olyS1</mount></lens>
      <lens><model>Stylus plain lens</model><mount>olyS1</mount></lens>
      <lens><model>Stylus 1 &amp; compatibles (Standard)</model><mount>olyS1</mount></lens>
      <lens><model>LX100 lens</model><mount>lx100</mount></lens>
      <lens><model>LX100M2 lens</model><mount>lx100m2</mount></lens>
      <lens><model>GR + GW-3</model><mount>gr</mount></lens>
    </lensdatabase>)");
    auto cams = load_cameras(dir.path());
    ASSERT_EQ(cams.size(), 4u);  // the one without a mount is dropped
    EXPECT_EQ(cams[3].maker, "Pentax");  // the maker without a lang attribute
    auto lenses = load(dir.path());
    auto name = [&](const char* make, const char* model) { return fixed_lens_name_in(cams, lenses, make, model); };
    // Three lenses share the mount olyS1. "with " rules out the first, and "(Standard)" moves the
    // third ahead of the plain one that precedes it in the file.
    EXPECT_EQ(name("OLYMPUS IMAGING CORP.", "Stylus 1"), "Stylus 1 & compatibles (Standard)");
    EXPECT_EQ(name("Panasonic", "DMC-LX100M2"), "LX100M2 lens");
    // The shorter model must not pick up the M2 entry: "dmclx100" does not start with
    // "dmclx100m2".
    EXPECT_EQ(name("Panasonic", "DMC-LX100"), "LX100 lens");
    EXPECT_EQ(name("Pentax", "GR"), std::nullopt);  // only a converter combination
    EXPECT_EQ(name("Canon", "Stylus 1"), std::nullopt);
    // With empty tables no camera is found, so the lens list is not reached.
    EXPECT_EQ(fixed_lens_name_in({}, {}, "Olympus", "Stylus 1"), std::nullopt);
    EXPECT_EQ(norm("DMC-LX100 M2 é"), "dmclx100m2");
}

TEST(FixedLens, ProcessTablesLoadOnceForConcurrentCallers) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<const std::vector<Lens>*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &db(); (void)cameras(); });
    for (auto& t : threads) t.join();
    // Equal addresses show that every thread got the same table; this holds even when the table is
    // empty.
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    // Comes after the pointer checks so that those still run on a machine without a database.
    if (!db_dir()) GTEST_SKIP() << "no lens database installed";
    EXPECT_FALSE(db().empty());
    EXPECT_EQ(fixed_lens_name("FUJIFILM", "X100V"), "X100V & compatibles (Standard)");
}
