#include "quorvanta/logging/mask.hpp"

#include "utf8_sequence.hpp"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <vector>

namespace quorvanta::logging {
namespace {

struct RuleText {
  const char* pattern;
  const char* rewrite;  // RE2 rewrite: \1, \2 are the capture groups
};

// The masking rules, applied in this order to every line.
//
// Rules marked "base" are the established masking table, written exactly as
// agreed. The two marked "also" close gaps the base rules leave open:
//  - a JSON member whose key ends in a secret word ("plain_password",
//    "protocol_password", "lease_token", "accessToken") or whose value holds
//    an escaped quote (the base rule stops at the backslash and leaves the rest
//    of the value visible);
//  - a field as our own record text form and named log fields print it,
//    `plain_password: "..."` / `protocol_password=...`, including quoted values
//    with blanks (the base rule stops at the first blank) and `Some("...")`.
//    It runs after the authorization rule, which must see the whole header
//    first, and before the base key=value rule.
constexpr std::array kRules{
    // also: JSON members, any key ending in a secret word, escapes included
    RuleText{R"re((?i)("[A-Za-z0-9_\-]*(?:password|pwd|passwd|token|secret|api[_-]?key|authorization|auth|bearer|cookie|session[_-]?id)"\s*:\s*")(?:[^"\\]|\\.)*("?))re",
             R"(\1***\2)"},
    // base 1: quoted JSON key and quoted value
    RuleText{R"re((?i)("(?:password|pwd|passwd|token|secret|api[_-]?key|authorization|auth|bearer|cookie|session[_-]?id)"\s*:\s*")[^"\\]*("?))re",
             R"(\1***\2)"},
    // base 2: authorization header to the end of the line
    RuleText{R"re((?i)(authorization)\s*:\s*[^\r\n]+)re", R"(\1: ***)"},
    // base 3: bearer / token followed by a token
    RuleText{R"re((?i)\b(bearer|token)\s+[A-Za-z0-9._\-]{6,})re", R"(\1 ***)"},
    // also: text-form and named fields, any key ending in a secret word
    RuleText{R"re((?i)\b([A-Za-z0-9_]*(?:password|pwd|passwd|token|secret|api[_-]?key|authorization|bearer))\s*[:=]\s*(?:(?:Some\()?"(?:[^"\\]|\\.)*"?\)?|\S+))re",
             R"(\1=***)"},
    // base 4: key=value / key: value
    RuleText{R"re((?i)\b(password|pwd|passwd|token|secret|api[_-]?key|authorization|bearer)\s*[:=]\s*\S+)re", R"(\1=***)"},
    // base 5: password hashes and ciphertexts
    RuleText{R"re((?i)(password_(?:hash|enc|ciphertext))\s*[:=]?\s*"?[0-9a-f]{16,}"?)re", R"(\1=***)"},
    // base 6: sign-in codes
    RuleText{R"re((?i)(qr_token|device_code|poll_token|user_code|verification_uri|verification_url)\s*[:=]\s*\S+)re",
             R"(\1=***)"},
    // base: MAC addresses keep their first two octets; the output always uses ":"
    RuleText{R"re((?i)\b([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})\b)re",
             R"(\1:\2:**:**:**:**)"},
};

// RE2's \s and \S are ASCII-only; the rules mean Unicode white space (a
// no-break space between a key and its value must not hide the value). None of
// the rules uses \s or \S inside a bracket expression.
std::string with_unicode_spaces(std::string_view pattern) {
  constexpr std::string_view kSpace = R"([\s\x0B\x{85}\pZ])";
  constexpr std::string_view kNonSpace = R"([^\s\x0B\x{85}\pZ])";
  std::string out;
  out.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      if (next == 's') {
        out += kSpace;
      } else if (next == 'S') {
        out += kNonSpace;
      } else {
        out += pattern[i];
        out += next;
      }
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Every rule but the MAC rule needs one of these words (with the same case
// folding), so a line without any of them skips those rules: one scan instead
// of eight for most lines.
constexpr const char* kKeywordPrefilter =
    "(?i)pass|pwd|token|secret|api|auth|bearer|cookie|session|code|verification";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the line holds six hex pairs joined by ":" or "-" anywhere: the MAC
// rule can match nothing else, and most lines have no such run.
bool may_hold_mac(std::string_view line) {
  constexpr std::size_t kMacLength = 17;
  for (std::size_t i = 0; i + kMacLength <= line.size(); ++i) {
    std::size_t k = 0;
    for (; k < kMacLength; ++k) {
      const char c = line[i + k];
      if (k % 3 == 2 ? (c != ':' && c != '-') : !is_hex(c)) break;
    }
    if (k == kMacLength) return true;
  }
  return false;
}

struct CompiledRule {
  std::unique_ptr<RE2> regex;
  std::string rewrite;
  bool keyword_rule = true;  // needs a prefilter word
};

struct CompiledRules {
  std::unique_ptr<RE2> prefilter;
  std::vector<CompiledRule> rules;
};

const CompiledRules& compiled_rules() {
  // Built once, on first use; concurrent first uses wait for the one build.
  static const CompiledRules compiled = [] {
    CompiledRules out;
    RE2::Options options;
    options.set_log_errors(false);
    out.prefilter = std::make_unique<RE2>(kKeywordPrefilter, options);
    if (!out.prefilter->ok()) out.prefilter.reset();
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      auto regex = std::make_unique<RE2>(with_unicode_spaces(kRules[i].pattern), options);
      if (!regex->ok()) continue;
      out.rules.push_back(CompiledRule{std::move(regex), kRules[i].rewrite, i + 1 < kRules.size()});
    }
    return out;
  }();
  return compiled;
}

}  // namespace

namespace detail {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length
// of its maximal invalid prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (k == need + 1) return need + 1;
  bad = k;
  return 0;
}

}  // namespace detail

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = detail::utf8_sequence(text, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t len = detail::utf8_sequence(text, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string sanitize_log_line(std::string_view line) {
  std::string out = is_valid_utf8(line) ? std::string(line) : to_valid_utf8(line);
  const auto& compiled = compiled_rules();
  const bool keywords = !compiled.prefilter || RE2::PartialMatch(out, *compiled.prefilter);
  const bool mac = may_hold_mac(out);
  for (const auto& rule : compiled.rules) {
    if (rule.keyword_rule ? !keywords : !mac) continue;
    RE2::GlobalReplace(&out, *rule.regex, rule.rewrite);
  }
  return out;
}

std::size_t compiled_mask_rule_count() { return compiled_rules().rules.size(); }
std::size_t mask_rule_count() { return kRules.size(); }

}  // namespace quorvanta::logging
