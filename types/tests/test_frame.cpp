/*
 * Tests the frame layer: the 4-byte length prefix, bare envelope bodies, and HMAC-SHA-256 frames
 * beginning "VQF2". A signed body holds the magic, a version byte, a direction byte, a 16-byte
 * session nonce, an 8-byte big-endian sequence number, the envelope and a 32-byte tag. FrameAuth
 * takes bare bodies until the first valid signed frame, then marks the peer authenticated. After
 * that, bare bodies are downgrades and each sequence number must be exactly one more than the
 * last. Copies of a FrameAuth share state, so reader and writer copies see one session. The
 * expected frames here are built with OpenSSL directly, independent of the code under test.
 */
#include "quorvanta/types/network/frame.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <thread>
#include <vector>

#include "quorvanta/types/codec.hpp"
#include "test_hex.hpp"

namespace quorvanta::types::network {
namespace {

using test::bytes_of;
using test::from_hex;

const Bytes kKey = bytes_of("cafe-secret");
// The session nonce that peer frames carry unless a case substitutes another.
const Bytes kServerNonce = from_hex("000102030405060708090a0b0c0d0e0f");
// WireEnvelope{"x", 5, Response, {AA BB}}.
const Bytes kEnvelopeBytes = from_hex("01 78 05 01 02 AA BB");
// Decodes from kEnvelopeBytes: 01 78 is the id "x", 05 the timestamp, 01 the Response kind, and 02
// AA BB the payload.
const WireEnvelope kEnvelope{"x", 5, WireKind::Response, {0xAA, 0xBB}};

// The tag as the peer computes it, with OpenSSL directly.
Bytes signed_by_peer(Bytes body, const Bytes& key = kKey) {
  // The buffer fits any digest; SHA-256 fills 32 bytes of it and reports that count in size, which
  // is what gets appended.
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), body.data(), body.size(), tag, &size);
  body.insert(body.end(), tag, tag + size);
  return body;
}

Bytes be64(std::uint64_t v) {
  Bytes out;
  // Most significant byte first, so be64(1) is seven zero bytes followed by 01.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  return out;
}

// An authenticated body laid out field by field.
Bytes auth_body(std::uint64_t seq, const Bytes& envelope = kEnvelopeBytes, const Bytes& nonce = kServerNonce,
                std::uint8_t direction = 2, std::uint8_t version = 1, const Bytes& key = kKey) {
  // The defaults build a valid first frame for a client: version 1, direction 2 (server to
  // client), the shared nonce and the shared key.
  Bytes body = bytes_of("VQF2");
  body.push_back(version);
  body.push_back(direction);
  body.insert(body.end(), nonce.begin(), nonce.end());
  const Bytes s = be64(seq);
  body.insert(body.end(), s.begin(), s.end());
  body.insert(body.end(), envelope.begin(), envelope.end());
  return signed_by_peer(std::move(body), key);
}

// Each side writes in its own direction and accepts only the other side's; the two flags differ
// between client and server.
FrameAuth client_auth() { return FrameAuth::make(kKey, true, true, kDirectionClientToServer, kDirectionServerToClient); }
FrameAuth server_auth() { return FrameAuth::make(kKey, false, false, kDirectionServerToClient, kDirectionClientToServer); }

// Records a failure if decoding succeeds, and returns an empty string in that case.
std::string decode_error(const Bytes& body, const FrameAuth* auth) {
  auto result = decode_frame(body, auth);
  EXPECT_FALSE(result.has_value());
  return result ? std::string() : result.error();
}

