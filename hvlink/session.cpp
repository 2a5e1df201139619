/*
 * Turns the frames of a pipe into messages and chunks for the session's owner. frame() passes them
 * to handshake() until keys() has set the receive key, then to sealed(), which decrypts them and
 * hands JSON to secure() and chunks to on_chunk. In the other direction send_json() and
 * send_chunk() build a plaintext that seal_send() encrypts. Each direction has its own key and
 * frame counter, and the counter is the nonce, so sealed frames must be opened in the order they
 * were sealed. An end from either side goes through ended(), which reports it once.
 */
#include "hvlink/session.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>

#include "hvlink/constants.hpp"

namespace hvlink {

namespace {

// Length of the Poly1305 tag, and so of the shortest possible sealed frame, one with an empty
// plaintext.
constexpr std::size_t kTagBytes = 16;
// The first plaintext byte, telling a JSON message from a chunk.
constexpr std::uint8_t kJson = 1, kChunk = 2;

// The pointer leads into `obj` and is valid only while that object lives unchanged.
const Json* field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const std::string* text_field(const Json& obj, const char* key) {
    const Json* f = field(obj, key);
    return f && f->is_string() ? &f->get_ref<const std::string&>() : nullptr;
}

std::optional<Bytes> b64_field(const Json& obj, const char* key) {
    const Json* f = field(obj, key);
    return f ? b64_value(*f) : std::nullopt;
}

}  // namespace

std::string pairing_code(std::uint32_t first_four_bytes) {
    char buf[8];
    // Padded with zeros to six digits: 123 gives "000123" and 4294967295 gives "967295".
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(first_four_bytes % 1000000u));
    return buf;
}

std::string pairing_code_of(ByteView transcript) {
    const auto digest = crypto::sha256({view(protocol::label_code), transcript});
    return pairing_code(u32be(digest, 0));
}

std::array<std::uint8_t, 12> nonce_for(std::uint64_t counter) {
    std::array<std::uint8_t, 12> n{};
    // The highest byte goes to n[4] and the lowest to n[11], so counter 258 ends in the bytes 1,
    // 2.
    for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return n;
}

hvcore::Result<std::shared_ptr<LinkSession>> LinkSession::create(std::shared_ptr<LinkPipe> pipe,
                                                                 std::shared_ptr<const LinkIdentity> me,
                                                                 std::shared_ptr<PeerStore> store,
                                                                 std::optional<std::string> cert) {
    // The ephemeral key and nonce are made anew for each session, and a failure here returns
    // before the pipe is touched.
    HV_TRY(crypto::PKey eph, crypto::x25519_generate());
    HV_TRY(Bytes eph_pub, crypto::x25519_public_raw(eph.get()));
    HV_TRY(Bytes nonce, crypto::random(32));
    auto s = std::make_shared<LinkSession>(Tag{}, pipe, std::move(me), std::move(store), std::move(cert),
                                           std::move(eph), std::move(eph_pub), std::move(nonce));
    // Until the phone is admitted its frames are handshake and admission messages, all small:
    // a waiting connection must not make the computer hold 8 MiB.
    pipe->set_frame_limit(link::max_frame_before_ready);
    // The session owns the pipe, so a strong pointer in the pipe's callbacks would form a cycle
    // and neither would be freed.
    std::weak_ptr<LinkSession> weak = s;
    pipe->on_frame = [weak](ByteView data) {
        if (auto self = weak.lock()) self->frame(data);
    };
    pipe->on_close = [weak](const std::string& reason) {
        if (auto self = weak.lock()) self->ended(reason);
    };
    return s;
}

LinkSession::LinkSession(Tag, std::shared_ptr<LinkPipe> pipe, std::shared_ptr<const LinkIdentity> me,
                         std::shared_ptr<PeerStore> store, std::optional<std::string> cert, crypto::PKey eph,
                         Bytes eph_pub, Bytes nonce)
    : pipe_(std::move(pipe)),
      me_(std::move(me)),
      store_(std::move(store)),
      cert_(std::move(cert)),
      eph_(std::move(eph)),
      eph_pub_(std::move(eph_pub)),
      nonce_(std::move(nonce)) {}

