// Request envelopes: every message the client sends on its own initiative is
// a `ClientServerData` (id, time, the client's identity, the command) encoded
// into a request `WireEnvelope` with the same id and time.
//
// `ClientMeta` is a copy of the identity texts an envelope needs, taken under
// the engine lock, so that background tasks can build replies and reports
// while the engine is busy. It does not follow later changes of the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"

namespace quorvanta::engine {

class WallClock;

// A fresh random UUID version 4 in its 36-character text form.
std::string new_request_id();

// The request envelope of `command` with the given id, time and identity.
Expected<types::network::WireEnvelope, std::string> build_request_envelope(std::string id, std::uint64_t timestamp,
                                                                           types::client_server::ClientServerInfo info,
                                                                           types::client_server::Command command);

struct ClientMeta {
  std::string mac_address;
  std::string hostname;
  std::string protocol_password;
  std::string protocol_tag;
  std::shared_ptr<WallClock> clock;  // the engine's, for the envelopes' time

  // A fresh id.
  Expected<types::network::WireEnvelope, std::string> build_envelope(types::client_server::Command command) const;
  // A caller-given id (a retried report keeps its id).
  Expected<types::network::WireEnvelope, std::string> build_envelope_with_id(
      std::string id, types::client_server::Command command) const;
};

}  // namespace quorvanta::engine
