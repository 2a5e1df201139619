#include "core/lib/router.hpp"

#include <algorithm>

#include "core/library/address.hpp"

namespace hvcore {

namespace {

// The sidecar commands see the variant: a variant's record lives in its base file's sidecar.
bool keeps_variant(std::string_view name) {
    return name == "read_sidecar" || name == "read_sidecars" || name == "write_sidecar";
}

bool has_variant(const Json* v) {
    return v && v->is_string() && !library::split_variant(v->get_ref<const std::string&>()).second.empty();
}

// The arguments a command sees: an address "file#variant" in "path" or "source" names the
// file, except for the sidecar commands.
const Json& routed_args(std::string_view name, const Json& args, Json& rewritten) {
    if (keeps_variant(name) || !args.is_object()) return args;
    const Json* p = args::get(args, "path");
    const Json* s = args::get(args, "source");
    if (!has_variant(p) && !has_variant(s)) return args;
    rewritten = args;
    for (const char* key : {"path", "source"}) {
        auto it = rewritten.find(key);
        if (it != rewritten.end() && it->is_string())
            *it = std::string(library::split_variant(it->get_ref<const std::string&>()).first);
    }
    return rewritten;
}

const Command* lookup(std::string_view name) {
    return (name.size() >= 3 && name.size() <= 20) ? find_command(name) : nullptr;
}

Error unknown(std::string_view name) { return Error("unknown command '" + std::string(name) + "'"); }

}  // namespace

Result<SharedBytes> dispatch(std::string_view name, const Json& args, std::span<std::uint8_t> body) {
    Json rewritten;
    const Json& used = routed_args(name, args, rewritten);
    const Command* cmd = lookup(name);
    if (!cmd) return unknown(name);
    return cmd->run(Call{name, used, body});
}

void dispatch_async(std::string_view name, const Json& args, std::span<std::uint8_t> body, Answer answer) {
    Json rewritten;
    const Json& used = routed_args(name, args, rewritten);
    const Command* cmd = lookup(name);
    if (!cmd) return answer(unknown(name));
    if (cmd->park) return cmd->park(Call{name, used, body}, std::move(answer));
    answer(cmd->run(Call{name, used, body}));
}

}  // namespace hvcore
