#include "core/lib/router.hpp"

#include <algorithm>
#include <vector>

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

// Arguments whose text is written, shown or sent as it is (file contents, records, log
// lines, request bodies, photo captions) rather than naming something the system looks up.
bool is_content(std::string_view key) {
    for (std::string_view k : {"text", "data", "msg", "json", "state", "gallery", "xmp"})
        if (key == k) return true;
    return false;
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Every other argument names a file, a folder or something looked up by name, at any depth
// (lists of paths, rename pairs, a folder map's keys). The system's calls end a name at its
// first NUL, so a name holding one would reach the disk as another name.
Status no_nul_in_names(const Json& args) {
    if (!args.is_object()) return {};
    for (auto it = args.begin(); it != args.end(); ++it) {
        const std::string& key = it.key();
        auto refused = [&] { return Error("the argument '" + key + "' holds a NUL character", ErrorKind::invalid); };
        if (holds_nul(key)) return refused();
        if (is_content(key)) continue;
        std::vector<const Json*> todo{&it.value()};
        while (!todo.empty()) {
            const Json* v = todo.back();
            todo.pop_back();
            if (v->is_string() && holds_nul(v->get_ref<const std::string&>())) return refused();
            if (v->is_array())
                for (const auto& e : *v) todo.push_back(&e);
            if (v->is_object())
                for (auto e = v->begin(); e != v->end(); ++e) {
                    if (holds_nul(e.key())) return refused();
                    if (!is_content(e.key())) todo.push_back(&e.value());
                }
        }
    }
    return {};
}

}  // namespace

Result<SharedBytes> dispatch(std::string_view name, const Json& args, std::span<std::uint8_t> body) {
    Json rewritten;
    const Json& used = routed_args(name, args, rewritten);
    const Command* cmd = lookup(name);
    if (!cmd) return unknown(name);
    HV_TRY_VOID(no_nul_in_names(used));
    return cmd->run(Call{name, used, body});
}

void dispatch_async(std::string_view name, const Json& args, std::span<std::uint8_t> body, Answer answer) {
    Json rewritten;
    const Json& used = routed_args(name, args, rewritten);
    const Command* cmd = lookup(name);
    if (!cmd) return answer(unknown(name));
    if (auto named = no_nul_in_names(used); !named) return answer(std::move(named).error());
    if (cmd->park) return cmd->park(Call{name, used, body}, std::move(answer));
    answer(cmd->run(Call{name, used, body}));
}

}  // namespace hvcore
