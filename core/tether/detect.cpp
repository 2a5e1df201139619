/*
 * Finds attached cameras by joining two sources: what gphoto2 lists, and what the kernel's sys and
 * proc folders show about USB devices and the processes that hold them. detect asks gphoto2 first;
 * if it lists nothing, the device data is used to tell a missing permission from a camera that is
 * busy or silent, with one more try in between. Roots names the folders to read, so the same code
 * can run on a prepared tree. The ability cache and two time stamps are shared between calls
 * behind one mutex.
 */
#include "core/tether/detect.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/utf8.hpp"
#include "core/tether/runner.hpp"

namespace hvcore::tether {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The vendor ids that camera_devices accepts. A new maker has to be added here to be found at all;
// an entry in brand only affects the displayed name.
constexpr std::uint32_t kMakers[] = {0x04A9, 0x04B0, 0x04CB, 0x04DA, 0x054C, 0x07B4, 0x0E38, 0x1003, 0x1A98, 0x25FB, 0x33A2};

const char* brand(std::uint32_t vendor) {
    switch (vendor) {
        case 0x04A9: return "Canon";
        case 0x04B0: return "Nikon";
        case 0x04CB: return "Fujifilm";
        case 0x04DA: return "Panasonic";
        case 0x054C: return "Sony";
        case 0x07B4:
        case 0x33A2: return "OM System";
        case 0x0E38: return "Hasselblad";
        case 0x1003: return "Sigma";
        case 0x1A98: return "Leica";
        case 0x25FB:
        case 0x05CA: return "Pentax";
        default: return nullptr;
    }
}

// process is compared with a running program's name, label is what the user reads. Several
// processes may share a label, so lists are kept free of repeats by label.
struct Holder {
    const char* process;
    const char* label;
};
// Process names as the kernel keeps them (at most 15 bytes of the program's name).
constexpr Holder kHolders[] = {
    {"gvfsd-gphoto2", "파일 관리자(gvfs)"},
    {"gvfsd-mtp", "파일 관리자(gvfs)"},
    {"darktable", "darktable"},
    {"entangle", "Entangle"},
    {"digikam", "digiKam"},
    {"shotwell", "Shotwell"},
    {"X Acquire", "FUJIFILM X Acquire"},
    {"FUJIFILM X Acquire", "FUJIFILM X Acquire"},
    {"FUJIFILM Tether", "FUJIFILM Tether App"},
    {"EOS Utility", "EOS Utility"},
    {"Imaging Edge", "Imaging Edge"},
    {"Smart Shooter", "Smart Shooter"},
    {"Capture One", "Capture One"},
};

// The second test handles names the kernel has cut: "FUJIFILM X Acqu" has 15 characters and is the
// start of "FUJIFILM X Acquire". Shorter names cannot have been cut, so "dark" does not match
// "darktable".
bool matches(std::string_view line, std::string_view process) {
    return line.substr(0, process.size()) == process || (line.size() > 14 && process.substr(0, line.size()) == line);
}

// No value means the file could not be opened, while an empty string means it held only white
// space. Trimming removes the newline that ends sysfs and procfs values.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return std::string(utf8::trim(ss.str()));
}

std::optional<std::uint32_t> read_hex(const fs::path& p) {
    auto t = read_text(p);
    if (!t || t->empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        auto v = std::stoul(*t, &used, 16);
        // The whole text must be a number of at most 32 bits; "04a9" gives 0x04A9, while "04a9x"
        // is refused. Text that is no number, or is too large for stoul, throws and ends in the
        // same empty result.
        if (used != t->size() || v > 0xFFFFFFFFul) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    } catch (...) {
        return std::nullopt;
    }
}

// Directory order is not defined, so sorting keeps results the same from call to call. A folder
// that cannot be read yields an empty list instead of an exception.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> pids(const Roots& roots) {
    std::vector<std::string> out;
    for (const auto& p : sorted_entries(roots.proc)) {
        auto n = p.filename().string();
        // Processes are the entries of proc whose names are all digits. They keep the order of
        // text, so 10 comes before 9.
        if (!n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) out.push_back(n);
    }
    return out;
}

