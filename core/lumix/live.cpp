/*
 * Receives the camera's live view on a detached thread and keeps the newest picture in the shared
 * State. start_stream sets the streaming flag, binds the UDP port, asks the camera to send there
 * and hands the socket to receive. The receiver runs until the flag is cleared elsewhere, then
 * closes the port and tells the camera to stop. It holds its own share of the State and a copy of
 * the links, so it does not depend on the caller's. Frames pass between receive and frame under
 * st.lock.
 */
#include "core/lumix/live.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/base/fd.hpp"

namespace hvcore::lumix {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Larger than any UDP payload over IPv4, so a datagram is not cut short.
constexpr std::size_t kDatagram = 65536;
// Bounds each wait for a datagram, so a cleared flag and a due keep-alive are noticed even when
// nothing arrives.
constexpr auto kReceiveWait = milliseconds(500);
constexpr auto kKeepAlive = seconds(1);
constexpr auto kStartPause = milliseconds(700);
constexpr int kStartAttempts = 4;
constexpr auto kFrameAge = seconds(3);

// The camera's address as a socket sees it; none when the host is not an IPv4 literal.
std::optional<in_addr> address_of(const std::string& host) {
    in_addr a{};
    // Any ":port" is cut off first. inet_pton reads only dotted IPv4 text and looks up no names.
    if (inet_pton(AF_INET, host.substr(0, host.find(':')).c_str(), &a) != 1) return std::nullopt;
    return a;
}

void receive(std::shared_ptr<State> st, Links links, Fd sock) {
    const auto& streaming = st->streaming;
    std::vector<std::uint8_t> buf(kDatagram);
    auto keep_alive = links.clock.now();
    while (streaming->load()) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(sock.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A time-out gives -1 and falls through to the keep-alive check.
        if (n > 0) {
            // Anyone on the network can send to the port: only the camera's frames count.
            auto camera = address_of(host(*st));
            auto jpeg = jpeg_in(ByteView(buf.data(), static_cast<std::size_t>(n)));
            if (camera && from.sin_family == AF_INET && from.sin_addr.s_addr == camera->s_addr && jpeg) {
                // The picture is a view into buf, which the next datagram overwrites. Copying
                // before taking the lock keeps the lock short.
                Bytes copy(jpeg->begin(), jpeg->end());
                std::lock_guard hold(st->lock);
                st->frame = std::move(copy);
                st->frame_time = links.clock.now();
            }
        }
        if (links.clock.now() - keep_alive > kKeepAlive) {
            keep_alive = links.clock.now();
            (void)links.cam("mode=getstate");
        }
    }
    // The port is let go before the camera is told, so a new start need not wait for it.
    sock.reset();
    (void)links.cam("mode=stopstream");
}

}  // namespace

std::optional<ByteView> jpeg_in(ByteView d) {
    const std::size_t n = d.size();
    // Testing i + 1 < n avoids an underflow for an empty datagram.
    std::size_t i = 0;
    while (i + 1 < n && !(d[i] == 0xFF && d[i + 1] == 0xD8)) ++i;
    if (i + 1 >= n) return std::nullopt;
    // j stays one past the end marker. With the start marker at 10 and the last end marker in
    // bytes 498 and 499, j is 500 and the result is 490 bytes long.
    std::size_t j = n;
    while (j >= 2 && !(d[j - 2] == 0xFF && d[j - 1] == 0xD9)) --j;
    // Demands at least 5 bytes: the two bare markers give i = 0 and j = 4 and are refused, as is
    // an end marker that lies before the start marker.
    if (j < 2 || i + 4 >= j) return std::nullopt;
    return d.subspan(i, j - i);
}

Result<Json> start_stream(const std::shared_ptr<State>& st, const Links& links) {
    auto& streaming = *st->streaming;
    // The exchange sets and tests the flag in one step, so of two simultaneous calls only one goes
    // on to bind the port.
    if (streaming.exchange(true)) return Json{{"ok", true}};
    // Every failure from here on must clear the flag again, or later calls would report a running
    // live view.
    auto fail = [&](Error e) -> Result<Json> {
        streaming.store(false);
        return e;
    };

    // No SO_REUSEADDR: while a finishing receiver holds the port, a new one must not share it.
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(links.live_port));
    if (!sock.ok() || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(Error(fmt::format("라이브 뷰 포트를 열 수 없어요: {}", Error::os(errno).text()), ErrorKind::user));
    // The seconds field is fixed at 0, so kReceiveWait must stay under one second; 500 ms becomes
    // 500000 microseconds.
    timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(kReceiveWait).count())};
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return fail(Error::os(errno));
    socklen_t len = sizeof addr;
    // Reads the bound port back, because with live_port 0 the system picks one and the camera must
    // be told the real number.
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(Error::os(errno));

    const std::string ask = fmt::format("mode=startstream&value={}", ntohs(addr.sin_port));
    bool started = false;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        auto reply = links.cam(ask);
        // Both a failed exchange and a busy reply count as not started and lead to a pause and
        // another try.
        started = reply && reply.value().find("err_busy") == std::string::npos;
        if (!started) links.clock.sleep_for(kStartPause);
    }
    if (!started) return fail(Error("카메라가 라이브 뷰를 시작하지 않았어요", ErrorKind::user));

    try {
        // The socket moves into the thread, which closes it when it ends.
        std::thread(receive, st, links, std::move(sock)).detach();
    } catch (const std::system_error& e) {
        return fail(Error(fmt::format("the live view's receiver could not start: {}", e.what())));
    }
    return Json{{"ok", true}};
}

std::optional<Bytes> frame(State& st, const Clock& clock) {
    const auto now = clock.now();
    std::lock_guard hold(st.lock);
    // The cast drops fractions: an age of 2.9 s counts as 2 and passes, while 3.0 s does not.
    if (!st.frame || !st.frame_time || std::chrono::duration_cast<seconds>(now - *st.frame_time) >= kFrameAge)
        return std::nullopt;
    // Returned as a copy made under the lock, since the receiver may replace the stored frame
    // right after.
    return *st.frame;
}

}  // namespace hvcore::lumix
