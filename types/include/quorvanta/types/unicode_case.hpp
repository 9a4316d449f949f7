// Unicode lower-casing that no user locale can change: the mapping of the
// C.UTF-8 character tables, the same on every machine, for the few texts
// the program compares without regard to case (locale tags, administrator
// names).
#pragma once

#include <string>
#include <string_view>

namespace quorvanta::types {

// Every character mapped to its lower-case form; U+0130 (capital I with dot
// above) becomes "i" followed by U+0307 as the full mapping says. Bytes that
// are not UTF-8 stay as they are.
std::string unicode_lowercase(std::string_view text);

}  // namespace quorvanta::types