// A process may end between the listing and this read; its name is then empty.
std::string comm_of(const Roots& roots, const std::string& pid) {
    return read_text(fs::path(roots.proc) / pid / "comm").value_or("");
}

struct Shared {
    std::mutex mu;
    std::map<std::string, Abilities> cache;
    std::optional<Clock::time_point> last_forced;
    std::optional<Clock::time_point> target_checked;
};
Shared& shared() {
    // Allocated once and never destroyed, so a thread still running at exit cannot reach a dead
    // mutex.
    static Shared& s = *new Shared;
    return s;
}

Abilities abilities(const std::string& model, const std::string& port) {
    auto& s = shared();
    {
        // The lock covers only the lookup and, further down, the store. Holding it while gphoto2
        // runs, for up to 8 seconds, would stall the other users of the shared state. Two threads
        // may therefore ask about the same model at once, and the later answer stays.
        std::lock_guard lk(s.mu);
        if (auto it = s.cache.find(model); it != s.cache.end()) return it->second;
    }
    auto cmd = gp();
    cmd.arg("--camera").arg(model).arg("--port").arg(port).arg("--abilities");
    auto r = output_timeout(cmd, 8);
    Abilities a = r ? parse_abilities(text_of(r->out)) : Abilities{};
    std::lock_guard lk(s.mu);
    s.cache[model] = a;
    return a;
}

Json problem(const std::string& code, const std::string& msg) { return Json{{"code", code}, {"msg", msg}}; }

// Returns the camera list and a problem, which is null when gphoto2 ran properly, even if it found
// nothing. detect relies on that null to decide whether to look further.
std::pair<Json, Json> auto_detect(const Roots& roots) {
    auto cmd = gp();
    cmd.arg("--auto-detect");
    auto r = output_timeout(cmd, 10);
    if (!r) {
        const int code = r.error().code.value();
        // Here the program could not be run or did not finish: a missing file and a refused start
        // get codes of their own, anything else is "error".
        const std::string c = code == ENOENT ? "no_gphoto2" : (code == EACCES || code == EPERM) ? "blocked" : "error";
        return {Json::array(), problem(c, r.error().message)};
    }
    const auto out = text_of(r->out), err = text_of(r->err);
    if (r->signal != 0 || r->exit_code != 0) {
        if (r->signal != 0) {
            std::string tail;
            // Keeps the last line of the error output that is not blank, to be appended to the
            // message.
            for (auto l : lines_of(err))
                if (!utf8::trim(l).empty()) tail = std::string(utf8::trim(l));
            return {Json::array(), problem("blocked", fmt::format("카메라 연결 도구가 멈췄어요 (signal {}). gphoto2 패키지를 다시 설치해 주세요. {}", r->signal, tail))};
        }
        for (auto l : lines_of(err))
            if (l.find("error while loading shared libraries") != std::string_view::npos)
                return {Json::array(), problem("blocked", "카메라 연결 도구의 라이브러리를 읽지 못했어요: " + std::string(utf8::trim(l)))};
        auto p = classify_error(out + "\n" + err);
        return {Json::array(), problem(p.code, p.msg)};
    }
    Json cameras = Json::array();
    // Read at most once per call, and only when a generic model name turns up.
    std::optional<std::vector<UsbCam>> registry;
    auto lines = lines_of(out);
    // The first two lines are the heading of gphoto2's table and the rule below it.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (utf8::trim(line).empty()) continue;
        // Model names contain spaces, so the line is split at the port: "Canon EOS R7
        // usb:001,005" gives "Canon EOS R7" and "usb:001,005". Searching from the right finds the
        // last such mark; without one the port is empty.
        auto at = line.rfind("usb:");
        if (at == std::string_view::npos) at = line.rfind("ptpip:");
        if (at == std::string_view::npos) at = line.size();
        std::string model(utf8::trim(line.substr(0, at))), port(utf8::trim(line.substr(at)));
        // Must come before the model is replaced below, because gphoto2 knows the camera by its
        // own listed name and not by the USB product name.
        const auto ab = abilities(model, port);
        const bool generic = model == "MTP Device" || model == "USB PTP Class Camera" || model.starts_with("PTP/IP Camera");
        Json vendor = nullptr;
        if (generic) {
            if (!registry) registry = camera_devices(roots);
            if (!registry->empty()) {
                model = usb_model_name(registry->front());
                vendor = registry->front().vendor;
            }
        }
        cameras.push_back(Json{{"capture", ab.capture}, {"config", ab.config}, {"generic", generic}, {"live", ab.live},
                               {"model", model}, {"port", port}, {"vendor", vendor}});
    }
    return {cameras, nullptr};
}

}  // namespace

