/*
 * Reads what other photo programs stored beside the photos and returns it as JSON. Albums come
 * from a session database, found by climbing from the folder and read with two queries through the
 * sqlite3 program. Develop settings come from .cos files, .xmp sidecars and packets embedded in
 * images, each parsed into a flat map of strings stored under the photo's name. A settings file
 * that cannot be read or parsed is skipped, while a failed query ends the call with an error.
 * Nothing is kept between calls.
 */
#include "core/library/catalogs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"
#include "core/base/xml.hpp"

namespace hvcore::library {

namespace {

// ---- XML helpers

// Default parsing keeps no document type declaration and expands no entity beyond
// the five predefined ones and character references, so a file cannot pull in
// anything from outside itself.
constexpr unsigned kXmlFlags = pugi::parse_default & ~(pugi::parse_doctype | pugi::parse_pi);

// Documents nested past the reader's depth are refused like malformed ones, so the recursive
// walks below stay within the stack.
bool load_xml(pugi::xml_document& doc, std::string_view text) { return xml::load(doc, text, kXmlFlags); }

// Elements are matched without their prefix, so "x:Condition" and "Condition" are the same. The
// view points into the document and must not outlive it.
std::string_view local_name(const char* name) {
    std::string_view n(name);
    auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Looks at direct children only. A missing child gives an empty node, which tests as false.
pugi::xml_node first_child_named(pugi::xml_node n, std::string_view name) {
    for (auto c : n.children())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
    return {};
}

// Visits the descendants depth first, a parent before its children; n itself is not passed to f.
template <class F>
void each_element(pugi::xml_node n, F&& f) {
    for (auto c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        f(c);
        each_element(c, f);
    }
}

bool is_text(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// The whole text has to be a number: "1.5" and "+1.5" pass, "1.5mm" and " 1.5" do not. The decimal
// sign is a point whatever the locale. "inf" and "nan" are accepted too, so the result need not be
// finite.
std::optional<double> parse_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    if (body.front() == '+') {
        // from_chars takes no plus sign, so one is removed here. Without the test that follows,
        // "+-5" would pass as -5.
        body.remove_prefix(1);
        if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
    }
    double v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec != std::errc() || p != body.data() + body.size()) return std::nullopt;
    return v;
}

// A missing key, a value that is not a string and text that is not a number all give nothing, so
// callers cannot tell them apart.
std::optional<double> number_at(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return parse_number(it->get_ref<const std::string&>());
}

// ---- sqlite3

constexpr auto kSqliteTimeout = std::chrono::seconds(30);

Result<Json> sqlite_rows(const fs::path& db, const std::string& query) {
    proc::RunOptions o;
    o.timeout = kSqliteTimeout;
    o.max_output = 256u << 20;  // a large session lists every member row
    // No start-up file: a user's ~/.sqliterc could change the output or run commands.
    auto r = proc::run({"/usr/bin/sqlite3", "-init", "/dev/null", "-readonly", "-json", sqlite_readonly_uri(db), query}, o);
    if (!r) return std::move(r).error();
    if (r->timed_out) return Error(fmt::format("sqlite3: no answer within {} seconds", kSqliteTimeout.count()));
    std::string err = utf8::lossy(std::string_view(reinterpret_cast<const char*>(r->err.data()), r->err.size()));
    if (r->exit_code != 0) return Error("sqlite3: " + err);
    // JSON has to be UTF-8, so the output goes through utf8::lossy before the parser sees it.
    std::string out = utf8::lossy(std::string_view(reinterpret_cast<const char*>(r->out.data()), r->out.size()));
    // For a query without rows sqlite3 prints nothing instead of "[]", and empty text is not JSON.
    if (trim(out).empty()) return Json::array();
    HV_TRY(Json rows, parse_json(out));
    if (!rows.is_array()) return Error(fmt::format("invalid type: {}, expected a list of rows", rows.type_name()));
    // The callers look up columns without testing the row's type, so this has to hold for the
    // whole list.
    for (const auto& row : rows)
        if (!row.is_object()) return Error(fmt::format("invalid type: {}, expected a row", row.type_name()));
    return rows;
}

// capture_one_albums treats entity 5 as a smart album and 2 as a plain one. Collections without a
// name are left out.
constexpr const char* kCollectionsQuery =
    "select Z_PK, Z_ENT, ZNAME, ZSMARTCRITERIA from ZCOLLECTION where Z_ENT in (2, 5) and ZNAME is not null";

// An image belongs to a collection directly or through one of its variants. The union joins both
// ways and drops duplicates, so an image reached by both is listed once. The left join keeps
// images that have no location row; member_path then falls back to the session folder.
constexpr const char* kMembersQuery =
    "select m.c as c, i.ZIMAGEFILENAME as f, l.ZRELATIVEPATH as rel, l.ZMACROOT as mac, l.ZISRELATIVE as isrel "
    "from (select ZCOLLECTION as c, ZIMAGE as img from ZIMAGEINCOLLECTION "
    "union select vc.ZCOLLECTION, v.ZIMAGE from ZVARIANTINCOLLECTION vc join ZVARIANT v on v.Z_PK = vc.ZVARIANT) m "
    "join ZIMAGE i on i.Z_PK = m.img left join ZPATHLOCATION l on l.Z_PK = i.ZIMAGELOCATION";

// Takes the first rule that fits. With session /s, rel "Capture" and file a.CR3, isrel 1 gives
// /s/Capture/a.CR3; otherwise mac "/Volumes/X" gives /Volumes/X/Capture/a.CR3. The row must hold
// "f" as a string, or the access here throws.
std::string member_path(const fs::path& session, const Json& row) {
    const std::string& f = row.at("f").get_ref<const std::string&>();
    // Null when the column is absent. An SQL null arrives as a JSON null instead, and the type
    // tests below turn it away.
    auto get = [&](const char* k) -> const Json* {
        auto it = row.find(k);
        return it == row.end() ? nullptr : &*it;
    };
    const Json* rel = get("rel");
    const Json* mac = get("mac");
    const Json* isrel = get("isrel");
    bool rel_text = rel && rel->is_string();
    fs::path p;
    if (isrel && isrel->is_number_integer() && isrel->get<std::int64_t>() == 1 && rel_text) {
        p = session / rel->get<std::string>() / f;
    } else if (mac && mac->is_string() && !mac->get_ref<const std::string&>().empty()) {
        p = fs::path(mac->get<std::string>());
        if (rel_text) p /= rel->get<std::string>();
        p /= f;
    } else if (rel_text) {
        // Neither marked relative nor given a root: the folder is still looked for inside the
        // session.
        p = session / rel->get<std::string>() / f;
    } else {
        p = session / f;
    }
    return p.string();
}

// ---- settings files

constexpr std::array<std::string_view, 19> kDlNames = {
    "Crop", "Flip", "Rotation", "NrAmount", "UsmAmount", "UsmRadius", "CnrAmount", "Basic_Rating",
    "UsmThreshold", "WhiteBalance", "UsmHaloControl", "Color_Tag_Index", "NoiseDetailsAmount",
    "CropAspectRatioName", "GeometryKeystoneTiltX", "GeometryKeystoneTiltY", "GeometryKeystoneAmount",
    "GeometryKeystoneAspect", "CleanLongExposureAmount"};

// Entries are E elements with both a K and a V.
template <class F>
void each_entry(pugi::xml_node list, F&& f) {
    // Direct children only. A V that is present but empty counts, so f may get an empty value.
    for (auto e : list.children()) {
        if (e.type() != pugi::node_element || local_name(e.name()) != "E") continue;
        auto k = e.attribute("K"), v = e.attribute("V");
        if (!k || !v) continue;
        f(std::string(k.value()), std::string(v.value()));
    }
}

// "Settings131" gives 131. The rest of the name has to be digits after an optional plus sign and
// fit in 32 bits; "Settings", "Settings12a" and "Settings-1" give nothing.
std::optional<unsigned long> settings_number(std::string_view name) {
    constexpr std::string_view kPrefix = "Settings";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
    if (ec != std::errc() || p != name.data() + name.size()) return std::nullopt;
    return v;
}

// ---- XMP

constexpr std::string_view kCrsNs = "http://ns.adobe.com/camera-raw-settings/1.0/";
constexpr std::string_view kXmpNs = "http://ns.adobe.com/xap/1.0/";

// The namespace prefixes in force at one point of the walk. visit_xmp appends an element's
// declarations on entering and cuts the list back on leaving.
struct NsScope {
    std::vector<std::pair<std::string, std::string>> bindings;  // prefix -> URI, innermost last