TEST(FrameGolden, ServerFrameIsAcceptedAndClientFrameMatchesLayout) {
  // The bytes are the magic, version 01, direction 02, the nonce, sequence 1 and the envelope.
  const Bytes server_frame = signed_by_peer(from_hex(
      "56 51 46 32  01  02  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  00 00 00 00 00 00 00 01"
      "  01 78 05 01 02 AA BB"));
  // The overhead is 4 + 1 + 1 + 16 + 8 + 32 = 62 bytes.
  ASSERT_EQ(server_frame.size(), kEnvelopeBytes.size() + 62);

  FrameAuth client = client_auth();
  auto decoded = decode_frame(server_frame, &client);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, kEnvelope);
  EXPECT_TRUE(client.peer_authenticated());
  EXPECT_EQ(client.recv_seq(), 1U);
  const auto nonce = client.session_nonce();
  EXPECT_EQ(Bytes(nonce.begin(), nonce.end()), kServerNonce);

  // The client's reply uses direction 01 with the server's nonce, now taken over by the client,
  // starting at sequence 1.
  const Bytes expected = signed_by_peer(from_hex(
      "56 51 46 32  01  01  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  00 00 00 00 00 00 00 01"
      "  01 78 05 01 02 AA BB"));
  auto sealed = encode_authenticated_frame(kEnvelopeBytes, client);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, expected);
  // Equal capacity and size show that the frame was reserved at its final length before being
  // written.
  EXPECT_EQ(sealed->capacity(), sealed->size());  // one exact allocation

  auto body = encode_frame_body(kEnvelope, &client);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, signed_by_peer(from_hex("56514632 01 01 000102030405060708090a0b0c0d0e0f 0000000000000002"
                                           "0178050102AABB")));
  EXPECT_EQ(body->capacity(), body->size());
  // Both encoders draw from one send counter, so the second frame carries sequence 2.
  EXPECT_EQ(client.send_seq(), 2U);
}

TEST(FrameLength, ReaderLimits) {
  struct Case {
    Bytes prefix;
    std::optional<std::uint32_t> length;
    std::string error;
  };
  // The prefix is a big-endian u32. Zero is refused, and 0x04000000 (64 MiB) is the largest length
  // accepted. 0xffffffff is refused as is, with no wrapping.
  const Case cases[] = {
      {from_hex("00000000"), std::nullopt, "Gecersiz frame boyutu: 0 bytes (max 67108864)"},
      {from_hex("00000001"), 1U, ""},
      {from_hex("04000000"), 67108864U, ""},
      {from_hex("04000001"), std::nullopt, "Gecersiz frame boyutu: 67108865 bytes (max 67108864)"},
      {from_hex("ffffffff"), std::nullopt, "Gecersiz frame boyutu: 4294967295 bytes (max 67108864)"},
  };
  for (const auto& c : cases) {
    auto n = check_frame_length(std::span<const std::uint8_t, 4>(c.prefix.data(), 4));
    if (c.length) {
      ASSERT_TRUE(n) << n.error();
      EXPECT_EQ(*n, *c.length);
    } else {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error(), c.error);
    }
  }
  EXPECT_EQ(frame_length_prefix(67108864), (std::array<std::uint8_t, 4>{0x04, 0x00, 0x00, 0x00}));
}

TEST(FrameBare, BodiesOnAnyLink) {
  FrameAuth client = client_auth();
  // Bare bodies must decode the same with no FrameAuth and with a fresh client state.
  for (const FrameAuth* auth : std::array<const FrameAuth*, 2>{nullptr, &client}) {
    // Bytes after the payload are ignored.
    Bytes trailing = kEnvelopeBytes;
    trailing.push_back(0x99);
    auto decoded = decode_frame(trailing, auth);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, kEnvelope);
    // One to three bytes, "VQF" included, are bare bodies that do not decode.
    for (const Bytes& tiny : {Bytes{0x01}, Bytes{0x01, 0x78}, bytes_of("VQF")}) {
      // "VQF" is shorter than the magic, so it is read as a bare body and fails as a truncated
      // envelope; rfind at 0 checks the message prefix.
      EXPECT_EQ(decode_error(tiny, auth).rfind("unexpected end of input", 0), 0U);
    }
    EXPECT_EQ(decode_error(from_hex("01 78 05 03 00"), auth), "unexpected variant of WireKind: allowed 0..2, found 3");
  }
  // Only the client pass counts: one good body, three short ones and one bad variant make 5, so
  // failed bodies count too.
  EXPECT_EQ(client.legacy_frames(), 5U);
  EXPECT_FALSE(client.peer_authenticated());
  // Before negotiation the client writes bare bodies.
  auto body = encode_frame_body(kEnvelope, &client);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, kEnvelopeBytes);
  EXPECT_EQ(client.send_seq(), 0U);
}

