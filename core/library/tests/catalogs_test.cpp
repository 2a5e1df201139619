/*
 * Checks the readers of other applications' edits: albums in a session database, per-image
 * settings files, and camera-raw settings in XMP sidecars or in packets embedded in images. Inputs
 * are built as strings or in temporary folders, and the JSON answers are mostly compared whole, so
 * an extra or lost key fails as surely as a wrong value. The small builders wrap a fragment in the
 * document it needs, so a test shows just the part that matters. Tests that need a database make
 * it with the sqlite3 program and are skipped where that is missing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/base/fsx.hpp"
#include "core/base/proc.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/library/catalogs.hpp"

using namespace hvcore;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, so a test can name a nested path directly. The stream is a
// temporary that closes at the end of its statement, so the data is on file before a reader opens
// it.
void put(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Looks at the same fixed path that make_db runs; a sqlite3 elsewhere on the machine does not
// count.
bool have_sqlite() { return fs::exists("/usr/bin/sqlite3"); }

// Hands the SQL to sqlite3 as its input and lets it create the file. The ASSERT lines need a void
// function and leave only this helper: the calling test records the failure but runs on.
void make_db(const fs::path& db, const std::string& sql) {
    fs::create_directories(db.parent_path());
    proc::RunOptions o;
    o.input = to_bytes(sql);
    auto r = proc::run({"/usr/bin/sqlite3", db.string()}, o);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->exit_code, 0) << std::string(r->err.begin(), r->err.end());
}

// An image joins a collection directly through ZIMAGEINCOLLECTION, or through ZVARIANTINCOLLECTION
// and the variant's ZIMAGE. Its folder is the ZPATHLOCATION row that ZIMAGELOCATION points to.
const char* kSchema = R"(
create table ZCOLLECTION (Z_PK integer primary key, Z_ENT integer, ZNAME varchar, ZSMARTCRITERIA varchar);
create table ZIMAGEINCOLLECTION (Z_PK integer primary key, ZCOLLECTION integer, ZIMAGE integer);
create table ZVARIANTINCOLLECTION (Z_PK integer primary key, ZCOLLECTION integer, ZVARIANT integer);
create table ZVARIANT (Z_PK integer primary key, ZIMAGE integer);
create table ZIMAGE (Z_PK integer primary key, ZIMAGEFILENAME varchar, ZIMAGELOCATION integer);
create table ZPATHLOCATION (Z_PK integer primary key, ZRELATIVEPATH varchar, ZMACROOT varchar, ZISRELATIVE integer);
)";

// Takes the album by value and sorts the copy, because the order of the files within an album is
// not what the test checks.
Json files_sorted(Json album) {
    auto& f = album["files"];
    std::vector<std::string> v = f.get<std::vector<std::string>>();
    std::sort(v.begin(), v.end());
    f = v;
    return album;
}

}  // namespace

// ---------------------------------------------------------------- session albums

TEST(CaptureOneAlbums, ReadsAlbumsAndSmartAlbumsReadOnly) {
    if (!have_sqlite()) GTEST_SKIP() << "sqlite3 program missing";
    hvtest::TempDir t;
    // Characters that mean something in a URI must not change which file is opened.
    fs::path session = t / "Shoot ?mode=rw#1 100%";
    fs::path db = session / "Shoot.cosessiondb";
    // Gives two starting points: Capture/a/b is three levels below the session folder and
    // Capture/a/b/c is four, one on each side of the search limit.
    fs::create_directories(session / "Capture/a/b/c");
    // One condition has blanks around its key, one is switched off, and one has neither an Enabled
    // attribute nor a Criterion. The expected rules trim the first key, drop the second condition,
    // and keep the third with an empty value.
    const std::string criteria =
        "<?xml version=\"1.0\"?><MatchOperator Kind=\"AND\">"
        "<Condition Enabled=\"YES\"><Key> IB_I_BASIC_RATING </Key><Operator>0</Operator><Criterion>4</Criterion></Condition>"
        "<Condition Enabled=\"NO\"><Key>IB_S_LABEL</Key><Operator>1</Operator><Criterion>Red</Criterion></Condition>"
        "<Condition><Key>IB_S_NAME</Key><Operator>2</Operator></Condition>"
        "</MatchOperator>";
    // Album 7 links images 1, 2, 4 and 5 directly, and images 3 and 1 through variants 30 and 10.
    // Image 1 therefore arrives twice but is listed once, and image 5 has no file name and is left
    // out. Image 4 points to location 99, which has no row.
    make_db(db, std::string(kSchema) + R"(
insert into ZPATHLOCATION values (1, 'Capture', '/Volumes/Card', 1);
insert into ZPATHLOCATION values (2, 'Capture', '/Volumes/Card', 0);
insert into ZPATHLOCATION values (3, 'Selects', NULL, 0);
insert into ZIMAGE values (1, 'IMG_1.CR3', 1);
insert into ZIMAGE values (2, 'IMG_2.CR3', 2);
insert into ZIMAGE values (3, 'IMG_3.CR3', 3);
insert into ZIMAGE values (4, 'IMG_4.CR3', 99);
insert into ZIMAGE values (5, NULL, 1);
insert into ZVARIANT values (30, 3);
insert into ZVARIANT values (10, 1);
insert into ZCOLLECTION values (7, 2, 'Picks', NULL);
insert into ZCOLLECTION values (8, 5, 'Four stars', ')" + criteria + R"(');
insert into ZCOLLECTION values (9, 7, 'Project', NULL);
insert into ZCOLLECTION values (10, 2, NULL, NULL);
insert into ZCOLLECTION values (11, 2, 'Empty', NULL);
insert into ZCOLLECTION values (12, 5, 'No criteria', NULL);
insert into ZIMAGEINCOLLECTION values (1, 7, 1);
insert into ZIMAGEINCOLLECTION values (2, 7, 2);
insert into ZIMAGEINCOLLECTION values (3, 7, 4);
insert into ZIMAGEINCOLLECTION values (4, 7, 5);
insert into ZIMAGEINCOLLECTION values (5, 8, 1);
insert into ZVARIANTINCOLLECTION values (1, 7, 30);
insert into ZVARIANTINCOLLECTION values (2, 7, 10);
)");
    // Taken after the database is built and compared again after the read, to show that reading
    // does not write to the file.
    auto before = fs::last_write_time(db);

    auto r = library::capture_one_albums(session / "Capture/a/b");  // three levels below
    ASSERT_TRUE(r) << r.error().text();
    // These are collections 7, 8, 11 and 12, in that order; 9 has another Z_ENT and 10 has no
    // name. The check is fatal so that the indexes below refer to entries that exist.
    ASSERT_EQ(r->size(), 4u);
    const std::string s = session.string();
    EXPECT_EQ(files_sorted((*r)[0]),
              (Json{{"files", {"/Volumes/Card/Capture/IMG_2.CR3",  // not relative: the volume's root
                               s + "/Capture/IMG_1.CR3",           // relative: the session's folder wins
                               s + "/IMG_4.CR3",                   // no location row
                               s + "/Selects/IMG_3.CR3"}},         // through a variant, listed once
                    {"kind", "album"},
                    {"name", "Picks"},
                    {"rules", Json::array()}}));
    // The data links image 1 to this collection as well, yet a smart album answers with its rules
    // and an empty file list.
    EXPECT_EQ((*r)[1], (Json{{"files", Json::array()},
                             {"kind", "smart"},
                             {"name", "Four stars"},
                             {"rules",
                              {{{"key", "IB_I_BASIC_RATING"}, {"op", "0"}, {"value", "4"}},
                               {{"key", "IB_S_NAME"}, {"op", "2"}, {"value", ""}}}}}));
    EXPECT_EQ((*r)[2], (Json{{"files", Json::array()}, {"kind", "album"}, {"name", "Empty"}, {"rules", Json::array()}}));
    // A smart album whose criteria are NULL is still listed, with no rules, rather than dropped or
    // treated as an error.
    EXPECT_EQ((*r)[3], (Json{{"files", Json::array()}, {"kind", "smart"}, {"name", "No criteria"}, {"rules", Json::array()}}));
    EXPECT_EQ(fs::last_write_time(db), before);

    // Four levels below the session, the database is out of reach.
    auto far = library::capture_one_albums(session / "Capture/a/b/c");
    // Finding no database within reach is a success with an empty list, so a caller can ask about
    // any folder.
    ASSERT_TRUE(far);
    EXPECT_EQ(*far, Json::array());
}

TEST(CaptureOneAlbums, EmptyBrokenAndMissingDatabases) {
    if (!have_sqlite()) GTEST_SKIP() << "sqlite3 program missing";
    hvtest::TempDir t;
    // The tables exist but hold no rows: the answer is an empty list, not an error.
    make_db(t / "empty/E.cosessiondb", kSchema);
    auto empty = library::capture_one_albums(t / "empty");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(*empty, Json::array());

    // Enough bytes to be read as a file header, but not a database. The failure has to reach the
    // caller with the program's own message.
    put(t / "broken/B.cosessiondb", std::string(4096, 'z'));
    auto broken = library::capture_one_albums(t / "broken");
    ASSERT_FALSE(broken);
    // rfind with position 0 can match only at the start, so this tests the prefix "sqlite3: ".
    EXPECT_EQ(broken.error().text().rfind("sqlite3: ", 0), 0u) << broken.error().text();
    EXPECT_NE(broken.error().text().find("not a database"), std::string::npos) << broken.error().text();

    // A valid database without the expected tables is an error, unlike one whose tables are empty,
    // so a foreign file is not mistaken for a session without albums.
    make_db(t / "notables/N.cosessiondb", "create table other (x);");
    auto notables = library::capture_one_albums(t / "notables");
    ASSERT_FALSE(notables);
    EXPECT_NE(notables.error().text().find("no such table: ZCOLLECTION"), std::string::npos);

    fs::create_directories(t / "none");
    auto none = library::capture_one_albums(t / "none");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Json::array());
}

TEST(CaptureOneAlbums, UriEncodesEveryMeaningfulCharacter) {
    // Slashes, letters and dots stay as they are, while blank, ?, =, # and % are encoded. Left
    // bare, the ? in the folder name would start the query and its mode=rw would be read as a
    // parameter; here the one real query is the mode=ro at the end.
    EXPECT_EQ(library::sqlite_readonly_uri("/s/a b?mode=rw#x%y/S.cosessiondb"),
              "file:/s/a%20b%3Fmode%3Drw%23x%25y/S.cosessiondb?mode=ro");
    // Criteria that do not parse give no rules instead of an error, so one bad smart album need
    // not cost the others.
    EXPECT_EQ(library::parse_c1_smart_criteria("<not xml"), Json::array());
}

// ---------------------------------------------------------------- settings files

namespace {

// The size stands outside the variants, which is why _Width and _Height turn up in each expected
// record below. Pass an empty size to get a document that does not know its dimensions.
std::string cos(const std::string& vars, const std::string& size = R"(<E K="Width" V="6000"/><E K="Height" V="4000"/>)") {
    return "<?xml version=\"1.0\"?><AD>" + size + vars + "</AD>";
}

// Values that must not count as an edit: zeros, a crop whose last two numbers equal the 6000 by
// 4000 size and whose first two are half of it, and an Orientation of 90.
const char* kUnedited =
    R"(<VAR><DL><E K="Basic_Rating" V="0"/><E K="Flip" V="0"/><E K="Rotation" V="0"/>)"
    R"(<E K="Crop" V="3000;2000;6000;4000"/><E K="Orientation" V="90"/></DL></VAR>)";

}  // namespace

TEST(CaptureOneSettings, ReadsTheNewestSettingsFolder) {
    hvtest::TempDir t;
    fs::path c1 = t / "CaptureOne";
    // Of these, only Settings90 ends in a usable number. The other three must not be picked or
    // upset the comparison.
    for (const char* d : {"Settings90", "Settings", "Settings-1", "Settingsx1"}) fs::create_directories(c1 / d);
    // This record must be missing from the answer: one folder is read, and older ones are not
    // merged into it.
    put(c1 / "Settings90/OLD.CR3.cos", cos(R"(<VAR><AL><E K="Exposure" V="9"/></AL></VAR>)"));
    fs::path s130 = c1 / "Settings130";
    // The first variant is unedited and gets no entry, but it still counts for the numbering, so
    // the empty second one becomes "#v2".
    put(s130 / "IMG_1.CR3.cos", cos(std::string(kUnedited) + "<VAR/>"));
    // The first AL wins over the styles, so Exposure is 1.0 and not 0.3. Between styles the first
    // wins, so Saturation is 4 and not 9, while Contrast comes from the second. The second AL is
    // not read, so Clarity is missing. The entry directly under VAR, the one without a value, the
    // style's UUID and the Orientation are dropped as well. Both LYR elements are reported in
    // _Unknown, but PHS is not.
    put(s130 / "IMG_2.CR3.cos",
        cos(R"(<VAR>)"
            R"(<SL><E K="Name" V="Warm"/><E K="UUID" V="u1"/><E K="Exposure" V="0.3"/><E K="Saturation" V="4"/></SL>)"
            R"(<LYR/><PHS/><E K="Ignored" V="1"/>)"
            R"(<SL><E K="Name" V="Cool"/><E K="Saturation" V="9"/><E K="Contrast" V="5"/><E K="NoValue"/></SL>)"
            R"(<AL><E K="Exposure" V="1.0"/></AL><AL><E K="Clarity" V="7"/></AL>)"
            R"(<DL><E K="Basic_Rating" V="3"/><E K="Orientation" V="8"/></DL><LYR/></VAR>)"));
    put(s130 / "IMG_3.CR3.cos", cos(R"(<VAR><DL><E K="Rotation" V="45"/></DL></VAR>)"));
    // A file that does not parse is left out, and the rest of the folder is still answered.
    put(s130 / "broken.cos", "<AD><VAR>");
    put(s130 / "IMG_4.CR3.COS", cos(R"(<VAR><AL><E K="Exposure" V="1"/></AL></VAR>)"));  // letter case as written

    auto r = library::capture_one_settings(t.path());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (Json{{"IMG_1.CR3#v2", {{"_Height", "4000"}, {"_Width", "6000"}}},
                        {"IMG_2.CR3",
                         {{"Contrast", "5"},
                          {"Exposure", "1.0"},
                          {"Saturation", "4"},
                          {"_DL_Basic_Rating", "3"},
                          {"_Height", "4000"},
                          {"_Style", "Warm, Cool"},
                          {"_Unknown", "LYR,LYR"},
                          {"_Width", "6000"}}},
                        {"IMG_3.CR3", {{"_DL_Rotation", "45"}, {"_Height", "4000"}, {"_Width", "6000"}}}}));

    // "+" counts: Settings+200 is newer still.
    fs::create_directories(c1 / "Settings+200");
    put(c1 / "Settings+200/NEW.CR3.cos", cos(R"(<VAR><AL><E K="Exposure" V="2"/></AL></VAR>)"));
    r = library::capture_one_settings(t.path());
    ASSERT_TRUE(r);
    // The answer now holds the new folder's file alone; nothing from Settings130 remains.
    EXPECT_EQ(*r, (Json{{"NEW.CR3", {{"Exposure", "2"}, {"_Height", "4000"}, {"_Width", "6000"}}}}));

    // A folder without a CaptureOne subfolder gives an empty object, not an error.
    hvtest::TempDir bare;
    r = library::capture_one_settings(bare.path());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::object());
}

TEST(CaptureOneSettings, EditAndCropDecisions) {
    struct Crop {
        const char* text;
        double w, h;
        bool set;
    };
    // A crop counts as set when it differs from the whole frame. One pixel of difference is
    // tolerated (6001 by 3999 against 6000 by 4000), but swapped sides are not. All zeros and text
    // that does not hold a usable crop count as not set. With a size of 0 by 0 there is no frame
    // to compare with, so even 6000 by 4000 is set.
    for (const Crop& c : std::vector<Crop>{{"3000;2000;6000;4000", 6000, 4000, false},
                                           {"3000.5;2000;6001;3999", 6000, 4000, false},
                                           {"2000;3000;4000;6000", 6000, 4000, true},
                                           {"0;0;0;0", 6000, 4000, false},
                                           {"3000;2000;6000", 6000, 4000, false},
                                           {"3000;2000;x;6000;4000", 6000, 4000, false},
                                           {"3000; 2000;6000;4000", 6000, 4000, false},
                                           {"1500;1000;3000;2000", 6000, 4000, true},
                                           {"3000;2000;6000;4000", 0, 0, true}})
        EXPECT_EQ(library::cos_crop_is_set(c.text, c.w, c.h), c.set) << c.text << " " << c.w << "x" << c.h;

    // Gives the first variant of a one-variant document, or null when parsing yields none, so the
    // table below never indexes an empty list.
    auto first = [](const std::string& var, const std::string& size =
                                                R"(<E K="Width" V="6000"/><E K="Height" V="4000"/>)") {
        auto v = library::parse_cos_variants(cos(var, size));
        return v.empty() ? Json() : v[0];
    };
    auto dl = [](const std::string& entries) { return "<VAR><DL>" + entries + "</DL></VAR>"; };
    struct Edit {
        std::string var, size;
        bool edited;
    };
    const std::string sized = R"(<E K="Width" V="6000"/><E K="Height" V="4000"/>)";
    // Quarter turns such as 90 and -180 are no edit, but 45 is. Values are judged as numbers, not
    // text: "0.0" is zero, "nan" is not equal to zero and so counts, and " 1" with its leading
    // blank does not count. The full-frame crop becomes an edit once the size is missing, and so
    // does a variant holding only an unknown element.
    for (const Edit& e : std::vector<Edit>{
             {kUnedited, sized, false},
             {dl(R"(<E K="Rotation" V="90"/>)"), sized, false},
             {dl(R"(<E K="Rotation" V="-180"/>)"), sized, false},
             {dl(R"(<E K="Rotation" V="45"/>)"), sized, true},
             {dl(R"(<E K="Basic_Rating" V="1"/>)"), sized, true},
             {dl(R"(<E K="Basic_Rating" V=" 1"/>)"), sized, false},
             {dl(R"(<E K="Color_Tag_Index" V="2"/>)"), sized, true},
             {dl(R"(<E K="Flip" V="nan"/>)"), sized, true},
             {dl(R"(<E K="Flip" V="0.0"/>)"), sized, false},
             {dl(R"(<E K="Crop" V="3000;2000;6000;4000"/>)"), "", true},
             {"<VAR><Other/></VAR>", sized, true},
         })
        EXPECT_EQ(library::cos_has_edits(first(e.var, e.size)), e.edited) << e.var << e.size;

    // Malformed XML and a document without variants give the same answer, an empty list.
    EXPECT_TRUE(library::parse_cos_variants("<AD><VAR></AD>").empty());
    EXPECT_TRUE(library::parse_cos_variants("<AD/>").empty());
}

// ---------------------------------------------------------------- Lightroom XMP

namespace {

// Binds the crs and xmp prefixes, so callers can write settings either as attributes of the
// Description or as child elements in the body; the reader has to accept both.
std::string xmp(const std::string& desc_attrs, const std::string& body = "") {
    return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
           R"(<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/")"
           R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" )" +
           desc_attrs + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A minimal JPEG carrying `packet` in its XMP segment.
std::string jpeg_with(const std::string& packet) {
    // The zero byte that ends the identifier is added as a char, because one inside the literal
    // would cut the string short when it is converted.
    std::string app1 = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
    // The segment length counts its own two bytes and is stored high byte first. The identifier
    // takes 29 bytes, so a packet of 500 gives 531, written as 02 13. Two bytes hold at most
    // 65535, so longer packets do not fit in this helper.
    std::size_t len = app1.size() + 2;
    std::string out = "\xFF\xD8\xFF\xE1";
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
    return out + app1 + "\xFF\xD9";
}

}  // namespace

TEST(LightroomXmp, ExtractsCameraRawSettingsByNamespace) {
    // Exposure2012 appears as an attribute and as an element, and the attribute's +0.50 wins.
    // Blank values are dropped, others are trimmed (" 12 " becomes "12"), and CreatorTool is not
    // among the values collected.
    auto m = library::parse_xmp_crs(xmp(
        R"(crs:Exposure2012="+0.50" crs:Blank="  " xmp:Rating="3" xmp:CreatorTool="x" crs:Contrast2012=" 12 ")",
        R"(<crs:Exposure2012>-1.00</crs:Exposure2012><xmp:Label>Red</xmp:Label>)"
        R"(<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li/><rdf:li>64, 60</rdf:li></rdf:Seq></crs:ToneCurvePV2012>)"
        R"(<crs:ToneCurvePV2012Red><rdf:Seq/></crs:ToneCurvePV2012Red>)"
        R"(<crs:Look><rdf:Description crs:Name="Vivid" crs:Exposure2012="9"/></crs:Look>)"
        R"(<other:Exposure2012 xmlns:other="http://example.com/">3</other:Exposure2012>)"
        R"(<cr:Sharpness xmlns:cr="http://ns.adobe.com/camera-raw-settings/1.0/">40</cr:Sharpness>)"));
    ASSERT_TRUE(m);
    // Names are matched by namespace address, not prefix: cr:Sharpness counts, other:Exposure2012
    // does not. The nested Look adds its Name but does not replace the outer exposure. Curve
    // points lose their blanks and are joined with semicolons, skipping the empty point, and a
    // curve without points is left out.
    EXPECT_EQ(*m, (Json{{"Contrast2012", "12"},
                        {"Exposure2012", "+0.50"},
                        {"Label", "Red"},
                        {"Name", "Vivid"},
                        {"Rating", "3"},
                        {"Sharpness", "40"},
                        {"ToneCurvePV2012", "0,0;64,60"}}));

    EXPECT_FALSE(library::parse_xmp_crs("<x:xmpmeta><broken"));
    // Entities declared in a document type are never expanded.
    auto dtd = library::parse_xmp_crs(
        "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
        xmp("", "<crs:Exposure2012>&e;</crs:Exposure2012>"));
    ASSERT_TRUE(dtd);
    EXPECT_EQ(dtd->value("Exposure2012", ""), "&e;");
}

TEST(LightroomXmp, FolderSidecarsWinOverEmbeddedPackets) {
    hvtest::TempDir t;
    put(t / "IMG_1.CR3", "raw");
    put(t / "IMG_1.xmp", xmp(R"(crs:Exposure2012="+0.50" crs:Temperature="5200")"));
    // The packet holds three settings and the sidecar below only Vibrance. The answer is the
    // sidecar alone, so the two are not merged.
    put(t / "IMG_2.jpg", jpeg_with(xmp(R"(crs:Exposure2012="1.5" crs:Contrast2012="20" xmp:Rating="5")")));
    put(t / "IMG_2.xmp", xmp(R"(crs:Vibrance="7")"));
    // The extension is matched in either letter case, and a sidecar needs no photo beside it to be
    // listed.
    put(t / "notes.XMP", xmp(R"(xmp:Label="Blue")"));
    // A sidecar with none of the collected values gets no entry, not an empty one.
    put(t / "empty.xmp", xmp(R"(xmp:CreatorTool="camera")"));
    // In an embedded packet these values alone are no edit, nor with a rating of 0, so IMG_4 is
    // missing below. A rating of 3 (IMG_5) or a tone curve (IMG_6) makes the packet count, and
    // then these values are returned too.
    const std::string defaults = R"(xmp:Label="Red" crs:ProcessVersion="11.0" crs:ToneCurveName2012="Linear")";
    put(t / "IMG_4.jpg", jpeg_with(xmp(defaults + R"( xmp:Rating="0")")));
    put(t / "IMG_5.JPG", jpeg_with(xmp(defaults + R"( xmp:Rating="3")")));
    put(t / "IMG_6.tif", jpeg_with(xmp(defaults, R"(<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq></crs:ToneCurvePV2012>)")));
    // Carries a real edit, as the .heic below does, yet neither appears in the answer: embedded
    // packets are not taken from files with these extensions.
    put(t / "IMG_7.png", jpeg_with(xmp(R"(crs:Exposure2012="1")")));
    put(t / "IMG_8.heic", jpeg_with(xmp(R"(crs:Exposure2012="1")")));
    put(t / "IMG_9.dng", jpeg_with("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">no end"));
    put(t / "IMG_10.jpg", jpeg_with(xmp(R"(crs:Exposure2012="1" xmp:Label="caf\xC3)")));  // broken UTF-8
    // A packet past the first 8 MiB is not looked for.
    put(t / "IMG_11.jpg", std::string(8u << 20, '\0') + jpeg_with(xmp(R"(crs:Exposure2012="1")")));

    auto r = library::lightroom_settings(t.path());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (Json{{"IMG_1", {{"Exposure2012", "+0.50"}, {"Temperature", "5200"}}},
                        {"IMG_2", {{"Vibrance", "7"}}},
                        {"IMG_5", {{"Label", "Red"}, {"ProcessVersion", "11.0"}, {"Rating", "3"},
                                   {"ToneCurveName2012", "Linear"}}},
                        {"IMG_6", {{"Label", "Red"}, {"ProcessVersion", "11.0"}, {"ToneCurveName2012", "Linear"},
                                   {"ToneCurvePV2012", "0,0"}}},
                        {"notes", {{"Label", "Blue"}}}}));

    // A folder that does not exist is an error, unlike a folder with nothing to report.
    auto missing = library::lightroom_settings(t / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// Other applications' files nested far past any real document: refused like malformed ones,
// never a stack overflow in the walks over them.
TEST(OtherApplicationsXml, DeepNestingIsRefusedLikeMalformedXml) {
    // Builds n opening tags followed by n closing tags; the result is well formed, so depth is the
    // only thing that can be refused.
    auto nest = [](const std::string& open, const std::string& close, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    const std::string li = "<rdf:li>0, 0</rdf:li>";
    const std::string deep_xmp = xmp("", "<crs:ToneCurvePV2012>" + nest("<rdf:Seq>", "</rdf:Seq>", 50000) + li +
                                             "</crs:ToneCurvePV2012>");
    EXPECT_FALSE(library::parse_xmp_crs(deep_xmp));
    EXPECT_FALSE(library::parse_xmp_crs(xmp("", nest("<crs:Look>", "</crs:Look>", 50000))));
    const std::string condition = "<Condition><Key>Rating</Key><Operator>1</Operator><Criterion>3</Criterion></Condition>";
    EXPECT_EQ(library::parse_c1_smart_criteria("<Root>" + nest("<Group>", "</Group>", 20000) + "</Root>"), Json::array());
    // A condition one group down is still found, so ordinary grouping is read.
    EXPECT_EQ(library::parse_c1_smart_criteria("<Root><Group>" + condition + "</Group></Root>").size(), 1u);

    hvtest::TempDir t;
    // The refused sidecar costs only its own entry; IMG_2 beside it is still answered.
    put(t / "IMG_1.xmp", deep_xmp);
    put(t / "IMG_2.xmp", xmp(R"(crs:Exposure2012="+0.50")"));
    auto r = library::lightroom_settings(t.path());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (Json{{"IMG_2", {{"Exposure2012", "+0.50"}}}}));
}