Abilities parse_abilities(std::string_view text) {
    // Without this heading the text is not an ability listing, so the defaults of Abilities are
    // returned.
    if (text.find("Capture choices") == std::string_view::npos) return {};
    Abilities a;
    a.capture = text.find("Capture not supported") == std::string_view::npos;
    a.live = false;
    for (auto line : lines_of(text)) {
        if (line.starts_with("Configuration support")) {
            auto t = line;
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
            // Configuration is only ever switched off here; if the line is absent the default
            // stands.
            if (t.ends_with("no")) a.config = false;
        }
        // Further choices stand on lines of their own behind a colon, so " : Preview" is reduced
        // to "Preview" before the comparison.
        auto s = line;
        while (!s.empty() && (s.front() == ':' || s.front() == ' ')) s.remove_prefix(1);
        if (utf8::trim(s) == "Preview") a.live = true;
    }
    // A preview entry does not count when the listing says that capture is not supported.
    a.live = a.live && a.capture;
    return a;
}

std::vector<UsbCam> camera_devices(const Roots& roots) {
    std::vector<UsbCam> out;
    for (const auto& dev : sorted_entries(fs::path(roots.sys) / "bus/usb/devices")) {
        auto vendor = read_hex(dev / "idVendor");
        if (!vendor || std::find(std::begin(kMakers), std::end(kMakers), *vendor) == std::end(kMakers)) continue;
        auto name = read_text(dev / "product");
        if (!name || name->empty()) continue;
        // Devices with the same product name are reported once, so of two identical bodies only
        // the first in sorted order appears.
        if (std::any_of(out.begin(), out.end(), [&](const UsbCam& c) { return c.name == *name; })) continue;
        UsbCam cam{*name, *vendor, read_hex(dev / "idProduct").value_or(0), {}, {}};
        // Interfaces are subfolders named after the device: for "1-2" they look like "1-2:1.0",
        // each with its own class.
        const auto prefix = dev.filename().string() + ":";
        for (const auto& sub : sorted_entries(dev))
            if (sub.filename().string().starts_with(prefix))
                if (auto cls = read_hex(sub / "bInterfaceClass")) cam.classes.push_back(*cls);
        auto bus = read_text(dev / "busnum"), num = read_text(dev / "devnum");
        if (bus && num) {
            try {
                // Bus 1 and device 5 give "bus/usb/001/005" below the dev folder. If either number
                // is missing or unreadable the node stays empty, and usb_owners and the permission
                // test skip the device.
                cam.node = fmt::format("{}/bus/usb/{:03}/{:03}", roots.dev, std::stoi(*bus), std::stoi(*num));
            } catch (...) {
            }
        }
        out.push_back(std::move(cam));
    }
    return out;
}

// The order of the tests decides for devices with several interfaces: classes 8 and 6 together
// count as "ptp", the mode in which detect expects gphoto2 to reach the camera.
std::string usb_mode(const std::vector<std::uint32_t>& classes) {
    auto any = [&](std::uint32_t c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); };
    if (any(6)) return "ptp";
    if (any(14)) return "webcam";
    if (any(8)) return "storage";
    return "other";
}

