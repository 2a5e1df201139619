#include "core/library/sidecar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/log.hpp"
#include "core/library/address.hpp"
#include "core/library/locks.hpp"

namespace hvcore::library {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a write finds where the sidecar should be.
struct Stored {
    enum class Kind { absent, document, damaged } kind = Kind::absent;
    Json doc;   // Kind::document: an object or null
    Bytes raw;  // Kind::damaged: the bytes that must survive
};

bool blank(ByteView b) {
    for (auto c : b)
        if (!std::isspace(c)) return false;
    return true;
}

Json parse_or_null(ByteView b) { return parse_json(as_text(b)).value_or(Json()); }

// Reads what is stored for a write. A file that exists but cannot be read is an
// error: replacing it unseen could destroy the records it holds.
Result<Stored> load_stored(const fs::path& path) {
    auto bytes = fsx::read_file(path);
    if (!bytes) {
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return Stored{};
        return std::move(bytes).error().wrap("cannot read " + path.string());
    }
    if (blank(*bytes)) return Stored{};
    auto v = parse_json(as_text(*bytes));
    // Anything but an object or null (text nested past the reader's depth included) is not a
    // record we wrote; keep it like a torn file.
    if (!v || !(v->is_object() || v->is_null())) return Stored{Stored::Kind::damaged, Json(), std::move(*bytes)};
    return Stored{Stored::Kind::document, std::move(*v), {}};
}

Result<std::string> pretty(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return Error(e.what());
    }
}

Status write_doc(const SidePlace& place, const fs::path& path, const Json& value) {
    HV_TRY_VOID(make_side_folder(place.folder));
    HV_TRY(auto text, pretty(value));
    return fsx::write_atomic(path, text);
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // One replacement character per maximal ill-formed prefix.
        std::size_t j = 1;
        for (; j < len && i + j < s.size(); ++j) {
            auto d = static_cast<unsigned char>(s[i + j]);
            unsigned l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (d < l || d > h) break;
        }
        if (j == len) out.append(s.substr(i, len));
        else out += kReplacement;
        i += j;
    }
    return out;
}

Result<SidePlace> side_place(std::string_view file_path) {
    fs::path p{std::string(file_path)};
    fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..")
        return Error(fmt::format("no file name in '{}'", file_path));
    fs::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    return SidePlace{dir / kSideFolder, name, lossy_utf8(name.native())};
}

Status make_side_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    HV_TRY_VOID(fsx::create_dirs(folder));
    // The new folder's entry must reach the disk with the first file written into it.
    fs::path parent = folder.parent_path();
    if (parent.empty()) parent = ".";
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

Result<fs::path> sidecar_path(std::string_view file_path) {
    HV_TRY(auto place, side_place(file_path));
    return place.folder / (place.file.native() + ".json");
}

Json read_main(std::string_view file_path) {
    auto path = sidecar_path(file_path);
    if (!path) return Json();
    auto bytes = fsx::read_file(*path);
    if (!bytes) return Json();
    return parse_or_null(*bytes);
}

Status write_main(std::string_view file_path, const Json& value) {
    HV_TRY(auto place, side_place(file_path));
    return write_doc(place, place.folder / (place.file.native() + ".json"), value);
}

Json read_sidecar(std::string_view address) {
    auto [file, variant] = split_variant(address);
    Json doc = read_main(file);
    if (variant.empty()) return doc;
    if (!doc.is_object()) return Json();
    auto vars = doc.find("variants");
    if (vars == doc.end() || !vars->is_object()) return Json();
    auto entry = vars->find(std::string(variant));
    return entry == vars->end() ? Json() : *entry;
}

Status write_sidecar(std::string_view address, const Json& data) {
    auto [file_in, variant] = split_variant(address);
    // The photo's lock makes the read-merge-write below one step for this photo only, and
    // follows the photo if a move or rename took it while the save was on its way.
    return with_photo(file_in, [&, variant = variant](const std::string& file) -> Status {
        HV_TRY(auto place, side_place(file));
        fs::path path = place.folder / (place.file.native() + ".json");
        HV_TRY(auto stored, load_stored(path));
        if (stored.kind == Stored::Kind::damaged) HV_TRY_VOID(keep_damaged_copy(path, stored.raw));
        Json doc = stored.kind == Stored::Kind::document ? std::move(stored.doc) : Json();

        Json out;
        if (!variant.empty()) {
            if (!doc.is_object()) doc = Json{{"v", 1}};
            Json& vars = doc["variants"];
            if (!vars.is_object()) vars = Json::object();
            if (data.is_null()) vars.erase(std::string(variant));
            else vars[std::string(variant)] = data;
            out = std::move(doc);
        } else {
            out = data;
            const Json* kept = nullptr;
            if (doc.is_object())
                if (auto it = doc.find("variants"); it != doc.end()) kept = &*it;
            if (kept && data.is_object() && !data.contains("variants")) {
                out["variants"] = *kept;
            } else if (kept && data.is_null() && kept->is_object() && !kept->empty()) {
                // Clearing the base record must not take the virtual copies with it.
                out = Json{{"v", 1}, {"variants", *kept}};
            }
        }
        return write_doc(place, path, out);
    });
}

Result<fs::path> keep_damaged_copy(const fs::path& file, ByteView bytes) {
    for (int n = 1; n <= 1000; ++n) {
        std::string name = file.filename().native() + ".damaged";
        if (n > 1) name += "." + std::to_string(n);
        fs::path aside = file.parent_path() / name;
        std::error_code ec;
        if (fs::symlink_status(aside, ec).type() != fs::file_type::not_found) continue;
        if (auto st = fsx::write_atomic(aside, bytes); !st)
            return std::move(st).error().wrap("cannot keep damaged " + file.string());
        log_line(fmt::format("damaged file {} kept as {}; the next save replaces it",
                                     file.string(), aside.string()));
        return aside;
    }
    return Error("cannot keep damaged " + file.string() + ": too many damaged copies");
}

}  // namespace hvcore::library
