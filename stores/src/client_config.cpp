/*
 * Keeps the client configuration as an encrypted container with a byte-identical backup, plus one
 * process-wide cached copy. Loading tries the main file, then the backup, then the plain-text
 * legacy file, then defaults, and rewrites stale, damaged or legacy-keyed files along the way;
 * every write goes through save_unlocked. ConfigStore's write_mutex_ serialises all disk access
 * while ConfigCache's own mutex guards the cached value: init_config fills the cache once,
 * save_config and update_config replace it only after a successful save, and load_config prefers
 * it to disk.
 */
#include "quorvanta/stores/client_config.hpp"

#include <cstdio>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/logging/mask.hpp"
#include "quorvanta/stores/atomic_file.hpp"
#include "quorvanta/stores/config_json.hpp"

namespace quorvanta::stores {
namespace {

constexpr const char* kTarget = "quorvanta_client_ui::shell::client_config";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

}  // namespace

std::string default_host() { return "localhost"; }
std::string default_protocol_password() { return "vexdarlum"; }

// Port 0 and anything above 65535 give none; 70000, for example, is refused instead of being
// truncated to 4464 by the cast.
std::optional<std::uint16_t> checked_tcp_port(std::uint32_t port) {
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

ConfigCache CONFIG_CACHE;

// The first fill wins; later calls return false and leave the value alone.
bool ConfigCache::set_once(const ClientConfig& config) {
  std::lock_guard lock(mutex_);
  if (value_) return false;
  value_ = config;
  return true;
}

std::optional<ClientConfig> ConfigCache::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// Refuses while nothing is cached, so a save before init_config leaves the cache empty and
// load_config keeps reading disk.
bool ConfigCache::replace(const ClientConfig& config) {
  std::lock_guard lock(mutex_);
  if (!value_) return false;
  *value_ = config;
  return true;
}

struct ConfigStore::Opened {
  ClientConfig config;
  bool legacy = false;
  std::string bytes;  // the container as read
};

ConfigStore::ConfigStore(std::filesystem::path dir, ConfigCache& cache, EnvLookup env)
    : dir_(std::move(dir)), cache_(cache), env_(std::move(env)) {}

ClientConfig ConfigStore::init_config() {
  ClientConfig config = load_config_from_disk();
  cache_.set_once(config);
  return config;
}

// A disk read here does not fill the cache; only init_config does.
ClientConfig ConfigStore::load_config() {
  if (auto cached = cache_.get()) return *std::move(cached);
  return load_config_from_disk();
}

// Only the password is checked before taking the lock; the port is checked inside save_unlocked.
Expected<void, std::string> ConfigStore::save_config(const ClientConfig& config) {
  if (is_blank(config.protocol_password)) return unexpected(std::string(kBlankPasswordError));
  std::lock_guard lock(write_mutex_);
  auto saved = save_unlocked(config);
  if (saved) cache_.replace(config);
  return saved;
}

// Reads, changes and writes under write_mutex_, so two concurrent updates cannot lose each other's
// change. A change that returns false saves nothing and reports success; the blank-password rule
// is applied to the changed value.
Expected<void, std::string> ConfigStore::update_config(const std::function<bool(ClientConfig&)>& change) {
  std::lock_guard lock(write_mutex_);
  auto cached = cache_.get();
  ClientConfig config = cached ? *std::move(cached) : load_unlocked();
  if (!change(config)) return {};
  if (is_blank(config.protocol_password)) return unexpected(std::string(kBlankPasswordError));
  auto saved = save_unlocked(config);
  if (saved) cache_.replace(config);
  return saved;
}

// Writes without the blank-password check and without touching the cache.
Expected<void, std::string> ConfigStore::save_config_to_disk(const ClientConfig& config) {
  std::lock_guard lock(write_mutex_);
  return save_unlocked(config);
}

// Steps run port, folder, JSON, encryption, main file, backup; any failure up to the main file
// fails the save, each with its own prefix, while a failed backup is only logged.
Expected<void, std::string> ConfigStore::save_unlocked(const ClientConfig& config) {
  if (!checked_tcp_port(config.server_tcp_port)) return unexpected(std::string(kPortRangeError));
  if (auto made = create_folders(dir_, kFolderMode); !made) {
    return unexpected("Failed to create config dir: " + made.error());
  }
  auto text = to_pretty_json(config);
  if (!text) return unexpected("Serialization error: " + text.error());
  auto container = config_crypto::encrypt(*text);
  if (!container) return unexpected("Encrypt error: " + container.error());
  if (auto written = write_file_atomically(file(), *container, kFileMode, before_rename_); !written) {
    return unexpected("Failed to write config: " + written.error());
  }
  // The file is saved; a missing backup costs only the second line of defence.
  if (auto copied = write_file_atomically(backup_file(), *container, kFileMode, before_rename_); !copied) {
    QV_LOG_WARN(kTarget, "Warning: Could not write config backup: {}", copied.error());
  }
  return {};
}

// The container bytes are kept so a good copy can be written to the other file verbatim, without
// encrypting again.
Expected<ConfigStore::Opened, std::string> ConfigStore::open_container(const std::string& bytes) const {
  auto plain = config_crypto::decrypt(bytes, dir_, env_, config_crypto::key_labels());
  if (!plain) return unexpected(plain.error());
  if (!logging::is_valid_utf8(plain->plain)) return unexpected(std::string("stream did not contain valid UTF-8"));
  auto config = read_client_config(plain->plain);
  if (!config) return unexpected(config.error());
  if (!checked_tcp_port(config->server_tcp_port)) {
    // Never wrapped into another port; the rest of the record is kept.
    QV_LOG_WARN(kTarget, "Warning: Config port {} is out of range, using 5001", config->server_tcp_port);
    config->server_tcp_port = 5001;
  }
  return Opened{*std::move(config), plain->legacy, bytes};
}

ClientConfig ConfigStore::load_config_from_disk() {
  std::lock_guard lock(write_mutex_);
  return load_unlocked();
}

// Stale temporaries are swept first so a crashed earlier write cannot linger beside the files
// about to be read.
ClientConfig ConfigStore::load_unlocked() {
  remove_stale_temporaries(file());
  remove_stale_temporaries(backup_file());

  // Missing is a not-found main file, Unreadable any other read error, Corrupted a file that was
  // read but would not decrypt or parse.
  enum class Problem { Missing, Unreadable, Corrupted };
  Problem problem = Problem::Missing;
  std::string why;
  if (auto bytes = read_whole_file(file(), kMaxConfigFileSize)) {
    if (auto opened = open_container(*bytes)) {
      if (opened->legacy) {
        // Now under the current key; a failure leaves the legacy form until the next save.
        (void)save_unlocked(opened->config);
      } else {
        // refresh_backup rewrites the backup only when its bytes differ from the main file's.
        refresh_backup(*bytes);
      }
      return opened->config;
    } else {
      problem = Problem::Corrupted;
      why = opened.error();
    }
  } else if (!bytes.error().not_found) {
    problem = Problem::Unreadable;
    why = bytes.error().message;
  }

  // The last good copy, when the file is missing, unreadable or damaged.
  auto backup_bytes = read_whole_file(backup_file(), kMaxConfigFileSize);
  if (backup_bytes) {
    if (auto backup = open_container(*backup_bytes)) {
      switch (problem) {
        case Problem::Corrupted:
          QV_LOG_WARN(kTarget, "Warning: Config file corrupted ({}), restored the last good copy", why);
          // The damaged main file is set aside first and then the backup's bytes are written in
          // its place.
          restore_from_backup(*backup, true);
          break;
        case Problem::Missing:
          QV_LOG_WARN(kTarget, "Warning: Config file missing, restored the last good copy");
          restore_from_backup(*backup, false);
          break;
        case Problem::Unreadable:
          // Maybe passing (permissions, I/O): used, but nothing is written over it.
          QV_LOG_WARN(kTarget, "Warning: Config file unreadable ({}), using the last good copy", why);
          break;
      }
      return backup->config;
    }
  }

  // Reached only when the backup was also missing or would not open.
  if (problem == Problem::Unreadable) {
    QV_LOG_WARN(kTarget, "Warning: Config file unreadable ({}), using defaults; the file is left as it is", why);
    return ClientConfig{};
  }
  if (problem == Problem::Corrupted) {
    QV_LOG_WARN(kTarget, "Warning: Config file corrupted, using defaults");
    // Kept for inspection (a file of another machine key may still open there).
    if (std::rename(file().c_str(), set_aside_file().c_str()) == 0) {
      QV_LOG_WARN(kTarget, "Warning: the unusable config file was kept as {}", set_aside_file().string());
    }
  }
  return migrate_or_defaults();
}

// A backup opened only with the legacy key is re-encrypted through save_unlocked, which rewrites
// both files; a current one is copied byte for byte.
void ConfigStore::restore_from_backup(const Opened& backup, bool set_aside_main) {
  if (set_aside_main) std::rename(file().c_str(), set_aside_file().c_str());
  if (backup.legacy) {
    (void)save_unlocked(backup.config);
    return;
  }
  if (auto written = write_file_atomically(file(), backup.bytes, kFileMode, before_rename_); !written) {
    QV_LOG_WARN(kTarget, "Warning: Could not restore config file: {}", written.error());
  }
}

// Comparing bytes avoids a write on every load; encrypt uses a fresh nonce, so only a copied
// container can match.
void ConfigStore::refresh_backup(const std::string& main_bytes) {
  auto backup = read_whole_file(backup_file(), kMaxConfigFileSize);
  if (backup && *backup == main_bytes) return;
  if (auto copied = write_file_atomically(backup_file(), main_bytes, kFileMode, before_rename_); !copied) {
    QV_LOG_WARN(kTarget, "Warning: Could not write config backup: {}", copied.error());
  }
}

// The legacy file is parsed as plain JSON, its port clamped like the encrypted file's, and saved
// encrypted; it is deleted only after that save succeeded. A legacy file that does not parse is
// left alone and defaults are saved, so the next load finds an encrypted file.
ClientConfig ConfigStore::migrate_or_defaults() {
  if (auto text = read_whole_file(legacy_file(), kMaxConfigFileSize)) {
    if (auto legacy = read_client_config(*text)) {
      ClientConfig config = *std::move(legacy);
      if (!checked_tcp_port(config.server_tcp_port)) {
        QV_LOG_WARN(kTarget, "Warning: Config port {} is out of range, using 5001", config.server_tcp_port);
        config.server_tcp_port = 5001;
      }
      if (auto saved = save_unlocked(config); !saved) {
        QV_LOG_WARN(kTarget, "Warning: Could not save migrated config: {}", saved.error());
      } else {
        // The plain-text password must not stay behind.
        std::remove(legacy_file().c_str());
      }
      return config;
    }
  }
  ClientConfig defaults;
  if (auto saved = save_unlocked(defaults); !saved) {
    QV_LOG_WARN(kTarget, "Warning: Could not save default config: {}", saved.error());
  }
  return defaults;
}

// A function-local static built on first call, so config_dir() is resolved once then with the
// process environment.
ConfigStore& process_config_store() {
  static ConfigStore store(config_dir(), CONFIG_CACHE);
  return store;
}

ClientConfig init_config() { return process_config_store().init_config(); }
ClientConfig load_config() { return process_config_store().load_config(); }
Expected<void, std::string> save_config(const ClientConfig& config) {
  return process_config_store().save_config(config);
}
Expected<void, std::string> save_config_to_disk(const ClientConfig& config) {
  return process_config_store().save_config_to_disk(config);
}
ClientConfig load_config_from_disk() { return process_config_store().load_config_from_disk(); }

}  // namespace quorvanta::stores
