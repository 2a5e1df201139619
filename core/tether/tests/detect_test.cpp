/*
 * Tests how cameras are found and how the reasons for not finding one are reported. Machine builds
 * a small tree of device, process and node files, and its roots are handed to the detection code
 * in place of the system's folders. FakeGphoto supplies the program's answers and records its
 * runs. The first tests use the tree or the abilities text alone, and the later ones call detect,
 * whose reply joins the USB tree with the program's output. The last test runs an installed
 * gphoto2 instead of the fake.
 */
#include "core/tether/detect.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/base/tests/test_support.hpp"
#include "core/tether/runner.hpp"
#include "core/tether/tests/fake.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hvcore::tether;
using hvcore::Json;

// A /sys, /proc and /dev of our own making.
class Machine {
public:
    Roots roots() const { return {(t_ / "sys").string(), (t_ / "proc").string(), (t_ / "dev").string()}; }

    // A USB device with its interfaces' classes; answers its device node.
    fs::path usb(const std::string& id, std::uint32_t vendor, std::uint32_t product, const std::string& name,
                 std::vector<std::uint32_t> classes, int bus = 1, int dev = 5) {
        // The ids are written as sysfs shows them, four hex digits and a newline: vendor 0x04A9
        // becomes "04a9".
        const auto d = t_ / "sys/bus/usb/devices" / id;
        fs::create_directories(d);
        write(d / "idVendor", fmt::format("{:04x}\n", vendor));
        write(d / "idProduct", fmt::format("{:04x}\n", product));
        write(d / "product", name + "\n");
        write(d / "busnum", std::to_string(bus) + "\n");
        write(d / "devnum", std::to_string(dev) + "\n");
        for (std::size_t i = 0; i < classes.size(); ++i) {
            // Interface folders carry the device's id: the second class given for "1-1" lands in
            // "1-1:1.1".
            const auto intf = d / fmt::format("{}:1.{}", id, i);
            fs::create_directories(intf);
            write(intf / "bInterfaceClass", fmt::format("{:02x}\n", classes[i]));
        }
        // Numbers are padded to three digits, so bus 1 and device 5 give dev/bus/usb/001/005. An
        // empty regular file stands in for the device node.
        const auto node = t_ / "dev/bus/usb" / fmt::format("{:03}", bus) / fmt::format("{:03}", dev);
        fs::create_directories(node.parent_path());
        write(node, "");
        return node;
    }
    // A process with that command name, holding `node` open when given.
    void process(int pid, const std::string& comm, const fs::path& node = {}) {
        const auto p = t_ / "proc" / std::to_string(pid);
        fs::create_directories(p / "fd");
        write(p / "comm", comm + "\n");
        // Open files appear under /proc as links to their targets, so one link is enough to make
        // the process a holder of the node.
        if (!node.empty()) fs::create_symlink(node, p / "fd/7");
    }

private:
    static void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
    hvtest::TempDir t_;
};

TEST(UsbDevices, CameraMakersTheirModesAndNames) {
    Machine m;
    m.usb("1-1", 0x04A9, 0x32B4, "EOS R6", {14, 6});
    m.usb("1-2", 0x04DA, 0x2382, "DC-S5 LUMIX", {8, 255});
    m.usb("1-3", 0x04DA, 0x2383, "DC-G9", {});
    m.usb("1-4", 0x04A9, 0x32B5, "EOS R6", {6});   // a second device of the same name
    m.usb("1-5", 0x046D, 0x0825, "Webcam C270", {14});  // not a camera maker
    auto devs = camera_devices(m.roots());
    // Five devices go in and three come out: the second "EOS R6" and the webcam are dropped. The
    // product number checked below shows that the first "EOS R6" is the one kept.
    ASSERT_EQ(devs.size(), 3u);
    EXPECT_EQ(devs[0].name, "EOS R6");
    EXPECT_EQ(devs[0].product, 0x32B4u);
    // Class 6 wins over 14 in the same device; 14 alone makes it a webcam, as the check on {14}
    // shows.
    EXPECT_EQ(usb_mode(devs[0].classes), "ptp");
    EXPECT_EQ(usb_mode(devs[1].classes), "storage");
    EXPECT_EQ(usb_mode(devs[2].classes), "other");
    EXPECT_EQ(usb_mode({14}), "webcam");
    // The maker's name is put in front unless the device's name already has it, in any case, as
    // with "canon thing". "DC-S5 LUMIX" also stays as it is.
    EXPECT_EQ(usb_model_name(devs[0]), "Canon EOS R6");
    EXPECT_EQ(usb_model_name(devs[1]), "DC-S5 LUMIX");
    EXPECT_EQ(usb_model_name(devs[2]), "Panasonic DC-G9");
    EXPECT_EQ(usb_model_name({"canon thing", 0x04A9, 0, {}, {}}), "canon thing");
    // The ids come back as decimal numbers: 0x04A9 is 1193 and 0x32B4 is 12980.
    EXPECT_EQ(usb_camera_modes(m.roots()).dump(),
              R"([{"mode":"ptp","name":"EOS R6","product":12980,"vendor":1193},)"
              R"({"mode":"storage","name":"DC-S5 LUMIX","product":9090,"vendor":1242},)"
              R"({"mode":"other","name":"DC-G9","product":9091,"vendor":1242}])");
    // Missing folders give an empty array instead of an error, so a system without these trees can
    // still be asked.
    EXPECT_EQ(usb_camera_modes(Roots{"/nonexistent", "/nonexistent", "/nonexistent"}), Json::array());
}

