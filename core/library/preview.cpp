#include "core/library/preview.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/library/address.hpp"
#include "core/library/locks.hpp"
#include "core/library/sidecar.hpp"

namespace hvcore::library {

namespace fs = std::filesystem;

namespace {

struct Place {
    fs::path folder;
    std::string name;  // the preview name: file name as text, "_" and the variant
};

Result<Place> preview_place(std::string_view address) {
    auto [file, variant] = split_variant(address);
    HV_TRY(auto side, side_place(file));
    std::string name = side.text;
    if (!variant.empty()) name += "_" + std::string(variant);
    return Place{side.folder, name};
}

Status remove_if_present(const fs::path& p) {
    if (std::remove(p.c_str()) != 0 && errno != ENOENT) return Error::os(errno);
    return {};
}

// The key text of a key file; none when unreadable or not UTF-8.
std::optional<std::string> read_key(const fs::path& p) {
    auto text = fsx::read_text(p);
    if (!text || !paths::valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Two saves of one photo's preview must not cross (the key of one beside the JPEG of the
// other): the pair is written with the photo's lock held, at the photo's current place.
Status save_pair(std::string_view address, Result<PreviewFiles> (*paths_of)(std::string_view),
                 std::string_view key, ByteView jpeg) {
    auto [file, variant] = split_variant(address);
    return with_photo(file, [&, variant = variant](const std::string& now) -> Status {
        const std::string at = variant.empty() ? now : now + "#" + std::string(variant);
        HV_TRY(auto place, preview_place(at));
        HV_TRY(auto files, paths_of(at));
        HV_TRY_VOID(make_side_folder(place.folder));
        HV_TRY_VOID(remove_if_present(files.key));
        HV_TRY_VOID(fsx::write_atomic(files.jpeg, jpeg));
        return fsx::write_atomic(files.key, key);
    });
}

}  // namespace

Result<PreviewFiles> preview_paths(std::string_view address) {
    HV_TRY(auto place, preview_place(address));
    return PreviewFiles{place.folder / (place.name + ".preview.jpg"),
                        place.folder / (place.name + ".preview.key")};
}

Result<PreviewFiles> phone_paths(std::string_view address) {
    // Only the suffix changes: a photo whose own name holds ".preview." or ".phone."
    // must not share its phone preview with another photo.
    HV_TRY(auto place, preview_place(address));
    return PreviewFiles{place.folder / (place.name + ".phone.jpg"),
                        place.folder / (place.name + ".phone.key")};
}

Status save_preview(std::string_view address, std::string_view key, ByteView jpeg) {
    return save_pair(address, preview_paths, key, jpeg);
}

Result<Bytes> load_preview(std::string_view address, std::string_view key) {
    HV_TRY(auto files, preview_paths(address));
    auto stored = read_key(files.key);
    if (!stored || *stored != key) return Error("no preview");
    HV_TRY(auto jpeg, fsx::read_file(files.jpeg));
    // A save may have replaced the JPEG between the two reads; the key it leaves
    // behind tells whether what was read still belongs to `key`.
    auto again = read_key(files.key);
    if (!again || *again != key) return Error("no preview");
    return jpeg;
}

Status save_phone_preview(std::string_view address, std::string_view key, ByteView jpeg) {
    return save_pair(address, phone_paths, key, jpeg);
}

std::string phone_key(std::string_view address) {
    auto files = phone_paths(address);
    if (!files) return {};
    return read_key(files->key).value_or(std::string());
}

bool phone_linked(std::string_view address) {
    auto place = preview_place(address);
    if (!place) return false;
    std::error_code ec;
    auto st = fs::symlink_status(place->folder / ".phone", ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace hvcore::library
