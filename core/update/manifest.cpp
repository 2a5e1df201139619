#include "core/update/manifest.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/update/config.hpp"

namespace hvcore::update {

namespace {

// nlohmann keeps the last of two equal keys; a manifest that says one thing twice is refused.
Result<Json> parse_unique(std::string_view bytes) {
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t ev, Json& value) {
        if (ev == Json::parse_event_t::object_start) open.emplace_back();
        else if (ev == Json::parse_event_t::object_end) open.pop_back();
        else if (ev == Json::parse_event_t::key && !open.empty()) {
            auto key = value.get<std::string>();
            if (!open.back().insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    };
    HV_TRY(Json j, parse_json(bytes, watch));
    if (!duplicate.empty()) return Error(fmt::format("duplicate key \"{}\"", duplicate), ErrorKind::invalid);
    return j;
}

Result<std::string> text_field(const Json& j, const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end()) {
        if (required) return Error(fmt::format("missing field `{}`", key));
        return std::string();
    }
    if (!it->is_string()) return Error(fmt::format("`{}` is not a string", key));
    return it->get<std::string>();
}

Result<std::uint64_t> count_field(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return Error(fmt::format("missing field `{}`", key));
    if (!it->is_number_unsigned()) return Error(fmt::format("`{}` is not an unsigned integer", key));
    return it->get<std::uint64_t>();
}

Result<Manifest> read_fields(const Json& j) {
    if (!j.is_object()) return Error("the manifest is not an object");
    Manifest m;
    HV_TRY(m.id, text_field(j, "id", true));
    HV_TRY(m.build, count_field(j, "build"));
    HV_TRY(m.version, text_field(j, "version", true));
    HV_TRY(m.url, text_field(j, "url", true));
    HV_TRY(m.sha256, text_field(j, "sha256", true));
    HV_TRY(m.size, count_field(j, "size"));
    HV_TRY(m.notes, text_field(j, "notes", false));
    return m;
}

bool hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

Result<Manifest> verify_manifest(const PublicKey& key, std::string_view bytes, std::string_view sig_text) {
    auto sig = decode_base64(sig_text);
    if (!sig) return Error("signature is not base64");
    if (sig->size() != 64) return Error("signature has the wrong length");
    ByteView msg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!verify_strict(key, msg, *sig)) return Error("signature does not match");

    auto parsed = parse_unique(bytes);
    if (!parsed) return std::move(parsed).error().wrap("manifest is not valid JSON");
    auto fields = read_fields(*parsed);
    if (!fields) return std::move(fields).error().wrap("manifest is not valid JSON");
    Manifest m = std::move(*fields);

    if (m.id != kBundleId) return Error("manifest is for " + m.id);
    if (m.build == 0) return Error("manifest has no build number");
    if (m.url.rfind("https://", 0) != 0) return Error("update URL is not https");
    if (m.size < 1 || m.size > kMaxArchiveSize) return Error(fmt::format("update size {} out of range", m.size));
    if (!hex64(m.sha256)) return Error("bad sha256 in manifest");
    return m;
}

}  // namespace hvcore::update
