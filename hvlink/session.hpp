// The secure session with one phone: a three-message handshake in the clear in which the
// phone commits to its ephemeral key and nonce before revealing them, one ChaCha20-Poly1305
// key per direction from X25519 and the transcript, a six-digit pairing code from the same
// transcript, and sealed frames from then on. Until the phone is admitted (by a known key, an
// account certificate, or the pairing code with the photographer's Allow), its messages go to
// the admission step; afterwards to the owner's callbacks.
//
// The computer is always the server. Everything runs on the link queue; callbacks run
// synchronously inside the frame that caused them and may call back into the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hvlink/crypto.hpp"
#include "hvlink/encoding.hpp"
#include "hvlink/identity.hpp"
#include "hvlink/peers.hpp"
#include "hvlink/pipe.hpp"

namespace hvlink {

// The six decimal digits of the pairing code for the first four bytes of its hash.
std::string pairing_code(std::uint32_t first_four_bytes);
// The pairing code of a transcript: SHA-256(code label ‖ transcript), first 4 bytes, mod 10^6.
std::string pairing_code_of(ByteView transcript);
// The 12-byte nonce of a frame counter: 4 zero bytes, then the counter big-endian.
std::array<std::uint8_t, 12> nonce_for(std::uint64_t counter);

class LinkSession : public std::enable_shared_from_this<LinkSession> {
    struct Tag {};

public:
    // A session over `pipe`; `cert` is the account certificate in force now (later changes
    // do not reach it). The pipe is not started: install the callbacks, then start it.
    static hvcore::Result<std::shared_ptr<LinkSession>> create(std::shared_ptr<LinkPipe> pipe,
                                                               std::shared_ptr<const LinkIdentity> me,
                                                               std::shared_ptr<PeerStore> store,
                                                               std::optional<std::string> cert);
    LinkSession(Tag, std::shared_ptr<LinkPipe> pipe, std::shared_ptr<const LinkIdentity> me,
                std::shared_ptr<PeerStore> store, std::optional<std::string> cert, crypto::PKey eph, Bytes eph_pub,
                Bytes nonce);

    // Asked before a pairing code is offered; answers true until the owner installs its own.
    std::function<bool()> allow_pairing = [] { return true; };
    // A pairing code is to be shown on the computer, with Allow and Deny for the photographer.
    std::function<void(const std::string& code)> on_pair_code;
    // The phone reports that the code typed there matched; the pairing still waits for Allow.
    std::function<void()> on_phone_matched;
    // The session became ready; true when the phone was stored as a new peer.
    std::function<void(bool newly_paired)> on_ready;
    // A JSON message or a chunk of a ready session.
    std::function<void(const Json& message)> on_json;
    std::function<void(const Json& header, ByteView data)> on_chunk;
    // The session ended; called once.
    std::function<void(const std::string& reason)> on_close;

    // The receive entry (installed as the pipe's on_frame).
    void frame(ByteView data);
    void send_json(const Json& message);
    void send_chunk(const Json& header, ByteView data, std::function<void()> done = {});
    // Ends the session without telling the phone.
    void close(const std::string& reason);
    // Ends the session and, once keys exist, tells the phone why.
    void fail(const std::string& reason);

    // The photographer's answer to the pairing prompt. Allow completes the pairing once the
    // phone has also reported a match (in either order); Deny ends the session and tells the
    // phone. Outside a pairing in progress both do nothing.
    void allow_pair();
    void deny_pair();

    const std::string& peer_dev() const { return peer_dev_; }
    const std::string& peer_name() const { return peer_name_; }
    const std::string& peer_kind() const { return peer_kind_; }
    const std::string& peer_sign() const { return peer_sign_; }
    const std::string& sas() const { return sas_; }
    const std::string& mode() const { return mode_; }
    bool ready() const { return ready_; }
    bool closed() const { return closed_; }
    bool via_account() const { return via_account_; }
    std::string_view route() const { return pipe_->route(); }

private:
    void handshake(ByteView data);
    void sealed(ByteView data);
    void secure(const Json& message);
    bool keys(const crypto::PKey& phone_eph);
    void seal_send(ByteView plaintext, std::function<void()> done);
    void end(const std::string& reason);
    void ended(const std::string& reason);

    // Admission (the arms of a message before the session is ready).
    void choose_path(bool known);
    void admit(const Json& message);
    void start_pair();
    void complete_pair();
    void become_ready(bool newly_paired);
    bool verify(const Json* sig, ByteView signed_bytes) const;
    bool same_account(const Json& message) const;
    Bytes acct_message(bool server, const std::string& kind) const;
    std::string sign_text(ByteView message) const;
    void remember();

    std::shared_ptr<LinkPipe> pipe_;
    std::shared_ptr<const LinkIdentity> me_;
    std::shared_ptr<PeerStore> store_;
    std::optional<std::string> cert_;
    crypto::PKey eph_;
    Bytes eph_pub_;
    Bytes nonce_;

    std::string peer_dev_, peer_name_, peer_kind_, peer_sign_;
    std::string sas_, mode_;
    bool ready_ = false, closed_ = false, via_account_ = false;
    bool phone_matched_ = false, photographer_allowed_ = false;
    Bytes p1_, p2_, p3_, commit_, transcript_;
    std::optional<Bytes> send_key_, recv_key_;
    std::uint64_t send_n_ = 0, recv_n_ = 0;
    int stage_ = 0;
};

}  // namespace hvlink
