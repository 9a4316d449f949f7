// The body of every request envelope on the server link, in both directions:
// the request's id, when it was built, who sent it and the one Command it
// carries. On a request received from the server only `id` and `command`
// matter; the link's authentication is that of the frames, so nothing in
// `info` is checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

inline constexpr std::string_view kClientVersion = "5.0.15";
inline constexpr std::string_view kProtocolTag = "1.0.1+auth1";

// The sender's identity. The protocol password keys the frame authentication
// too, so it never shows in a log line.
struct ClientServerInfo {
  std::string client_version;
  std::string protocol_tag;
  std::string protocol_password;
  std::string hostname;
  std::string reserved;  // always empty
  std::string mac_address;

  // The identity this client sends.
  static ClientServerInfo for_client(std::string protocol_password, std::string hostname, std::string mac_address) {
    return {std::string(kClientVersion),
            std::string(kProtocolTag),
            std::move(protocol_password),
            std::move(hostname),
            std::string(),
            std::move(mac_address)};
  }

  static constexpr std::string_view type_name = "ClientServerInfo";
  static constexpr auto fields() {
    using T = ClientServerInfo;
    return std::make_tuple(field("client_version", &T::client_version), field("protocol_tag", &T::protocol_tag),
                           field("protocol_password", &T::protocol_password).secret(), field("hostname", &T::hostname),
                           field("reserved", &T::reserved), field("mac_address", &T::mac_address));
  }
  friend bool operator==(const ClientServerInfo&, const ClientServerInfo&) = default;
};

struct ClientServerData {
  std::string id;               // the same id as the envelope that carries the body
  std::uint64_t timestamp = 0;  // Unix seconds when the body was built
  ClientServerInfo info;
  Command command;

  QV_RECORD(ClientServerData, id, timestamp, info, command)
};

}  // namespace quorvanta::types::client_server
