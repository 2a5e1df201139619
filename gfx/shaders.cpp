/*
 * Provides the fragment programs from two sources: a list compiled in through shaders.inc when
 * HVGFX_PREPARED is defined, and a folder read at run time. The folder scan reads three texts for
 * a base name and leaves the program out when one of them is missing or is not UTF-8.
 */
#include <algorithm>
#include <optional>
#include <fstream>
#include <sstream>
#include <system_error>

#include "gfx/shader.hpp"

#include "core/base/paths.hpp"

namespace hvgfx {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

}  // namespace

std::vector<ShaderSrc> builtin_shaders() {
#ifdef HVGFX_PREPARED
    return {
#include "shaders.inc"
    };
#else
    return {};
#endif
}

std::vector<ShaderSrc> shaders_in(const std::filesystem::path& folder) {
    std::vector<ShaderSrc> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const auto& entry : it) {
        const std::string file = entry.path().filename().string();
        // Only the .glsl file of a triple starts an entry, so a base name is taken once and a lone
        // .frag or .layout.json is passed over.
        if (file.size() < 5 || !file.ends_with(".glsl") || !hvcore::paths::valid_utf8(file)) continue;
        const std::string base = file.substr(0, file.size() - 5);
        auto es = read_text(folder / (base + ".glsl"));
        auto frag = read_text(folder / (base + ".frag"));
        auto layout = read_text(folder / (base + ".layout.json"));
        if (!es || !frag || !layout || !hvcore::paths::valid_utf8(*es) || !hvcore::paths::valid_utf8(*frag) || !hvcore::paths::valid_utf8(*layout)) continue;
        out.push_back({base, std::move(*es), std::move(*frag), std::move(*layout)});
    }
    // Directory order is unspecified; sorting gives the same list for the same files.
    std::stable_sort(out.begin(), out.end(), [](const ShaderSrc& a, const ShaderSrc& b) { return a.name < b.name; });
    return out;
}

}  // namespace hvgfx
