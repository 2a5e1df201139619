/*
 * Checks the functions that turn camera text into values, mostly through tables of input and
 * expected output, with no camera or network involved. One group follows a picture: parse_browse
 * turns a listing into items with resources, pick_original chooses one resource of an item, and
 * file_name and part_name derive local names from its URL. The others cover which host addresses
 * are accepted, the ok test and tag search on replies, and the reading, listing and checking of
 * settings. Most tables also hold malformed input, because the text comes from another device.
 */
#include "core/lumix/replies.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using namespace hvcore::lumix;

TEST(LumixAddress, OnlyPrivateIpv4LiteralsPass) {
    struct Case {
        const char* host;
        const char* want;  // nullptr: refused
    };
    const Case cases[] = {
        {"", "192.168.54.1"},
        {"192.168.54.1", "192.168.54.1"},
        {"172.99.1.1", "172.99.1.1"},
        {"10.0.0.5:8080", "10.0.0.5:8080"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1:5000", "127.0.0.1:5000"},
        {"192.168.1.1:65535", "192.168.1.1:65535"},
        {"169.254.1.1", nullptr},
        {"127.0.0.2", nullptr},
        {"camera.local", nullptr},
        {"192.168.54.1/x", nullptr},
        // Text prefixes alone would let these send pairing to another host.
        {"192.168.1.1@example.org", nullptr},
        {"10.example.org", nullptr},
        {"172.evil.example", nullptr},
        {"10.0.0.5:99999", nullptr},
        {"10.0.0.5:0", nullptr},
        {"10.0.0.5:", nullptr},
        {"10.0.0.256", nullptr},
        {"10.0.0", nullptr},
        {"10.0.0.1.2", nullptr},
        {"10.0.0.1.", nullptr},
        {"10..0.1", nullptr},
        {"010.0.0.1", nullptr},  // octal to some readers
        {"192.168.1.1:80:81", nullptr},
        {" 192.168.1.1", nullptr},
        {"[::1]", nullptr},
    };
    for (const auto& c : cases) {
        auto got = accept_host(c.host);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.host;
            EXPECT_EQ(got.value(), c.want);
        } else {
            ASSERT_FALSE(got.has_value()) << c.host;
            // Refusals share one message, whether the range, the port or the syntax was at fault.
            EXPECT_EQ(got.error().text(), "카메라 주소는 내부 네트워크 주소여야 해요 (예: 192.168.54.1)") << c.host;
        }
    }
}

