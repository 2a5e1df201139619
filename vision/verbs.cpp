/*
 * Wraps the optional text from compact as an Answer; the verb's name serves only the error
 * message.
 */
#include "vision/verbs.hpp"

#include "vision/report.hpp"

namespace hvvision {

Answer document(const hvcore::Json& doc, const std::string& verb) {
    auto text = compact(doc);
    if (!text) return hvcore::Error("vision: the " + verb + " result holds a number that is not finite");
    return *text;
}

}  // namespace hvvision
