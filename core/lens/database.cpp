/*
 * Turns a folder of lensfun XML into two flat tables, lenses and fixed-lens cameras, and works out
 * from them which lens such a camera carries. Each file is read whole, checked as UTF-8 and
 * parsed; lenses are then gathered by a recursive walk, cameras by an XPath query. A file that
 * does not parse is skipped and an unreadable number gets a default, so one bad entry does not
 * cost the rest. The process-wide tables choose their folder on first use and keep it, so the
 * environment variable must be set before then.
 */
#include "core/lens/database.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <system_error>

#include "core/base/paths.hpp"
#include "core/base/xml.hpp"

namespace hvcore::lens {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters alone, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Decimal text exactly as written: the whole text must be the number.
std::optional<float> number(std::string_view s) {
    float v = 0;
    // from_chars ignores the locale and accepts no leading space or plus sign, which is why
    // element text is trimmed before it comes here. "1.5mm" stops at the first m, short of the
    // end, and so counts as no number.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

float attr(const pugi::xml_node& n, const char* name, float fallback) {
    auto a = n.attribute(name);
    if (!a) return fallback;
    // An unreadable value is treated like a missing one: k2="oops" with fallback 0 reads as 0.
    return number(a.value()).value_or(fallback);
}

std::string trim(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The folder's files with the given name test, in name order so results do not depend on
// the file system.
std::vector<fs::path> files_in(const fs::path& dir, bool (*keep)(const fs::path&)) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop then ends
    // and the files found so far are returned, possibly none.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        if (keep(it->path())) out.push_back(it->path());
    }
    // This order carries into the tables, where find_in settles equal scores in favour of the
    // earlier lens.
    std::sort(out.begin(), out.end());
    return out;
}

// A document parsed from a file that reads as UTF-8 text; nothing otherwise.
bool parse(const fs::path& file, pugi::xml_document& doc) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() catches a read that failed partway, which would otherwise pass for a shorter file. The
    // walkers below recurse once per nesting level, so they rely on xml::load refusing extremely
    // deep documents.
    if (in.bad() || !paths::valid_utf8(text)) return false;
    return xml::load(doc, text, pugi::parse_default);
}

// "4:3" or a plain number; a ratio below one is the same frame standing.
std::optional<float> aspect_ratio(std::string_view s) {
    std::optional<float> v;
    if (auto colon = s.find(':'); colon != std::string_view::npos) {
        auto a = number(s.substr(0, colon));
        auto b = number(s.substr(colon + 1));
        // Both sides must be positive on their own, so "0:3" gives nothing and "-4:-3" does not
        // slip through as a positive quotient.
        if (a && b && *a > 0 && *b > 0) v = *a / *b;
    } else {
        v = number(s);
    }
    // Written as a negated comparison so that NaN, which from_chars can read, is turned away
    // together with zero and negatives.
    if (!v || !(*v > 0)) return std::nullopt;
    // "3:4" gives 0.75 and is returned as 1.333, so a result is never below one.
    return *v < 1 ? 1 / *v : *v;
}

// Appends each entry of a known kind and model to the matching list of the lens. An unknown model,
// or none at all, is dropped before anything is stored, so later code can tell the meaning of a
// coefficient from the model and its position.
void read_calibration(const pugi::xml_node& calib, Lens& lens) {
    for (auto it = calib.begin(); it != calib.end(); ++it) {
        // Entries may sit at any depth below the calibration element.
        if (it->first_child().type() == pugi::node_element) read_calibration(*it, lens);
        const std::string_view el = it->name();
        Calib c;
        c.model = it->attribute("model").value();
        c.focal = attr(*it, "focal", 0);
        auto coeffs = [&](std::initializer_list<std::pair<const char*, float>> names) {
            for (auto& [n, d] : names) c.coefficients.push_back(attr(*it, n, d));
        };
        if (el == "distortion") {
            if (c.model == "poly3") coeffs({{"k1", 0}});
            else if (c.model == "poly5") coeffs({{"k1", 0}, {"k2", 0}});
            else if (c.model == "ptlens") coeffs({{"a", 0}, {"b", 0}, {"c", 0}});
            else continue;
            lens.dist.push_back(std::move(c));
        } else if (el == "tca") {
            // Scale factors default to 1 and the other terms to 0, so a channel with no attributes
            // is left unchanged.
            if (c.model == "poly3") coeffs({{"vr", 1}, {"cr", 0}, {"br", 0}, {"vb", 1}, {"cb", 0}, {"bb", 0}});
            else if (c.model == "linear") coeffs({{"kr", 1}, {"kb", 1}});
            else continue;
            lens.tca.push_back(std::move(c));
        } else if (el == "vignetting") {
            if (c.model != "pa") continue;
            coeffs({{"k1", 0}, {"k2", 0}, {"k3", 0}});
            c.aperture = attr(*it, "aperture", 0);
            c.distance = attr(*it, "distance", 0);
            lens.vig.push_back(std::move(c));
        }
    }
}

