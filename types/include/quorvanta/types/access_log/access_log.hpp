// The access log: the server's configuration of connection logging, and the
// batches of observed connections the client sends back. Each comes in three
// versions, each adding fields at the end; only the enclosing command tells
// which version a record is. The client keeps the newest form in memory and
// converts at the edges: received configurations are widened to V3, and
// entries are narrowed to whatever version the server last configured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::access_log {

struct AccessLogClientConfigV3 {
  bool collect_connections = false;
  std::uint32_t snapshot_interval_secs = 0;
  std::uint32_t dedup_window_secs = 0;  // the same connection is reported once within it
  bool resolve_domains = false;
  bool resolve_processes = false;

  QV_RECORD(AccessLogClientConfigV3, collect_connections, snapshot_interval_secs, dedup_window_secs, resolve_domains,
            resolve_processes)
};

struct AccessLogClientConfigV2 {
  bool collect_connections = false;
  std::uint32_t snapshot_interval_secs = 0;
  std::uint32_t dedup_window_secs = 0;
  bool resolve_domains = false;

  // Applied with process attribution off.
  AccessLogClientConfigV3 to_v3() const {
    return {collect_connections, snapshot_interval_secs, dedup_window_secs, resolve_domains, false};
  }

  QV_RECORD(AccessLogClientConfigV2, collect_connections, snapshot_interval_secs, dedup_window_secs, resolve_domains)
};

struct AccessLogClientConfig {
  bool collect_connections = false;
  std::uint32_t snapshot_interval_secs = 0;
  std::uint32_t dedup_window_secs = 0;

  // Applied with domain and process attribution off.
  AccessLogClientConfigV3 to_v3() const {
    return {collect_connections, snapshot_interval_secs, dedup_window_secs, false, false};
  }

  QV_RECORD(AccessLogClientConfig, collect_connections, snapshot_interval_secs, dedup_window_secs)
};

// One connection seen by a socket snapshot.
struct AccessConnectionEntry {
  std::int64_t observed_at = 0;  // Unix seconds of the snapshot
  std::string protocol;          // "TCP" or "UDP"
  std::string remote_ip;         // dotted decimal or RFC 5952 text; no brackets, no port
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;

  QV_RECORD(AccessConnectionEntry, observed_at, protocol, remote_ip, remote_port, local_port)
};

struct AccessConnectionEntryV2 {
  std::int64_t observed_at = 0;
  std::string protocol;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string domain;  // empty when none is known or attribution is off

  // Drops the domain.
  AccessConnectionEntry to_v1() const { return {observed_at, protocol, remote_ip, remote_port, local_port}; }

  QV_RECORD(AccessConnectionEntryV2, observed_at, protocol, remote_ip, remote_port, local_port, domain)
};

struct AccessConnectionEntryV3 {
  std::int64_t observed_at = 0;
  std::string protocol;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string domain;
  std::string process;  // owner of the local socket; empty when unknown or attribution is off

  // Drops the process.
  AccessConnectionEntryV2 to_v2() const { return {observed_at, protocol, remote_ip, remote_port, local_port, domain}; }

  QV_RECORD(AccessConnectionEntryV3, observed_at, protocol, remote_ip, remote_port, local_port, domain, process)
};

// Client to server. Without a session, `session_id` is the MAC address
// followed by "-active".
struct AccessConnectionBatch {
  std::string session_id;
  std::string mac_address;
  std::string local_ip;
  std::int64_t generated_at = 0;
  std::vector<AccessConnectionEntry> entries;  // in the order the snapshots found them

  QV_RECORD(AccessConnectionBatch, session_id, mac_address, local_ip, generated_at, entries)
};

struct AccessConnectionBatchV2 {
  std::string session_id;
  std::string mac_address;
  std::string local_ip;
  std::int64_t generated_at = 0;
  std::vector<AccessConnectionEntryV2> entries;

  QV_RECORD(AccessConnectionBatchV2, session_id, mac_address, local_ip, generated_at, entries)
};

struct AccessConnectionBatchV3 {
  std::string session_id;
  std::string mac_address;
  std::string local_ip;
  std::int64_t generated_at = 0;
  std::vector<AccessConnectionEntryV3> entries;

  QV_RECORD(AccessConnectionBatchV3, session_id, mac_address, local_ip, generated_at, entries)
};

}  // namespace quorvanta::types::access_log