    // Searches backwards, so an inner declaration hides an outer one for the same prefix. An
    // unknown prefix gives empty text, which wanted refuses. The view points into bindings and may
    // dangle once the list changes.
    std::string_view resolve(std::string_view prefix) const {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->first == prefix) return it->second;
        return {};
    }
};

std::pair<std::string_view, std::string_view> split_qname(const char* qname) {
    std::string_view q(qname);
    auto colon = q.find(':');
    if (colon == std::string_view::npos) return {{}, q};
    return {q.substr(0, colon), q.substr(colon + 1)};
}

// The result map is keyed by the local name alone, so what passes here from the two namespaces
// shares one set of keys.
bool wanted(std::string_view ns, std::string_view local) {
    if (ns == kCrsNs) return true;
    return ns == kXmpNs && (local == "Rating" || local == "Label");
}

// Collects li texts at any depth in document order. Spaces are removed, so a curve point "0, 0"
// becomes "0,0"; empty items are passed over.
void collect_li(pugi::xml_node n, std::vector<std::string>& items) {
    for (auto c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name(c.name()) == "li") {
            std::string t = c.text().get();
            if (!t.empty()) {
                t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
                items.push_back(std::move(t));
            }
        }
        collect_li(c, items);
    }
}

// Adds the settings of el and everything below it to map. A property may be written as an
// attribute or as an element; both end under the same key, and the attributes of el are offered
// before its content.
void visit_xmp(pugi::xml_node el, NsScope& scope, Json& map) {
    std::size_t mark = scope.bindings.size();
    // All declarations are gathered before a name is resolved, because an attribute may use a
    // prefix that is declared later in the same tag.
    for (auto a : el.attributes()) {
        std::string_view n(a.name());
        if (n == "xmlns") scope.bindings.emplace_back("", a.value());
        else if (n.starts_with("xmlns:")) scope.bindings.emplace_back(std::string(n.substr(6)), a.value());
    }
    // The first non-empty value for a name wins. An empty one is dropped and does not block a
    // later value.
    auto offer = [&](std::string_view name, std::string_view value) {
        auto v = trim(value);
        if (v.empty() || map.contains(name)) return;
        map[std::string(name)] = std::string(v);
    };
    for (auto a : el.attributes()) {
        auto [prefix, local] = split_qname(a.name());
        if (prefix.empty() || prefix == "xmlns") continue;  // unprefixed attributes have no namespace
        if (wanted(scope.resolve(prefix), local)) offer(local, a.value());
    }
    auto [eprefix, elocal] = split_qname(el.name());
    // This view points into scope.bindings, so it has to be used before the recursion below, which
    // may grow the list and move its strings.
    std::string_view ens = scope.resolve(eprefix);
    // An element without children also counts as text only; its value is empty and offer drops it.
    bool only_text = true;
    for (auto c : el.children())
        if (!is_text(c)) only_text = false;
    if (only_text) {
        if (wanted(ens, elocal)) {
            // Plain text and CDATA arrive as separate nodes, so the value is put together from all
            // of them.
            std::string text;
            for (auto c : el.children()) text += c.value();
            offer(elocal, text);
        }
    } else if (ens == kCrsNs && elocal.starts_with("ToneCurvePV2012")) {
        // The curve is a list of points: items "0, 0" and "255, 255" are stored as "0,0;255,255".
        std::vector<std::string> items;
        collect_li(el, items);
        if (!items.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? ";" : "") + items[i];
            offer(elocal, joined);
        }
    }
    for (auto c : el.children())
        if (c.type() == pugi::node_element) visit_xmp(c, scope, map);
    // Ends the scope of this element's declarations; otherwise its siblings would resolve their
    // prefixes by them.
    scope.bindings.resize(mark);
}

