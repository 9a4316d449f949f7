#include "server_frames.hpp"

#include <stdexcept>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::test_support::detail {

namespace {

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_be64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes with_prefix(const Bytes& body) {
  Bytes frame;
  frame.reserve(body.size() + 4);
  put_be32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Bytes authenticated_body(ServerFrameState& state, const Bytes& envelope, FrameFault fault) {
  std::uint64_t seq = 0;
  switch (fault) {
    case FrameFault::SequenceGap:
      state.send_seq += 2;
      seq = state.send_seq;
      break;
    case FrameFault::RepeatedSequence:
      seq = state.send_seq;
      break;
    default:
      seq = ++state.send_seq;
  }
  auto nonce = state.nonce;
  if (fault == FrameFault::WrongNonce) nonce[0] ^= 0xff;

  Bytes body{'V', 'Q', 'F', '2'};
  body.push_back(fault == FrameFault::WrongVersion ? 2 : 1);
  body.push_back(fault == FrameFault::WrongDirection ? types::network::kDirectionClientToServer
                                                     : types::network::kDirectionServerToClient);
  body.insert(body.end(), nonce.begin(), nonce.end());
  put_be64(body, seq);
  body.insert(body.end(), envelope.begin(), envelope.end());
  auto tag = types::crypto::hmac_sha256(state.key, body);
  if (!tag) throw std::runtime_error("test server: HMAC refused the key: " + tag.error());
  if (fault == FrameFault::BadTag) (*tag)[31] ^= 0x01;
  body.insert(body.end(), tag->begin(), tag->end());
  return body;
}

}  // namespace

Bytes build_frame(ServerFrameState& state, const WireEnvelope& envelope, bool authenticated, FrameFault fault) {
  switch (fault) {
    case FrameFault::ZeroLength: {
      Bytes prefix;
      put_be32(prefix, 0);
      return prefix;
    }
    case FrameFault::OversizeLength: {
      Bytes prefix;
      put_be32(prefix, types::network::kMaxFrameBody + 1);
      return prefix;
    }
    case FrameFault::TooShort: {
      Bytes body{'V', 'Q', 'F', '2'};
      body.resize(61, 0);
      return with_prefix(body);
    }
    default:
      break;
  }
  const Bytes encoded = types::encode_to_bytes(envelope);
  if (!authenticated || fault == FrameFault::BareAfterAuth) return with_prefix(encoded);
  return with_prefix(authenticated_body(state, encoded, fault));
}

}  // namespace quorvanta::test_support::detail
