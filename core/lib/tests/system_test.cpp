/*
 * Tests the desktop helpers: which web addresses may be opened, which applications may be started,
 * what reaches the clipboard and how a folder's state is summed up as a stamp. The calls go to
 * hvcore::sys directly or through dispatch with JSON arguments. Refusals are compared with their
 * exact text, so a reworded message fails here. Outside programs are replaced by a desktop entry
 * or a shell script whose effect is read back from a file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <glib.h>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/lib/system.hpp"

using hvcore::Json;

TEST(OpenUrl, AddressRule) {
    struct Case { const char* url; bool ok; };
    for (auto c : {Case{"https://example.org/x", true}, Case{"http://localhost", true},
                   Case{"http://localhost:8080/a", true}, Case{"http://127.0.0.1/path?q", true},
                   Case{"http://127.0.0.1#frag", true}, Case{"http://example.org", false},
                   Case{"file:///etc/passwd", false}, Case{"HTTPS://example.org", false},
                   Case{"http://localhost.evil.com", false}, Case{"http://127.0.0.1.evil.com/", false},
                   Case{"javascript:alert(1)", false}, Case{"", false},
                   // A user part makes the text before "@" look like the host.
                   Case{"http://localhost:1@other-host/", false}, Case{"http://127.0.0.1@other-host/", false},
                   Case{"http://localhost@127.0.0.1/", false}, Case{"https://example.org@evil.example/", false},
                   Case{"http://:pw@localhost/", false}, Case{"http://localhost:8080@/", false},
                   Case{"http://127.0.0.1:9/a@b", true}}) {
        EXPECT_EQ(hvcore::sys::web_address_allowed(c.url), c.ok) << c.url;
    }
    EXPECT_EQ(hvcore::sys::open_url("http://example.org").error().text(), "refusing to open non-http url");
}

// Only an installed application by its desktop id: a .desktop file anywhere else, whatever its
// Exec line says, starts nothing. GLib reads the XDG folders once per process; ctest runs each
// test alone, so this one sees its own.
TEST(OpenWith, OnlyInstalledApplicationsByDesktopIdAreStarted) {
    hvtest::TempHome home;
    const auto apps = home.path() / "data/applications";
    std::filesystem::create_directories(apps);
    const std::string photo = (home.path() / "a.jpg").string(), opened = (home.path() / "opened.jpg").string();
    hvtest::put(photo, "photo");
    // The viewer is cp: starting it with a photo copies that photo to opened.jpg, which gives the
    // test a trace to look for.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=cp %f " + opened + "\n";
    hvtest::put(apps / "hvtest-viewer.desktop", entry);
    // The same entry outside the applications folder, so its place is the reason it is refused,
    // not its content.
    hvtest::put(home.path() / "shared/evil.desktop", entry);
    std::filesystem::create_directories(home.path() / "Viewer.app");

    // A full path, a bundle folder, a path climbing out of the folder, an unknown id and an id
    // without its suffix get the same message, which repeats the text as given.
    const std::string foreign = (home.path() / "shared/evil.desktop").string();
    for (const std::string& app : {foreign, (home.path() / "Viewer.app").string(), std::string("/no/such.desktop"),
                                   std::string("../shared/evil.desktop"), std::string("hvtest-missing.desktop"),
                                   std::string("hvtest-viewer")})
        EXPECT_EQ(hvcore::sys::open_with({photo}, app).error().text(), "not an application: " + app);
    // The list of files is left out; it is reported as null and not taken for an empty list.
    auto r = hvcore::dispatch("open_with", {{"app", "x.desktop"}}, {});
    EXPECT_EQ(r.error().text(), "invalid type: null, expected a sequence");

    if (std::filesystem::path(g_get_user_data_dir()) != home.path() / "data")
        GTEST_SKIP() << "GLib read the XDG folders before this test; run it alone to see an application start";
    // One missing file, b.jpg, fails the whole request although a.jpg exists.
    EXPECT_EQ(hvcore::sys::open_with({photo + "#v2", (home.path() / "b.jpg").string()}, "hvtest-viewer.desktop")
                  .error().text(),
              "file not found");
    // No file is named a.jpg#v2, so cp can succeed only if the variant is dropped before the path
    // is handed over.
    ASSERT_TRUE(hvcore::sys::open_with({photo + "#v2"}, "hvtest-viewer.desktop"));
    // The copy may land after open_with has returned, so the file is polled every 50 ms, at most
    // 100 times or about five seconds.
    for (int i = 0; i < 100 && hvtest::slurp(opened) != "photo"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hvtest::slurp(opened), "photo");
}

TEST(CopyText, WithoutADisplayTheFailureIsClear) {
    hvtest::ScopedEnv d("DISPLAY", nullptr);
    hvtest::ScopedEnv w("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(hvcore::sys::copy_text("x").error().text(), "no clipboard on this display");
}

TEST(CopyImage, OnlyPngReachesTheClipboardProgram) {
    hvtest::TempHome home;
    // A stand-in clipboard program records its arguments and what it was given.
    auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    auto seen = home.path() / "seen";
    {
        // The inner block closes the stream before the script runs: its text could still be
        // buffered, and Linux refuses to execute a file that is open for writing.
        std::ofstream f(bin / "xclip");
        f << "#!/bin/sh\necho \"$@\" > '" << seen.string() << ".args'\ncat > '" << seen.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
    // The script's folder comes first, so it is found before an installed xclip; the old path
    // stays because the script needs cat.
    std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    hvtest::ScopedEnv p("PATH", path.c_str());
    hvtest::ScopedEnv d("DISPLAY", ":99");
    hvtest::ScopedEnv w("WAYLAND_DISPLAY", nullptr);
    const std::string jpeg = "\xff\xd8\xff\xe0 not a png";
    EXPECT_EQ(hvcore::sys::copy_image({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}).error().text(),
              "only PNG images can be copied");
    // The script creates this file as soon as it runs, so its absence shows that the refusal came
    // before the program was started.
    EXPECT_FALSE(std::filesystem::exists(seen));
    // After the eight signature bytes comes no image data, so the check must rest on the signature
    // and not on decoding the picture.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "body";
    ASSERT_TRUE(hvcore::sys::copy_image({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}));
    // Read without polling, so copy_image has to return after the program has taken in the whole
    // image.
    EXPECT_EQ(hvtest::slurp(seen.string()), png);
    EXPECT_EQ(hvtest::slurp(seen.string() + ".args"), "-selection clipboard -t image/png -in\n");
}

TEST(FolderStamp, OneElementPerPathEmptyWhenUnknown) {
    hvtest::TempDir dir;
    auto r = hvcore::dispatch("folder_stamp", {{"paths", {dir.path().string(), "/no/such"}}}, {});
    ASSERT_TRUE(r);
    std::string s = Json::parse(r->begin(), r->end()).get<std::string>();
    // The missing folder leaves an empty second element, so the text is the first stamp and a
    // comma, such as "123,".
    ASSERT_EQ(s.back(), ',');
    std::string first = s.substr(0, s.size() - 1);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(first[0], '0');
    // File times tick with the kernel's coarse clock; step past one tick first.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ofstream(dir / "new.jpg") << "x";  // adding a file changes the folder's stamp
    // A single path gives its stamp without a comma, so it can be compared with first directly.
    auto again = hvcore::sys::folder_stamp({dir.path().string()});
    EXPECT_NE(again, first);
    auto empty = hvcore::dispatch("folder_stamp", {{"paths", Json::array()}}, {});
    EXPECT_EQ(std::string(empty->begin(), empty->end()), "\"\"");
}