// Whether an embedded packet carries develop settings or a rating, as opposed to
// the bare defaults every camera JPEG's packet may hold.
bool packet_qualifies(const Json& map) {
    // One key beyond these is enough. Older ToneCurve names are passed over like the defaults,
    // while ToneCurvePV2012 names count as a setting.
    for (const auto& [k, v] : map.items()) {
        if (k == "Label" || k == "Rating" || k == "ProcessVersion") continue;
        if (k.starts_with("ToneCurve") && !k.starts_with("ToneCurvePV2012")) continue;
        return true;
    }
    // With nothing else to go by, the rating has to be a whole number above zero: "3" and "+3"
    // qualify, "0", "-1" and "3.5" do not.
    auto it = map.find("Rating");
    if (it == map.end() || !it->is_string()) return false;
    std::string_view s = it->get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int32_t r = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), r);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty() && r > 0;
}

std::string text_of(const fs::path& p) { return utf8::lossy(p.native()); }

}  // namespace

// ================= Capture One albums

Json parse_c1_smart_criteria(std::string_view xml) {
    // Text that does not parse gives an empty list, not an error. Conditions are taken at any
    // depth and listed flat in document order, so their nesting is not kept.
    Json rules = Json::array();
    pugi::xml_document doc;
    if (!load_xml(doc, xml)) return rules;
    each_element(doc, [&](pugi::xml_node el) {
        if (local_name(el.name()) != "Condition") return;
        // Just the exact value "NO" switches a condition off; without the attribute it stays on.
        if (auto en = el.attribute("Enabled"); en && std::string_view(en.value()) == "NO") return;
        // A missing part becomes empty text, so a rule has its three keys in any case.
        auto part = [&](std::string_view name) {
            auto c = first_child_named(el, name);
            return std::string(trim(c ? c.text().get() : ""));
        };
        rules.push_back(Json{{"key", part("Key")}, {"op", part("Operator")}, {"value", part("Criterion")}});
    });
    return rules;
}

