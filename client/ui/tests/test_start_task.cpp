/*
 * Tests the start task's two steps against the engine fixture and a ConfigStore kept in the test's
 * config folder. configure_engine copies the stored configuration and the security settings into
 * the engine's Client under its lock, and it wires the engine's discovery callback to the one it
 * is given. persist_discovered_address writes a discovered server back to the store only when
 * something changed. It refuses to save with a blank password and keeps a password saved by a
 * concurrent writer.
 */
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "engine_fixture.hpp"
#include "quorvanta/ui/start_task.hpp"

namespace quorvanta::engine::testing {
namespace {

using ui::configure_engine;
using ui::persist_discovered_address;

// Reads the whole file as raw bytes, so an unchanged file can be told apart from one that was
// rewritten.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StartTaskTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The store gets an environment lookup that answers only USER, with "cafe", and nothing else.
    store_ = std::make_unique<stores::ConfigStore>(config_dir_ / "Quorvanta", cache_, [](const char* name) {
      return std::string(name) == "USER" ? std::optional<std::string>("cafe") : std::nullopt;
    });
  }
  void save(stores::ClientConfig config) { ASSERT_TRUE(store_->save_config(config)); }

  stores::ConfigCache cache_;
  std::unique_ptr<stores::ConfigStore> store_;
};

TEST_F(StartTaskTest, TheConfigurationGoesIntoTheEngineUnderItsLock) {
  attach_app();
  stores::ClientConfig config;
  config.server_host = "10.0.0.7";
  config.server_tcp_port = 6001;
  config.protocol_password = "pw-1";
  config.auto_discover = false;
  config.discovered_cafe_id = "A1";
  types::security::ClientSecurityConfig security;
  security.enabled = true;
  std::vector<std::string> calls;
  // Each call of the discovery callback is recorded as host:port:id, with "-" when no id is given.
  run(configure_engine(handle_, app_, security, config,
                       [&](std::string host, std::uint32_t port, std::optional<std::string> id) {
                         calls.push_back(host + ":" + std::to_string(port) + ":" + id.value_or("-"));
                       }));
  locked([&](Client& c) {
    EXPECT_EQ(c.shell.app_handle, app_);
    EXPECT_EQ(c.identity.server_host, "10.0.0.7");
    EXPECT_EQ(c.identity.server_port, 6001U);
    EXPECT_EQ(c.identity.protocol_password, "pw-1");
    EXPECT_TRUE(c.server_push.security_config.enabled);
    EXPECT_FALSE(c.identity.auto_discover);  // discovery off, locked to the stored cafe
    EXPECT_EQ(c.identity.locked_cafe_id, "A1");
    ASSERT_TRUE(c.shell.on_address_discovered);
    (*c.shell.on_address_discovered)("10.0.0.8", 6002, std::string("A1"));
  });
  EXPECT_EQ(calls, std::vector<std::string>{"10.0.0.8:6002:A1"});

  // Without a stored cafe id the lock is cleared.
  config.discovered_cafe_id.reset();
  // Running again without a stored cafe id must clear the lock set by the first run.
  run(configure_engine(handle_, app_, security, config, [](std::string, std::uint32_t, std::optional<std::string>) {}));
  EXPECT_EQ(locked([](Client& c) { return c.identity.locked_cafe_id; }), std::nullopt);
}

TEST_F(StartTaskTest, DiscoveredAddressIsSavedOnlyWhenSomethingChanged) {
  stores::ClientConfig stored;
  stored.server_host = "10.0.0.7";
  stored.server_tcp_port = 6001;
  stored.protocol_password = "pw-1";
  stored.auto_discover = false;
  save(stored);

  // Same host and port, and the engine has just locked a cafe id: saved once, with it.
  persist_discovered_address(*store_, "10.0.0.7", 6001, std::string("A1"));
  auto after = store_->load_config_from_disk();
  EXPECT_EQ(after.discovered_cafe_id, "A1");
  EXPECT_EQ(after.protocol_password, "pw-1");
  EXPECT_FALSE(after.auto_discover);

  // The same server found again: nothing is written.
  const std::string bytes = file_bytes(store_->file());
  // The same host, port and cafe id as stored leave the file byte for byte unchanged.
  persist_discovered_address(*store_, "10.0.0.7", 6001, std::string("A1"));
  EXPECT_EQ(file_bytes(store_->file()), bytes);

  // A new host and port are written, and the store's in-memory copy is updated to match.
  persist_discovered_address(*store_, "10.0.0.9", 7001, std::string("A1"));
  after = store_->load_config_from_disk();
  EXPECT_EQ(after.server_host, "10.0.0.9");
  EXPECT_EQ(after.server_tcp_port, 7001U);
  EXPECT_EQ(store_->load_config(), after);  // the cache follows the file
  EXPECT_EQ(log_->count("[mdns] failed to persist discovered address"), 0U);
}

TEST_F(StartTaskTest, BlankPasswordRefusesTheSaveAndIsLogged) {
  stores::ClientConfig blank;
  blank.protocol_password = "  ";
  // set_once fills only the cache with a password made of blanks. Nothing is on disk yet, so the
  // refused save must log the error and create no file.
  ASSERT_TRUE(cache_.set_once(blank));
  persist_discovered_address(*store_, "10.0.0.9", 7001, std::string("A1"));
  EXPECT_EQ(log_->count("ERROR [mdns] failed to persist discovered address: connectionKeyRequired"), 1U);
  EXPECT_FALSE(std::filesystem::exists(store_->file()));
}

TEST_F(StartTaskTest, APasswordSavedMeanwhileIsNeverWrittenBackOver) {
  stores::ClientConfig stored;
  stored.protocol_password = "old-password";
  save(stored);
  store_->init_config();  // CONFIG_CACHE as start-up leaves it

  // The web interface's save of a new password stops just before its rename,
  // holding the store's write lock, while a discovery arrives.
  std::promise<void> paused;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  bool first = true;
  // Only the first rename, the web save, blocks until resume is set. std::exchange clears first,
  // so later renames go straight through.
  store_->set_before_rename([&](const std::filesystem::path&) {
    if (std::exchange(first, false)) {
      paused.set_value();
      resumed.wait();
    }
    return true;
  });
  std::thread web([this] {
    stores::ClientConfig config = store_->load_config();
    config.protocol_password = "new-password";
    EXPECT_TRUE(store_->save_config(config));
  });
  paused.get_future().wait();
  // The discovery starts while the web save is paused inside its write, so it must wait for the
  // store.
  std::thread discovery([this] { persist_discovered_address(*store_, "10.0.0.9", 7001, std::string("A1")); });
  std::this_thread::sleep_for(100ms);  // the discovery is now waiting for the store
  resume.set_value();
  web.join();
  discovery.join();

  const auto after = store_->load_config_from_disk();
  // The discovery's write came after the new password landed, so the new password and the new host
  // are both kept.
  EXPECT_EQ(after.protocol_password, "new-password");
  EXPECT_EQ(after.server_host, "10.0.0.9");
  EXPECT_EQ(store_->load_config(), after);
}

}  // namespace
}  // namespace quorvanta::engine::testing
