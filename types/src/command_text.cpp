// The log text form of Command: the variant's name, then its payload in
// parentheses (two payloads separated by a comma), secrets as "***".
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types {

template <>
void append_text_form<client_server::Command>(std::string& out, const client_server::Command& value) {
  value.visit([&](const auto& alternative) { text_detail::append_alternative(out, alternative); });
}

}  // namespace quorvanta::types
