// What the camera says and what we say to it, without the network: the address rule, the
// reply tests, the card listing's DIDL-Lite, which of a picture's files to fetch and under
// which name, and the shooting settings' values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore::lumix {

// The camera's own access point hands out this address to itself.
inline constexpr std::string_view kDefaultHost = "192.168.54.1";

// The address every request goes to: an IPv4 literal on a private network (or the loopback
// 127.0.0.1), with an optional port. Anything curl could read as another host (user-info,
// host names, paths) is refused, so pairing never leaves the camera's network.
Result<std::string> accept_host(std::string_view host);

// The text between the first <name> and the </name> after it, trimmed.
std::optional<std::string> tag(std::string_view body, std::string_view name);

// A camera reply that reports success: "ok…" after leading white space, or <result>ok</result>.
bool reply_ok(std::string_view reply);

struct Resource {
    std::string url;
    std::string protocol_info;
    bool operator==(const Resource&) const = default;
};

struct Item {
    std::string id;
    std::vector<Resource> resources;
};

struct Page {
    std::vector<Item> items;
    unsigned long long total = 0;  // TotalMatches: the card's count, not this page's
};

// One Browse reply: the SOAP envelope read as text, its Result unescaped and read as DIDL-Lite.
Result<Page> parse_browse(std::string_view body);

// Which of a picture's files to download. Only plain-HTTP files on the camera's own host
// (any port) count: a listing is outside input and must not point us elsewhere.
std::optional<Resource> pick_original(const Item& item, bool raw, std::string_view camera_host);

// The name a chosen file is saved under; empty when it is not to be downloaded.
std::string file_name(std::string_view url);
// The name it has while it is being received.
std::string part_name(std::string_view name);

struct SettingType {
    std::string_view key;   // the page's
    std::string_view type;  // the camera's
};
// The shooting settings the camera panel shows, in its order.
const std::vector<SettingType>& settings_map();

// The values the menu description offers for a setting type, each once, in order of first
// appearance.
std::vector<std::string> menu_values(std::string_view menu, std::string_view type);

// The built-in choices for a page key; empty for an unknown key.
std::vector<std::string> choices_for(std::string_view key);

// The current value in a getsetting reply: type="value", else "ok,value,…".
std::optional<std::string> current_value(std::string_view reply, std::string_view type);

// A setting's name and value are pasted into the query: only characters that cannot change
// it pass. Fails with "bad setting".
Status check_setting(std::string_view name, std::string_view value);

}  // namespace hvcore::lumix
