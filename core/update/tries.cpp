/*
 * Keeps a small JSON record on disk of which build was tried, how often and when, so the count
 * outlasts a restart. Reading turns a missing or malformed file into an empty record, and writing
 * and removing drop their errors, so callers never learn of a disk failure here.
 */
#include "core/update/tries.hpp"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/fsx.hpp"
#include "core/base/json.hpp"
#include "core/base/paths.hpp"

namespace hvcore::update {

std::filesystem::path tries_file() {
    if (auto v = paths::env_utf8("HALVANE_UPDATE_STATE")) return *v;
    return paths::config_dir() / "update.json";
}

Tries read_tries() {
    auto text = fsx::read_text(tries_file());
    if (!text) return {};
    auto j = parse_json(*text);
    if (!j || !j->is_object()) return {};
    auto target = j->find("target"), tries = j->find("tries"), at = j->find("at");
    if (target == j->end() || tries == j->end() || at == j->end()) return {};
    if (!target->is_number_unsigned() || !tries->is_number_unsigned() || !at->is_number_integer()) return {};
    // Without this, 4294967296 would be cut to 0 tries in the conversion below.
    if (tries->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return {};
    // The JSON library stores non-negative numbers as unsigned, so a value above the signed range,
    // such as 9223372036854775808, would otherwise come out negative.
    if (at->is_number_unsigned() && at->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return {};
    return Tries{target->get<std::uint64_t>(), tries->get<std::uint32_t>(), at->get<std::int64_t>()};
}

void write_tries(const Tries& t) {
    auto path = tries_file();
    if (path.has_parent_path()) (void)fsx::create_dirs(path.parent_path());
    nlohmann::ordered_json j;
    j["target"] = t.target;
    j["tries"] = t.tries;
    j["at"] = t.at;
    fsx::WriteOptions opts;
    opts.mode = 0600;
    (void)fsx::write_atomic(path, j.dump(), opts);
}

void remove_tries() {
    std::error_code ec;
    std::filesystem::remove(tries_file(), ec);
}

}  // namespace hvcore::update
