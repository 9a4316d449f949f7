/*
 * Turns server app state into client records: an AppInfo copied field by field, and an
 * AppSignature whose name and path ignore ASCII case, surrounding white space and the difference
 * between backslash and slash.
 */
#include "quorvanta/types/client_server/apps.hpp"

#include "quorvanta/types/text.hpp"

namespace quorvanta::types::client_server {

AppInfo app_info_from_state(const RunningAppState& state) {
  AppInfo info;
  info.name = state.app_name;
  info.path = state.app_exec;
  info.title = state.app_title;
  info.pid = state.pid;
  info.run_time = state.run_time;
  info.icon = state.icon;
  // A negative start time becomes 0 instead of wrapping to a huge value when made unsigned.
  info.start_time = state.start_time < 0 ? 0 : static_cast<std::uint64_t>(state.start_time);
  return info;
}

AppSignature app_signature(std::string_view name, std::string_view path) {
  AppSignature signature;
  signature.name = ascii_lowercase(trim_white_space(name));
  signature.path = ascii_lowercase(trim_white_space(path));
  for (char& c : signature.path) {
    if (c == '\\') c = '/';
  }
  return signature;
}

}  // namespace quorvanta::types::client_server
