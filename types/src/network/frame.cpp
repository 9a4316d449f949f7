/*
 * Builds and checks frame bodies for wire envelopes, either unsigned or signed with a keyed tag. A
 * signed body is magic, version, direction, a 16-byte session nonce, a big-endian sequence number,
 * the envelope bytes, and then a tag over everything before it. FrameAuth carries direction and
 * policy flags plus a pointer to one shared FrameAuthState: the keyed computation, the nonce and
 * the counters. Outgoing frames stay unsigned until a signed incoming frame has been accepted;
 * from then on, unsigned incoming frames are refused. Receiving checks form, tag, nonce (adopting
 * the peer's nonce first if so configured) and then the exact next sequence number. A separate
 * 4-byte big-endian length prefix carries the body size on the stream.
 */
#include "quorvanta/types/network/frame.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/crypto/random.hpp"

namespace quorvanta::types::network {

namespace detail {

// Reached through a shared pointer, so FrameAuth values holding the same pointer see one nonce and
// one set of counters.
struct FrameAuthState {
  // The key is processed once; every frame clones this keyed computation.
  // Empty when OpenSSL refused the key.
  std::optional<crypto::HmacSha256> keyed;
  // Set once a signed incoming frame passes every check. From then on encode_frame_body signs, and
  // unsigned incoming frames are refused.
  std::atomic<bool> peer_authenticated{false};
  // Guards session_nonce, which the receive path may overwrite while senders copy it.
  std::mutex nonce_mutex;
  std::array<std::uint8_t, 16> session_nonce{};
  // Last sequence number sent; the first sealed frame carries 1.
  std::atomic<std::uint64_t> send_seq{0};
  // Last sequence number accepted; the next signed frame must carry exactly one more.
  std::atomic<std::uint64_t> recv_seq{0};
  // Unsigned incoming frames seen on a path that had a FrameAuth, counted whether or not they were
  // accepted.
  std::atomic<std::uint64_t> legacy_frames{0};
};

}  // namespace detail

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'V', 'Q', 'F', '2'};
// Header layout: magic at 0, version at 4, direction at 5, nonce at 6 to 21, sequence at 22 to 29.
constexpr std::size_t kNonceOffset = 6;
constexpr std::size_t kSeqOffset = 22;

std::string too_large(std::uint64_t body_size) {
  return "frame body too large: " + std::to_string(body_size) + " bytes (max " + std::to_string(kMaxFrameBody) + ")";
}

// Each call clones the keyed computation so frames never share one running tag. A missing key and
// a failed clone give the same error.
Expected<crypto::HmacSha256, std::string> frame_mac(const detail::FrameAuthState& state) {
  if (!state.keyed) return unexpected(std::string("frame authentication key invalid"));
  auto mac = state.keyed->clone();
  if (!mac) return unexpected(std::string("frame authentication key invalid"));
  return mac;
}

// Steps shared by both encoders: take the next sequence number, copy the
// nonce, reserve m + 62 bytes once, write the header, let write_envelope
// append the m envelope bytes, append the tag.
template <class WriteEnvelope>
Expected<Bytes, std::string> seal(detail::FrameAuthState& state, std::uint8_t out_direction, std::size_t m,
                                  WriteEnvelope&& write_envelope) {
  // Comparing m with kMaxFrameBody - kAuthOverhead, rather than adding the overhead to m, keeps a
  // huge m from wrapping.
  if (m > kMaxFrameBody - kAuthOverhead) return unexpected(too_large(std::uint64_t{m} + kAuthOverhead));

  // A counter only: nothing else is published through it.
  const std::uint64_t seq = state.send_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  std::array<std::uint8_t, 16> nonce{};
  {
    // The nonce is copied under the lock because decode_frame_after may replace it when it adopts
    // the peer's nonce.
    std::lock_guard lock(state.nonce_mutex);
    nonce = state.session_nonce;
  }

  Bytes out;
  out.reserve(m + kAuthOverhead);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.push_back(kFrameVersion);
  out.push_back(out_direction);
  out.insert(out.end(), nonce.begin(), nonce.end());
  // The sequence goes out big-endian, e.g. 1 becomes 00 00 00 00 00 00 00 01.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(seq >> shift));
  write_envelope(out);

  auto mac = frame_mac(state);
  if (!mac) return unexpected(std::move(mac).error());
  // The tag covers every byte written so far: the header and the envelope.
  const auto tag = mac->update(out).finish();
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

// Decode failures become their text description.
Expected<WireEnvelope, std::string> decode_envelope(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_from_bytes<WireEnvelope>(bytes);
  if (!decoded) return unexpected(decoded.error().describe());
  return std::move(decoded->value);
}

}  // namespace

