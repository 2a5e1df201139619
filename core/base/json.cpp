#include "core/base/json.hpp"

#include <string>

namespace hvcore {

namespace {
struct TooDeep {};
const std::string& too_deep_text() {
    static const std::string text = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return text;
}
}  // namespace

bool json_too_deep(const Error& e) { return e.message == too_deep_text() && e.causes.empty(); }

Result<Json> parse_json(std::string_view text, const Json::parser_callback_t& cb) {
    // The parser itself is iterative; the callback stops it at the first container too deep,
    // before the value below it is read.
    auto limit = [&cb](int depth, Json::parse_event_t ev, Json& parsed) {
        if ((ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw TooDeep{};
        return cb ? cb(depth, ev, parsed) : true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit);
    } catch (const TooDeep&) {
        return Error(too_deep_text());
    } catch (const Json::exception& e) {
        return Error(e.what());
    }
}

}  // namespace hvcore
