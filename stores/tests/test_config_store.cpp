#include "quorvanta/stores/client_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "quorvanta/stores/config_json.hpp"
#include "store_fixture.hpp"

namespace quorvanta::stores {
namespace {

const ClientConfig kCustom{"10.0.0.5", 6001, "cafe-secret", false, "cafe-42"};

class ConfigStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    dir_ = root_ / "config" / "Quorvanta";
  }

  // A store as a freshly started process sees it.
  std::unique_ptr<ConfigStore> fresh_store(ConfigCache& cache) {
    return std::make_unique<ConfigStore>(dir_, cache, env_);
  }

  // The record inside "client_config.dat", opened with the current key only.
  std::optional<ClientConfig> file_record(const std::filesystem::path& path) {
    auto opened = config_crypto::decrypt(read(path), dir_, env_of({}), config_crypto::key_labels());
    if (!opened || opened->legacy) return std::nullopt;
    auto config = read_client_config(opened->plain);
    if (!config) return std::nullopt;
    return *config;
  }

  void write_container(const std::filesystem::path& path, const config_crypto::Key& key, const std::string& json) {
    auto sealed = config_crypto::encrypt_with(key, config_crypto::Nonce{9, 9, 9}, json);
    ASSERT_TRUE(sealed);
    write(path, *sealed);
  }

  std::filesystem::path dir_;
  EnvLookup env_ = env_of({{"HOSTNAME", "seat-07"}, {"USER", "cafe"}});
};

// No file at all: the defaults, written under the current key, private.
TEST_F(ConfigStoreTest, FirstStartWritesPrivateDefaults) {
  const mode_t old_umask = ::umask(0);  // the modes must not depend on the umask
  ConfigCache cache;
  auto store = fresh_store(cache);
  const ClientConfig config = store->init_config();
  ::umask(old_umask);

  EXPECT_EQ(config, ClientConfig{});
  EXPECT_EQ(config.server_host, "localhost");
  EXPECT_EQ(config.server_tcp_port, 5001U);
  EXPECT_TRUE(config.auto_discover);
  EXPECT_FALSE(config.discovered_cafe_id);
  EXPECT_EQ(file_record(store->file()), ClientConfig{});
  EXPECT_EQ(read(store->backup_file()), read(store->file()));

  struct stat st {};
  ASSERT_EQ(::stat(store->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat(store->backup_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  ASSERT_EQ(::stat(dir_.parent_path().c_str(), &st), 0);  // missing parents too
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  EXPECT_TRUE(log_->lines().empty()) << log_->dump();
}

TEST_F(ConfigStoreTest, SaveAndReload) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  store->init_config();
  ASSERT_TRUE(store->save_config(kCustom));
  EXPECT_EQ(store->load_config(), kCustom);  // the cache follows the save

  ConfigCache next_cache;
  EXPECT_EQ(fresh_store(next_cache)->init_config(), kCustom);

  // Two saves of one record: fresh nonces, same record.
  const std::string first = read(store->file());
  ASSERT_TRUE(store->save_config(kCustom));
  EXPECT_NE(read(store->file()), first);
  EXPECT_EQ(file_record(store->file()), kCustom);
}

// Inside the container: the record as pretty JSON, byte for byte.
TEST_F(ConfigStoreTest, FileHoldsThePrettyJsonText) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  ASSERT_TRUE(store->save_config(kCustom));
  auto opened = config_crypto::decrypt(read(store->file()), dir_, env_of({}), config_crypto::key_labels());
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->legacy);
  EXPECT_EQ(opened->plain,
            "{\n"
            "  \"server_host\": \"10.0.0.5\",\n"
            "  \"server_tcp_port\": 6001,\n"
            "  \"protocol_password\": \"cafe-secret\",\n"
            "  \"auto_discover\": false,\n"
            "  \"discovered_cafe_id\": \"cafe-42\"\n"
            "}");
}

TEST_F(ConfigStoreTest, SaveRefusals) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  store->init_config();
  const std::string before = read(store->file());

  ClientConfig blank = kCustom;
  blank.protocol_password = "   ";
  EXPECT_EQ(store->save_config(blank).error(), "connectionKeyRequired");
  for (const std::uint32_t port : {0U, 65536U, 70000U}) {
    ClientConfig bad_port = kCustom;
    bad_port.server_tcp_port = port;
    EXPECT_EQ(store->save_config(bad_port).error(), "Port must be between 1 and 65535") << port;
    EXPECT_EQ(store->save_config_to_disk(bad_port).error(), "Port must be between 1 and 65535") << port;
  }
  EXPECT_EQ(read(store->file()), before);
  EXPECT_EQ(store->load_config(), ClientConfig{});

  // A password with blanks around it is stored as it is.
  ClientConfig padded = kCustom;
  padded.protocol_password = " pass word ";
  ASSERT_TRUE(store->save_config(padded));
  EXPECT_EQ(file_record(store->file())->protocol_password, " pass word ");
  EXPECT_EQ(checked_tcp_port(65535), 65535);
  EXPECT_FALSE(checked_tcp_port(65536));
}

