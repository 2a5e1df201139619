// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time, each
// answered by the handler and closed. With TLS it presents a certificate for 127.0.0.1
// made for this server alone; a client trusts it only when handed `ca_pem()`.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hvtest {

// A fresh self-signed certificate for the address 127.0.0.1 and its key, valid for a day.
class LoopbackCert {
public:
    // Fills in the certificate first and signs it last, since the signature covers all the fields
    // and extensions. The PEM text is written from the signed result. A failure throws, and the
    // members made so far free themselves.
    LoopbackCert() {
        key_.reset(EVP_EC_gen("P-256"));
        cert_.reset(X509_new());
        if (!key_ || !cert_) throw std::runtime_error("cannot make a test certificate");
        X509* x = cert_.get();
        // The field counts from zero, so 2 means X.509 version 3, the version that allows
        // extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Starting a minute in the past keeps the certificate from being "not yet valid" at the
        // moment it is made.
        X509_gmtime_adj(X509_getm_notBefore(x), -60);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, key_.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed.
        X509_set_issuer_name(x, name);
        // As a CA certificate it can serve as its own trust anchor when a client is given the PEM.
        add_ext(NID_basic_constraints, "critical,CA:TRUE");
        add_ext(NID_key_usage, "critical,digitalSignature,keyCertSign");
        // Clients match an IP address against this entry; the common name above is not enough for
        // that.
        add_ext(NID_subject_alt_name, "IP:127.0.0.1");
        if (X509_sign(x, key_.get(), EVP_sha256()) <= 0) throw std::runtime_error("cannot sign a test certificate");
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_X509(bio.get(), x);
        char* data = nullptr;
        // `data` points into the BIO's own memory, so the text is copied into pem_ before the BIO
        // is freed.
        long n = BIO_get_mem_data(bio.get(), &data);
        pem_.assign(data, static_cast<std::size_t>(n));
    }
    const std::string& pem() const { return pem_; }
    // This pointer and the key below are borrowed: LoopbackCert keeps ownership and must outlive
    // their use.
    X509* cert() const { return cert_.get(); }
    EVP_PKEY* key() const { return key_.get(); }

private:
    void add_ext(int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject because it signs itself.
        X509V3_set_ctx(&ctx, cert_.get(), cert_.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) throw std::runtime_error("cannot add a certificate extension");
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        X509_add_ext(cert_.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct CertFree {
        void operator()(X509* c) const { X509_free(c); }
    };
    std::unique_ptr<EVP_PKEY, KeyFree> key_;
    std::unique_ptr<X509, CertFree> cert_;
    std::string pem_;
};

struct HttpRequest {
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

class LoopbackHttp {
public:
    using Handler = std::function<std::string(const HttpRequest&)>;

    // An empty tag whose only use is to pick the TLS constructor.
    struct Tls {};

    explicit LoopbackHttp(Handler h) : handler_(std::move(h)) { listen(); }
    // The certificate and context must be complete before listen(), which starts the thread that
    // reads tls_ without a lock.
    LoopbackHttp(Handler h, Tls) : handler_(std::move(h)) {
        cert_ = std::make_unique<LoopbackCert>();
        tls_.reset(SSL_CTX_new(TLS_server_method()));
        if (!tls_ || SSL_CTX_use_certificate(tls_.get(), cert_->cert()) != 1 ||
            SSL_CTX_use_PrivateKey(tls_.get(), cert_->key()) != 1)
            throw std::runtime_error("cannot set up the test TLS server");
        listen();
    }
    // Raises the stop flag, then shuts down the listening socket, which wakes a thread blocked in
    // accept4. The join also waits for a connection still being served, so the members outlive
    // their last use by the thread.
    ~LoopbackHttp() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        th_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The certificate a client must trust to reach the TLS server (empty without TLS).
    std::string ca_pem() const { return cert_ ? cert_->pem() : std::string(); }
    // Returns a copy made under the lock, so a test can look through it while the server goes on
    // recording.
    std::vector<HttpRequest> requests() {
        std::lock_guard lk(mu_);
        return seen_;
    }

    // Each line in extra_headers must end with its own "\r\n", as in "Location: /loop\r\n",
    // because the blank line that ends the head follows directly.
    static std::string response(int status, const std::string& body,
                                const std::string& extra_headers = "") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
    }

private:
    // The port is left at 0, so bind picks a free one and getsockname reads back which it was. The
    // thread starts last, once fd_ and port_ are set.
    void listen() {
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

    // One accepted connection, plain or wrapped in TLS.
    struct Conn {
        int fd = -1;
        SSL* ssl = nullptr;
        // TLS is closed before the descriptor, because SSL_shutdown still writes to it. SSL_set_fd
        // leaves the descriptor's ownership here, so it is closed separately.
        ~Conn() {
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            if (fd >= 0) ::close(fd);
        }
        // Plain or TLS, a positive result is a byte count, and zero or less means the end or a
        // failure.
        long recv(char* buf, std::size_t n) { return ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : ::recv(fd, buf, n, 0); }
        long send(const char* buf, std::size_t n) {
            // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a
            // SIGPIPE that would kill the test program.
            return ssl ? SSL_write(ssl, buf, static_cast<int>(n)) : ::send(fd, buf, n, MSG_NOSIGNAL);
        }
    };

    void loop() {
        while (!stop_) {
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The shutdown in the destructor ends up here as a failed accept.
            if (fd < 0) break;
            // Lives for one pass, so the connection is closed on every way out of the body,
            // `continue` included.
            Conn c;
            c.fd = fd;
            if (tls_) {
                c.ssl = SSL_new(tls_.get());
                SSL_set_fd(c.ssl, fd);
                if (SSL_accept(c.ssl) != 1) continue;  // a client that does not trust us goes away
            }
            serve(c);
        }
    }

    // Reads until the head and the announced body are there, records the request, then sends what
    // the handler returns. A client that leaves before its head is complete is neither recorded
    // nor answered.
    void serve(Conn& c) {
        std::string buf;
        char tmp[65536];
        std::size_t header_end = std::string::npos;
        std::size_t want = 0;
        HttpRequest req;
        for (;;) {
            long r = c.recv(tmp, sizeof tmp);
            if (r <= 0) break;
            buf.append(tmp, static_cast<std::size_t>(r));
            // The head is parsed once, when its blank line first shows up; it may arrive split
            // over several reads. Without a Content-Length the body is taken as empty.
            if (header_end == std::string::npos) {
                header_end = buf.find("\r\n\r\n");
                if (header_end == std::string::npos) continue;
                parse_head(buf.substr(0, header_end), req);
                auto it = req.headers.find("content-length");
                want = it == req.headers.end() ? 0 : std::stoul(it->second);
            }
            // With a 50-byte head and a body of 9, reading stops at 50 + 4 + 9 = 63 bytes; the 4
            // are the blank line's "\r\n\r\n".
            if (buf.size() >= header_end + 4 + want) break;
        }
        if (header_end == std::string::npos) return;
        req.body = buf.substr(header_end + 4, want);
        {
            // Recorded before the handler runs, so a client that has its answer will find the
            // request in requests(). The lock is released first, so a slow handler does not hold
            // up readers.
            std::lock_guard lk(mu_);
            seen_.push_back(req);
        }
        std::string out = handler_(req);
        std::size_t off = 0;
        // One send may take only part of the data, so the rest is offered again from `off`.
        while (off < out.size()) {
            long w = c.send(out.data() + off, out.size() - off);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
    }

    static void parse_head(const std::string& head, HttpRequest& req) {
        std::size_t pos = head.find("\r\n");
        std::string first = head.substr(0, pos);
        // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // position 4, "/x".
        auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        while (pos != std::string::npos) {
            // `pos` stands on the line break before the current line. On the last line no further
            // break is found, and the line runs to the end of the head.
            std::size_t next = head.find("\r\n", pos + 2);
            std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string k = line.substr(0, colon);
                for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.erase(v.begin());
                // A header that is sent twice keeps its last value.
                req.headers[k] = v;
            }
            pos = next;
        }
    }

    struct CtxFree {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };

    Handler handler_;
    std::unique_ptr<LoopbackCert> cert_;
    std::unique_ptr<SSL_CTX, CtxFree> tls_;
    int fd_ = -1;
    int port_ = 0;
    // Set by the destroying thread and read by the server thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread th_;
    // Guards seen_, which the server thread appends to while a test may be copying it.
    std::mutex mu_;
    std::vector<HttpRequest> seen_;
};

}  // namespace hvtest
