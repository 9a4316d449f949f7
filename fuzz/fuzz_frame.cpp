// decode_frame with authentication on, driven through a whole negotiation per
// input. The input is a list of operations, each an opcode byte, a 2-byte
// length and that many bytes:
//   0  a raw body from the network, handed to the client's reader
//   1  the server signs the bytes as an envelope and the client reads it
//   2  as 1, but one byte of the signed frame is changed on the way
//   3  as 1, but the frame is lost on the way
//   4  the last frame the client accepted arrives again
//   5  the client writes the bytes as an envelope and the server reads it
// The first byte of the input chooses whether each side accepts repeated bare
// frames before negotiation.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_check.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/network/frame.hpp"

namespace {

using namespace quorvanta::types;
using namespace quorvanta::types::network;

bool starts_with_magic(std::span<const std::uint8_t> body) {
  static constexpr std::uint8_t magic[] = {'V', 'Q', 'F', '2'};
  return body.size() >= 4 && std::equal(magic, magic + 4, body.begin());
}

bool is_authentication_error(const std::string& error) {
  return error.rfind("authenticated frame", 0) == 0 || error.rfind("frame ", 0) == 0 ||
         error.rfind("legacy frame", 0) == 0;
}

class Link {
 public:
  explicit Link(std::uint8_t settings)
      : client_(FrameAuth::make(key(), true, (settings & 1) != 0, kDirectionClientToServer, kDirectionServerToClient)),
        server_(FrameAuth::make(key(), false, (settings & 2) != 0, kDirectionServerToClient, kDirectionClientToServer)) {}

  void raw(std::span<const std::uint8_t> body) {
    const bool was_negotiated = client_.peer_authenticated();
    const std::uint64_t recv_before = client_.recv_seq();
    auto result = decode_frame(body, &client_);
    if (was_negotiated) {
      // Nothing unsigned gets through once negotiated, and no state moves.
      QV_FUZZ_CHECK(!result.has_value());
      QV_FUZZ_CHECK(client_.recv_seq() == recv_before);
    }
    if (starts_with_magic(body)) {
      // Without the key no authenticated body passes the tag.
      QV_FUZZ_CHECK(!result.has_value());
      QV_FUZZ_CHECK(client_.recv_seq() == recv_before);
      QV_FUZZ_CHECK(client_.peer_authenticated() == was_negotiated);
    }
  }

  void server_sends(std::span<const std::uint8_t> envelope, int fault, std::span<const std::uint8_t> extra) {
    auto sealed = encode_authenticated_frame(envelope, server_);
    QV_FUZZ_CHECK(sealed.has_value());
    QV_FUZZ_CHECK(sealed->size() == envelope.size() + kAuthOverhead);
    QV_FUZZ_CHECK(sealed->capacity() == sealed->size());
    Bytes body = std::move(*sealed);
    if (fault == 3) {
      in_order_ = false;
      return;
    }
    if (fault == 2) {
      const std::size_t at = extra.size() > 0 ? extra[0] % body.size() : 0;
      const std::uint8_t flip = extra.size() > 1 && extra[1] != 0 ? extra[1] : 0x01;
      body[at] ^= flip;
      in_order_ = false;
    }
    const std::uint64_t recv_before = client_.recv_seq();
    auto result = decode_frame(body, &client_);
    if (fault == 2 && starts_with_magic(body)) {
      QV_FUZZ_CHECK(!result.has_value());
      QV_FUZZ_CHECK(client_.recv_seq() == recv_before);
      return;
    }
    if (fault == 0 && in_order_) {
      // Every check passes; only the envelope itself may fail to decode.
      QV_FUZZ_CHECK(result.has_value() || !is_authentication_error(result.error()));
      QV_FUZZ_CHECK(client_.peer_authenticated());
      QV_FUZZ_CHECK(client_.recv_seq() == server_.send_seq());
      QV_FUZZ_CHECK(client_.session_nonce() == server_.session_nonce());
      auto direct = decode_from_bytes<WireEnvelope>(envelope);
      QV_FUZZ_CHECK(direct.has_value() == result.has_value());
      if (direct) QV_FUZZ_CHECK(direct->value == *result);
      last_accepted_ = body;
    }
  }

  void replay() {
    if (last_accepted_.empty()) return;
    const std::uint64_t recv_before = client_.recv_seq();
    auto result = decode_frame(last_accepted_, &client_);
    QV_FUZZ_CHECK(!result.has_value());
    QV_FUZZ_CHECK(result.error() == "authenticated frame replay or sequence gap");
    QV_FUZZ_CHECK(client_.recv_seq() == recv_before);
  }

  void client_sends(std::span<const std::uint8_t> bytes) {
    WireEnvelope envelope{"request", 1, WireKind::Request, Bytes(bytes.begin(), bytes.end())};
    if (auto decoded = decode_from_bytes<WireEnvelope>(bytes)) envelope = std::move(decoded->value);
    const bool negotiated = client_.peer_authenticated();
    auto body = encode_frame_body(envelope, &client_);
    QV_FUZZ_CHECK(body.has_value());
    QV_FUZZ_CHECK(body->capacity() == body->size());
    auto at_server = decode_frame(*body, &server_);
    if (negotiated) {
      QV_FUZZ_CHECK(starts_with_magic(*body));
      QV_FUZZ_CHECK(at_server.has_value());
      QV_FUZZ_CHECK(*at_server == envelope);
      QV_FUZZ_CHECK(server_.recv_seq() == client_.send_seq());
    } else {
      QV_FUZZ_CHECK(*body == encode_to_bytes(envelope));
      QV_FUZZ_CHECK(client_.send_seq() == 0);
    }
  }

 private:
  static Bytes key() {
    static constexpr std::string_view password = "fuzz-password";
    return Bytes(password.begin(), password.end());
  }

  FrameAuth client_;
  FrameAuth server_;
  bool in_order_ = true;  // every server frame so far reached the client intact
  Bytes last_accepted_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Link link(data[0]);
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  while (rest.size() >= 3) {
    const std::uint8_t op = rest[0] % 6;
    const std::size_t length = std::min<std::size_t>(rest[1] | (std::size_t{rest[2]} << 8), rest.size() - 3);
    const auto bytes = rest.subspan(3, length);
    rest = rest.subspan(3 + length);
    switch (op) {
      case 0: link.raw(bytes); break;
      case 1: link.server_sends(bytes, 0, {}); break;
      case 2: link.server_sends(bytes.subspan(std::min<std::size_t>(2, bytes.size())), 2, bytes); break;
      case 3: link.server_sends(bytes, 3, {}); break;
      case 4: link.replay(); break;
      default: link.client_sends(bytes); break;
    }
  }
  return 0;
}