TEST(UsbDevices, HoldersAndOwnersNameTheApplication) {
    Machine m;
    const auto node = m.usb("2-1", 0x04CB, 0x02E3, "X-T4", {6}, 2, 9);
    m.process(100, "bash");
    m.process(101, "Capture One");
    m.process(102, "Capture One Pro");
    // The kernel keeps 15 bytes of a name: a 15-byte start of a longer name matches, 14 do not.
    m.process(103, "FUJIFILM Tethe");
    m.process(104, "FUJIFILM X Acqu");
    // The two Capture One processes are reported under one name, and the order differs from that
    // of the process ids.
    EXPECT_EQ(camera_holders(m.roots()), (std::vector<std::string>{"FUJIFILM X Acquire", "Capture One"}));
    // Spaces around the name are ignored, and a name without a label of its own comes back
    // unchanged.
    EXPECT_EQ(holder_label(" gvfsd-gphoto2 "), "파일 관리자(gvfs)");
    EXPECT_EQ(holder_label("mystery"), "mystery");

    // Nobody holds the node: the running holders are named.
    auto [msg, apps] = busy_message(m.roots());
    EXPECT_EQ(apps, (std::vector<std::string>{"FUJIFILM X Acquire", "Capture One"}));
    EXPECT_EQ(msg, "FUJIFILM X Acquire, Capture One이(가) 카메라를 쓰고 있어요. 종료한 뒤 케이블을 다시 꽂아 주세요.");

    // The file manager's camera mount holds it (gphoto2 itself is never the culprit).
    m.process(200, "gvfsd-gphoto2", node);
    m.process(201, "gphoto2", node);
    auto devs = camera_devices(m.roots());
    ASSERT_EQ(devs.size(), 1u);
    // The match goes through the node's bus and device numbers, 2 and 9 here, so the link made
    // from usb()'s result must point to that same path.
    EXPECT_EQ(usb_owners(m.roots(), devs[0]), std::vector<std::string>{"gvfsd-gphoto2"});
    // Once a process holds the node itself, it alone is named, although the two tethering programs
    // from before are still running.
    std::tie(msg, apps) = busy_message(m.roots());
    EXPECT_EQ(apps, std::vector<std::string>{"파일 관리자(gvfs)"});
    EXPECT_TRUE(msg.starts_with("파일 관리자(gvfs)가 카메라를 계속 잡고 있어요")) << msg;
}

TEST(Abilities, ReadFromTheAbilitiesText) {
    struct Case {
        std::string text;
        bool capture, config, live;
    };
    // The first case has neither field, and a missing field counts as supported. The last one
    // lists Image without Preview, which leaves capture on but turns live view off, and its "yes"
    // is followed by spaces that must not matter.
    const Case cases[] = {
        {"Abilities for camera : X\n", true, true, true},
        {"Capture choices                  :\n                                 : Capture not supported by the driver\n"
         "Configuration support            : no\n",
         false, false, false},
        {"Capture choices                  :\n                                 : Image\n                                 : Preview\n"
         "Configuration support            : yes\n",
         true, true, true},
        {"Capture choices                  :\n                                 : Image\nConfiguration support            : yes  \n", true, true, false},
    };
    for (const auto& c : cases) {
        auto a = parse_abilities(c.text);
        EXPECT_EQ(std::tuple(a.capture, a.config, a.live), std::tuple(c.capture, c.config, c.live)) << c.text;
    }
}

TEST(Detect, GenericModelTakesTheUsbNameAndAbilitiesAreAskedOnce) {
    hvtest::FakeGphoto fake;
    Machine m;
    m.usb("1-1", 0x04A9, 0x32B4, "EOS R6", {6});
    // The port matches the default bus 1 and device 5 of usb(), which ties this generic entry to
    // the EOS R6 in the tree.
    fake.put("auto-detect.out", hvtest::gp_text::kHeading + "USB PTP Class Camera           usb:001,005     \n");
    fake.put("abilities.out", "Capture choices                  :\n                                 : Image\n"
                              "                                 : Preview\nConfiguration support            : yes\n");
    auto r = detect(true, m.roots());
    // The model is the USB name with its maker, while "generic" records that the program gave its
    // class name. The device is listed as a camera and not repeated under "usb".
    EXPECT_EQ(r.dump(), R"({"cameras":[{"capture":true,"config":true,"generic":true,"live":true,"model":"Canon EOS R6",)"
                        R"("port":"usb:001,005","vendor":1193}],"problem":null,"usb":[]})");
    (void)detect(true, m.roots());
    EXPECT_EQ(fake.count("auto-detect"), 2);
    // Two detections ran but the abilities were asked once, so the answer outlives a single call.
    EXPECT_EQ(fake.count("abilities"), 1);
    auto runs = fake.runs();
    // The abilities run must use the program's own model name, not the one shown to the user,
    // because gphoto2 looks up its driver by that name.
    EXPECT_EQ(runs[1]["argv"], (Json{"--camera", "USB PTP Class Camera", "--port", "usb:001,005", "--abilities"}));
}

