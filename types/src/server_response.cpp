/*
 * Decodes a server response from a buffer it takes ownership of. The payload is never copied: the
 * payload bytes are shifted to the front of that buffer, which is then cut to the payload length
 * and kept as the payload.
 */
#include "quorvanta/types/client_server/response.hpp"

#include "quorvanta/types/codec.hpp"

namespace quorvanta::types::client_server {

Expected<ServerResponse, DecodeError> take_server_response(Bytes encoded) {
  // The fields in wire order, as the record's own decoding reads them, except
  // that the payload's bytes are only located here.
  ServerResponse response;
  Reader reader(encoded);
  std::uint8_t has_payload = 0;
  DecodeStatus status = decode_value(reader, response.id);
  if (status) status = decode_value(reader, response.status);
  if (status) status = reader.byte(has_payload);
  // The Option tag must be 0 or 1; a tag of 2 is reported as an unexpected variant with a maximum
  // of 1.
  if (status && has_payload > 1) status = unexpected(DecodeError::unexpected_variant("Option", 1, has_payload));
  if (!status) return unexpected(std::move(status).error());
  if (has_payload == 0) return response;
  std::uint64_t length = 0;
  const std::uint8_t* data = nullptr;
  status = reader.varint(IntegerType::U64, length);
  if (status) status = reader.take(length, data);
  if (!status) return unexpected(std::move(status).error());
  // Example: with 5 header bytes and a length of 3, erase drops the first 5 bytes and resize keeps
  // 3, so any bytes after the payload are discarded.
  const auto start = static_cast<std::ptrdiff_t>(data - encoded.data());
  encoded.erase(encoded.begin(), encoded.begin() + start);
  encoded.resize(static_cast<std::size_t>(length));
  response.payload = std::move(encoded);
  return response;
}

}  // namespace quorvanta::types::client_server