void LinkSession::frame(ByteView data) {
    auto self = shared_from_this();  // a callback may let go of the session
    if (closed_) return;
    // The receive key is the switch: keys() sets it while the "reveal" frame is handled, so the
    // very next frame must be sealed.
    if (!recv_key_) handshake(data);
    else sealed(data);
}

void LinkSession::handshake(ByteView data) {
    auto msg = json_obj(data);
    const std::string* t = msg ? text_field(*msg, "t") : nullptr;
    if (!t) return end("bad handshake");
    const Json& m = *msg;
    // Stage 0 waits for "hello" and stage 2 for "reveal"; stage 3 means the keys exist.
    if (stage_ == 0) {
        if (*t != "hello") return end("unexpected " + *t);
        const Json* v = field(m, "v");
        const std::string* dev = text_field(m, "dev");
        auto commit = b64_field(m, "commit");
        if (!v || !v->is_number_integer() || *v != link::version || !dev || !commit) return end("bad hello");
        // The bytes are kept exactly as received, because the transcript hashes them and JSON
        // written out again could differ.
        p1_.assign(data.begin(), data.end());
        commit_ = std::move(*commit);
        peer_dev_ = *dev;
        const std::string* name = text_field(m, "name");
        const std::string* kind = text_field(m, "kind");
        peer_name_ = name ? *name : "?";
        peer_kind_ = kind ? *kind : "mobile";
        const Json hello = {
            {"t", "hello"},
            {"v", link::version},
            {"dev", device_id(*me_)},
            {"name", me_->name},
            {"kind", me_->kind},
            {"eph", b64(eph_pub_)},
            {"nonce", b64(nonce_)},
            {"sign", sign_b64(*me_)},
            {"known", get_peer(*store_, peer_dev_).has_value()},
        };
        p2_ = to_bytes(json_data(hello));
        pipe_->send(p2_);
        stage_ = 2;
        return;
    }
    if (stage_ == 2) {
        if (*t != "reveal") return end("unexpected " + *t);
        auto eph = b64_field(m, "eph");
        auto nonce = b64_field(m, "nonce");
        auto sign = b64_field(m, "sign");
        if (!eph || !nonce || !sign) return end("bad reveal");
        auto phone_eph = crypto::x25519_public_key(*eph);
        if (!phone_eph) return end("bad reveal");
        // The phone sent this hash before it saw our key and nonce, so it cannot pick its own
        // afterwards to steer the pairing code. The order of the three parts is fixed, and a
        // commitment of another length fails the comparison too.
        const auto digest = crypto::sha256({*eph, *nonce, *sign});
        if (!std::equal(digest.begin(), digest.end(), commit_.begin(), commit_.end())) return end("commit mismatch");
        p3_.assign(data.begin(), data.end());
        peer_sign_ = b64(*sign);
        // On failure keys() has already ended the session.
        if (!keys(*phone_eph)) return;
        stage_ = 3;
        const Json* known = field(m, "known");
        choose_path(known && known->is_boolean() && known->get<bool>());
        return;
    }
    end("unexpected " + *t);
}

bool LinkSession::keys(const crypto::PKey& phone_eph) {
    // Hashing all three handshake frames ties the keys and the code to them: if one byte differs
    // between the two ends, the first sealed frame does not open.
    const auto digest = crypto::sha256({p1_, p2_, p3_});
    transcript_.assign(digest.begin(), digest.end());
    auto shared = crypto::x25519_derive(eph_.get(), phone_eph.get());
    if (!shared) {
        end("key agreement");
        return false;
    }
    // The phone is the client, so this becomes the receive key. Separate labels give separate
    // keys, which lets both counters start at zero without reusing a nonce under one key.
    auto c2s = crypto::hkdf_sha256(*shared, transcript_, view(protocol::label_client_to_server), 32);
    auto s2c = crypto::hkdf_sha256(*shared, transcript_, view(protocol::label_server_to_client), 32);
    // Wiped before the results are checked, so that the failure path is covered as well.
    OPENSSL_cleanse(shared->data(), shared->size());
    if (!c2s || !s2c) {
        end("key agreement");
        return false;
    }
    send_key_ = std::move(*s2c);
    recv_key_ = std::move(*c2s);
    sas_ = pairing_code_of(transcript_);
    return true;
}

