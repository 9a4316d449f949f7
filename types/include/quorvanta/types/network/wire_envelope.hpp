// The unit carried by one frame on the server link.
#pragma once

#include <cstdint>
#include <string>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::network {

enum class WireKind : std::uint32_t { Request, Response, Event };
QV_ENUM_NAMES(WireKind, Request, Response, Event)

struct WireEnvelope {
  std::string id;  // UUID v4 text of the exchange
  std::uint64_t timestamp = 0;  // Unix seconds when the sender built it
  WireKind kind = WireKind::Request;
  Bytes payload;  // ClientServerData for a request, ServerResponse for a response

  QV_RECORD(WireEnvelope, id, timestamp, kind, payload)
};

}  // namespace quorvanta::types::network
