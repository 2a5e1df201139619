// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time, each
// answered by the handler and closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hvtest {

struct HttpRequest {
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

class LoopbackHttp {
public:
    using Handler = std::function<std::string(const HttpRequest&)>;

    explicit LoopbackHttp(Handler h) : handler_(std::move(h)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        th_ = std::thread([this] { loop(); });
    }
    ~LoopbackHttp() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        th_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<HttpRequest> requests() {
        std::lock_guard lk(mu_);
        return seen_;
    }

    static std::string response(int status, const std::string& body,
                                const std::string& extra_headers = "") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
    }

private:
    void loop() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            std::string buf;
            char tmp[65536];
            std::size_t header_end = std::string::npos;
            std::size_t want = 0;
            HttpRequest req;
            for (;;) {
                ssize_t r = ::recv(c, tmp, sizeof tmp, 0);
                if (r <= 0) break;
                buf.append(tmp, static_cast<std::size_t>(r));
                if (header_end == std::string::npos) {
                    header_end = buf.find("\r\n\r\n");
                    if (header_end == std::string::npos) continue;
                    parse_head(buf.substr(0, header_end), req);
                    auto it = req.headers.find("content-length");
                    want = it == req.headers.end() ? 0 : std::stoul(it->second);
                }
                if (buf.size() >= header_end + 4 + want) break;
            }
            if (header_end != std::string::npos) {
                req.body = buf.substr(header_end + 4, want);
                {
                    std::lock_guard lk(mu_);
                    seen_.push_back(req);
                }
                std::string out = handler_(req);
                std::size_t off = 0;
                while (off < out.size()) {
                    ssize_t w = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    off += static_cast<std::size_t>(w);
                }
            }
            ::close(c);
        }
    }
    static void parse_head(const std::string& head, HttpRequest& req) {
        std::size_t pos = head.find("\r\n");
        std::string first = head.substr(0, pos);
        auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        while (pos != std::string::npos) {
            std::size_t next = head.find("\r\n", pos + 2);
            std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string k = line.substr(0, colon);
                for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.erase(v.begin());
                req.headers[k] = v;
            }
            pos = next;
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread th_;
    std::mutex mu_;
    std::vector<HttpRequest> seen_;
};

}  // namespace hvtest
