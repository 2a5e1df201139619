/*
 * Pins the rules that commands share before and around their own work: how dispatch refuses
 * unknown names, how arguments are read and converted, how replies and error chains are written,
 * and how a variant suffix is split from a path. Some tests go through dispatch with the call
 * helper, others call the argument, reply and address functions directly. The exact wording of
 * errors is part of what is checked.
 */
#include <gtest/gtest.h>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/library/address.hpp"

using hvcore::Json;

namespace {

std::string call(const std::string& name, const Json& args = Json::object()) {
    auto r = hvcore::dispatch(name, args, {});
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}

}  // namespace

TEST(Router, PingAnswersSortedCompactJson) {
    EXPECT_EQ(call("ping"), R"({"ok":true,"version":"0.1.0"})");
}

TEST(Router, UnknownNamesAreRefusedByteForByte) {
    // Names are case-sensitive and are echoed as received, even when empty. "pi" and the 21
    // letters lie just outside the lengths 3 to 20 that registered names keep to.
    EXPECT_EQ(call("Ping"), "ERR unknown command 'Ping'");
    EXPECT_EQ(call(""), "ERR unknown command ''");
    EXPECT_EQ(call("pi"), "ERR unknown command 'pi'");
    EXPECT_EQ(call(std::string(21, 'a')), "ERR unknown command '" + std::string(21, 'a') + "'");
}

TEST(Router, RequiredTextRefusesEveryOtherType) {
    hvtest::TempHome home;
    // A value of the wrong type gives the same error as an absent one; nothing is converted to
    // text.
    for (const Json& v : {Json(5), Json(nullptr), Json(true), Json::array(), Json::object()})
        EXPECT_EQ(call("read_settings", {{"name", v}}), "ERR missing arg 'name'") << v.dump();
    // A non-object argument behaves as an object without keys.
    EXPECT_EQ(call("read_settings", Json::array({"x"})), "ERR missing arg 'name'");
    EXPECT_EQ(call("read_settings", nullptr), "ERR missing arg 'name'");
}

TEST(Router, JsonReplySortsKeysAtEveryDepthAndNullsNonFinite) {
    // The keys go in out of order at both levels. NaN has no JSON form, so it must come out as
    // null and not make the reply fail.
    Json v = {{"z", 1}, {"a", {{"y", 2}, {"b", std::nan("")}}}};
    auto r = hvcore::json_reply(v);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), R"({"a":{"b":null,"y":2},"z":1})");
}

TEST(ErrorChain, JoinsMessageAndCausesWithColonBlank) {
    // Each wrap puts its message in front, so the outermost context is read first and the root
    // cause last.
    hvcore::Error e = hvcore::Error("C").wrap("B").wrap("A");
    EXPECT_EQ(e.text(), "A: B: C");
    EXPECT_EQ(hvcore::Error::os(2).text(), "No such file or directory (os error 2)");
}

TEST(SplitVariant, OnlyAlphanumericTailsAreVariants) {
    using hvcore::library::split_variant;
    struct Case { const char* in; const char* path; const char* variant; };
    // The cut is made at the last '#', and only if the tail is non-empty and purely ASCII letters
    // and digits. So "/p/a#b#c2" gives "/p/a#b" and "c2", while '-', 'ü' or an empty tail leaves
    // the path whole.
    for (auto c : {Case{"/p/a.CR3#v2", "/p/a.CR3", "v2"}, Case{"/p/notes#1", "/p/notes", "1"},
                   Case{"/p/a#b-c", "/p/a#b-c", ""}, Case{"/p/a#", "/p/a#", ""},
                   Case{"/p/a#b#c2", "/p/a#b", "c2"}, Case{"/p/a.jpg", "/p/a.jpg", ""},
                   Case{"/p/a#ü", "/p/a#ü", ""}}) {
        auto [p, v] = split_variant(c.in);
        EXPECT_EQ(p, c.path) << c.in;
        EXPECT_EQ(v, c.variant) << c.in;
    }
}

TEST(ArgumentRules, CountsFlagsAndNumbers) {
    namespace a = hvcore::args;
    // big is 2^32 + 5, which does not fit 32 bits; count32 below wraps it to 5 and does not fall
    // back to the default 1.
    Json j = {{"n", 7}, {"neg", -1}, {"frac", 2.5}, {"big", 0x1'0000'0005ull}, {"t", true},
              {"f", false}, {"s", "x"}, {"num", 1.5}};
    EXPECT_EQ(a::count(j, "n", 400), 7u);
    // A negative, fractional or absent number gives the default without an error.
    EXPECT_EQ(a::count(j, "neg", 400), 400u);
    EXPECT_EQ(a::count(j, "frac", 400), 400u);
    EXPECT_EQ(a::count(j, "none", 400), 400u);
    EXPECT_EQ(a::count32(j, "big", 1), 5u);  // low 32 bits only
    EXPECT_TRUE(a::flag(j, "t", false));
    // Text is not read as a boolean, so the result follows whichever default is passed. A real
    // false, by contrast, beats a default of true.
    EXPECT_FALSE(a::flag(j, "s", false));
    EXPECT_TRUE(a::flag(j, "s", true));
    EXPECT_FALSE(a::flag(j, "f", true));
    EXPECT_FLOAT_EQ(a::opt_f32(j, "num"), 1.5f);
    // opt_f32 turns an unusable value into 0, whereas opt_f64 returns no value, so only the latter
    // lets a caller tell the two apart.
    EXPECT_FLOAT_EQ(a::opt_f32(j, "s"), 0.0f);
    EXPECT_FALSE(a::opt_f64(j, "s").has_value());
}