void LinkSession::sealed(ByteView data) {
    if (data.size() < kTagBytes) return end("bad frame");
    auto plain = crypto::open(*recv_key_, nonce_for(recv_n_), data);
    // A lost, repeated or reordered frame meets the wrong nonce and ends the session here. The
    // counter moves only after a frame has opened.
    if (!plain) return end("bad frame");
    ++recv_n_;
    if (plain->empty()) return;
    const ByteView body = ByteView(*plain).subspan(1);
    if ((*plain)[0] == kJson) {
        // Text that is not a JSON object is skipped without ending the session, though its frame
        // has been counted.
        if (auto m = json_obj(body)) secure(*m);
    } else if ((*plain)[0] == kChunk) {
        if (body.size() < 4) return;
        const std::uint32_t n = u32be(body, 0);
        // The body is a 4-byte big-endian header length, the header, then the data: a 20-byte
        // header puts the data at offset 24. The size test above keeps this subtraction from
        // wrapping.
        if (body.size() - 4 < n) return end("bad chunk");
        auto header = json_obj(body.subspan(4, n));
        if (!header) return end("bad chunk");
        // Chunks that arrive before admission are dropped, but the session goes on.
        if (!ready_) return;
        // The data is a view into `plain`, which is gone after this call, so a callback must copy
        // what it keeps.
        if (on_chunk) on_chunk(*header, body.subspan(4 + n));
    }
}

void LinkSession::secure(const Json& message) {
    const std::string* tp = text_field(message, "t");
    const std::string t = tp ? *tp : std::string();
    // An "error" message ends the session both before and after admission and is not passed to
    // on_json.
    if (ready_ && t != "error") {
        if (on_json) on_json(message);
        return;
    }
    if (t == "error") {
        const std::string* reason = text_field(message, "error");
        return end(reason ? *reason : "error");
    }
    admit(message);
}

void LinkSession::seal_send(ByteView plaintext, std::function<void()> done) {
    // Without a key nothing is sent and `done` is not called.
    if (!send_key_) return;
    auto sealed = crypto::seal(*send_key_, nonce_for(send_n_), plaintext);
    if (!sealed) return;
    // Advanced before the pipe gets the frame, so a send made from inside that call cannot reuse
    // the nonce.
    ++send_n_;
    pipe_->send(std::move(*sealed), std::move(done));
}

void LinkSession::send_json(const Json& message) {
    Bytes plain{kJson};
    const std::string text = json_data(message);
    plain.insert(plain.end(), text.begin(), text.end());
    seal_send(plain, {});
}

void LinkSession::send_chunk(const Json& header, ByteView data, std::function<void()> done) {
    const std::string h = json_data(header);
    const auto n = u32be(static_cast<std::uint32_t>(h.size()));
    Bytes plain{kChunk};
    plain.reserve(1 + 4 + h.size() + data.size());
    plain.insert(plain.end(), n.begin(), n.end());
    plain.insert(plain.end(), h.begin(), h.end());
    plain.insert(plain.end(), data.begin(), data.end());
    seal_send(plain, std::move(done));
}

void LinkSession::end(const std::string& reason) {
    // Keeps the session alive while callbacks run. lock() gives null when no shared owner is left,
    // where shared_from_this() would throw.
    auto self = weak_from_this().lock();
    // A pipe that reports its own end from inside close() (TCP does, with "closed") reaches
    // ended() first; one that reports later finds the session already ended.
    pipe_->close();
    ended(reason);
}

void LinkSession::ended(const std::string& reason) {
    if (closed_) return;
    // Set before the callback, so that a close() made from inside it is not reported again. The
    // callback is copied because it may replace on_close while it runs.
    closed_ = true;
    if (auto cb = on_close) cb(reason);
}

void LinkSession::close(const std::string& reason) { end(reason); }

void LinkSession::fail(const std::string& reason) {
    // Sent before end() closes the pipe. Before the keys exist the phone gets no reason, since
    // errors travel only in sealed frames.
    if (ready_ || send_key_) send_json({{"t", "error"}, {"error", reason}});
    end(reason);
}

}  // namespace hvlink
