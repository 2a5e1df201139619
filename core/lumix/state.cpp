/*
 * Owns the single record and connects the operations to the real camera. The links copy the host
 * out under the lock and release it before the request goes out, so a slow camera does not block
 * other users of the record.
 */
#include "core/lumix/state.hpp"

#include "core/lumix/browse.hpp"
#include "core/lumix/download.hpp"

namespace hvcore::lumix {

namespace {
constexpr std::size_t kLogLines = 50;
}  // namespace

const std::shared_ptr<State>& shared_state() {
    static const std::shared_ptr<State> state = std::make_shared<State>();
    return state;
}

std::string host(State& st) {
    std::lock_guard hold(st.lock);
    return st.host;
}

void log(State& st, std::string line) {
    std::lock_guard hold(st.lock);
    st.lines.push_back(std::move(line));
    while (st.lines.size() > kLogLines) st.lines.pop_front();
}

Links camera_links(const std::shared_ptr<State>& st) {
    Links links;
    // Captures the shared pointer by value, so the record lives as long as any copy of these
    // links.
    links.cam = [st](std::string_view query) { return cam_at(host(*st), query); };
    links.browse = [st](std::uint64_t start) { return browse_at(host(*st), kBrowsePort, start); };
    links.fetch = [](const std::string& url, const std::filesystem::path& dest) { return fetch_picture(url, dest); };
    links.clock = real_clock();
    return links;
}

}  // namespace hvcore::lumix
