/*
 * Asks the camera for its state or for one autofocus and shapes the reply as JSON. A refusal is
 * handled differently in each: read_state reports it as "ok": false, run_autofocus returns an
 * error.
 */
#include "core/lumix/status.hpp"

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/lumix/replies.hpp"

namespace hvcore::lumix {

Result<Json> read_state(const Exchange& cam) {
    HV_TRY(auto reply, cam("mode=getstate"));
    auto field = [&](std::string_view name) -> Json {
        auto v = tag(reply, name);
        // A tag that is present but empty gives "", distinct from null for a missing one.
        return v ? Json(*v) : Json(nullptr);
    };
    return Json{{"ok", reply_ok(reply)},       {"batt", field("batt")}, {"mode", field("cammode")},
                {"remain", field("remaincapacity")}, {"sd", field("sdcardstatus")}, {"rec", field("rec")},
                {"raw", reply}};
}

Result<Json> run_autofocus(const Exchange& cam) {
    HV_TRY(auto reply, cam("mode=camcmd&value=oneshot_af"));
    if (!reply_ok(reply)) return Error(fmt::format("자동 초점 실패: {}", utf8::trim(reply)), ErrorKind::user);
    return Json{{"ok", true}};
}

}  // namespace hvcore::lumix