// Before init_config the cache stays unset and every load reads the file.
TEST_F(ConfigStoreTest, SaveBeforeInitLeavesTheCacheUnset) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  ASSERT_TRUE(store->save_config(kCustom));
  EXPECT_FALSE(cache.get());
  ConfigCache other_cache;
  ClientConfig changed = kCustom;
  changed.server_host = "changed";
  ASSERT_TRUE(fresh_store(other_cache)->save_config(changed));
  EXPECT_EQ(store->load_config(), changed);

  // After init the cache answers, whatever another process writes.
  store->init_config();
  ASSERT_TRUE(fresh_store(other_cache)->save_config(kCustom));
  EXPECT_EQ(store->load_config(), changed);
}

TEST_F(ConfigStoreTest, LegacyKeyFileIsRewrittenUnderTheCurrentKey) {
  std::filesystem::create_directories(dir_);
  const auto key = config_crypto::legacy_key(config_crypto::key_labels(), dir_, env_);
  ASSERT_TRUE(key);
  write_container(dir_ / kConfigFileName, *key, *to_pretty_json(kCustom));
  EXPECT_FALSE(file_record(dir_ / kConfigFileName));

  ConfigCache cache;
  EXPECT_EQ(fresh_store(cache)->init_config(), kCustom);
  EXPECT_EQ(file_record(dir_ / kConfigFileName), kCustom);  // now under the current key
  EXPECT_EQ(file_record(dir_ / kConfigBackupFileName), kCustom);

  // After the host name changes, a legacy file no longer opens.
  write_container(dir_ / kConfigFileName, *key, *to_pretty_json(kCustom));
  std::filesystem::remove(dir_ / kConfigBackupFileName);
  ConfigCache other_cache;
  ConfigStore moved(dir_, other_cache, env_of({{"HOSTNAME", "seat-99"}, {"USER", "cafe"}}));
  EXPECT_EQ(moved.init_config(), ClientConfig{});
  EXPECT_TRUE(log_->contains("Warning: Config file corrupted, using defaults")) << log_->dump();
  // ... and is kept aside rather than destroyed: it still opens on its own machine.
  ConfigCache check_cache;
  std::filesystem::rename(moved.set_aside_file(), dir_ / kConfigFileName);
  std::filesystem::remove(dir_ / kConfigBackupFileName);
  EXPECT_EQ(fresh_store(check_cache)->load_config_from_disk(), kCustom);
}

TEST_F(ConfigStoreTest, LegacyJsonMigration) {
  std::filesystem::create_directories(dir_);
  write(dir_ / kLegacyConfigFileName, R"({"server_host":"192.168.1.2","server_tcp_port":7000})");
  ConfigCache cache;
  auto store = fresh_store(cache);
  const ClientConfig expected{"192.168.1.2", 7000, "vexdarlum", false, std::nullopt};
  EXPECT_EQ(store->init_config(), expected);
  EXPECT_EQ(file_record(store->file()), expected);
  EXPECT_FALSE(std::filesystem::exists(store->legacy_file()));  // the plain-text password is gone

  // An unparsable legacy file stays; the defaults are saved.
  std::filesystem::remove(store->file());
  std::filesystem::remove(store->backup_file());
  write(store->legacy_file(), "{not json");
  ConfigCache other_cache;
  EXPECT_EQ(fresh_store(other_cache)->init_config(), ClientConfig{});
  EXPECT_TRUE(std::filesystem::exists(store->legacy_file()));
  EXPECT_EQ(file_record(store->file()), ClientConfig{});
}

TEST_F(ConfigStoreTest, OutOfRangePortInTheFileIsNotWrapped) {
  std::filesystem::create_directories(dir_);
  const auto key = config_crypto::current_key(config_crypto::key_labels());
  write_container(dir_ / kConfigFileName, *key,
                  R"({"server_host":"h","server_tcp_port":70000,"protocol_password":"p","auto_discover":true,)"
                  R"("discovered_cafe_id":null})");
  ConfigCache cache;
  const ClientConfig config = fresh_store(cache)->init_config();
  EXPECT_EQ(config, (ClientConfig{"h", 5001, "p", true, std::nullopt}));
  EXPECT_TRUE(log_->contains("Warning: Config port 70000 is out of range, using 5001")) << log_->dump();
}