TEST(FrameBare, SecondBareFrameRefusedWithoutLegacyRepeat) {
  FrameAuth server = server_auth();
  EXPECT_TRUE(decode_frame(kEnvelopeBytes, &server));
  // The server state takes one bare body for negotiation; the second is refused yet still counted.
  EXPECT_EQ(decode_error(kEnvelopeBytes, &server), "legacy frame accepted only for negotiation");
  EXPECT_EQ(server.legacy_frames(), 2U);
}

TEST(FrameAuthenticated, RefusedBeforeAnyStateChange) {
  Bytes flipped_tag = auth_body(1);
  flipped_tag.back() ^= 0x01;
  Bytes flipped_envelope = auth_body(1);
  // The header is 30 bytes, so index 31 is the second envelope byte, which the tag also covers.
  flipped_envelope[31] ^= 0x01;
  // An empty envelope makes 62 bytes, and dropping one more gives 61, one byte under the minimum.
  Bytes short_body = auth_body(1, Bytes{});
  short_body.pop_back();
  struct Case {
    const char* name;
    Bytes body;
    std::string error;
  };
  // The cases follow the check order: length, version, direction, signature, then sequence. The
  // first accepted sequence must be exactly 1, so both 2 and 0 are refused.
  const Case cases[] = {
      {"61 bytes", short_body, "authenticated frame too short"},
      {"version 2", auth_body(1, kEnvelopeBytes, kServerNonce, 2, 2), "authenticated frame version unsupported"},
      {"client direction", auth_body(1, kEnvelopeBytes, kServerNonce, 1), "authenticated frame direction invalid"},
      {"flipped tag byte", flipped_tag, "authenticated frame signature invalid"},
      {"flipped envelope byte", flipped_envelope, "authenticated frame signature invalid"},
      {"other password", auth_body(1, kEnvelopeBytes, kServerNonce, 2, 1, bytes_of("other")),
       "authenticated frame signature invalid"},
      {"first sequence 2", auth_body(2), "authenticated frame replay or sequence gap"},
      {"first sequence 0", auth_body(0), "authenticated frame replay or sequence gap"},
  };
  for (const auto& c : cases) {
    // A fresh state per case shows that every refusal leaves it unauthenticated with recv_seq 0.
    FrameAuth client = client_auth();
    EXPECT_EQ(decode_error(c.body, &client), c.error) << c.name;
    EXPECT_FALSE(client.peer_authenticated()) << c.name;
    EXPECT_EQ(client.recv_seq(), 0U) << c.name;
  }
  // A long enough body starting with the magic is treated as signed even without a FrameAuth, so
  // it fails for lack of a key rather than as bare.
  EXPECT_EQ(decode_error(auth_body(1), nullptr), "authenticated frame key unavailable");
}

