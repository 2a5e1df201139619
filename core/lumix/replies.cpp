/*
 * Turns camera text into values and decides what may be requested or saved, with no network and no
 * shared state. A listing goes through parse_browse, whose items are handed to pick_original and
 * then file_name to find the file to fetch and its local name. Settings combine settings_map,
 * menu_values, choices_for and current_value, while accept_host and check_setting guard what goes
 * into a request. Most replies are searched as plain text; only the listing inside the envelope is
 * parsed as XML.
 */
#include "core/lumix/replies.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/base/utf8.hpp"
#include "core/net/url.hpp"

namespace hvcore::lumix {

namespace {

constexpr std::string_view kHostMessage = "카메라 주소는 내부 네트워크 주소여야 해요 (예: 192.168.54.1)";

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Written out for ASCII so that the locale has no say; bytes of multi-byte UTF-8 characters are
// never letters here.
bool alnum(unsigned char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), digit); }

// A decimal number without a sign, without leading zeros (which some readers take as
// octal) and at most `max`.
std::optional<unsigned> number(std::string_view s, unsigned max) {
    // Five digits are at most 99999, which fits an unsigned, so from_chars cannot fail below. "0"
    // passes, "080" does not.
    if (!all_digits(s) || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    if (v > max) return std::nullopt;
    return v;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> tails) {
    return std::any_of(tails.begin(), tails.end(), [&](std::string_view t) { return s.ends_with(t); });
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so nothing is replaced twice: "&amp;amp;"
    // becomes "&amp;" and stays so.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::string_view local_name(std::string_view qualified) {
    // Drops a namespace prefix, so "didl:item" and "item" both compare as "item" whatever prefix
    // the listing chose.
    auto colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string profile_name(std::string_view info) {
    auto at = info.find("PN=");
    if (at == std::string_view::npos) return {};
    info.remove_prefix(at + 3);
    // The name ends at the next ';' or a further "PN=", whichever comes first; with neither, both
    // finds give npos and the rest is taken. "image/jpeg:PN=JPEG_LRG;OP=01" yields "JPEG_LRG".
    auto end = std::min(info.find(';'), info.find("PN="));
    return std::string(info.substr(0, end));
}

bool raw_file(const Resource& r) {
    // The profile name must match in full, so "CAM_RAW_JPG" is not taken for raw.
    return profile_name(r.protocol_info) == "CAM_RAW" || ends_with_any(lower_ascii(r.url), {".rw2", ".raw", ".dng"});
}

std::string_view last_segment(std::string_view url) {
    auto slash = url.rfind('/');
    return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// Plain HTTP to `host`, as libcurl will read the URL.
bool on_camera(std::string_view url, std::string_view host) {
    auto parts = net::url_host(url);
    return parts && parts->scheme == "http" && parts->host == host;
}

// pugixml walks without recursion, so a deeply nested listing costs no stack.
struct ItemWalker : pugi::xml_tree_walker {
    std::vector<Item> items;
    bool for_each(pugi::xml_node& node) override {
        // Returning true goes on with the walk; false would end the whole traversal, not just skip
        // this node.
        if (node.type() != pugi::node_element || local_name(node.name()) != "item") return true;
        Item item;
        item.id = node.attribute("id").value();
        for (auto child : node.children()) {
            if (child.type() != pugi::node_element || local_name(child.name()) != "res") continue;
            item.resources.push_back({std::string(utf8::trim(child.text().get())),
                                      child.attribute("protocolInfo").value()});
        }
        items.push_back(std::move(item));
        return true;
    }
};

// Exposure values in thirds of a step, written in 1/256 steps as the camera takes them.
std::vector<std::string> thirds(int from, int to) {
    std::vector<std::string> out;
    // Integer division cuts toward zero: v = 1 gives "85/256", 2 gives "170/256", 3 gives
    // "256/256" and -6 gives "-512/256".
    for (int v = from; v <= to; ++v) out.push_back(fmt::format("{}/256", v * 256 / 3));
    return out;
}

}  // namespace

Result<std::string> accept_host(std::string_view host) {
    if (host.empty()) return std::string(kDefaultHost);
    auto refused = [] { return Error(std::string(kHostMessage), ErrorKind::user); };
    std::string_view addr = host;
    if (auto colon = host.find(':'); colon != std::string_view::npos) {
        // Everything after the first colon must be the port, so a second colon or an empty port is
        // refused as a non-number.
        auto port = number(host.substr(colon + 1), 65535);
        if (!port || *port == 0) return refused();
        addr = host.substr(0, colon);
    }
    unsigned octets[4];
    std::string_view rest = addr;
    for (int i = 0; i < 4; ++i) {
        auto dot = rest.find('.');
        // The first three parts need a dot after them and the last must have none: "10.0.0" stops
        // at i = 2, "10.0.0.1.2" at i = 3.
        if ((i < 3) != (dot != std::string_view::npos)) return refused();
        // In the last round dot is npos, and substr then takes all that remains.
        auto n = number(rest.substr(0, dot), 255);
        if (!n) return refused();
        octets[i] = *n;
        if (i < 3) rest.remove_prefix(dot + 1);
    }
    bool allowed = (octets[0] == 192 && octets[1] == 168) || octets[0] == 10 || octets[0] == 172 || addr == "127.0.0.1";
    if (!allowed) return refused();
    // Returns the input with its port, not addr; users that need the bare host cut the port off
    // themselves, as pick_original does.
    return std::string(host);
}

std::optional<std::string> tag(std::string_view body, std::string_view name) {
    const std::string open = fmt::format("<{}>", name), close = fmt::format("</{}>", name);
    // A literal search: the opening tag must be written exactly "<name>", so one carrying
    // attributes is not found.
    auto start = body.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    auto end = body.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(utf8::trim(body.substr(start, end - start)));
}

bool reply_ok(std::string_view reply) {
    auto first = reply.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string_view::npos && reply.substr(first).starts_with("ok")) return true;
    return reply.find("<result>ok</result>") != std::string_view::npos;
}

Result<Page> parse_browse(std::string_view body) {
    Page page;
    // A missing or malformed count is no error and leaves total at 0. from_chars takes no plus
    // sign, hence the strip: "+12" gives 12, while "12x" is rejected because parsing stops before
    // the end.
    if (auto total = tag(body, "TotalMatches")) {
        std::string_view t = *total;
        if (t.starts_with('+')) t.remove_prefix(1);
        unsigned long long v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) page.total = v;
    }
    std::string r = tag(body, "Result").value_or("");
    // Once each, "&amp;" last: the Result is escaped once inside the envelope.
    replace_all(r, "&lt;", "<");
    replace_all(r, "&gt;", ">");
    replace_all(r, "&quot;", "\"");
    replace_all(r, "&apos;", "'");
    // Done earlier, this would turn an escaped title text "&amp;lt;" into "&lt;" and then into a
    // real "<", breaking the markup. Last, it leaves "&lt;" for the XML parser.
    replace_all(r, "&amp;", "&");
    // An empty Result is a valid page without items, and total is kept; pugixml would report a
    // document with no element as an error.
    if (utf8::trim(r).empty()) return page;

    // The doctype is parsed so that it can be refused: a listing has none, and its entities
    // are never expanded.
    pugi::xml_document doc;
    // parse_default alone would skip a doctype silently, and the check below would never see it.
    // The encoding is fixed so that pugixml does not guess it from the bytes.
    auto parsed = doc.load_buffer(r.data(), r.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (parsed.status != pugi::status_ok)
        return Error(fmt::format("bad DIDL: {}", parsed.description()), ErrorKind::invalid);
    for (auto node : doc.children())
        if (node.type() == pugi::node_doctype)
            return Error("bad DIDL: document type declarations are not accepted", ErrorKind::invalid);
    ItemWalker walker;
    doc.traverse(walker);
    page.items = std::move(walker.items);
    return page;
}

std::optional<Resource> pick_original(const Item& item, bool raw, std::string_view camera_host) {
    // The record's host may carry a port, but on_camera compares bare hosts. Without a colon, find
    // gives npos and the whole text is kept.
    std::string_view host = camera_host.substr(0, camera_host.find(':'));
    // Pointers into item.resources, valid while item is; the chosen resource is returned as a
    // copy.
    std::vector<const Resource*> offered;
    for (const auto& r : item.resources)
        if (on_camera(r.url, host)) offered.push_back(&r);

    // The first raw file in listing order wins. If none is offered, the choice falls through to
    // the originals, then the JPEGs.
    if (raw)
        for (const auto* r : offered)
            if (raw_file(*r)) return *r;
    for (const auto* r : offered) {
        auto pn = profile_name(r->protocol_info);
        // The "DO" prefix excludes raw files: "DO1000123.JPG" qualifies by name, "DO1000123.RW2"
        // does not unless its profile name matches.
        if (pn == "CAM_RAW_JPG" || pn == "CAM_ORG" || (last_segment(r->url).starts_with("DO") && !raw_file(*r)))
            return *r;
    }
    const Resource* best = nullptr;
    int best_rank = 0;
    for (const auto* r : offered) {
        const auto& info = r->protocol_info;
        if (info.find("image/jpeg") == std::string::npos) continue;
        int rank = info.find("JPEG_LRG") != std::string::npos   ? 4
                   : info.find("JPEG_MED") != std::string::npos ? 3
                   : info.find("JPEG_SM") != std::string::npos  ? 2
                                                                : 1;
        // With >=, the later of two equal ranks wins: of two JPEG_LRG entries the second is
        // returned.
        if (!best || rank >= best_rank) best = r, best_rank = rank;
    }
    if (best) return *best;
    // Reached when no JPEG is offered either; nullopt is left for an item with no file on the
    // camera's host.
    if (!offered.empty()) return *offered.front();
    return std::nullopt;
}

std::string file_name(std::string_view url) {
    std::string_view seg = last_segment(url);
    seg = seg.substr(0, seg.find('?'));
    std::string name;
    // Only these characters survive, so no path separator can reach the saved name; "P100%200.JPG"
    // becomes "P100200.JPG".
    for (unsigned char c : seg)
        if (alnum(c) || c == '.' || c == '_' || c == '-') name.push_back(static_cast<char>(c));
    // Any case of ".raw" is replaced, so "P1.raw" is saved as "P1.RW2".
    if (lower_ascii(name).ends_with(".raw")) name.replace(name.size() - 4, 4, ".RW2");
    // "." and ".." name no file in the folder.
    if (name.find_first_not_of('.') == std::string::npos) return {};
    return name;
}

std::string part_name(std::string_view name) {
    auto dot = name.rfind('.');
    // The extension is replaced, not extended: "P1.RW2" gives "P1.part", the same as "P1.JPG"
    // would. A name whose only dot is the first character keeps it whole, ".RW2" giving
    // ".RW2.part".
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".part";
    return std::string(name.substr(0, dot)) + ".part";
}

const std::vector<SettingType>& settings_map() {
    // read_settings asks and reports in this order. The views point at string literals, so they
    // stay valid for the whole process.
    static const std::vector<SettingType> map = {
        {"shutter", "shtrspeed"}, {"aperture", "focal"}, {"iso", "iso"}, {"expcomp", "exposure"}, {"wb", "whitebalance"}};
    return map;
}

std::vector<std::string> menu_values(std::string_view menu, std::string_view type) {
    const std::string needle = fmt::format("cmd_type=\"{}\"", type);
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        auto at = menu.find(needle, pos);
        if (at == std::string_view::npos) break;
        auto lt = menu.rfind('<', at);
        // The element starts at the '<' before the match, but never before pos, so an element
        // already handled is not read again.
        auto begin = (lt == std::string_view::npos || lt < pos) ? pos : lt;
        auto gt = menu.find('>', at);
        auto end = gt == std::string_view::npos ? menu.size() : gt + 1;
        std::string_view element = menu.substr(begin, end - begin);
        if (auto v = element.find("cmd_value=\""); v != std::string_view::npos) {
            // 11 is the length of cmd_value=" including its quote.
            auto from = v + 11;
            if (auto close = element.find('"', from); close != std::string_view::npos) {
                std::string_view list = element.substr(from, close - from);
                while (true) {
                    auto bar = list.find('|');
                    std::string value(utf8::trim(list.substr(0, bar)));
                    // Blank and repeated entries are dropped: "auto|100|auto|" gives "auto" and
                    // "100".
                    if (!value.empty() && std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
                    if (bar == std::string_view::npos) break;
                    list.remove_prefix(bar + 1);
                }
            }
        }
        // Moves past both the element and the match, so each round advances and the loop ends.
        pos = std::max(end, at + needle.size());
    }
    return out;
}

std::vector<std::string> choices_for(std::string_view key) {
    if (key == "wb") return {"auto", "daylight", "cloudy", "shade", "halogen", "flash", "white_set1", "color_temp"};
    if (key == "iso")
        return {"auto", "100",  "125",  "160",  "200",  "250",  "320",  "400",  "500",   "640",
                "800",  "1000", "1250", "1600", "2000", "2500", "3200", "6400", "12800", "25600"};
    if (key == "expcomp")
        return {"-15/3", "-12/3", "-9/3", "-6/3", "-5/3", "-4/3", "-3/3", "-2/3", "-1/3", "0/3",
                "1/3",   "2/3",   "3/3",  "4/3",  "5/3",  "6/3",  "9/3",  "12/3", "15/3"};
    // From "-512/256" to "3072/256", one entry per third of a step.
    if (key == "shutter") return thirds(-6, 36);
    // From "426/256" (5 * 256 / 3, cut) to "2048/256".
    if (key == "aperture") return thirds(5, 24);
    return {};
}

std::optional<std::string> current_value(std::string_view reply, std::string_view type) {
    const std::string quoted = fmt::format("{}=\"", type);
    if (auto at = reply.find(quoted); at != std::string_view::npos) {
        auto from = at + quoted.size();
        auto close = reply.find('"', from);
        // An opening quote that never closes gives no value; the "ok," form is not tried then.
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(reply.substr(from, close - from));
    }
    std::string_view t = utf8::trim(reply);
    if (!t.starts_with("ok,")) return std::nullopt;
    t.remove_prefix(3);
    // "ok,100,x" gives "100"; without a second comma the whole rest is the value.
    return std::string(t.substr(0, t.find(',')));
}

Status check_setting(std::string_view name, std::string_view value) {
    auto word = [](unsigned char c) { return alnum(c) || c == '_'; };
    bool name_ok = std::all_of(name.begin(), name.end(), word);
    // Characters such as '&', '=', '%' and spaces fail, so a value cannot add a parameter. The
    // built-in choices fit: "-15/3" and "white_set1" both pass. An empty string passes too, since
    // all_of holds for it.
    bool value_ok = std::all_of(value.begin(), value.end(), [&](unsigned char c) {
        return word(c) || c == '/' || c == '-' || c == '.' || c == '+';
    });
    if (!name_ok || !value_ok) return Error("bad setting", ErrorKind::invalid);
    return {};
}

}  // namespace hvcore::lumix