std::string usb_model_name(const UsbCam& cam) {
    const std::string name(utf8::trim(cam.name));
    const char* b = brand(cam.vendor);
    if (!b) return name;
    const auto lower = utf8::lower(name);
    // Avoids doubling the brand: "ILCE-7M4" becomes "Sony ILCE-7M4", while a name that already
    // contains the brand stays. For Panasonic, "lumix" counts as the brand too.
    if (lower.find(utf8::lower(b)) != std::string::npos || (std::string_view(b) == "Panasonic" && lower.find("lumix") != std::string::npos))
        return name;
    return std::string(b) + " " + name;
}

Json usb_camera_modes(const Roots& roots) {
    Json out = Json::array();
    for (const auto& cam : camera_devices(roots))
        out.push_back(Json{{"mode", usb_mode(cam.classes)}, {"name", cam.name}, {"product", cam.product}, {"vendor", cam.vendor}});
    return out;
}

// Names known camera programs that are running, whether or not they hold a device. The result
// follows the order of kHolders.
std::vector<std::string> camera_holders(const Roots& roots) {
    std::vector<std::string> comms;
    for (const auto& pid : pids(roots)) comms.push_back(comm_of(roots, pid));
    std::vector<std::string> out;
    for (const auto& h : kHolders) {
        if (std::find(out.begin(), out.end(), h.label) != out.end()) continue;
        if (std::any_of(comms.begin(), comms.end(), [&](const std::string& c) { return matches(c, h.process); })) out.emplace_back(h.label);
    }
    return out;
}

std::string holder_label(std::string_view process) {
    const auto name = utf8::trim(process);
    for (const auto& h : kHolders)
        if (matches(name, h.process)) return h.label;
    return std::string(name);
}

std::vector<std::string> usb_owners(const Roots& roots, const UsbCam& cam) {
    std::vector<std::string> out;
    if (cam.node.empty()) return out;
    for (const auto& pid : pids(roots)) {
        bool holds = false;
        // A process holds the camera if one of its open file descriptors links to the device node.
        // A descriptor folder that may not be read looks empty, so that process is not reported.
        for (const auto& fd : sorted_entries(fs::path(roots.proc) / pid / "fd")) {
            std::error_code ec;
            auto target = fs::read_symlink(fd, ec);
            if (!ec && target == cam.node) holds = true;
        }
        if (!holds) continue;
        auto comm = comm_of(roots, pid);
        // gphoto2 is left out because this program starts it itself.
        if (comm.empty() || comm == "gphoto2" || std::find(out.begin(), out.end(), comm) != out.end()) continue;
        out.push_back(comm);
    }
    return out;
}

std::pair<std::string, std::vector<std::string>> busy_message(const Roots& roots) {
    std::vector<std::string> owners;
    for (const auto& cam : camera_devices(roots))
        for (auto& o : usb_owners(roots, cam))
            if (std::find(owners.begin(), owners.end(), o) == owners.end()) owners.push_back(o);
    std::vector<std::string> apps;
    for (const auto& o : owners) apps.push_back(holder_label(o));
    // Actual holders of the device come first; only if none was found are the known programs that
    // happen to be running named instead.
    if (apps.empty()) apps = camera_holders(roots);
    apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
    std::string msg;
    if (apps.size() == 1 && apps[0] == "파일 관리자(gvfs)")
        msg = "파일 관리자(gvfs)가 카메라를 계속 잡고 있어요. 파일 관리자에서 카메라 연결을 해제하거나 케이블을 뽑았다 다시 꽂아 주세요.";
    else if (apps.empty())
        msg = "카메라 USB를 다른 프로그램이 잡고 있어요. 카메라를 쓰는 앱(darktable, Entangle, digiKam, Shotwell)을 닫고 케이블을 다시 꽂아 주세요.";
    else
        msg = fmt::format("{}이(가) 카메라를 쓰고 있어요. 종료한 뒤 케이블을 다시 꽂아 주세요.", fmt::join(apps, ", "));
    return {msg, apps};
}

