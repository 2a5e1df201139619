/*
 * Reads the shooting settings one request at a time and writes a single one, over whatever
 * exchange is passed in. Reading asks for the menu once, then for each mapped setting, and leaves
 * out those that fail; writing checks its input before the query is built.
 */
#include "core/lumix/settings.hpp"

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/lumix/replies.hpp"

namespace hvcore::lumix {

Json read_settings(const Exchange& cam) {
    auto menu_reply = cam("mode=getinfo&type=allmenu");
    // A failed menu request is not fatal: the empty text yields no menu values, so each setting
    // falls back to its built-in choices.
    const std::string menu = menu_reply ? std::move(menu_reply).value() : std::string();
    Json items = Json::array();
    for (const auto& [key, type] : settings_map()) {
        auto reply = cam(fmt::format("mode=getsetting&type={}", type));
        if (!reply || !reply_ok(reply.value())) continue;
        auto choices = menu_values(menu, type);
        if (choices.empty()) choices = choices_for(key);
        items.push_back({{"key", key},
                         {"name", type},
                         {"label", type},
                         {"current", current_value(reply.value(), type).value_or("")},
                         {"choices", choices},
                         {"readonly", false}});
    }
    return Json{{"items", std::move(items)}};
}

Result<Json> write_setting(const Exchange& cam, std::string_view name, std::string_view value) {
    HV_TRY_VOID(check_setting(name, value));
    HV_TRY(auto reply, cam(fmt::format("mode=setsetting&type={}&value={}", name, value)));
    if (!reply_ok(reply))
        return Error(fmt::format("카메라가 설정을 거절했어요: {}", utf8::trim(reply)), ErrorKind::user);
    return Json{{"ok", true}};
}

}  // namespace hvcore::lumix
