#include "quorvanta/stores/security_record.hpp"

#include <fmt/format.h>

#include "quorvanta/types/json/read.hpp"

namespace quorvanta::stores::security_record {

Expected<ClientSecurityConfig, std::string> read_json(std::string_view text) {
  auto config = types::from_json_text<ClientSecurityConfig>(text);
  if (config) return *std::move(config);
  const auto& error = config.error();
  // Syntax errors name their position in the message already.
  if (error.kind == types::JsonError::Kind::Data && error.line > 0) {
    return unexpected(fmt::format("{} at line {} column {}", error.message, error.line, error.column));
  }
  return unexpected(error.message);
}

}  // namespace quorvanta::stores::security_record
