// The secure random source (OpenSSL's RAND_bytes) and UUIDs version 4 from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::types::crypto {

// Fills out with secure random bytes, or says why the source failed.
Expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random UUID version 4 (RFC 9562 variant). The source failing is
  // a broken system, not an input error: it throws std::runtime_error.
  static Uuid v4();

  // Canonical 36-character lower-case hyphenated text.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace quorvanta::types::crypto
