// The configuration store: the cafe server's address, the protocol password,
// the discovery switch and the locked cafe id, kept encrypted in
// "client_config.dat" and, for the life of the process, in CONFIG_CACHE.
//
// Start-up calls init_config() once; later readers take copies with
// load_config(); the configuration commands and the discovery callback write
// with save_config().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "quorvanta/stores/config_crypto.hpp"
#include "quorvanta/stores/paths.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::stores {

std::string default_host();               // "localhost"
std::string default_protocol_password();  // the protocol password of a fresh installation

struct ClientConfig {
  std::string server_host = default_host();
  std::uint32_t server_tcp_port = 5001;
  std::string protocol_password = default_protocol_password();
  bool auto_discover = true;
  std::optional<std::string> discovered_cafe_id;

  // One list for every JSON form (the file, the answer body, the readers) and
  // the log text form, where the password shows as "***". Any key may be
  // missing: it then takes its value from json_defaults().
  static constexpr std::string_view type_name = "ClientConfig";
  static constexpr auto fields() {
    using types::field;
    return std::make_tuple(field("server_host", &ClientConfig::server_host).default_if_missing(),
                           field("server_tcp_port", &ClientConfig::server_tcp_port).default_if_missing(),
                           field("protocol_password", &ClientConfig::protocol_password).secret().default_if_missing(),
                           field("auto_discover", &ClientConfig::auto_discover).default_if_missing(),
                           field("discovered_cafe_id", &ClientConfig::discovered_cafe_id).default_if_missing());
  }
  // What a JSON text without some keys reads as: the defaults, except that
  // discovery is off; a record written before the switch existed keeps the
  // client on the server it names.
  static ClientConfig json_defaults();

  // The answer body for the web interface: compact JSON, the five keys in
  // order, the cafe id null when absent, the password in plain text.
  std::string body() const;

  friend bool operator==(const ClientConfig&, const ClientConfig&) = default;
};

inline constexpr const char* kConfigFileName = "client_config.dat";
inline constexpr const char* kLegacyConfigFileName = "client_config.json";
// The last good copy, written after every successful write of the file.
inline constexpr const char* kConfigBackupFileName = "client_config.dat.bak";
// Where a file that could not be opened is moved before it is replaced.
inline constexpr const char* kConfigSetAsideFileName = "client_config.dat.corrupt";
inline constexpr std::size_t kMaxConfigFileSize = 1 << 20;

inline constexpr const char* kPortRangeError = "Port must be between 1 and 65535";
inline constexpr const char* kBlankPasswordError = "connectionKeyRequired";
// The TCP port as the engine takes it; none outside 1..65535 (never wrapped).
std::optional<std::uint16_t> checked_tcp_port(std::uint32_t port);

// CONFIG_CACHE: set at most once, then one ClientConfig behind a mutex that is
// held only to copy or replace it.
class ConfigCache {
 public:
  constexpr ConfigCache() = default;
  // False (and nothing changed) when the cache is set already.
  bool set_once(const ClientConfig& config);
  std::optional<ClientConfig> get() const;
  // False (and nothing stored) when the cache is not set yet.
  bool replace(const ClientConfig& config);

 private:
  mutable std::mutex mutex_;
  std::optional<ClientConfig> value_;
};

extern ConfigCache CONFIG_CACHE;  // NOLINT(readability-identifier-naming): the program-wide slot

// The store over one folder and one cache. The process has one (over
// config_dir() and CONFIG_CACHE, used by the free functions below); tests make
// their own.
class ConfigStore {
 public:
  ConfigStore(std::filesystem::path dir, ConfigCache& cache, EnvLookup env = process_env);

  // Loads the file and fills the cache when it is still unset.
  ClientConfig init_config();
  // A copy of the cached record; before init_config, the file's record.
  ClientConfig load_config();
  // Refuses a blank protocol password ("connectionKeyRequired") and a port
  // outside 1..65535; writes the file, then replaces the cached record.
  Expected<void, std::string> save_config(const ClientConfig& config);
  // Reads the record, lets change edit it and saves it as save_config does,
  // all under the write lock, so no other save falls between the read and the
  // write. change returns false when nothing is to be written.
  Expected<void, std::string> update_config(const std::function<bool(ClientConfig&)>& change);
  // Writes the file (no password check, no cache update).
  Expected<void, std::string> save_config_to_disk(const ClientConfig& config);
  // Never fails: the file's record, the last good copy, the migrated legacy
  // record or the defaults.
  ClientConfig load_config_from_disk();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / kConfigFileName; }
  std::filesystem::path backup_file() const { return dir_ / kConfigBackupFileName; }
  std::filesystem::path legacy_file() const { return dir_ / kLegacyConfigFileName; }
  std::filesystem::path set_aside_file() const { return dir_ / kConfigSetAsideFileName; }

  // Test seam: see write_file_atomically.
  void set_before_rename(std::function<bool(const std::filesystem::path&)> hook) { before_rename_ = std::move(hook); }

 private:
  struct Opened;
  Expected<Opened, std::string> open_container(const std::string& bytes) const;
  Expected<void, std::string> save_unlocked(const ClientConfig& config);
  ClientConfig load_unlocked();
  ClientConfig migrate_or_defaults();
  void restore_from_backup(const Opened& backup, bool set_aside_main);
  void refresh_backup(const std::string& main_bytes);

  std::filesystem::path dir_;
  ConfigCache& cache_;
  EnvLookup env_;
  std::function<bool(const std::filesystem::path&)> before_rename_;
  // Every write of the files, and the cache update after a save, happen under
  // it: concurrent saves land in one order on disk and in the cache.
  std::mutex write_mutex_;
};

// The process's store (over config_dir() and CONFIG_CACHE).
ConfigStore& process_config_store();
ClientConfig init_config();
ClientConfig load_config();
Expected<void, std::string> save_config(const ClientConfig& config);
Expected<void, std::string> save_config_to_disk(const ClientConfig& config);
ClientConfig load_config_from_disk();

}  // namespace quorvanta::stores
