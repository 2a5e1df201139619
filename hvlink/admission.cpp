// Admission: whether a phone whose keys exist is let in, by its stored key ("auth"), by an
// account certificate of the same account ("acct"), or by the pairing code the phone's user
// typed together with the photographer's Allow on the computer ("pair").
#include "hvlink/certificate.hpp"
#include "hvlink/constants.hpp"
#include "hvlink/session.hpp"

namespace hvlink {

namespace {

const std::string* text_of(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

void LinkSession::choose_path(bool known) {
    auto stored = get_peer(*store_, peer_dev_);
    // A phone stored under its dev with another key never gets "auth": it must prove an
    // account or pair again.
    if (known && stored && stored->sign == peer_sign_) {
        mode_ = "auth";
        send_json({{"t", "auth"}, {"sig", sign_text(transcript_)}});
        return;
    }
    if (cert_payload(cert_)) {
        mode_ = "acct";
        send_json({{"t", "acct"}, {"cert", *cert_}, {"sig", sign_text(acct_message(true, me_->kind))}});
        return;
    }
    start_pair();
}

void LinkSession::start_pair() {
    if (!allow_pairing || !allow_pairing()) return fail("pairing is off on this computer (turn on Phone Link)");
    mode_ = "pair";
    send_json({{"t", "pair"}});
    if (on_pair_code) on_pair_code(sas_);
}

void LinkSession::admit(const Json& message) {
    const std::string* tp = text_of(message, "t");
    const std::string t = tp ? *tp : std::string();
    if (t == "auth") {
        if (mode_ != "auth" || !verify(member(message, "sig"), transcript_))
            return fail("phone signature does not match");
        // A known phone's name and kind are refreshed on every admission; its date stays.
        auto stored = get_peer(*store_, peer_dev_);
        put_peer(*store_, LinkPeer{.dev = peer_dev_, .name = peer_name_, .kind = peer_kind_, .sign = peer_sign_,
                                   .paired = stored ? stored->paired : paired_now()});
        send_json({{"t", "ready"}});
        return become_ready(false);
    }
    if (t == "acct") {
        if (mode_ != "acct") return end("unexpected acct");
        if (!same_account(message)) return start_pair();
        via_account_ = true;
        remember();
        send_json({{"t", "paired"}});
        return become_ready(true);
    }
    if (t == "acctNo") {
        if (mode_ != "acct") return end("unexpected acctNo");
        return start_pair();
    }
    if (t == "paired") {
        if (mode_ != "pair") return end("unexpected paired");
        // The phone's word alone admits nobody: anyone on the network could say it. It marks
        // the code as matched; the photographer's Allow completes the pairing.
        if (phone_matched_) return;
        phone_matched_ = true;
        if (on_phone_matched) on_phone_matched();
        if (photographer_allowed_ && !ready_ && !closed_) complete_pair();
        return;
    }
    if (t == "pairFail") return end("the code typed on the phone did not match");
    end("unexpected " + t);
}

void LinkSession::allow_pair() {
    auto self = shared_from_this();
    if (closed_ || ready_ || mode_ != "pair") return;
    photographer_allowed_ = true;
    if (phone_matched_) complete_pair();
}

void LinkSession::deny_pair() {
    auto self = shared_from_this();
    if (closed_ || ready_ || mode_ != "pair") return;
    fail("pairing refused on this computer");
}

void LinkSession::complete_pair() {
    remember();
    send_json({{"t", "paired"}});
    become_ready(true);
}

void LinkSession::become_ready(bool newly_paired) {
    ready_ = true;
    pipe_->set_frame_limit(link::max_frame);
    if (on_ready) on_ready(newly_paired);
}

bool LinkSession::verify(const Json* sig, ByteView signed_bytes) const {
    auto signature = sig ? b64_value(*sig) : std::nullopt;
    auto raw = b64_decode(peer_sign_);
    if (!signature || !raw) return false;
    auto key = crypto::p256_public_key(*raw);
    return key && crypto::p256_verify(key->get(), signed_bytes, *signature);
}

bool LinkSession::same_account(const Json& message) const {
    const std::string* their_cert = text_of(message, "cert");
    auto theirs = cert_payload(their_cert ? std::optional<std::string>(*their_cert) : std::nullopt);
    auto mine = cert_payload(cert_);
    if (!theirs || !mine) return false;
    if ((*theirs)["sub"] != (*mine)["sub"]) return false;
    const std::string* lk = text_of(*theirs, "lk");
    const std::string* kind = text_of(*theirs, "kind");
    if (!lk || *lk != peer_sign_ || !kind || *kind != peer_kind_) return false;
    // Two devices of the computer's kind are not let in by account.
    const std::string* my_kind = text_of(*mine, "kind");
    if (my_kind && *my_kind == *kind) return false;
    return verify(member(message, "sig"), acct_message(false, peer_kind_));
}

Bytes LinkSession::acct_message(bool server, const std::string& kind) const {
    Bytes out = to_bytes(protocol::label_account);
    const std::string words = std::string(server ? "server" : "client") + "|" + kind + "|" + me_->name + "|";
    out.insert(out.end(), words.begin(), words.end());
    out.insert(out.end(), transcript_.begin(), transcript_.end());
    return out;
}

std::string LinkSession::sign_text(ByteView message) const {
    auto sig = crypto::p256_sign(me_->key.get(), message);
    return sig ? b64(*sig) : std::string();
}

void LinkSession::remember() {
    put_peer(*store_, LinkPeer{.dev = peer_dev_, .name = peer_name_, .kind = peer_kind_, .sign = peer_sign_,
                               .paired = paired_now()});
}

}  // namespace hvlink
