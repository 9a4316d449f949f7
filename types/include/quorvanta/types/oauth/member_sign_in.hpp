// Member sign-in with a phone (QR code) and linking of a cafe account to an
// online account: the requests' payloads and the server's answers.
#pragma once

#include <cstdint>
#include <string>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::oauth {

// Payloads of the start requests: no fields, the command alone asks.
struct MemberQrStartData {
  QV_EMPTY_RECORD(MemberQrStartData)
};

struct MemberClaimStartData {
  QV_EMPTY_RECORD(MemberClaimStartData)
};

// The poll token identifies the sign-in attempt to whoever holds it, so it
// stays out of log lines; so do the one-time account-linking code and the QR
// payloads, which may carry a sign-in token.
struct MemberQrStartResult {
  std::string poll_token;
  std::string qr_payload;
  std::uint64_t expires_in = 0;  // seconds

  static constexpr std::string_view type_name = "MemberQrStartResult";
  static constexpr auto fields() {
    return std::make_tuple(field("poll_token", &MemberQrStartResult::poll_token).secret(),
                           field("qr_payload", &MemberQrStartResult::qr_payload).secret(),
                           field("expires_in", &MemberQrStartResult::expires_in));
  }
  friend bool operator==(const MemberQrStartResult&, const MemberQrStartResult&) = default;
};

struct MemberClaimStartResult {
  std::string code;
  std::string qr_payload;
  std::uint64_t expires_in = 0;  // seconds

  static constexpr std::string_view type_name = "MemberClaimStartResult";
  static constexpr auto fields() {
    return std::make_tuple(field("code", &MemberClaimStartResult::code).secret(),
                           field("qr_payload", &MemberClaimStartResult::qr_payload).secret(),
                           field("expires_in", &MemberClaimStartResult::expires_in));
  }
  friend bool operator==(const MemberClaimStartResult&, const MemberClaimStartResult&) = default;
};

struct MemberQrPollData {
  std::string poll_token;

  static constexpr std::string_view type_name = "MemberQrPollData";
  static constexpr auto fields() { return std::make_tuple(field("poll_token", &MemberQrPollData::poll_token).secret()); }
  friend bool operator==(const MemberQrPollData&, const MemberQrPollData&) = default;
};

struct MemberQrPollStatus : DataEnum<MemberQrPollStatus, Unit<"Waiting">, Unit<"Expired">,
                                     Newtype<"Error", std::string>, Unit<"Approved">> {
  using DataEnum::DataEnum;
  using Waiting = Unit<"Waiting">;
  using Expired = Unit<"Expired">;
  using Error = Newtype<"Error", std::string>;  // why the attempt failed
  using Approved = Unit<"Approved">;
  static constexpr std::string_view type_name = "MemberQrPollStatus";
};

}  // namespace quorvanta::types::oauth