bool target_check_due() {
    auto& s = shared();
    std::lock_guard lk(s.mu);
    const auto now = Clock::now();
    // Seconds are cut to whole numbers, so 599.9 still counts as 599 and the next check is due at
    // 600. A true answer also restarts the period, so callers should ask only when they will do
    // the check.
    if (s.target_checked && std::chrono::duration_cast<std::chrono::seconds>(now - *s.target_checked).count() <= 599) return false;
    s.target_checked = now;
    return true;
}

void forget_target_check() {
    auto& s = shared();
    std::lock_guard lk(s.mu);
    s.target_checked.reset();
}

// A full detection first calls release_ptp; a quick one leaves that to the retry below, which is
// limited in how often it runs.
Json detect(bool quick, const Roots& roots) {
    if (!quick) release_ptp();
    if (!resolve()) {
        log_err("detect", kNoGphoto2);
        return Json{{"cameras", Json::array()}, {"problem", problem("no_gphoto2", kNoGphoto2)}, {"usb", usb_camera_modes(roots)}};
    }
    auto [cameras, prob] = auto_detect(roots);
    Json usb = Json::array();
    if (cameras.empty()) {
        // No camera is listed, so the waiting time is dropped and the next target_check_due
        // returns true.
        forget_target_check();
        const auto devices = camera_devices(roots);
        usb = usb_camera_modes(roots);
        std::vector<const UsbCam*> ptp;
        for (const auto& d : devices)
            if (usb_mode(d.classes) == "ptp") ptp.push_back(&d);
        if (prob.is_null() && !ptp.empty()) {
            // libgphoto2 reports a node it may not open only as an I/O problem.
            for (const auto* d : ptp)
                if (!d->node.empty() && ::access(d->node.c_str(), F_OK) == 0 && ::access(d->node.c_str(), R_OK | W_OK) != 0)
                    prob = problem("permission", classify_error("permission denied\n" + d->node).msg);
        }
        if (prob.is_null() && !ptp.empty()) {
            auto& s = shared();
            bool again = true;
            {
                std::lock_guard lk(s.mu);
                const auto now = Clock::now();
                // Quick calls force a release at most once in 30 seconds, so frequent polling does
                // not repeat it each time. A full detection is not held back, and its retry
                // restarts the period for quick calls as well.
                if (quick && s.last_forced && std::chrono::duration_cast<std::chrono::seconds>(now - *s.last_forced).count() <= 29) again = false;
                else s.last_forced = now;
            }
            if (again) {
                release_ptp();
                std::tie(cameras, prob) = auto_detect(roots);
            }
            // The usb list only serves to explain an empty camera list, so it is cleared once the
            // retry has found one.
            if (!cameras.empty()) usb = Json::array();
            else if (prob.is_null()) {
                auto apps = camera_holders(roots);
                const auto msg = apps.empty()
                                     ? std::string("카메라가 USB로 연결돼 있지만 응답하지 않아요. 카메라를 껐다 켜거나 케이블을 다시 꽂아 주세요.")
                                     : fmt::format("다른 앱이 카메라를 잡고 있어요: {}. 그 앱을 닫고 케이블을 다시 꽂아 주세요.", fmt::join(apps, ", "));
                // A camera in ptp mode that gphoto2 still does not list is reported as "busy",
                // even when no known program is running; apps is then empty and the message
                // suggests replugging.
                prob = Json{{"apps", apps}, {"code", "busy"}, {"msg", msg}};
            }
        }
    }
    if (prob.is_object() && prob.contains("msg")) log_err("detect", prob["msg"].get<std::string>());
    return Json{{"cameras", cameras}, {"problem", prob}, {"usb", usb}};
}

Json detect_default(bool quick) { return detect(quick, Roots{}); }

}  // namespace hvcore::tether
