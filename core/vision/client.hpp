// The vision tool's analyses as the router calls them: each writes the page's image to a
// private temporary file, runs one verb of the tool, reads its document or mask and removes
// what it wrote. The sky mask is computed here, without the tool.
#pragma once

#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::vision {

// Runs `verb` on the image and answers its JSON document; "<verb> 실패: <stderr>" when the tool fails.
Result<Json> helper_json(const std::string& verb, ByteView image);
// "landmarks2", and "landmarks" when that fails for any reason.
Result<Json> landmarks(ByteView image);
// u32 LE length of the tool's document, the document, then the person mask as a `MaskBitmap`.
Result<Bytes> body(ByteView image);
// A `MaskBitmap` of kind "sky" (computed here), "skin", "hair", "person", "people"; every
// other kind asks for "subject".
Result<Bytes> mask(const std::string& kind, ByteView image);
// The tool's feature prints of the photos' 360-pixel thumbnails, in the order given.
Result<Json> feature_prints(const std::vector<std::string>& paths);
// Moves the photos to the Trash with their sidecars and AI masks: {"count": n, "ok": true}.
Result<Json> trash(const std::vector<std::string>& paths);

// The files handed to the tool's trash verb: the photos (variants dropped, each once, the last
// given first), then the side files of each in the order they were given.
std::vector<std::string> trash_list(const std::vector<std::string>& paths);

}  // namespace hvcore::vision
