// The rules the card login applies to the UID read from a member card.
#pragma once

#include <string>
#include <string_view>

namespace quorvanta::types::member_cards {

// Keeps the ASCII letters and digits, upper-cased; drops everything else
// (separators, blanks, controls, letters outside ASCII).
std::string normalize_card_uid(std::string_view uid);

// 8 to 32 characters, counted as Unicode characters.
bool is_plausible_card_uid(std::string_view uid);

}  // namespace quorvanta::types::member_cards
