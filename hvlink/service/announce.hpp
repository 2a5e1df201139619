// The computer on the local network: a DNS-SD service "_halvane._tcp" published through the
// Avahi daemon, on the link queue's main context. A missing daemon is waited for; a name taken
// by another computer moves to Avahi's next alternative.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glib.h>

namespace hvlink::service {

class Announcer {
public:
    // Publishes `name` on `port` with the TXT record `txt`; failures reach `log` as text.
    Announcer(GMainContext* context, std::string name, std::uint16_t port, std::map<std::string, std::string> txt,
              std::function<void(const std::string&)> log);
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace hvlink::service