TEST(Detect, ProblemsFromTheProgramsAnswer) {
    using namespace hvtest::gp_text;
    struct Case {
        std::string err, rc, code;
    };
    const Case cases[] = {
        {kBanner + kNoCamera, "1", "nocamera"},
        {kBanner + kNoCameraModel, "1", "nocamera"},
        {kBanner + kClaimed, "1", "busy"},
        {"gphoto2: error while loading shared libraries: libgphoto2.so.6: cannot open shared object file\n", "127", "blocked"},
        {kBanner + kIoProblem, "1", "error"},
    };
    for (const auto& c : cases) {
        // A new fake for each case starts with an empty scenario folder, so no answer file is left
        // over from the case before.
        hvtest::FakeGphoto fake;
        fake.put("auto-detect.err", c.err);
        fake.put("auto-detect.rc", c.rc);
        // The machine has no devices, so the problem can come from nothing but the program's error
        // text and exit code.
        Machine m;
        auto r = detect(true, m.roots());
        EXPECT_EQ(r["cameras"], Json::array());
        EXPECT_EQ(r["problem"]["code"], c.code) << c.err;
    }
}

TEST(Detect, PtpCameraGphotoDoesNotSeeIsForcedOnceThenBusy) {
    hvtest::FakeGphoto fake;
    Machine m;
    m.usb("1-1", 0x054C, 0x0D9F, "ILCE-7M4", {6});
    m.process(300, "darktable");
    // The heading without rows is a successful run that found no camera, at odds with the PTP
    // device in the tree. That contradiction is what sets off the second attempt.
    fake.put("auto-detect.out", hvtest::gp_text::kHeading);
    auto first = detect(true, m.roots());
    EXPECT_EQ(fake.count("auto-detect"), 2);  // detected again after the release
    EXPECT_EQ(first["problem"].dump(),
              R"({"apps":["darktable"],"code":"busy","msg":"다른 앱이 카메라를 잡고 있어요: darktable. 그 앱을 닫고 케이블을 다시 꽂아 주세요."})");
    EXPECT_EQ(first["usb"][0]["name"], "ILCE-7M4");
    // A background poll soon after does not force a second detection again.
    auto second = detect(true, m.roots());
    // Three is the two runs of the first call plus a single one from the second.
    EXPECT_EQ(fake.count("auto-detect"), 3);
    EXPECT_EQ(second["problem"]["code"], "busy");
}

TEST(Detect, CameraNodeWithoutAccessIsAPermissionProblem) {
    // Root passes permission checks whatever the mode bits say, so the problem could not be
    // provoked.
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every device node";
    hvtest::FakeGphoto fake;
    Machine m;
    auto node = m.usb("1-1", 0x04B0, 0x0442, "Z 6", {6});
    // Reading stays allowed and writing does not: read access by itself must still count as a
    // permission problem.
    fs::permissions(node, fs::perms::owner_read);
    fake.put("auto-detect.out", hvtest::gp_text::kHeading);
    auto r = detect(true, m.roots());
    EXPECT_EQ(r["problem"]["code"], "permission");
    EXPECT_NE(r["problem"]["msg"].get<std::string>().find("plugdev"), std::string::npos);
}

// The distribution's own gphoto2, with no camera on this machine.
TEST(Detect, RealProgramWithoutACamera) {
    if (!fs::exists("/usr/bin/gphoto2")) GTEST_SKIP() << "gphoto2 is not installed (scripts/setup.sh installs it)";
    hvtest::TempHome home;
    hvtest::ScopedEnv no_bundle("HALVANE_GPHOTO2_DIR", nullptr), no_kill("HALVANE_NO_PTP_KILL", "");
    hvtest::TempDir empty;
    // These folders are not created, so the USB and process side is empty whatever is attached to
    // the machine.
    Roots roots{(empty / "sys").string(), (empty / "proc").string(), (empty / "dev").string()};
    // No camera on either side is a normal state, so the problem is null and not "nocamera".
    EXPECT_EQ(detect(false, roots).dump(), R"({"cameras":[],"problem":null,"usb":[]})");
}

}  // namespace
