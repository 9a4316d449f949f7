/*
 * Tests the server's reply record. Golden bytes cover an acknowledgement, a reply with a payload,
 * and the error for an undecodable request, and bad status and payload tags must be rejected.
 * take_server_response is compared with decode_from_bytes: both must agree on every truncation and
 * every bad input, down to the error value. Last come the status accessors and the text form,
 * which prints the payload as None or Some.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;
using test::expect_golden;
using test::variant_error;

TEST(ServerResponse, GoldenBytes) {
  // The bytes are id "a", status tag 0 for Ok, and 0 for an absent payload.
  expect_golden(ServerResponse::acknowledge("a"), Bytes{0x01, 0x61, 0x00, 0x00});
  expect_golden(ServerResponse{"x", {}, Bytes{0x01, 0x02, 0x03}},
                Bytes{0x01, 0x78, 0x00, 0x01, 0x03, 0x01, 0x02, 0x03});
  // Status tag 1 is Error. Code 400 takes 0xFB and two low-first bytes, followed by the 11-byte
  // message and an absent payload.
  expect_golden(ServerResponse::undecodable("x"), Bytes{0x01, 0x78, 0x01, 0xFB, 0x90, 0x01, 0x0B, 0x64, 0x65, 0x63,
                                                        0x6F, 0x64, 0x65, 0x45, 0x72, 0x72, 0x6F, 0x72, 0x00});
}

TEST(ServerResponse, StatusAndPayloadTagsAreChecked) {
  // A bad status tag, a bad payload tag, and a payload that announces five bytes when only one
  // follows, leaving 4 missing.
  EXPECT_EQ(decode_err<ServerResponse>({0x01, 0x61, 0x02, 0x00}), variant_error("ResponseStatus", 1, 2));
  EXPECT_EQ(decode_err<ServerResponse>({0x01, 0x61, 0x00, 0x02}), variant_error("Option", 1, 2));
  // A payload that announces more bytes than follow.
  EXPECT_EQ(decode_err<ServerResponse>({0x01, 0x61, 0x00, 0x01, 0x05, 0x01}), DecodeError::unexpected_end(4));
  test::expect_every_prefix_fails<ServerResponse>(encode_to_bytes(ServerResponse::undecodable("req")));
}

// Taking over the buffer decodes exactly what the copying decoder decodes,
// and fails the same way on every cut and every bad tag.
TEST(ServerResponse, TakingTheBufferMatchesTheDecoder) {
  const ServerResponse responses[] = {ServerResponse::acknowledge("a"), ServerResponse{"x", {}, Bytes{1, 2, 3}},
                                      ServerResponse{"big", {}, Bytes(300'000, 0x5A)}, ServerResponse::undecodable("x"),
                                      ServerResponse{"e", {}, Bytes{}}};
  for (const auto& response : responses) {
    SCOPED_TRACE(response.id);
    Bytes encoded = encode_to_bytes(response);
    // take_server_response must stop at the end of the response. This extra byte checks that it
    // leaves following data unread.
    encoded.push_back(0xEE);  // trailing bytes are not read
    auto taken = take_server_response(encoded);
    ASSERT_TRUE(taken) << taken.error().describe();
    EXPECT_EQ(encode_to_bytes(*taken), encode_to_bytes(response));
    // The 300000-byte payload is too large to cut at every position, so only the short encodings
    // go through the prefix loop.
    if (encoded.size() > 100) continue;
    // cut stops one short of the whole buffer, so prefixes run from empty up to the response minus
    // its last byte. The trailing 0xEE is never part of a prefix.
    for (std::size_t cut = 0; cut + 1 < encoded.size(); ++cut) {
      const Bytes prefix(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto copied = decode_from_bytes<ServerResponse>(prefix);
      const auto moved = take_server_response(prefix);
      ASSERT_EQ(copied.has_value(), moved.has_value()) << "cut " << cut;
      if (!copied) {
        EXPECT_EQ(moved.error(), copied.error()) << "cut " << cut;
      }
    }
  }
  // The three bad inputs from above, plus an id string holding the single byte 0xFF. Each must
  // fail exactly as the copying decoder fails.
  for (const Bytes& bad : {Bytes{0x01, 0x61, 0x02, 0x00}, Bytes{0x01, 0x61, 0x00, 0x02},
                           Bytes{0x01, 0x61, 0x00, 0x01, 0x05, 0x01}, Bytes{0x01, 0xFF, 0x00, 0x00}}) {
    const auto moved = take_server_response(bad);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), decode_err<ServerResponse>(bad));
  }
}

TEST(ServerResponse, StatusAccessors) {
  const auto ok = test::decode_ok<ServerResponse>({0x01, 0x61, 0x00, 0x00});
  EXPECT_TRUE(ok.status.ok());
  const auto failed = ServerResponse::undecodable("x");
  ASSERT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.status.error().code, 400U);
  EXPECT_EQ(failed.status.error().message, "decodeError");
}

TEST(ServerResponse, TextForm) {
  EXPECT_EQ(to_text_form(ServerResponse::undecodable("x")),
            R"(ServerResponse { id: "x", status: Error { code: 400, message: "decodeError" }, payload: None })");
  EXPECT_EQ(to_text_form(ServerResponse{"a", {}, Bytes{1}}),
            R"(ServerResponse { id: "a", status: Ok, payload: Some([1]) })");
}

}  // namespace
}  // namespace quorvanta::types::client_server
