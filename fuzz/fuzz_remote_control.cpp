// The remote-management messages a server sends for a running stream (control
// messages, clipboard texts, stream presets), read from their binary form and
// from JSON. The first byte picks the record and the form.
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_round_trip.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"

namespace {

using namespace quorvanta::types::remote_management;
using quorvanta::fuzz::check_binary;
using quorvanta::fuzz::check_json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0: check_binary<RemoteMgmtControl>(bytes); break;
    case 1: check_binary<RemoteControlMessage>(bytes); break;
    case 2: check_binary<RemoteClipboardSync>(bytes); break;
    case 3: check_binary<RemoteStreamPreset>(bytes); break;
    case 4: check_json<RemoteMgmtControl>(text); break;
    case 5: check_json<RemoteControlMessage>(text); break;
    case 6: check_json<RemoteClipboardSync>(text); break;
    default: check_json<RemoteStreamPreset>(text); break;
  }
  return 0;
}
