// Helpers shared by the OpenSSL-backed sources of this folder.
#pragma once

#include <string>
#include <string_view>

namespace quorvanta::types::crypto::detail {

// "what: <first queued OpenSSL error>", and the thread's error queue emptied
// so a later call does not report a stale error.
std::string openssl_failure(std::string_view what);

}  // namespace quorvanta::types::crypto::detail
