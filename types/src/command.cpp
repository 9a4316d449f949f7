// Copying, moving, destroying and comparing the 125-alternative Command: the
// tables of these operations are compiled here once, not wherever a Command
// is handled.
#include "quorvanta/types/client_server/command.hpp"

namespace quorvanta::types::client_server {

Command::Command() = default;
Command::Command(const Command& other) = default;
Command::Command(Command&& other) noexcept = default;
Command& Command::operator=(const Command& other) = default;
Command& Command::operator=(Command&& other) noexcept = default;
Command::~Command() = default;

bool operator==(const Command& a, const Command& b) {
  return static_cast<const Command::WideDataEnum&>(a) == static_cast<const Command::WideDataEnum&>(b);
}

}  // namespace quorvanta::types::client_server