// Looks in the folder and then in up to three parents, and the nearest match wins: from /a/b/c/d/e
// it tries e, d, c and b. A level that cannot be listed is passed over. Among several databases in
// one folder, directory order decides.
std::optional<fs::path> find_c1_database(const fs::path& folder) {
    std::error_code aec;
    fs::path dir = fs::absolute(folder, aec);
    if (aec) dir = folder;
    // "/a/b/" has an empty last part and its parent is "/a/b", so without this step one of the
    // four levels would be spent on the same folder. The root has no relative part and is left as
    // it is.
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    for (int level = 0; level < 4; ++level) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (!ec) {
            for (; it != end; it.increment(ec)) {
                if (ec) break;
                if (it->path().filename().native().ends_with(".cosessiondb")) return it->path();
            }
        }
        fs::path up = dir.parent_path();
        // The parent of the root is the root itself, which ends the climb.
        if (up == dir || up.empty()) break;
        dir = up;
    }
    return std::nullopt;
}

// Bytes outside the plain set are escaped, so a "?", "#" or "%" in a folder name is not read as
// URI syntax: "/a b?.x" becomes "file:/a%20b%3F.x?mode=ro". The byte is unsigned because isalnum
// is undefined for negative values.
std::string sqlite_readonly_uri(const fs::path& db) {
    std::string out = "file:";
    for (unsigned char c : db.native()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out + "?mode=ro";
}

// A folder without a database is a normal case and gives an empty list; a database that cannot be
// queried gives an error. Albums and smart albums have the same four keys: an album fills files, a
// smart one rules.
Result<Json> capture_one_albums(const fs::path& folder) {
    auto db = find_c1_database(folder);
    if (!db) return Json::array();
    fs::path session = db->parent_path();
    if (session.empty()) session = ".";

    HV_TRY(auto collections, sqlite_rows(*db, kCollectionsQuery));
    HV_TRY(auto members, sqlite_rows(*db, kMembersQuery));

    Json out = Json::array();
    for (const auto& row : collections) {
        // Returns a reference, so a missing column needs a null value that outlives the call.
        auto field = [&](const char* k) -> const Json& {
            static const Json null_value;
            auto it = row.find(k);
            return it == row.end() ? null_value : *it;
        };
        const Json& pk = field("Z_PK");
        std::int64_t id = pk.is_number_integer() ? pk.get<std::int64_t>() : -1;
        const Json& nm = field("ZNAME");
        std::string name = nm.is_string() ? nm.get<std::string>() : std::string();
        const Json& ent = field("Z_ENT");
        if (ent.is_number_integer() && ent.get<std::int64_t>() == 5) {
            const Json& crit = field("ZSMARTCRITERIA");
            out.push_back(Json{{"files", Json::array()},
                               {"kind", "smart"},
                               {"name", name},
                               {"rules", crit.is_string() ? parse_c1_smart_criteria(crit.get<std::string>())
                                                          : Json::array()}});
            continue;
        }
        Json files = Json::array();
        // The member list is walked again for each plain album, so the time grows with the product
        // of the two.
        for (const auto& m : members) {
            auto c = m.find("c");
            if (c == m.end() || !c->is_number_integer() || c->get<std::int64_t>() != id) continue;
            // member_path throws on a row whose file name is missing or not text, so such rows are
            // dropped first.
            auto f = m.find("f");
            if (f == m.end() || !f->is_string()) continue;
            files.push_back(member_path(session, m));
        }
        out.push_back(Json{{"files", std::move(files)}, {"kind", "album"}, {"name", name}, {"rules", Json::array()}});
    }
    return out;
}

// ================= Capture One settings

std::vector<Json> parse_cos_variants(std::string_view xml) {
    // Returns one map for each VAR, in document order; capture_one_settings numbers the variants
    // by that position. Values stay strings, and keys added by the parser start with an
    // underscore. Text that does not parse gives an empty list.
    std::vector<Json> out;
    pugi::xml_document doc;
    if (!load_xml(doc, xml)) return out;
    pugi::xml_node root = doc.document_element();

    std::optional<std::string> width, height;
    // The first entry for each side counts even if it has no V; a later one does not replace it,
    // and the size then stays unset.
    bool width_seen = false, height_seen = false;
    for (auto e : root.children()) {
        if (e.type() != pugi::node_element || local_name(e.name()) != "E") continue;
        std::string_view k = e.attribute("K").value();
        if (k == "Width" && !width_seen) {
            width_seen = true;
            if (auto v = e.attribute("V")) width = v.value();
        } else if (k == "Height" && !height_seen) {
            height_seen = true;
            if (auto v = e.attribute("V")) height = v.value();
        }
    }

    for (auto var : root.children()) {
        if (var.type() != pugi::node_element || local_name(var.name()) != "VAR") continue;
        Json map = Json::object();
        std::vector<std::string> styles, unknown;
        for (auto c : var.children()) {
            if (c.type() != pugi::node_element) continue;
            std::string_view n = local_name(c.name());
            // AL and DL are read after this loop. E and PHS are skipped without being reported as
            // unknown.
            if (n == "E" || n == "PHS" || n == "AL" || n == "DL") continue;
            if (n == "SL") {
                // Name goes to the list of styles and the identifying entries are dropped. The
                // rest fills gaps only, so the first style to set a key wins.
                each_entry(c, [&](const std::string& k, const std::string& v) {
                    if (k == "Name") styles.push_back(v);
                    else if (k == "UUID" || k == "StyleUUID" || k == "StyleSource" || k == "StyleModified") return;
                    else if (!map.contains(k)) map[k] = v;
                });
                continue;
            }
            unknown.emplace_back(n);
        }
        // Runs after the styles and assigns without a test, so an AL value replaces a style's
        // value for the same key wherever AL stands in the file. If AL repeats a key, the last
        // entry wins.
        if (auto al = first_child_named(var, "AL"))
            each_entry(al, [&](const std::string& k, const std::string& v) { map[k] = v; });
        if (auto dl = first_child_named(var, "DL"))
            each_entry(dl, [&](const std::string& k, const std::string& v) {
                // The prefix keeps these apart from AL keys of the same name, and its underscore
                // keeps cos_has_edits from counting them as edits by their mere presence.
                if (std::find(kDlNames.begin(), kDlNames.end(), k) != kDlNames.end()) map["_DL_" + k] = v;
            });
        if (width) map["_Width"] = *width;
        if (height) map["_Height"] = *height;
        if (!styles.empty()) {
            std::string s;
            for (std::size_t i = 0; i < styles.size(); ++i) s += (i ? ", " : "") + styles[i];
            map["_Style"] = s;
        }
        if (!unknown.empty()) {
            std::string s;
            for (std::size_t i = 0; i < unknown.size(); ++i) s += (i ? "," : "") + unknown[i];
            map["_Unknown"] = s;
        }
        out.push_back(std::move(map));
    }
    return out;
}

// The four numbers are centre x, centre y, width and height. For a photo of 6000 by 4000,
// "3000;2000;6000;4000" is the full frame and no crop, while "3000;2000;4000;4000" is one.
// Differences up to one pixel are ignored.
bool cos_crop_is_set(std::string_view crop, double width, double height) {
    std::vector<double> nums;
    std::size_t start = 0;
    for (;;) {
        auto end = crop.find(';', start);
        auto part = crop.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A part that is not a number is dropped, so "1;2;x;4" leaves three values and counts as
        // no crop.
        if (auto v = parse_number(part)) nums.push_back(*v);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (nums.size() != 4) return false;
    double x = nums[0], y = nums[1], w = nums[2], h = nums[3];
    // Four zeros mean no crop. Compared with a real photo size they would fail the full-frame test
    // below and pass for one.
    if (x == 0 && y == 0 && w == 0 && h == 0) return false;
    // The sides may be swapped, so 4000 by 6000 is also the full size of a 6000 by 4000 photo.
    bool size_full = (std::abs(w - width) <= 1 && std::abs(h - height) <= 1) ||
                     (std::abs(w - height) <= 1 && std::abs(h - width) <= 1);
    bool centred = std::abs(x - width / 2) <= 1 && std::abs(y - height / 2) <= 1;
    return !(size_full && centred);
}

// A key without a leading underscore came from a style or from AL and counts at once. Of the
// others, an unknown element, rating, colour tag, flip, rotation and crop are weighed below;
// _Style or a DL noise value alone is no edit.
bool cos_has_edits(const Json& map) {
    for (const auto& [k, v] : map.items())
        if (k.empty() || k.front() != '_') return true;
    // An element the parser did not recognise counts as an edit, so the variant is kept and not
    // dropped.
    if (map.contains("_Unknown")) return true;
    if (auto r = number_at(map, "_DL_Basic_Rating"); r && *r > 0) return true;
    if (auto t = number_at(map, "_DL_Color_Tag_Index"); t && *t > 0) return true;
    if (auto f = number_at(map, "_DL_Flip"); f && !(*f == 0)) return true;
    // Whole quarter turns are no edit: 270 gives 3, while 91.5 gives about 1.017 and counts. The
    // small tolerance absorbs rounding.
    double r = number_at(map, "_DL_Rotation").value_or(0) / 90;
    if (std::abs(r - std::trunc(r)) > 1e-6) return true;
    std::string crop;
    if (auto it = map.find("_DL_Crop"); it != map.end() && it->is_string()) crop = it->get<std::string>();
    // Without a size in the file both sides fall back to 0, so an ordinary crop rectangle counts
    // as set.
    return cos_crop_is_set(crop, number_at(map, "_Width").value_or(0), number_at(map, "_Height").value_or(0));
}

// Reads just the settings folder with the highest number. If there is none the result is empty,
// but one that is found and cannot be listed gives an error.
Result<Json> capture_one_settings(const fs::path& session) {
    Json out = Json::object();
    fs::path base = session / "CaptureOne";
    std::error_code ec;
    fs::directory_iterator it(base, ec), end;
    if (ec) return out;
    std::optional<std::pair<unsigned long, fs::path>> newest;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto n = settings_number(it->path().filename().native());
        // Numbers are compared, not names: Settings1000 is newer than Settings999, although it
        // sorts before it as text.
        if (n && (!newest || *n > newest->first)) newest = {*n, it->path()};
    }
    if (!newest) return out;

    fs::directory_iterator files(newest->second, ec);
    if (ec) return fsx::from_ec(ec);
    for (; files != end; files.increment(ec)) {
        if (ec) return fsx::from_ec(ec);
        const std::string name = files->path().filename().native();
        if (!name.ends_with(".cos")) continue;
        auto text = fsx::read_text(files->path());
        // One unreadable file, or one that is not UTF-8, is left out without hiding the others.
        if (!text || !paths::valid_utf8(*text)) continue;
        // Only the last suffix goes, so "a.CR3.cos" is stored under "a.CR3".
        std::string key = utf8::lossy(std::string_view(name).substr(0, name.size() - 4));
        auto variants = parse_cos_variants(*text);
        for (std::size_t k = 1; k <= variants.size(); ++k) {
            Json& map = variants[k - 1];
            // The first variant stands for the photo itself and appears only when it has edits.
            // Later ones are kept even without edits, so a photo with two untouched variants gives
            // just "a.CR3#v2", the address form that split_variant takes apart.
            if (k == 1) {
                if (cos_has_edits(map)) out[key] = std::move(map);
            } else {
                out[fmt::format("{}#v{}", key, k)] = std::move(map);
            }
        }
    }
    return out;
}

// ================= Lightroom / Camera Raw

std::optional<Json> parse_xmp_crs(std::string_view xml) {
    // No value means that the XML could not be parsed; an empty map means that it holds no wanted
    // property.
    pugi::xml_document doc;
    if (!load_xml(doc, xml)) return std::nullopt;
    Json map = Json::object();
    NsScope scope;
    // XML binds this prefix without a declaration, so the walk would not find it in any document.
    scope.bindings.emplace_back("xml", "http://www.w3.org/XML/1998/namespace");
    for (auto c : doc.children())
        if (c.type() == pugi::node_element) visit_xmp(c, scope, map);
    return map;
}

// Goes over the folder twice: sidecars first, then packets inside images for names that still have
// no entry. Results are keyed by the name without extension, so a.xmp and a.jpg share the key "a"
// and the sidecar wins.
Result<Json> lightroom_settings(const fs::path& folder) {
    Json out = Json::object();
    std::error_code ec;
    // A folder that cannot be listed ends the call with an error, unlike a single file that cannot
    // be read.
    auto entries = [&]() -> Result<std::vector<fs::path>> {
        std::vector<fs::path> v;
        fs::directory_iterator it(folder, ec), end;
        if (ec) return fsx::from_ec(ec);
        for (; it != end; it.increment(ec)) {
            if (ec) return fsx::from_ec(ec);
            v.push_back(it->path());
        }
        return v;
    };
    auto lower_ext = [](const fs::path& p) {
        std::string e = p.extension().native();
        if (!e.empty()) e.erase(0, 1);
        for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return e;
    };

    HV_TRY(auto first, entries());
    for (const auto& p : first) {
        if (lower_ext(p) != "xmp") continue;
        auto text = fsx::read_text(p);
        if (!text || !paths::valid_utf8(*text)) continue;
        auto map = parse_xmp_crs(*text);
        if (map && !map->empty()) out[text_of(p.stem())] = std::move(*map);
    }

    // Just the first 8 MiB of an image are searched; a packet that starts or ends beyond them is
    // not found.
    constexpr std::size_t kPacketWindow = 8u << 20;
    constexpr std::string_view kOpen = "<x:xmpmeta", kClose = "</x:xmpmeta>";
    HV_TRY(auto second, entries());
    std::string buf;
    for (const auto& p : second) {
        std::string e = lower_ext(p);
        if (e != "jpg" && e != "jpeg" && e != "tif" && e != "tiff" && e != "dng") continue;
        std::string stem = text_of(p.stem());
        // This also passes over a second image of the same name: once a.jpg has given an entry,
        // a.tif is not opened.
        if (out.contains(stem)) continue;
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        buf.resize(kPacketWindow);
        ssize_t n = ::read(fd, buf.data(), buf.size());
        ::close(fd);
        // Also catches a failed read, whose -1 would become a huge length in the cast below.
        if (n < 10) continue;
        // The buffer is reused and may hold the previous file's bytes after the first n, so the
        // search is limited to what was just read.
        std::string_view data(buf.data(), static_cast<std::size_t>(n));
        auto a = data.find(kOpen);
        if (a == std::string_view::npos) continue;
        auto b = data.find(kClose, a);
        if (b == std::string_view::npos) continue;
        // b marks where the closing tag begins, so the tag's length is added to keep it in the
        // packet.
        std::string_view packet = data.substr(a, b + kClose.size() - a);
        // The test covers the packet alone, since the image data around it is not text.
        if (!paths::valid_utf8(packet)) continue;
        auto map = parse_xmp_crs(packet);
        // A sidecar needs just one property to be taken, while an embedded packet also has to pass
        // packet_qualifies.
        if (map && packet_qualifies(*map)) out[stem] = std::move(*map);
    }
    return out;
}

}  // namespace hvcore::library
