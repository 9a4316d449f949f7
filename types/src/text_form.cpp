/*
 * Appends a double as text, printing NaN and infinities by name, using the shortest round-trip
 * form (taken as a float when asked), and always showing a decimal point or exponent so the text
 * reads as a floating-point number.
 */
#include "quorvanta/types/text_form.hpp"

#include <cmath>

namespace quorvanta::types {

void append_float_text(std::string& out, double value, bool single_precision) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  char buffer[64];
  auto result = single_precision ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                                 : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // 3 becomes "3.0", while "1e+20" and "0.5" are left unchanged.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace quorvanta::types
