#include "quorvanta/engine/runtime_event.hpp"

#include "quorvanta/types/json/write.hpp"

namespace quorvanta::engine {
namespace {

using types::JsonStyle;
using types::TextOutput;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

types::client_server::SessionInfo session_for_web(types::client_server::SessionInfo session) {
  if (session.member) session.member->plain_password.clear();
  return session;
}

std::string runtime_event_json(const ClientRuntimeEvent& event) {
  std::string text;
  TextOutput out(text, JsonStyle::Compact);
  out.begin_object();
  out.key("type");
  std::visit(Overloaded{
                 [&](const Connecting&) { out.string("connecting"); },
                 [&](const ConnectionFailed&) { out.string("connection_failed"); },
                 [&](const ServerSync& sync) {
                   out.string("server_sync");
                   out.key("kiosk_mode");
                   out.boolean(sync.kiosk_mode);
                   out.key("session");
                   if (sync.session) {
                     types::write_json_value(out, session_for_web(*sync.session));
                   } else {
                     out.null();
                   }
                   if (sync.display_mode) {
                     out.key("display_mode");
                     out.string(*sync.display_mode);
                   }
                   out.key("has_server_admin");
                   out.boolean(sync.has_server_admin);
                   out.key("display_name");
                   out.string(sync.display_name);
                 },
                 [&](const TimerTick& tick) {
                   out.string("timer_tick");
                   out.key("elapsed_seconds");
                   out.unsigned_integer(tick.elapsed_seconds);
                   out.key("clock_hms");
                   out.string(tick.clock_hms);
                   out.key("clock_unix_ms");
                   out.unsigned_integer(tick.clock_unix_ms);
                 },
             },
             event);
  out.end_object();
  return text;
}

std::string session_ending_json(bool session_still_active) {
  return session_still_active ? R"({"session_still_active":true})" : R"({"session_still_active":false})";
}

}  // namespace quorvanta::engine
