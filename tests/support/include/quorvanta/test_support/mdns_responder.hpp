// A multicast DNS responder for the discovery tests: it announces one service
// instance when asked, from its own thread, inside a network namespace of the
// test (see netns.hpp). It reads and writes the DNS format with code of its
// own, independent of the client's querier, and writes names uncompressed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::test_support {

struct MdnsResponderOptions {
  std::string netns;              // the namespace its thread runs in; empty: the caller's
  std::string interface_address;  // IPv4 address it joins 224.0.0.251 on and answers from
  std::string service_type = "_quorvanta._tcp.local.";
  std::string instance = "Test Cafe";  // one label; the full name is instance + "." + service_type
  std::string host_name = "cafe-server.local.";
  std::uint16_t port = 5001;
  std::vector<std::string> txt;   // e.g. {"cafe_id=A1"}; an empty TXT record when none
  std::vector<std::string> ipv4;  // the addresses announced for host_name
  std::vector<std::string> ipv6;
  // Answer a PTR question with the PTR alone; SRV, TXT and addresses only to
  // their own questions (as responders that keep answers small do).
  bool split_answers = false;
};

class MdnsResponder {
 public:
  // Binds UDP 5353 in the namespace and starts answering, or the reason it could not.
  static Expected<std::unique_ptr<MdnsResponder>, std::string> start(MdnsResponderOptions options);
  ~MdnsResponder();
  MdnsResponder(const MdnsResponder&) = delete;
  MdnsResponder& operator=(const MdnsResponder&) = delete;

  // Every question heard so far: (name, type).
  std::vector<std::pair<std::string, std::uint16_t>> questions() const;

  struct Impl;

 private:
  explicit MdnsResponder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvanta::test_support