// A damaged file at every possible length: a clear warning and the last good
// configuration, and the file is whole again afterwards.
TEST_F(ConfigStoreTest, TruncatedFileAtEveryOffsetFallsBackToTheLastGoodCopy) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  ASSERT_TRUE(store->save_config(kCustom));
  const std::string good = read(store->file());
  for (std::size_t length = 0; length < good.size(); ++length) {
    log_->clear();
    write(store->file(), good.substr(0, length));
    ConfigCache run_cache;
    EXPECT_EQ(fresh_store(run_cache)->init_config(), kCustom) << length;
    EXPECT_TRUE(log_->contains("Warning: Config file corrupted (")) << length << "\n" << log_->dump();
    EXPECT_TRUE(log_->contains("restored the last good copy")) << length;
    EXPECT_EQ(read(store->file()), good) << length;
    EXPECT_EQ(read(store->set_aside_file()), good.substr(0, length)) << length;
  }
}

// Without a good copy: the warning, the defaults, and the damaged file kept.
TEST_F(ConfigStoreTest, TruncatedFileWithoutBackupGivesDefaultsAndKeepsTheFile) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  ASSERT_TRUE(store->save_config(kCustom));
  const std::string good = read(store->file());
  for (std::size_t length = 0; length < good.size(); length += 7) {
    log_->clear();
    write(store->file(), good.substr(0, length));
    std::filesystem::remove(store->backup_file());
    ConfigCache run_cache;
    EXPECT_EQ(fresh_store(run_cache)->init_config(), ClientConfig{}) << length;
    EXPECT_TRUE(log_->contains("Warning: Config file corrupted, using defaults")) << length;
    EXPECT_EQ(read(store->set_aside_file()), good.substr(0, length)) << length;
  }
}

TEST_F(ConfigStoreTest, DamagedBackupIsRewrittenFromTheFile) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  ASSERT_TRUE(store->save_config(kCustom));
  const std::string good = read(store->file());
  for (std::size_t length = 0; length < good.size(); length += 5) {
    write(store->backup_file(), good.substr(0, length));
    ConfigCache run_cache;
    EXPECT_EQ(fresh_store(run_cache)->init_config(), kCustom);
    EXPECT_EQ(read(store->backup_file()), good) << length;
  }
}

// A crash before the rename leaves the old file whole; the leftover temporary
// is cleared at the next start.
TEST_F(ConfigStoreTest, CrashMidWriteKeepsTheOldConfiguration) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  ASSERT_TRUE(store->save_config(kCustom));
  store->set_before_rename([](const std::filesystem::path&) { return false; });
  ClientConfig next = kCustom;
  next.server_host = "new-host";
  EXPECT_FALSE(store->save_config(next));
  EXPECT_EQ(cache.get(), std::nullopt);  // init never ran: nothing cached
  bool leftover = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    leftover = leftover || entry.path().filename().string().starts_with(".client_config.dat.tmp-");
  }
  EXPECT_TRUE(leftover);

  ConfigCache next_cache;
  auto restarted = fresh_store(next_cache);
  EXPECT_EQ(restarted->init_config(), kCustom);
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".client_config.dat.tmp-")) << entry.path();
  }

  // A crash between the file and its backup: the new file wins, the backup follows.
  int renames = 0;
  restarted->set_before_rename([&renames](const std::filesystem::path&) { return ++renames == 1; });
  EXPECT_TRUE(restarted->save_config(next));  // the file itself was written
  ConfigCache third_cache;
  auto third = fresh_store(third_cache);
  EXPECT_EQ(third->init_config(), next);
  EXPECT_EQ(read(third->backup_file()), read(third->file()));
}

// An unreadable file (here a folder in its place) is never replaced by defaults.
TEST_F(ConfigStoreTest, UnreadableFileIsLeftAlone) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  ASSERT_TRUE(store->save_config(kCustom));
  std::filesystem::remove(store->file());
  std::filesystem::create_directory(store->file());

  ConfigCache with_backup;
  EXPECT_EQ(fresh_store(with_backup)->init_config(), kCustom);
  EXPECT_TRUE(log_->contains("Warning: Config file unreadable (Is a directory), using the last good copy"))
      << log_->dump();
  EXPECT_TRUE(std::filesystem::is_directory(store->file()));

  std::filesystem::remove(store->backup_file());
  log_->clear();
  ConfigCache without_backup;
  EXPECT_EQ(fresh_store(without_backup)->init_config(), ClientConfig{});
  EXPECT_TRUE(log_->contains("Warning: Config file unreadable (Is a directory), using defaults")) << log_->dump();
  EXPECT_TRUE(std::filesystem::is_directory(store->file()));
  EXPECT_FALSE(std::filesystem::exists(store->backup_file()));
}

// The discovery callback and a configuration command may save at the same
// moment: the file and the cache end with the same record.
TEST_F(ConfigStoreTest, ConcurrentSavesAreSerialised) {
  ConfigCache cache;
  auto store = fresh_store(cache);
  store->init_config();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 15; ++i) {
        ClientConfig config = kCustom;
        config.server_host = "host-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store->save_config(config));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ConfigCache check_cache;
  EXPECT_EQ(fresh_store(check_cache)->load_config_from_disk(), *cache.get());
  EXPECT_EQ(read(store->backup_file()), read(store->file()));
}

}  // namespace
}  // namespace quorvanta::stores
