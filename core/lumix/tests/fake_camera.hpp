// A camera in memory for the remote's tests: scripted replies per request, a card of
// pictures served page by page, downloads that write what the card holds, and a clock that
// moves only when the code under test waits. Every request and wait lands in one timeline.
#pragma once

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/lumix/state.hpp"

namespace hvtest {

struct FakePicture {
    std::string id;
    std::vector<std::pair<std::string, std::string>> res;  // URL, protocolInfo
};

class FakeCamera {
public:
    // Replies by the query's text up to the first "&value=" or the whole query; each entry's
    // replies are used in turn, the last repeating. "<down>" fails the request.
    std::map<std::string, std::deque<std::string>> replies;
    std::vector<FakePicture> card;
    std::map<std::string, std::string> files;  // URL -> content
    std::deque<long> browse_statuses;          // used first; 200 serves a page, 0 fails the transfer

    hvcore::lumix::Links links() {
        using namespace hvcore;
        lumix::Links l;
        l.cam = [this](std::string_view q) -> Result<std::string> {
            std::string reply = answer(std::string(q));
            if (reply == "<down>") return Error(fmt::format("카메라 응답 없음 ({}): down", q));
            return reply;
        };
        l.browse = [this](std::uint64_t start) -> Result<lumix::BrowseReply> { return page(start); };
        l.fetch = [this](const std::string& url, const std::filesystem::path& dest) -> Status {
            note("fetch " + url);
            auto f = files.find(url);
            if (f == files.end()) return Error(fmt::format("다운로드 실패 ({}): HTTP status 404", dest.filename().string()));
            std::ofstream(dest, std::ios::binary) << f->second;
            return {};
        };
        l.clock = {[this] {
                       std::lock_guard hold(mu_);
                       return now_;
                   },
                   [this](std::chrono::milliseconds d) {
                       note(fmt::format("wait {}", d.count()));
                       std::lock_guard hold(mu_);
                       now_ += d;
                   }};
        return l;
    }

    std::vector<std::string> timeline() {
        std::lock_guard hold(mu_);
        return timeline_;
    }
    // The timeline's camera requests only.
    std::vector<std::string> asked() {
        std::vector<std::string> out;
        for (auto& t : timeline())
            if (t.starts_with("mode=")) out.push_back(t);
        return out;
    }
    void clear() {
        std::lock_guard hold(mu_);
        timeline_.clear();
    }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard hold(mu_);
        now_ += d;
    }

private:
    void note(std::string what) {
        std::lock_guard hold(mu_);
        timeline_.push_back(std::move(what));
    }
    std::string answer(const std::string& q) {
        note(q);
        std::lock_guard hold(mu_);
        auto key = q.substr(0, q.find("&value="));
        auto it = replies.find(q);
        if (it == replies.end()) it = replies.find(key);
        if (it == replies.end() || it->second.empty())
            return q.starts_with("mode=accctrl") ? "ok,fake-camera" : "<result>ok</result>";
        std::string r = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return r;
    }
    hvcore::Result<hvcore::lumix::BrowseReply> page(std::uint64_t start) {
        note(fmt::format("browse {}", start));
        long status = 200;
        {
            std::lock_guard hold(mu_);
            if (!browse_statuses.empty()) {
                status = browse_statuses.front();
                browse_statuses.pop_front();
            }
        }
        if (status == 0) return hvcore::Error("사진 목록을 못 받았어요: Connection refused");
        if (status != 200) return hvcore::lumix::BrowseReply{status, ""};
        std::string didl = "&lt;DIDL-Lite&gt;";
        for (std::uint64_t i = start; i < std::min<std::uint64_t>(card.size(), start + 100); ++i) {
            didl += fmt::format("&lt;item id=&quot;{}&quot;&gt;", card[i].id);
            for (auto& [url, info] : card[i].res)
                didl += fmt::format("&lt;res protocolInfo=&quot;{}&quot;&gt;{}&lt;/res&gt;", info, url);
            didl += "&lt;/item&gt;";
        }
        didl += "&lt;/DIDL-Lite&gt;";
        return hvcore::lumix::BrowseReply{
            200, fmt::format("<Result>{}</Result><TotalMatches>{}</TotalMatches>", didl, card.size())};
    }

    std::mutex mu_;
    std::vector<std::string> timeline_;
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace hvtest
