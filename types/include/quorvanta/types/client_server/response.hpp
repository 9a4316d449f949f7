// The body of every response envelope on the server link: the id of the
// request answered, whether it succeeded, and an optional result whose type
// the request decides. The client never puts a payload into a response it
// sends: data a server order asks for goes back later as a request of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/codec_error.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

struct ResponseError {
  std::uint32_t code = 0;
  std::string message;

  static constexpr std::string_view variant_name = "Error";
  QV_RECORD(ResponseError, code, message)
};

struct ResponseStatus : DataEnum<ResponseStatus, Unit<"Ok">, ResponseError> {
  using DataEnum::DataEnum;
  using Ok = Unit<"Ok">;
  static constexpr std::string_view type_name = "ResponseStatus";

  bool ok() const { return is<Ok>(); }
  // Only meaningful when !ok().
  const ResponseError& error() const { return std::get<ResponseError>(as_variant()); }
};

// The answer to a request that could not be decoded.
inline constexpr std::uint32_t kDecodeErrorCode = 400;
inline constexpr std::string_view kDecodeErrorMessage = "decodeError";

struct ServerResponse {
  std::string id;  // of the request answered
  ResponseStatus status;
  std::optional<Bytes> payload;  // the result in the compact encoding; its type depends on the request

  // The immediate acknowledgement of a server request.
  static ServerResponse acknowledge(std::string request_id) { return {std::move(request_id), {}, std::nullopt}; }
  // The answer to a request body that did not decode; nothing of it was processed.
  static ServerResponse undecodable(std::string request_id) {
    return {std::move(request_id), ResponseError{kDecodeErrorCode, std::string(kDecodeErrorMessage)}, std::nullopt};
  }

  QV_RECORD(ServerResponse, id, status, payload)
};

// The same decoding as decode_from_bytes<ServerResponse>, except that the
// payload takes over the encoded buffer (moved to its front in place) instead
// of a fresh copy: a large answer, a sync chunk for one, then allocates and
// touches no new memory here.
Expected<ServerResponse, DecodeError> take_server_response(Bytes encoded);

}  // namespace quorvanta::types::client_server