// Each FrameAuth starts with a random nonce taken from a version 4 UUID. If HmacSha256::make
// rejects the key, keyed stays empty, and every later seal or tag check fails with the key error.
FrameAuth FrameAuth::make(Bytes key, bool adopt_peer_nonce, bool allow_legacy_repeat, std::uint8_t out_direction,
                          std::uint8_t in_direction) {
  FrameAuth auth;
  auth.shared_ = std::make_shared<detail::FrameAuthState>();
  auth.shared_->session_nonce = crypto::Uuid::v4().bytes;
  if (auto keyed = crypto::HmacSha256::make(key)) auth.shared_->keyed.emplace(std::move(*keyed));
  // The key is the protocol password; only the keyed computation keeps it.
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
  auth.out_direction_ = out_direction;
  auth.in_direction_ = in_direction;
  auth.adopt_peer_nonce_ = adopt_peer_nonce;
  auth.allow_legacy_repeat_ = allow_legacy_repeat;
  return auth;
}

// The acquire load pairs with the release store in decode_frame_after.
bool FrameAuth::peer_authenticated() const { return shared_->peer_authenticated.load(std::memory_order_acquire); }

std::array<std::uint8_t, 16> FrameAuth::session_nonce() const {
  std::lock_guard lock(shared_->nonce_mutex);
  return shared_->session_nonce;
}

std::uint64_t FrameAuth::send_seq() const { return shared_->send_seq.load(std::memory_order_relaxed); }
std::uint64_t FrameAuth::recv_seq() const { return shared_->recv_seq.load(std::memory_order_acquire); }
std::uint64_t FrameAuth::legacy_frames() const { return shared_->legacy_frames.load(std::memory_order_relaxed); }

// Signs already-encoded envelope bytes whether or not the peer has authenticated.
Expected<Bytes, std::string> encode_authenticated_frame(std::span<const std::uint8_t> envelope_bytes,
                                                        const FrameAuth& auth) {
  return seal(*auth.shared_, auth.out_direction_, envelope_bytes.size(),
              [&](Bytes& out) { out.insert(out.end(), envelope_bytes.begin(), envelope_bytes.end()); });
}

// Signs only after the peer has authenticated. Before that, or with no auth, the envelope goes out
// unsigned under the plain size limit.
Expected<Bytes, std::string> encode_frame_body(const WireEnvelope& envelope, const FrameAuth* auth) {
  // Knowing the encoded size lets seal reserve the whole frame before the envelope is encoded
  // straight into it.
  const std::size_t m = encoded_size(envelope);
  if (auth != nullptr && auth->shared_->peer_authenticated.load(std::memory_order_acquire)) {
    return seal(*auth->shared_, auth->out_direction_, m, [&](Bytes& out) {
      codec_detail::WriteSink sink(out);
      encode_value(sink, envelope);
    });
  }
  if (m > kMaxFrameBody) return unexpected(too_large(m));
  return encode_to_bytes(envelope);
}

namespace {

// Bodies that begin with the four magic bytes count as signed; any other body, including one under
// four bytes, counts as legacy.
bool is_signed_form(std::span<const std::uint8_t> body) {
  return body.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), body.begin());
}

// The steps of a signed frame's check that read only the body and the key:
// its form, version and direction (cheap, and taken again before the steps
// in order), then its tag.
Expected<void, std::string> check_form(std::span<const std::uint8_t> body, const FrameAuth* auth,
                                       std::uint8_t in_direction) {
  // A null auth is rejected here, so callers may dereference auth once this check passes.
  if (auth == nullptr) return unexpected(std::string("authenticated frame key unavailable"));
  // kAuthOverhead is the smallest signed body: header and tag around an empty envelope.
  if (body.size() < kAuthOverhead) return unexpected(std::string("authenticated frame too short"));
  if (body[4] != kFrameVersion) return unexpected(std::string("authenticated frame version unsupported"));
  if (body[5] != in_direction) return unexpected(std::string("authenticated frame direction invalid"));
  return {};
}

Expected<void, std::string> check_tag(std::span<const std::uint8_t> body, const detail::FrameAuthState& state) {
  auto mac = frame_mac(state);
  if (!mac) return unexpected(std::move(mac).error());
  // The last kAuthTagSize bytes are the tag. Everything before them is hashed again and compared
  // in constant time.
  const auto signed_part = body.first(body.size() - kAuthTagSize);
  const auto tag = mac->update(signed_part).finish();
  if (!crypto::constant_time_equal(tag, body.last(kAuthTagSize))) {
    return unexpected(std::string("authenticated frame signature invalid"));
  }
  return {};
}

}  // namespace