// Fills the lens from elements at any depth below it. Order matters where a field holds one value:
// a later plain maker, crop factor or aspect ratio replaces an earlier one, while models and
// mounts add up.
void read_lens_parts(const pugi::xml_node& node, Lens& lens) {
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it->type() != pugi::node_element) continue;
        const std::string_view el = it->name();
        if (el == "maker") {
            if (!it->attribute("lang")) lens.maker = it->text().get();
        } else if (el == "model") {
            lens.models.emplace_back(it->text().get());
        } else if (el == "mount") {
            lens.mounts.emplace_back(it->text().get());
        } else if (el == "cropfactor") {
            lens.crop = number(trim(it->text().get())).value_or(1.0f);
        } else if (el == "aspect-ratio") {
            lens.aspect = aspect_ratio(trim(it->text().get())).value_or(1.5f);
        } else if (el == "calibration") {
            read_calibration(*it, lens);
            // Calibration has its own walker; going on into it here would treat its descendants as
            // parts of the lens.
            continue;
        }
        read_lens_parts(*it, lens);
    }
}

void collect_lenses(const pugi::xml_node& node, std::vector<Lens>& out) {
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it->type() != pugi::node_element) continue;
        if (std::string_view(it->name()) == "lens") {
            Lens lens;
            read_lens_parts(*it, lens);
            // Keeps the rule that a loaded lens has at least one model name, which
            // fixed_lens_name_in needs when it calls models.front().
            if (!lens.models.empty()) out.push_back(std::move(lens));
        }
        collect_lenses(*it, out);
    }
}

// Empty when each such element carries a lang attribute or none exists. load_cameras drops a
// camera without model or mount, but one without a maker stays in the table.
std::string first_plain_text(const pugi::xml_node& camera, const char* name) {
    for (auto n : camera.select_nodes((std::string(".//") + name).c_str())) {
        if (!n.node().attribute("lang")) return n.node().text().get();
    }
    return {};
}

std::optional<fs::path> exe_dir() {
    std::error_code ec;
    // The link exists where Linux's /proc is mounted; elsewhere the candidates relative to the
    // program are left out.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p.parent_path();
}

}  // namespace

// Both sides of a comparison go through this, so "DMC-LX100 M2" and "dmc lx100m2" both become
// "dmclx100m2".
std::string norm(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
}

std::vector<fs::path> db_dirs() {
    std::vector<fs::path> dirs;
    // An empty value names no folder (it would resolve against the working directory).
    if (auto env = paths::env_utf8("HALVANE_LENSFUN"); env && !env->empty()) dirs.emplace_back(*env);
    if (auto exe = exe_dir()) {
        for (const char* rel : {"../Resources/resources/lensfun", "../Resources/lensfun", "../../resources/lensfun",
                                "../../../resources/lensfun"})
            dirs.push_back(*exe / rel);
    }
    // Where lensfun installs its database on Linux: a local build, then Debian's package.
    dirs.emplace_back("/usr/local/share/lensfun/version_1");
    dirs.emplace_back("/usr/share/lensfun/version_1");
    return dirs;
}

