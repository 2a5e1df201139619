// XML from outside: other applications' settings and albums, XMP packets, the lens database.
#pragma once

#include <string_view>

#include <pugixml.hpp>

namespace hvcore::xml {

// Elements nested deeper than this are refused: far beyond any document we read, and shallow
// enough that the recursive walks over a document stay well inside a thread's stack.
inline constexpr unsigned kMaxDepth = 256;

// Parses `text` into `doc` with pugixml's `flags`; false when the text is not well-formed or
// nests elements deeper than kMaxDepth (the document is then left empty).
bool load(pugi::xml_document& doc, std::string_view text, unsigned flags);

}  // namespace hvcore::xml
