// Saved previews (the page's rendering of an edited photo, handed back only for the
// same edit key) and phone previews (the same pair, published for a linked phone),
// both in the photo folder's side folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::library {

// The JPEG and the key file of one preview.
struct PreviewFiles {
    std::filesystem::path jpeg;
    std::filesystem::path key;
};

// <folder>/.halvane/<name>.preview.jpg and .preview.key, where <name> is the photo's
// file name, followed by "_" and the variant name for a variant's address.
Result<PreviewFiles> preview_paths(std::string_view address);
// The same names with ".phone." in place of ".preview.".
Result<PreviewFiles> phone_paths(std::string_view address);

// Stores the JPEG under the key. The old key is withdrawn first and the new one
// written last, so a failure half-way loads as "no preview", never as the new
// picture under the old key.
Status save_preview(std::string_view address, std::string_view key, ByteView jpeg);
// The stored JPEG when the stored key equals `key` byte for byte, else "no preview".
Result<Bytes> load_preview(std::string_view address, std::string_view key);

// Publishes the phone preview: the JPEG appears by rename, the key after it, so a
// reader that finds a key finds the complete JPEG of that key.
Status save_phone_preview(std::string_view address, std::string_view key, ByteView jpeg);
// The stored phone key, or empty text when it cannot be read.
std::string phone_key(std::string_view address);
// True when the side folder holds the ".phone" marker of a linked folder.
bool phone_linked(std::string_view address);

}  // namespace hvcore::library