// Unsigned bodies pass here and are left to decode_frame_after. A caller that has run this may
// pass signature_checked = true there to skip a second tag check.
Expected<void, std::string> check_frame_signature(std::span<const std::uint8_t> body, const FrameAuth* auth) {
  if (!is_signed_form(body)) return {};
  auto form = check_form(body, auth, auth != nullptr ? auth->in_direction_ : 0);
  if (!form) return form;
  return check_tag(body, *auth->shared_);
}

Expected<WireEnvelope, std::string> decode_frame(std::span<const std::uint8_t> body, const FrameAuth* auth) {
  return decode_frame_after(body, auth, false);
}

Expected<WireEnvelope, std::string> decode_frame_after(std::span<const std::uint8_t> body, const FrameAuth* auth,
                                                       bool signature_checked) {
  const bool authenticated = is_signed_form(body);

  // Unsigned frames are refused once the peer has sent a valid signed frame. Before that, the
  // first one is accepted and later ones only with allow_legacy_repeat_.
  if (!authenticated) {
    if (auth != nullptr) {
      auto& state = *auth->shared_;
      if (state.peer_authenticated.load(std::memory_order_acquire)) {
        return unexpected(std::string("authenticated frame downgrade rejected"));
      }
      // fetch_add returns the earlier count, so the first unsigned frame sees 0.
      const std::uint64_t earlier = state.legacy_frames.fetch_add(1, std::memory_order_relaxed);
      if (earlier != 0 && !auth->allow_legacy_repeat_) {
        return unexpected(std::string("legacy frame accepted only for negotiation"));
      }
    }
    // Without an auth, unsigned bodies are decoded with no further checks.
    return decode_envelope(body);
  }

  auto form = check_form(body, auth, auth != nullptr ? auth->in_direction_ : 0);
  if (!form) return unexpected(std::move(form).error());
  auto& state = *auth->shared_;
  if (!signature_checked) {
    auto tag = check_tag(body, state);
    if (!tag) return unexpected(std::move(tag).error());
  }

  const auto frame_nonce = body.subspan(kNonceOffset, 16);
  {
    std::lock_guard lock(state.nonce_mutex);
    // Before authentication, a FrameAuth set to adopt takes the peer's nonce, so its own sealed
    // frames then carry it. Otherwise, and always after authentication, the frame must carry the
    // current session nonce.
    if (!state.peer_authenticated.load(std::memory_order_acquire) && auth->adopt_peer_nonce_) {
      std::copy(frame_nonce.begin(), frame_nonce.end(), state.session_nonce.begin());
    } else if (!std::equal(frame_nonce.begin(), frame_nonce.end(), state.session_nonce.begin())) {
      return unexpected(std::string("authenticated frame nonce mismatch"));
    }
  }

  std::uint64_t seq = 0;
  // Big-endian read of the eight sequence bytes that start at kSeqOffset.
  for (std::size_t i = 0; i < 8; ++i) seq = (seq << 8) | body[kSeqOffset + i];
  // Only this reader writes recv_seq, so a relaxed read of it is current.
  if (seq != state.recv_seq.load(std::memory_order_relaxed) + 1) {
    // With recv_seq at 4 only 5 passes: a replayed 4 and a skipped-to 6 both fail here.
    return unexpected(std::string("authenticated frame replay or sequence gap"));
  }
  // Both are stored before the envelope is decoded. A body whose envelope then fails to decode has
  // still used up its number and marked the peer authenticated.
  state.recv_seq.store(seq, std::memory_order_release);
  state.peer_authenticated.store(true, std::memory_order_release);

  // The envelope lies between the header and the trailing tag.
  return decode_envelope(body.subspan(kAuthHeaderSize, body.size() - kAuthOverhead));
}

// Reads the big-endian length prefix; zero and anything above kMaxFrameBody are rejected.
Expected<std::uint32_t, std::string> check_frame_length(std::span<const std::uint8_t, 4> prefix) {
  const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                          (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (n == 0 || n > kMaxFrameBody) {
    return unexpected("Gecersiz frame boyutu: " + std::to_string(n) + " bytes (max " + std::to_string(kMaxFrameBody) +
                      ")");
  }
  return n;
}

// Inverse of check_frame_length, e.g. 300 gives 00 00 01 2C.
std::array<std::uint8_t, 4> frame_length_prefix(std::uint32_t body_size) {
  return {static_cast<std::uint8_t>(body_size >> 24), static_cast<std::uint8_t>(body_size >> 16),
          static_cast<std::uint8_t>(body_size >> 8), static_cast<std::uint8_t>(body_size)};
}

}  // namespace quorvanta::types::network
