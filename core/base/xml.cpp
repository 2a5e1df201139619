#include "core/base/xml.hpp"

namespace hvcore::xml {

namespace {

// pugixml parses and walks without recursion; this measures the tree the same way.
struct DepthCheck : pugi::xml_tree_walker {
    bool too_deep = false;
    bool for_each(pugi::xml_node&) override {
        if (static_cast<unsigned>(depth()) < kMaxDepth) return true;
        too_deep = true;
        return false;
    }
};

}  // namespace

bool load(pugi::xml_document& doc, std::string_view text, unsigned flags) {
    if (doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8).status != pugi::status_ok) return false;
    DepthCheck check;
    doc.traverse(check);
    if (!check.too_deep) return true;
    doc.reset();
    return false;
}

}  // namespace hvcore::xml
