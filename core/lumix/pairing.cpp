/*
 * Creates the random identity shown to cameras and repeats the access request until the camera
 * gives a final answer. pair reads each text reply and leaves on acceptance, refusal, a failed
 * exchange or the time limit.
 */
#include "core/lumix/pairing.hpp"

#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "core/base/utf8.hpp"

namespace hvcore::lumix {

namespace {

constexpr auto kPairingLimit = std::chrono::seconds(45);
constexpr auto kPairingPause = std::chrono::seconds(1);

}  // namespace

Result<std::string> new_identity() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return Error("the system's random generator failed");
    std::string h;
    for (unsigned char b : bytes) h += fmt::format("{:02x}", b);
    // The 16 bytes give 32 hex digits. Digits 12 and 16 are skipped and replaced by the fixed "4"
    // and "a", so the groups still have 8, 4, 4, 4 and 12 digits.
    return fmt::format("{}-{}-4{}-a{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(13, 3), h.substr(17, 3),
                       h.substr(20, 12));
}

Status pair(const Exchange& cam, std::string_view identity, const Clock& clock,
            const std::function<void(const std::string&)>& log) {
    const std::string by_identity = fmt::format("mode=accctrl&type=req_acc&value={}&value2=halvane", identity);
    const std::string fallback = "mode=accctrl&type=req_acc&value=0&value2=halvane";
    const auto started = clock.now();
    // Also serves as the loop's state: once it points at the fallback, the switch below cannot
    // happen again.
    const std::string* request = &by_identity;
    while (true) {
        HV_TRY(auto reply, cam(*request));
        std::string t(utf8::trim(reply));
        log("accctrl: " + t);
        if (t == "ok" || t.starts_with("ok,")) return {};
        if (t.find("err_reject") != std::string::npos)
            return Error("카메라가 연결을 거절했어요. 카메라 화면에서 연결을 허용한 뒤 다시 시도하세요.", ErrorKind::user);
        if (request == &by_identity &&
            (t.find("unsuitable") != std::string::npos || t.find("err_param") != std::string::npos)) {
            request = &fallback;
            continue;
        }
        // Checked after a reply, so at least one request is sent, and the last one may end past
        // the limit.
        if (clock.now() - started > kPairingLimit)
            return Error(fmt::format("카메라가 연결을 허용하지 않았어요 ({}). 카메라 화면을 확인하세요.", t), ErrorKind::user);
        clock.sleep_for(kPairingPause);
    }
}

}  // namespace hvcore::lumix
