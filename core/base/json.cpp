#include "core/base/json.hpp"

#include <string>

namespace hvcore {

namespace {
struct TooDeep {};
}  // namespace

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
        return Error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", ErrorKind::too_large);
    } catch (const Json::exception& e) {
        return Error(e.what(), ErrorKind::invalid);
    }
}

}  // namespace hvcore
