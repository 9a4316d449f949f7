// The failures of the JSON reader.
//
// Messages named by the record forms are exact texts ("missing field `id`",
// "duplicate field `id`", "invalid length 2, expected struct X with 4 elements",
// "unknown variant `x`, expected one of `A`, `B`", "invalid type: string \"x\",
// expected u32", "invalid value: integer `-1`, expected u32", "trailing
// characters", "recursion limit exceeded"); they carry their position beside
// the text. Syntax errors of a text ("expected `:`", "EOF while parsing a
// string", ...) name their line and column in the message itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::types {

struct JsonError {
  enum class Kind : std::uint8_t { Syntax, Data };

  Kind kind = Kind::Data;
  std::string message;
  // 1-based position in the text read; 0 when reading a value tree.
  std::size_t line = 0;
  std::size_t column = 0;

  const std::string& describe() const { return message; }
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = Expected<T, JsonError>;
using JsonStatus = Expected<void, JsonError>;

// Nesting deeper than this many arrays and objects is refused.
inline constexpr std::size_t kJsonDepthLimit = 128;

}  // namespace quorvanta::types

// Inside a function returning JsonStatus or JsonResult<T>: hands a failed
// status or result on to the caller.
#define QV_JSON_TRY(expr)                                            \
  do {                                                               \
    if (auto qv_status_ = (expr); !qv_status_) {                     \
      return ::quorvanta::unexpected(std::move(qv_status_).error()); \
    }                                                                \
  } while (false)