std::optional<fs::path> db_dir() {
    for (const auto& d : db_dirs()) {
        std::error_code ec;
        // With an error_code, a candidate that does not exist just counts as false and the next
        // one is tried.
        if (fs::is_regular_file(d / "mil-canon.xml", ec)) return d;
    }
    return std::nullopt;
}

std::vector<Lens> load(const fs::path& dir) {
    std::vector<Lens> out;
    // The extension test is case-sensitive, so "x.XML" is passed over. Files named compact-*.xml
    // are read here as well as by load_cameras, which is how the lenses of fixed-lens cameras
    // reach the lens table.
    for (const auto& file : files_in(dir, [](const fs::path& p) { return p.extension() == ".xml"; })) {
        pugi::xml_document doc;
        if (parse(file, doc)) collect_lenses(doc, out);
    }
    return out;
}

std::vector<Camera> load_cameras(const fs::path& dir) {
    std::vector<Camera> out;
    auto compact = [](const fs::path& p) { return p.filename().string().starts_with("compact-"); };
    for (const auto& file : files_in(dir, compact)) {
        pugi::xml_document doc;
        if (!parse(file, doc)) continue;
        for (auto n : doc.select_nodes("//camera")) {
            Camera c{first_plain_text(n.node(), "maker"), first_plain_text(n.node(), "model"),
                     first_plain_text(n.node(), "mount")};
            if (!c.model.empty() && !c.mount.empty()) out.push_back(std::move(c));
        }
    }
    return out;
}

const std::vector<Lens>& db() {
    // A function-local static is initialised once even when threads arrive together, and the
    // returned reference stays valid afterwards. cameras() looks up the folder separately on its
    // own first use.
    static const std::vector<Lens> lenses = [] {
        auto dir = db_dir();
        return dir ? load(*dir) : std::vector<Lens>{};
    }();
    return lenses;
}

const std::vector<Camera>& cameras() {
    static const std::vector<Camera> cams = [] {
        auto dir = db_dir();
        return dir ? load_cameras(*dir) : std::vector<Camera>{};
    }();
    return cams;
}

// Works in two steps: make and model pick a camera, then that camera's mount picks the lenses.
std::optional<std::string> fixed_lens_name_in(const std::vector<Camera>& cams, const std::vector<Lens>& lenses,
                                              std::string_view make, std::string_view model) {
    const std::string mk = norm(make), md = norm(model);
    const Camera* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& c : cams) {
        // An empty maker would be contained in every make and so match them all.
        if (c.maker.empty()) continue;
        const std::string cmk = norm(c.maker), cmd = norm(c.model);
        // Tested both ways because either side may be longer: "olympusimagingcorp" contains
        // "olympus".
        if (!(contains(cmk, mk) || contains(mk, cmk))) continue;
        if (cmd.empty() || !md.starts_with(cmd)) continue;
        // The longest prefix wins: "dmclx100m2" starts with both "dmclx100" and "dmclx100m2", and
        // the second is the right camera. At equal length the later entry wins.
        if (!best || cmd.size() >= best_len) best = &c, best_len = cmd.size();
    }
    if (!best) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& l : lenses) {
        // Mount names are compared exactly, not normalised, so camera and lens entries must spell
        // them alike.
        if (std::find(l.mounts.begin(), l.mounts.end(), best->mount) == l.mounts.end()) continue;
        const std::string low = lower(l.models.front());
        // Converter and adapter combinations are not the camera's own lens.
        if (contains(low, "with ") || contains(low, "+") || contains(low, "wcl") || contains(low, "tcl")) continue;
        names.push_back(l.models.front());
    }
    // Names containing "standard" move to the front; being stable, the sort keeps database order
    // within both groups, so without such a name the first lens is returned.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return contains(lower(a), "standard") && !contains(lower(b), "standard");
    });
    if (names.empty()) return std::nullopt;
    return names.front();
}

std::optional<std::string> fixed_lens_name(std::string_view make, std::string_view model) {
    return fixed_lens_name_in(cameras(), db(), make, model);
}

}  // namespace hvcore::lens