TEST(ArgumentRules, ListsReportTheReadersConversionError) {
    namespace a = hvcore::args;
    EXPECT_EQ(a::text_list(Json::object(), "paths").error().text(),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(a::text_list(Json{{"paths", "x"}}, "paths").error().text(),
              "invalid type: string \"x\", expected a sequence");
    // One element of the wrong type refuses the whole list; the valid "a" before it is not
    // returned.
    EXPECT_EQ(a::text_list(Json{{"paths", {"a", 5}}}, "paths").error().text(),
              "invalid type: integer `5`, expected a string");
    auto ok = a::text_list(Json{{"paths", {"a", "b"}}}, "paths");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 2u);
    // Parsed from text because nested braces around two strings would build an object and not a
    // list of pairs.
    auto pairs = a::pair_list(Json::parse(R"({"items":[["a","b"]]})"), "items");
    ASSERT_TRUE(pairs);
    EXPECT_EQ((*pairs)[0].second, "b");
    EXPECT_FALSE(a::pair_list(Json::parse(R"({"items":[["a"]]})"), "items"));
}

// The system's calls end a name at its first NUL: "evil.sh\0.txt" would pass the .txt guard and
// write "evil.sh". Every name argument of every command is refused in one place, nested ones too;
// the contents a command writes or sends keep any character.
TEST(ArgumentRules, NulInAnyNameIsRefusedBeforeTheCommandRuns) {
    hvtest::TempHome home;
    const std::string dir = (home.path() / "w").string();
    std::filesystem::create_directories(dir);
    hvtest::put(home.path() / "w/a.jpg", "x");
    // The length is given because the constructor from a plain literal would stop at the zero and
    // yield an empty string.
    const std::string nul("\0", 1);
    // This file exists, so a rename or move that was let through would really change the folder.
    const std::string a = dir + "/a.jpg";
    struct Case { const char* cmd; Json args; const char* key; };
    // key is the top-level argument the error must name, even when the NUL sits deeper, as in a
    // pair inside items or a header's name inside headers.
    const Case cases[] = {
        {"write_text", {{"path", dir + "/evil.sh" + nul + ".txt"}, {"text", "x"}}, "path"},
        {"write_cube", {{"path", dir + "/evil.sh" + nul + ".cube"}, {"text", "x"}}, "path"},
        {"write_xmp", {{"path", dir + "/evil.sh" + nul + ".xmp"}, {"text", "x"}}, "path"},
        {"save_pdf", {{"path", dir + "/evil.sh" + nul + ".pdf"}}, "path"},
        {"read_lut", {{"path", "/etc/passwd" + nul + ".cube"}}, "path"},
        {"read_icc", {{"path", "/etc/passwd" + nul + ".icc"}}, "path"},
        {"read_icc", {{"name", "x" + nul}}, "name"},
        {"rename_files", {{"items", Json::array({Json::array({a, "b" + nul + ".jpg"})})}}, "items"},
        {"move_files", {{"paths", {a}}, {"dest", dir + nul + "/x"}}, "dest"},
        {"export_originals", {{"items", Json::array({Json::array({a, nullptr})})}, {"dest", dir + nul + "x"}}, "dest"},
        {"mkdir", {{"path", dir + "/m" + nul + "n"}}, "path"},
        {"new_session", {{"parent", dir}, {"name", "s" + nul}}, "name"},
        {"http", {{"url", "https://127.0.0.1/"}, {"saveTo", dir + "/x" + nul + ".jpg"}}, "saveTo"},
        {"http", {{"url", "https://127.0.0.1/"}, {"headers", {{"x" + nul, "v"}}}}, "headers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.cmd, c.args), std::string("ERR the argument '") + c.key + "' holds a NUL character")
            << c.cmd << " " << c.args.dump();
    // The folder must still hold just the photo: no shortened "evil.sh", no new folder, and a.jpg
    // neither renamed nor moved.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.jpg"});

    const std::string text = "a" + nul + "b";
    EXPECT_EQ(call("write_text", {{"path", dir + "/t.txt"}, {"text", text}}),
              Json({{"ok", true}, {"path", dir + "/t.txt"}}).dump());
    EXPECT_EQ(hvtest::slurp(dir + "/t.txt"), text);
}
