/*
 * Builds and prints error chains: os() starts one from an errno value, wrap() puts context in
 * front, and text() joins the parts.
 */
#include "core/base/error.hpp"

#include <cstring>
#include <string>

namespace hvcore {

std::string Error::text() const {
    std::string out = message;
    for (const auto& c : causes) {
        out += ": ";
        out += c;
    }
    return out;
}

Error Error::wrap(std::string msg) const {
    std::vector<std::string> chain;
    chain.reserve(causes.size() + 1);
    // The old message goes ahead of its causes: wrapping "b: c" in "a" prints "a: b: c".
    chain.push_back(message);
    chain.insert(chain.end(), causes.begin(), causes.end());
    Error out(std::move(msg), std::move(chain));
    out.code = code;
    out.kind = kind;
    return out;
}

Error Error::os(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* s = strerror_r(err, buf, sizeof buf);
    Error e(std::string(s) + " (os error " + std::to_string(err) + ")", ErrorKind::os);
    // The generic category lets is() match the errno value against std::errc.
    e.code = std::error_code(err, std::generic_category());
    return e;
}

Error Error::os(int err, std::string context) {
    return os(err).wrap(std::move(context));
}

}  // namespace hvcore