// The link checks a large frame's signature on another thread, ahead of the
// frames before it, then takes the remaining steps in order: together the
// two steps must judge every body exactly as decode_frame does, and the
// first must change nothing.
TEST(FrameInTwoSteps, JudgesEveryBodyAsDecodeFrameDoes) {
  Bytes flipped_tag = auth_body(1);
  flipped_tag.back() ^= 0x01;
  Bytes short_body = auth_body(1, Bytes{});
  short_body.pop_back();
  Bytes other_nonce = kServerNonce;
  other_nonce[0] ^= 0x01;
  struct Case {
    const char* name;
    std::vector<Bytes> bodies;  // read in this order by one reader
  };
  const Case cases[] = {
      {"first frame", {auth_body(1)}},
      {"frames in order", {auth_body(1), auth_body(2), auth_body(3)}},
      {"61 bytes", {short_body}},
      {"version 2", {auth_body(1, kEnvelopeBytes, kServerNonce, 2, 2)}},
      {"client direction", {auth_body(1, kEnvelopeBytes, kServerNonce, 1)}},
      {"flipped tag byte", {auth_body(1), flipped_tag}},
      {"other password", {auth_body(1, kEnvelopeBytes, kServerNonce, 2, 1, bytes_of("other"))}},
      {"sequence gap", {auth_body(1), auth_body(3)}},
      {"replay", {auth_body(1), auth_body(1)}},
      {"nonce changed", {auth_body(1), auth_body(2, kEnvelopeBytes, other_nonce)}},
      {"bare, then signed", {kEnvelopeBytes, auth_body(1)}},
      {"signed, then bare", {auth_body(1), kEnvelopeBytes}},
      {"envelope fault inside", {auth_body(1, from_hex("01 78 05 03 00"))}},
  };
  // Two fresh states per case: whole runs decode_frame, while stepped runs check_frame_signature,
  // then decode_frame_after told that the check passed.
  for (const auto& c : cases) {
    FrameAuth whole = client_auth();
    FrameAuth stepped = client_auth();
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      const Bytes& body = c.bodies[i];
      const auto expected = decode_frame(body, &whole);
      const bool authenticated_before = stepped.peer_authenticated();
      const auto seq_before = stepped.recv_seq();
      // The first step must leave the authenticated flag and recv_seq untouched, so that it can
      // run out of order.
      const auto checked = check_frame_signature(body, &stepped);
      EXPECT_EQ(stepped.peer_authenticated(), authenticated_before) << c.name << " #" << i;
      EXPECT_EQ(stepped.recv_seq(), seq_before) << c.name << " #" << i;
      // An error from the first step stands in for the result; otherwise the second step decides.
      const auto got = checked ? decode_frame_after(body, &stepped, true)
                               : Expected<WireEnvelope, std::string>(unexpected(checked.error()));
      ASSERT_EQ(got.has_value(), expected.has_value()) << c.name << " #" << i;
      if (got) {
        EXPECT_EQ(*got, *expected) << c.name << " #" << i;
      } else {
        EXPECT_EQ(got.error(), expected.error()) << c.name << " #" << i;
      }
      EXPECT_EQ(stepped.peer_authenticated(), whole.peer_authenticated()) << c.name << " #" << i;
      EXPECT_EQ(stepped.recv_seq(), whole.recv_seq()) << c.name << " #" << i;
      if (!expected) break;  // the link ends at a refused frame
    }
  }
  // Without a key nothing signed passes either step, whatever the caller says.
  EXPECT_EQ(check_frame_signature(auth_body(1), nullptr).error(), "authenticated frame key unavailable");
  EXPECT_EQ(decode_frame_after(auth_body(1), nullptr, true).error(), "authenticated frame key unavailable");
  FrameAuth client = client_auth();
  // Even when told the signature passed, decode_frame_after still checks the key and the length.
  EXPECT_EQ(decode_frame_after(short_body, &client, true).error(), "authenticated frame too short");
}

TEST(FrameAuthenticated, SixtyTwoBytesPassChecksThenFailDecoding) {
  FrameAuth client = client_auth();
  const Bytes body = auth_body(1, Bytes{});
  ASSERT_EQ(body.size(), 62U);
  // Sixty-two bytes is a header and tag with an empty envelope, so the frame checks pass and only
  // the envelope decode fails.
  EXPECT_EQ(decode_error(body, &client), "unexpected end of input: 1 more byte(s) needed");
  // The state changes stay.
  EXPECT_TRUE(client.peer_authenticated());
  EXPECT_EQ(client.recv_seq(), 1U);
}

TEST(FrameAuthenticated, EnvelopeFaultsInsideAValidFrame) {
  FrameAuth client = client_auth();
  Bytes trailing = kEnvelopeBytes;
  trailing.insert(trailing.end(), {0x99, 0x98});
  auto decoded = decode_frame(auth_body(1, trailing), &client);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, kEnvelope);
  // A signed frame with a bad envelope still uses up sequence 2, as the final check shows.
  EXPECT_EQ(decode_error(auth_body(2, from_hex("01 78 05 03 00")), &client),
            "unexpected variant of WireKind: allowed 0..2, found 3");
  EXPECT_EQ(client.recv_seq(), 2U);
}

