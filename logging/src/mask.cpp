#include "quorvanta/logging/mask.hpp"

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

std::string sanitize_log_line(std::string_view line) {
  std::string out = base::lossy_utf8(line);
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