TEST(LumixReply, OkTestAndTags) {
    struct Case {
        const char* reply;
        bool ok;
    };
    // Whitespace around a plain "ok" is ignored, and fields may follow it after a comma. Inside
    // the result tag the match is exact, so "<result> ok </result>" does not count as ok.
    const Case cases[] = {
        {"ok", true},           {"ok,1234,abc", true},
        {"  \n ok ", true},     {"<xml><result>ok</result></xml>", true},
        {"err_busy", false},    {"<result>err_param</result>", false},
        {"", false},            {"<result> ok </result>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_ok(c.reply), c.ok) << c.reply;

    const std::string state = "<camrply><result>ok</result><state><batt> 3/3 </batt><cammode>rec</cammode>"
                              "<sd_access>on</sd_access></state></camrply>";
    // The text between the tags is trimmed: " 3/3 " comes back as "3/3".
    EXPECT_EQ(tag(state, "batt"), "3/3");
    EXPECT_EQ(tag(state, "sd_access"), "on");
    // An absent tag and one that is not closed both give nullopt, which keeps them apart from a
    // tag with empty text.
    EXPECT_EQ(tag(state, "remaincapacity"), std::nullopt);
    EXPECT_EQ(tag("<a>open", "a"), std::nullopt);
    // Plain text search: the first opening, then the first closing after it.
    EXPECT_EQ(tag("</a><a>x</a><a>y</a>", "a"), "x");
}

// A Browse reply as the camera sends it: DIDL-Lite escaped once inside the SOAP Result.
std::string browse_reply(const std::string& didl, const std::string& total) {
    std::string escaped;
    // Working one character at a time escapes the input exactly once: "<a>" becomes "&lt;a&gt;",
    // and the "&" this adds is not escaped again. An "&" already in the input becomes "&amp;",
    // which lets a test send an entity through to the XML reader.
    for (char c : didl) {
        switch (c) {
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '&': escaped += "&amp;"; break;
            default: escaped += c;
        }
    }
    // The total is passed as text so that tests can send odd forms such as "+250" or "x7".
    // NumberReturned stays at 2 whatever the listing holds, and the tests with three items or none
    // still pass, so the item count comes from the items themselves.
    return fmt::format(
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>{}</Result>"
        "<NumberReturned>2</NumberReturned><TotalMatches>{}</TotalMatches></u:BrowseResponse></s:Body></s:Envelope>",
        escaped, total);
}

TEST(LumixBrowse, ItemsAndResourcesInDocumentOrder) {
    // Three shapes of item: a plain one with two resources, one nested in a container under a
    // namespace prefix, and one with no id. The first URL is surrounded by a line break and
    // spaces.
    const std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<item id=\"1000123\" parentID=\"0\"><dc:title>P1000123</dc:title>"
        "<res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01\">\n"
        "  http://127.0.0.1:50001/DO1000123.JPG  </res>"
        "<res protocolInfo=\"http-get:*:application/octet-stream:DLNA.ORG_PN=CAM_RAW\">"
        "http://127.0.0.1:50001/DO1000123.RAW</res></item>"
        "<container id=\"c\"><didl:item xmlns:didl=\"urn:x\" id=\"1000124\"><didl:res>http://127.0.0.1/b.JPG</didl:res>"
        "</didl:item></container>"
        "<item><res>http://127.0.0.1/nameless.JPG</res></item>"
        "</DIDL-Lite>";
    auto page = parse_browse(browse_reply(didl, "+250"));
    ASSERT_TRUE(page.has_value()) << page.error().text();
    // A leading plus sign is accepted in the count.
    EXPECT_EQ(page.value().total, 250u);
    const auto& items = page.value().items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "1000123");
    ASSERT_EQ(items[0].resources.size(), 2u);
    // The whitespace around the URL is gone, while the protocol info is kept letter for letter,
    // since pick_original reads the profile name out of it.
    EXPECT_EQ(items[0].resources[0],
              (Resource{"http://127.0.0.1:50001/DO1000123.JPG", "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01"}));
    EXPECT_EQ(items[0].resources[1].url, "http://127.0.0.1:50001/DO1000123.RAW");
    EXPECT_EQ(items[1].id, "1000124");  // nested, prefixed: found by its local name
    ASSERT_EQ(items[1].resources.size(), 1u);
    // A resource without a protocolInfo attribute is kept with an empty string.
    EXPECT_EQ(items[1].resources[0].protocol_info, "");
    // An item without an id is kept as well, with an empty id, rather than failing the page.
    EXPECT_EQ(items[2].id, "");
}

TEST(LumixBrowse, TotalsEmptyResultsAndRefusals) {
    struct Case {
        std::string body;
        unsigned long long total;
        std::size_t items;
    };
    // An empty or blank Result, or none at all, means no items and is not an error. The count is
    // found without the SOAP envelope around it, and one that is missing, negative or not a number
    // reads as 0.
    const Case cases[] = {
        {browse_reply("", "7"), 7, 0},
        {browse_reply("  ", "x7"), 0, 0},
        {"<TotalMatches>3</TotalMatches>", 3, 0},
        {"<Result>&lt;DIDL-Lite/&gt;</Result><TotalMatches>-1</TotalMatches>", 0, 0},
        {"nothing at all", 0, 0},
    };
    for (const auto& c : cases) {
        auto page = parse_browse(c.body);
        ASSERT_TRUE(page.has_value()) << c.body;
        EXPECT_EQ(page.value().total, c.total) << c.body;
        EXPECT_EQ(page.value().items.size(), c.items) << c.body;
    }

    // Entities are replaced once, "&amp;" last: &amp;lt; becomes the text "&lt;", which the XML
    // reader then reads as a "<" inside the title, not as markup.
    auto once = parse_browse("<Result>&lt;DIDL-Lite&gt;&lt;item id=&quot;a&amp;lt;b&quot;/&gt;&lt;/DIDL-Lite&gt;</Result>");
    ASSERT_TRUE(once.has_value()) << once.error().text();
    ASSERT_EQ(once.value().items.size(), 1u);
    EXPECT_EQ(once.value().items[0].id, "a<b");

    // A DOCTYPE is refused even when it declares no entity, as the second body shows; the first
    // would otherwise have its id filled in from a declared entity. The third is simply not well
    // formed.
    const std::string refused[] = {
        browse_reply("<!DOCTYPE d [<!ENTITY x \"y\">]><DIDL-Lite><item id=\"&x;\"/></DIDL-Lite>", "1"),
        browse_reply("<!DOCTYPE DIDL-Lite><DIDL-Lite/>", "1"),
        browse_reply("<DIDL-Lite><item></DIDL-Lite>", "1"),
    };
    for (const auto& body : refused) {
        auto page = parse_browse(body);
        ASSERT_FALSE(page.has_value()) << body;
        // Just the prefix is compared, because the rest of the message differs with the cause.
        EXPECT_TRUE(page.error().text().starts_with("bad DIDL: ")) << page.error().text();
    }
}

TEST(LumixOriginal, TheFileChosenForAPicture) {
    // The profile name inside these strings ranks the JPEGs: LRG before MED before SM. CAM_RAW_JPG
    // contains the text CAM_RAW but marks a JPEG, and it is the one chosen when no raw is wanted.
    const std::string jpeg_lrg = "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01";
    const std::string jpeg_med = "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_MED";
    const std::string jpeg_sm = "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM";
    const std::string cam_raw = "http-get:*:application/octet-stream:DLNA.ORG_PN=CAM_RAW";
    const std::string raw_jpg = "http-get:*:image/jpeg:DLNA.ORG_PN=CAM_RAW_JPG";
    const std::string u = "http://127.0.0.1:50001/";
    struct Case {
        const char* what;
        std::vector<Resource> resources;
        // A preference, not a demand: with raw set and no usable raw file, the choice falls back
        // to a JPEG, as in the foreign host case.
        bool raw;
        std::optional<std::string> want;  // URL
    };
    // A raw is recognised by its profile or by its extension, so DO1.RW2 counts even with empty
    // protocol info. When raw is not wanted, a name starting with DO beats a better JPEG rank:
    // DO1.JPG at JPEG_SM wins over DL1.JPG at JPEG_LRG. A DO file that is raw is passed over then.
    // After that the rank decides, the later entry wins a tie, and a list with no match at all
    // gives its first entry.
    const Case cases[] = {
        {"raw wanted: the RW2", {{u + "DL1.JPG", jpeg_lrg}, {u + "DO1.RW2", ""}}, true, u + "DO1.RW2"},
        {"raw by profile name", {{u + "DL1.JPG", jpeg_lrg}, {u + "x", cam_raw}}, true, u + "x"},
        {"raw wanted, a dng", {{u + "DO1.JPG", jpeg_lrg}, {u + "P1.DNG", ""}}, true, u + "P1.DNG"},
        {"raw not wanted: the camera's JPEG of a raw", {{u + "DO1.RW2", cam_raw}, {u + "a.JPG", raw_jpg}}, false, u + "a.JPG"},
        {"raw not wanted: DO and not raw", {{u + "DL1.JPG", jpeg_lrg}, {u + "DO1.JPG", jpeg_sm}}, false, u + "DO1.JPG"},
        {"DO but raw, raw not wanted: jpeg", {{u + "DO1.RW2", ""}, {u + "DL1.JPG", jpeg_sm}}, false, u + "DL1.JPG"},
        {"largest JPEG", {{u + "a.JPG", jpeg_med}, {u + "b.JPG", jpeg_lrg}, {u + "c.JPG", jpeg_sm}}, false, u + "b.JPG"},
        {"equal rank: the later", {{u + "a.JPG", jpeg_med}, {u + "b.JPG", jpeg_med}}, false, u + "b.JPG"},
        {"unranked JPEG beaten by any rank", {{u + "b.JPG", jpeg_sm}, {u + "a.JPG", "http-get:*:image/jpeg:*"}}, false, u + "b.JPG"},
        {"nothing matches: the first", {{u + "a.MP4", "video/mp4"}, {u + "b.MP4", "video/mp4"}}, false, u + "a.MP4"},
        {"no resources", {}, true, std::nullopt},
        // A listing must not send us to other hosts or schemes.
        {"foreign host skipped", {{"http://192.0.2.7/DO1.RW2", ""}, {u + "a.JPG", jpeg_sm}}, true, u + "a.JPG"},
        {"any port on the camera", {{"http://127.0.0.1/DO1.RW2", ""}}, true, "http://127.0.0.1/DO1.RW2"},
        {"only foreign", {{"http://10.0.0.9:50001/DO1.JPG", jpeg_lrg}}, true, std::nullopt},
        {"user-info hides the host", {{"http://127.0.0.1@192.0.2.7/DO1.JPG", jpeg_lrg}}, true, std::nullopt},
        {"other schemes", {{"file:///etc/passwd", jpeg_lrg}, {"https://127.0.0.1/DO1.JPG", jpeg_lrg}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Item item{"1", c.resources};
        auto got = pick_original(item, c.raw, "127.0.0.1:8080");
        // No choice is the expected result when the item has no resources or when none of them is
        // an http URL on the camera's host.
        if (!c.want) {
            EXPECT_FALSE(got.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(got->url, *c.want) << c.what;
    }
}

TEST(LumixOriginal, SavedNames) {
    struct Case {
        const char* url;
        const char* name;
        const char* part;
    };
    // The name is the last path segment without its query, with spaces, percent signs and
    // non-ASCII bytes removed, and .raw in either case turned into .RW2. Percent codes are not
    // decoded, so "%2e%2e" becomes "2e2e" and cannot turn into "..". The names "." and ".." give
    // an empty result, as does a URL ending in a slash. The part name replaces the last extension
    // alone: x.tar.gz gives x.tar.part.
    const Case cases[] = {
        {"http://127.0.0.1:50001/DO1000123.RAW?x=1", "DO1000123.RW2", "DO1000123.part"},
        {"http://127.0.0.1/p1000123.raw", "p1000123.RW2", "p1000123.part"},
        {"http://127.0.0.1/DO1000123.JPG", "DO1000123.JPG", "DO1000123.part"},
        {"http://127.0.0.1/a b/P 10\xc3\xa9.jpg", "P10.jpg", "P10.part"},
        {"http://127.0.0.1/x.tar.gz", "x.tar.gz", "x.tar.part"},
        {"plainname", "plainname", "plainname.part"},
        {"http://127.0.0.1/dir/?q=1", "", ""},
        {"http://127.0.0.1/%2e%2e", "2e2e", "2e2e.part"},
        {"http://127.0.0.1/..", "", ""},
        {"http://127.0.0.1/.", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_name(c.url), c.name) << c.url;
        // An empty name means the URL offers nothing to save under, so there is no part name to
        // check.
        if (*c.name) {
            EXPECT_EQ(part_name(c.name), c.part) << c.url;
        }
    }
}

TEST(LumixSettings, CurrentValuesAndMenuChoices) {
    struct Case {
        const char* reply;
        const char* type;
        std::optional<std::string> want;
    };
    // Two reply forms are read: an attribute named after the type, or the field after "ok,", so
    // "ok,200," gives "200". "ok," yields an empty value, which differs from nullopt, the result
    // when no value can be found. An attribute for another type does not count: focal is no answer
    // to shtrspeed.
    const Case cases[] = {
        {"<xml><result>ok</result><settingvalue shtrspeed=\"2304/256\"></settingvalue></xml>", "shtrspeed", "2304/256"},
        {"ok,200,", "iso", "200"},
        {"  ok,auto\n", "iso", "auto"},
        {"ok,", "iso", ""},
        {"<settingvalue iso=\"400></settingvalue>", "iso", std::nullopt},  // no closing quote
        {"err_param", "iso", std::nullopt},
        {"<settingvalue focal=\"512/256\">", "shtrspeed", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(current_value(c.reply, c.type), c.want) << c.reply;

    // The attributes come in both orders, iso is spread over several items, one of those has no
    // value list, and the last list is cut off before its closing quote.
    const std::string menu =
        "<menuset><item id=\"menu_item_id_iso\" cmd_mode=\"setsetting\" cmd_type=\"iso\" cmd_value=\"auto|100| 200 \"/>"
        "<item cmd_type=\"focal\" cmd_value=\"512/256|597/256\"/>"
        "<item cmd_value=\"200|400||auto|800\" cmd_type=\"iso\"/>"
        "<item cmd_type=\"iso\"/><item cmd_type=\"whitebalance\" cmd_value=\"auto|day"
        "</menuset>";
    // The lists of one type are joined in order of first appearance: "auto|100| 200 " followed by
    // "200|400||auto|800" gives auto, 100, 200, 400, 800. Entries are trimmed, and empty or
    // repeated ones are dropped.
    EXPECT_EQ(menu_values(menu, "iso"), (std::vector<std::string>{"auto", "100", "200", "400", "800"}));
    EXPECT_EQ(menu_values(menu, "focal"), (std::vector<std::string>{"512/256", "597/256"}));
    EXPECT_TRUE(menu_values(menu, "whitebalance").empty());  // the value's quote never closes
    EXPECT_TRUE(menu_values(menu, "shtrspeed").empty());
    EXPECT_TRUE(menu_values("", "iso").empty());
    // Without a "<" before it the element starts where the search stands.
    EXPECT_EQ(menu_values("cmd_type=\"iso\" cmd_value=\"1|2\">", "iso"), (std::vector<std::string>{"1", "2"}));
}

TEST(LumixSettings, BuiltInListsAndTheMap) {
    auto shutter = choices_for("shutter");
    // The values are thirds in units of 1/256, from -6 to 36 thirds, which makes 43 entries. The
    // second is -5 * 256 / 3 = -426.67, written as -426, and the last is 36 * 256 / 3 = 3072.
    ASSERT_EQ(shutter.size(), 43u);
    EXPECT_EQ(shutter.front(), "-512/256");
    EXPECT_EQ(shutter[1], "-426/256");  // truncated toward zero, not floored
    EXPECT_EQ(shutter[2], "-341/256");
    EXPECT_EQ(shutter[6], "0/256");
    EXPECT_EQ(shutter[7], "85/256");
    EXPECT_EQ(shutter.back(), "3072/256");
    auto aperture = choices_for("aperture");
    // The same steps from 5 to 24 thirds, 20 entries: 5 * 256 / 3 = 426.67 gives 426, and 24 * 256
    // / 3 gives 2048.
    ASSERT_EQ(aperture.size(), 20u);
    EXPECT_EQ(aperture.front(), "426/256");
    EXPECT_EQ(aperture[1], "512/256");
    EXPECT_EQ(aperture[2], "597/256");
    EXPECT_EQ(aperture.back(), "2048/256");
    EXPECT_EQ(choices_for("iso").size(), 20u);
    EXPECT_EQ(choices_for("expcomp").size(), 19u);
    EXPECT_EQ(choices_for("wb").size(), 8u);
    // The lists are found by key, not by the camera's type name: "shutter" has one, "shtrspeed"
    // has none.
    EXPECT_TRUE(choices_for("shtrspeed").empty());

    std::vector<std::string> keys, types;
    for (const auto& s : settings_map()) keys.emplace_back(s.key), types.emplace_back(s.type);
    // The order of the map is part of the contract, because read_settings returns its items in
    // this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"shutter", "aperture", "iso", "expcomp", "wb"}));
    EXPECT_EQ(types, (std::vector<std::string>{"shtrspeed", "focal", "iso", "exposure", "whitebalance"}));
    // Each key in the map needs a built-in list, since that is what read_settings falls back on
    // when the camera's menu does not name the setting.
    for (const auto& s : settings_map()) EXPECT_FALSE(choices_for(s.key).empty()) << s.key;
}

TEST(LumixSettings, OnlyQuerySafeNamesAndValues) {
    struct Case {
        const char* name;
        const char* value;
        bool ok;
    };
    // Name and value are pasted into a query string, where "&" or "=" would start another
    // parameter. Values may hold signs, slashes, dots and underscores besides letters and digits.
    // Names are stricter: a hyphen passes in "-2/3" but not in "white-balance". Empty strings
    // pass, while "%", spaces, line breaks and non-ASCII bytes are refused.
    const Case cases[] = {
        {"shtrspeed", "1/3", true},  {"exposure", "-2/3", true},    {"iso", "+1.5_x", true},
        {"", "", true},              {"iso", "a&b", false},         {"iso", "1=2", false},
        {"iso", "1 2", false},       {"iso&x=1", "auto", false},    {"iso", "1%26", false},
        {"iso", "\xc3\xa9", false},  {"white-balance", "auto", false}, {"iso", "a\nb", false},
    };
    for (const auto& c : cases) {
        auto st = check_setting(c.name, c.value);
        EXPECT_EQ(st.has_value(), c.ok) << c.name << " = " << c.value;
        if (!st.has_value()) {
            EXPECT_EQ(st.error().text(), "bad setting");
        }
    }
}

}  // namespace
