// Who this computer is on the wire and where its server is: the texts every
// request envelope carries, and the server address with its discovery
// settings. Written by the client start task, the configuration commands and
// the connection loop (a beacon or a discovered server); read by every
// envelope builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvanta::engine {

inline constexpr const char* kDefaultServerHost = "localhost";
inline constexpr std::uint32_t kDefaultServerPort = 5001;

struct IdentityState {
  std::string hostname;
  std::string os_user;
  std::string mac_address;
  std::string protocol_tag;
  std::string protocol_password;
  std::string server_host = kDefaultServerHost;
  std::uint32_t server_port = kDefaultServerPort;
  bool auto_discover = true;
  std::optional<std::string> locked_cafe_id;
};

}  // namespace quorvanta::engine
