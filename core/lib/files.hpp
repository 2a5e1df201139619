// Files the page writes itself and colour files it asks us to fetch, each behind a
// fixed extension and, for reads, a size limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::files {

Status write_text(const std::string& path, std::string_view text);   // ".txt"
Status write_cube(const std::string& path, std::string_view text);   // ".cube"
// ".xmp"; without overwrite an existing entry is "exists". The check alone, for callers
// that must report it before reading the text.
Status xmp_target_ok(const std::string& path, bool overwrite);
Status write_xmp(const std::string& path, std::string_view text, bool overwrite);
// ".pdf" + "%PDF-"; with `no_replace` an existing file is kept and the error is "exists".
Status save_pdf(const std::string& path, ByteView body, bool open, bool no_replace = false);
Result<std::string> read_lut(const std::string& path);               // text of a .cube, <= 32 MiB
// ICC bytes by profile name (searched) or by path; <= 8 MiB.
Result<Bytes> read_icc(const std::optional<std::string>& name, const std::optional<std::string>& path);
Result<Bytes> read_c1profile(const std::string& name);
// The path of the Hald identity TIFF for level n and block b (made once, then reused).
Result<std::string> lut_hald(std::uint64_t n, std::uint64_t block);

std::string base64(ByteView data);

}  // namespace hvcore::files
