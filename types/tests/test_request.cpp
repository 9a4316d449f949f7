/*
 * Checks how a client request encodes to bytes against a fixed golden sequence, then probes
 * decoding. Every truncated prefix must fail, and a command tag out of range must fail. Any
 * identity values the server sends must still decode, and the text form must mask the password.
 * The shared helpers from golden_bytes.hpp do the encode, decode and error comparisons.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;
using test::variant_error;

ClientServerData sample_request() {
  // for_client takes only the password, hostname and MAC. The first test shows that it fills in
  // the client version and protocol tag itself and leaves reserved empty.
  return {"r", 5, ClientServerInfo::for_client("pw", "h", "m"), commands::Pause{}};
}

// Each string is one length byte followed by its bytes, so "1.0.1+auth1" takes 0x0B and eleven
// bytes spread over two rows. The final byte is the command tag, which the next test overwrites.
const Bytes kSampleBytes = {0x01, 0x72,                                // id "r"
                            0x05,                                      // timestamp
                            0x06, 0x35, 0x2E, 0x30, 0x2E, 0x31, 0x35,  // "5.0.15"
                            0x0B, 0x31, 0x2E, 0x30, 0x2E, 0x31, 0x2B,  // "1.0.1+auth1"
                            0x61, 0x75, 0x74, 0x68, 0x31,              //
                            0x02, 0x70, 0x77,                          // password "pw"
                            0x01, 0x68,                                // hostname "h"
                            0x00,                                      // reserved, always empty
                            0x01, 0x6D,                                // MAC "m"
                            0x07};                                     // Pause

TEST(ClientServerData, GoldenBytesOfAClientRequest) {
  const ClientServerData request = sample_request();
  EXPECT_EQ(request.info.client_version, "5.0.15");
  EXPECT_EQ(request.info.protocol_tag, "1.0.1+auth1");
  EXPECT_EQ(request.info.reserved, "");
  test::expect_golden(request, kSampleBytes);
  test::expect_every_prefix_fails<ClientServerData>(kSampleBytes);
}

TEST(ClientServerData, UnknownCommandTagFailsTheBody) {
  Bytes bytes = kSampleBytes;
  // 0x7D is tag 125. The error reports 124 as the last tag Command accepts, the same (last, found)
  // shape that ResponseStatus and ClientStatus errors show elsewhere.
  bytes.back() = 0x7D;
  EXPECT_EQ(decode_err<ClientServerData>(bytes), variant_error("Command", 124, 125));
}

TEST(ClientServerData, AnyIdentityFromTheServerDecodes) {
  // What the server puts into `info` (an empty or wrong password included) is
  // read and not judged here.
  ClientServerData from_server{"id", 0, ClientServerInfo{"x", "y", "", "", "not empty", ""}, commands::Auth{}};
  // A round trip through encode and decode shows that the identity fields are carried as plain
  // data, with no check on what they contain.
  const auto decoded = test::decode_ok<ClientServerData>(encode_to_bytes(from_server));
  EXPECT_EQ(decoded.id, "id");
  EXPECT_TRUE(decoded.command.is<commands::Auth>());
}

// Only the password is replaced by "***". Every other field, the empty reserved string included,
// prints as it is.
TEST(ClientServerData, TextFormHidesThePassword) {
  const std::string text = to_text_form(sample_request());
  EXPECT_EQ(text, R"(ClientServerData { id: "r", timestamp: 5, info: ClientServerInfo { client_version: "5.0.15", )"
                  R"(protocol_tag: "1.0.1+auth1", protocol_password: "***", hostname: "h", reserved: "", )"
                  R"(mac_address: "m" }, command: Pause })");
}

}  // namespace
}  // namespace quorvanta::types::client_server