TEST(FrameNegotiation, AfterTheFirstAuthenticatedFrame) {
  FrameAuth client = client_auth();
  FrameAuth writer = client;  // the writer task's copy shares the state
  // The client takes two bare bodies for negotiation before the first signed one.
  ASSERT_TRUE(decode_frame(kEnvelopeBytes, &client));
  ASSERT_TRUE(decode_frame(kEnvelopeBytes, &client));
  ASSERT_TRUE(decode_frame(auth_body(1), &client));
  EXPECT_TRUE(writer.peer_authenticated());
  EXPECT_EQ(writer.legacy_frames(), 2U);
  ASSERT_TRUE(decode_frame(auth_body(2), &client));

  // Bare after authentication is a downgrade; 2 repeats the last sequence and 4 skips 3.
  EXPECT_EQ(decode_error(kEnvelopeBytes, &client), "authenticated frame downgrade rejected");
  EXPECT_EQ(decode_error(auth_body(2), &client), "authenticated frame replay or sequence gap");
  EXPECT_EQ(decode_error(auth_body(4), &client), "authenticated frame replay or sequence gap");
  // A correctly signed frame under another nonce.
  const Bytes other_nonce = from_hex("ff0102030405060708090a0b0c0d0e0f");
  // None of the refused frames advanced recv_seq, so sequence 3 under the right nonce is still
  // accepted afterwards.
  EXPECT_EQ(decode_error(auth_body(3, kEnvelopeBytes, other_nonce), &client), "authenticated frame nonce mismatch");
  const auto nonce = writer.session_nonce();
  EXPECT_EQ(Bytes(nonce.begin(), nonce.end()), kServerNonce);
  ASSERT_TRUE(decode_frame(auth_body(3), &client));
  EXPECT_EQ(client.recv_seq(), 3U);

  // Everything the client writes is now authenticated, from sequence 1.
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    auto body = encode_frame_body(kEnvelope, &writer);
    ASSERT_TRUE(body);
    Bytes expected = bytes_of("VQF2");
    expected.insert(expected.end(), {1, 1});
    expected.insert(expected.end(), kServerNonce.begin(), kServerNonce.end());
    const Bytes s = be64(seq);
    expected.insert(expected.end(), s.begin(), s.end());
    expected.insert(expected.end(), kEnvelopeBytes.begin(), kEnvelopeBytes.end());
    EXPECT_EQ(*body, signed_by_peer(expected));
  }
}

TEST(FrameNegotiation, BetweenTwoStates) {
  FrameAuth client = client_auth();
  FrameAuth server = server_auth();

  // The client is not authenticated yet, so its hello goes out bare.
  auto hello = encode_frame_body(kEnvelope, &client);
  ASSERT_TRUE(hello);
  ASSERT_TRUE(decode_frame(*hello, &server));

  auto first = encode_authenticated_frame(kEnvelopeBytes, server);
  ASSERT_TRUE(first);
  // The client takes over the server's nonce from this first signed frame.
  ASSERT_TRUE(decode_frame(*first, &client));
  EXPECT_EQ(client.session_nonce(), server.session_nonce());

  for (int i = 0; i < 3; ++i) {
    auto up = encode_frame_body(kEnvelope, &client);
    ASSERT_TRUE(up);
    auto at_server = decode_frame(*up, &server);
    ASSERT_TRUE(at_server) << at_server.error();
    EXPECT_EQ(*at_server, kEnvelope);
    auto down = encode_frame_body(kEnvelope, &server);
    ASSERT_TRUE(down);
    ASSERT_TRUE(decode_frame(*down, &client));
  }
  // The bare hello took no number, so the client sent 3 signed frames, while it received the first
  // reply plus 3, making 4.
  EXPECT_EQ(client.send_seq(), 3U);
  EXPECT_EQ(server.recv_seq(), 3U);
  EXPECT_EQ(client.recv_seq(), 4U);

  // A server frame sent back to the server is refused by its direction.
  auto reflected = encode_frame_body(kEnvelope, &server);
  ASSERT_TRUE(reflected);
  // Direction checks stop a peer's own frames from being reflected back to it.
  EXPECT_EQ(decode_error(*reflected, &server), "authenticated frame direction invalid");
}

