/*
 * Normalizes card UIDs by keeping only ASCII letters and digits, uppercased, and checks that a UID
 * has a plausible length.
 */
#include "quorvanta/types/member_cards/card_uid.hpp"

#include "quorvanta/types/text.hpp"

namespace quorvanta::types::member_cards {

std::string normalize_card_uid(std::string_view uid) {
  std::string out;
  out.reserve(uid.size());
  for (const char c : uid) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (digit || letter) out += ascii_upper(c);
  }
  return out;
}

bool is_plausible_card_uid(std::string_view uid) {
  // Accepts 8 to 32, counted on the raw input by count_characters. Nothing is normalized first, so
  // separators count toward the length.
  const std::size_t length = count_characters(uid);
  return length >= 8 && length <= 32;
}

}  // namespace quorvanta::types::member_cards
