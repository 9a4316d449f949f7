/*
 * Builds server frames for tests: a 4-byte big-endian length prefix followed by either the bare
 * encoded envelope or an authenticated body. An optional FrameFault corrupts one chosen part.
 * Length-only faults return just a prefix. Other frames get a placeholder prefix, have their body
 * appended in place, and then have the prefix patched with the final size. ServerFrameState
 * carries the key, the nonce and the last sequence number across calls, so frames must be built in
 * send order.
 */
#include "server_frames.hpp"

#include <stdexcept>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::test_support::detail {

namespace {

// 0x01020304 is written as 01 02 03 04.
void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_be64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Used only for the TooShort frame.
Bytes with_prefix(const Bytes& body) {
  Bytes frame;
  frame.reserve(body.size() + 4);
  put_be32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Appends the authenticated body of an envelope to out (which holds only the
// length prefix so far), encoding the envelope in place: one buffer, sized
// once, for the whole frame.
void append_authenticated_body(ServerFrameState& state, Bytes& out, const WireEnvelope& envelope, FrameFault fault) {
  // Normally the next number. SequenceGap skips one, so a last value of 5 sends 7 and records 7.
  // RepeatedSequence resends the last value without advancing.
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
  // Only the local copy is flipped; the state's nonce is unchanged.
  if (fault == FrameFault::WrongNonce) nonce[0] ^= 0xff;

  // The HMAC covers everything from here on, meaning magic, version, direction, nonce, sequence
  // and envelope, but not the length prefix.
  const std::size_t start = out.size();
  out.insert(out.end(), {'V', 'Q', 'F', '2'});
  out.push_back(fault == FrameFault::WrongVersion ? 2 : 1);
  out.push_back(fault == FrameFault::WrongDirection ? types::network::kDirectionClientToServer
                                                    : types::network::kDirectionServerToClient);
  out.insert(out.end(), nonce.begin(), nonce.end());
  put_be64(out, seq);
  types::codec_detail::WriteSink sink(out);
  types::encode_value(sink, envelope);
  auto tag = types::crypto::hmac_sha256(state.key, std::span<const std::uint8_t>(out).subspan(start));
  if (!tag) throw std::runtime_error("test server: HMAC refused the key: " + tag.error());
  // Flipped after computing, so the tag has the right length but does not verify.
  if (fault == FrameFault::BadTag) (*tag)[31] ^= 0x01;
  out.insert(out.end(), tag->begin(), tag->end());
}

void set_be32(Bytes& out, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

Bytes build_frame(ServerFrameState& state, const WireEnvelope& envelope, bool authenticated, FrameFault fault) {
  switch (fault) {
    // Length-only faults return just a prefix with no body, and no sequence number is used.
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
      // 61 bytes: the magic followed by zeros.
      Bytes body{'V', 'Q', 'F', '2'};
      body.resize(61, 0);
      return with_prefix(body);
    }
    default:
      break;
  }
  // BareAfterAuth sends an unauthenticated encoding even when authentication is on, and uses no
  // sequence number.
  const bool bare = !authenticated || fault == FrameFault::BareAfterAuth;
  Bytes frame;
  frame.reserve(4 + types::encoded_size(envelope) + (bare ? 0 : types::network::kAuthOverhead));
  put_be32(frame, 0);
  if (bare) {
    types::codec_detail::WriteSink sink(frame);
    types::encode_value(sink, envelope);
  } else {
    append_authenticated_body(state, frame, envelope, fault);
  }
  // Patches the prefix: a 100-byte body gives 00 00 00 64.
  set_be32(frame, static_cast<std::uint32_t>(frame.size() - 4));
  return frame;
}

}  // namespace quorvanta::test_support::detail