TEST(FrameNegotiation, ServerWithoutAdoptionRequiresItsOwnNonce) {
  FrameAuth server = server_auth();
  // The client's own nonce never matches an unadopting peer's.
  FrameAuth client = client_auth();
  // The server keeps its own nonce, and the client has not yet taken it over, so the two nonces
  // differ and the server refuses before authenticating.
  auto up = encode_authenticated_frame(kEnvelopeBytes, client);
  ASSERT_TRUE(up);
  EXPECT_EQ(decode_error(*up, &server), "authenticated frame nonce mismatch");
  EXPECT_FALSE(server.peer_authenticated());
}

TEST(FrameNegotiation, ReaderAndWriterOnTwoThreads) {
  constexpr int kFrames = 200;
  FrameAuth client = client_auth();
  FrameAuth server = server_auth();
  // The client must be authenticated first so that its writer copy signs frames.
  ASSERT_TRUE(decode_frame(*encode_authenticated_frame(kEnvelopeBytes, server), &client));

  std::vector<Bytes> from_server;
  for (int i = 0; i < kFrames; ++i) from_server.push_back(*encode_authenticated_frame(kEnvelopeBytes, server));
  std::vector<Bytes> from_client(kFrames);
  FrameAuth reader = client;
  FrameAuth writer = client;
  int read_ok = 0;
  // The reader advances the receive state while the writer copy, sharing it, advances the send
  // counter on this thread.
  std::thread reading([&] {
    for (const auto& body : from_server) read_ok += decode_frame(body, &reader).has_value() ? 1 : 0;
  });
  for (auto& body : from_client) body = *encode_frame_body(kEnvelope, &writer);
  reading.join();
  EXPECT_EQ(read_ok, kFrames);
  for (const auto& body : from_client) ASSERT_TRUE(decode_frame(body, &server));
  // The server must see all 200 client frames in unbroken sequence.
  EXPECT_EQ(server.recv_seq(), static_cast<std::uint64_t>(kFrames));
}

// The reader refuses bodies over 64 MiB, so the writer refuses to make one:
// its 4-byte length would otherwise be refused, or wrap past 4 GiB.
TEST(FrameWriterLimit, RefusesBodiesTheReaderWouldRefuse) {
  // id "", timestamp 0, kind 0 and a 5-byte length: 8 bytes besides the payload.
  WireEnvelope envelope{"", 0, WireKind::Request, Bytes(kMaxFrameBody - 8)};
  // An 8-byte overhead plus the payload lands exactly on kMaxFrameBody.
  ASSERT_EQ(encoded_size(envelope), kMaxFrameBody);
  auto bare = encode_frame_body(envelope, nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size(), kMaxFrameBody);
  // Releasing the 64 MiB body before the next large allocation keeps peak memory down.
  bare = {};
  envelope.payload.push_back(0);
  auto too_big = encode_frame_body(envelope, nullptr);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "frame body too large: 67108865 bytes (max 67108864)");

  FrameAuth client = client_auth();
  ASSERT_TRUE(decode_frame(auth_body(1), &client));
  // Signed frames have 62 more bytes of overhead, so the payload shrinks by that much.
  envelope.payload.resize(kMaxFrameBody - 8 - 62);
  auto sealed = encode_frame_body(envelope, &client);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kMaxFrameBody);
  sealed = {};
  envelope.payload.push_back(0);
  auto refused = encode_frame_body(envelope, &client);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "frame body too large: 67108865 bytes (max 67108864)");
  EXPECT_EQ(client.send_seq(), 1U);  // a refused envelope takes no sequence number
  // This raw body plus the 62-byte overhead is one byte over the limit, so it is refused without
  // taking a sequence number.
  const Bytes raw(kMaxFrameBody - 61);
  EXPECT_FALSE(encode_authenticated_frame(raw, client));
  EXPECT_EQ(client.send_seq(), 1U);
}

}  // namespace
}  // namespace quorvanta::types::network
