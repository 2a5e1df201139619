/*
 * Keeps one DNS-SD entry published through Avahi. Creating the client starts a chain of callbacks:
 * on_client calls publish once the daemon runs, and publish fills and commits an entry group whose
 * later fate comes back to on_group. A name collision, seen at either step, goes through rename
 * and back into publish. The callbacks share one State, handed to Avahi as a raw pointer, so it
 * has to outlive the client.
 */
#include "hvlink/service/announce.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-glib/glib-watch.h>

#include "hvlink/constants.hpp"

namespace hvlink::service {

struct Announcer::State {
    std::string name;
    std::uint16_t port = 0;
    std::map<std::string, std::string> txt;
    std::function<void(const std::string&)> log;
    AvahiGLibPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;

    void fail(int err) { log(std::string("listener failed: avahi: ") + avahi_strerror(err)); }

    // Runs again after a reset, so the group is made once and reused. It must be empty here, or
    // the service would be added a second time.
    void publish(AvahiClient* c) {
        if (!group) group = avahi_entry_group_new(c, &State::on_group, this);
        if (!group) return fail(avahi_client_errno(c));
        AvahiStringList* list = nullptr;
        // Each call returns the list's new head, and null is the empty list, so an empty `txt`
        // needs no special case.
        for (const auto& [k, v] : txt) list = avahi_string_list_add_pair(list, k.c_str(), v.c_str());
        const std::string type(link::bonjour);
        int err = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                       name.c_str(), type.c_str(), nullptr, nullptr, port, list);
        avahi_string_list_free(list);
        if (err == AVAHI_ERR_COLLISION) return rename(c);
        if (err < 0) return fail(err);
        if ((err = avahi_entry_group_commit(group)) < 0) fail(err);
    }

    // Turns "Studio" into "Studio #2" and publishes that; a further collision comes back here and
    // gives "Studio #3".
    void rename(AvahiClient* c) {
        char* next = avahi_alternative_service_name(name.c_str());
        name = next;
        avahi_free(next);
        if (group) avahi_entry_group_reset(group);
        publish(c);
    }

    // A clash with another computer shows after the commit, so it arrives here and not as a return
    // value in publish.
    static void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* data) {
        auto* st = static_cast<State*>(data);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) st->rename(avahi_entry_group_get_client(g));
        else if (state == AVAHI_ENTRY_GROUP_FAILURE) st->fail(avahi_client_errno(avahi_entry_group_get_client(g)));
    }

    // Works with `c`, because `client` is still null when the first call comes from inside
    // avahi_client_new.
    static void on_client(AvahiClient* c, AvahiClientState state, void* data) {
        auto* st = static_cast<State*>(data);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            st->publish(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes: publish again once the daemon runs.
            if (st->group) avahi_entry_group_reset(st->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            st->fail(avahi_client_errno(c));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }
};

Announcer::Announcer(GMainContext* context, std::string name, std::uint16_t port,
                     std::map<std::string, std::string> txt, std::function<void(const std::string&)> log)
    : state_(std::make_unique<State>()) {
    // Filled in before the client is made: on_client, and through it publish, can already read
    // these fields during that call.
    state_->name = std::move(name);
    state_->port = port;
    state_->txt = std::move(txt);
    state_->log = std::move(log);
    state_->poll = avahi_glib_poll_new(context, G_PRIORITY_DEFAULT);
    if (!state_->poll) {
        state_->log("listener failed: avahi: no main loop adapter");
        return;
    }
    int err = 0;
    // NO_FAIL: a daemon that is not there yet (or restarts) is waited for.
    state_->client = avahi_client_new(avahi_glib_poll_get(state_->poll), AVAHI_CLIENT_NO_FAIL, &State::on_client,
                                      state_.get(), &err);
    if (!state_->client) state_->fail(err);
}

Announcer::~Announcer() {
    // The client goes first, since its watches and timeouts live in the poll adapter. Either is
    // null when construction stopped early.
    if (state_->client) avahi_client_free(state_->client);  // frees the entry group too
    if (state_->poll) avahi_glib_poll_free(state_->poll);
}

}  // namespace hvlink::service
