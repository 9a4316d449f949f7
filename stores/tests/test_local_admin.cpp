/*
 * Tests the local admin credential store: the compact payload JSON and its HMAC-SHA256 tag, the
 * pretty file text, the machine text, argon2id PHC hashes, and the two files, primary and backup,
 * in a private folder. Writes go through temporary files that loads never read. A load heals a
 * missing or corrupt file from a valid one, and refuses with kStorageCorrupt when no file is valid
 * and at least one is corrupt. It also re-signs a server-pushed, machine-bound copy under the
 * current key. The fixture pins HOSTNAME and USER through Options so machine-bound tags can be
 * reproduced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/types/json/read.hpp"
#include "store_fixture.hpp"

namespace quorvanta::stores::local_admin {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder under the fixture root; options_ pins HOSTNAME and USER so the
// machine-bound key stays the same across calls.
class LocalAdminTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    folder_ = root_ / "config" / kFolderName;
  }

  fs::path primary() const { return folder_ / kPrimaryFileName; }
  fs::path backup() const { return folder_ / kBackupFileName; }

  // Builds Options from a variable map, used to play another machine or user.
  Options options_with(std::map<std::string, std::string> vars) const { return Options{env_of(std::move(vars))}; }

  // The store's verdict as a short word, for tables.
  static std::string verdict(const Expected<StoredFileState, std::string>& state) {
    // An error becomes its text; any alternative other than Missing or Corrupt counts as valid.
    if (!state) return "error: " + state.error();
    if (std::holds_alternative<Missing>(*state)) return "missing";
    if (std::holds_alternative<Corrupt>(*state)) return "corrupt";
    return "valid";
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    // A failed stat gives 0, which never matches the expected 0600 or 0700; the 07777 mask drops
    // the file type bits.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  bool has_temporaries() const {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename().string().ends_with(kTemporarySuffix)) return true;
    }
    return false;
  }

  fs::path folder_;
  Options options_ = options_with({{"HOSTNAME", "seat-07"}, {"USER", "cafe"}});
};

TEST(LocalAdminFormat, SignedJsonAndFileText) {
  const LocalAdminPayload payload{1, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaA", "x", 1700000000};
  // Compact, with keys in this fixed order, since the tag below is computed over this exact text.
  EXPECT_EQ(payload_json(payload),
            R"({"version":1,"username_hash":"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaA",)"
            R"("password_hash":"x","updated_at":1700000000})");
  // HMAC-SHA256 of that text under the default current key
  // "quorvanta-local-admin-v1|offline-admin", computed independently.
  const auto tag = sign_payload(payload);
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, "cf65e692d478504439354a272b3ae583e4d996984e0712d01d5985753e4b6505");
  EXPECT_EQ(current_key(default_signing_labels()).size(), 38U);

  const LocalAdminStored record{{1, "u", "p", 7}, "ab"};
  // The file nests the payload with two-space indents and puts the tag after it.
  EXPECT_EQ(file_text(record),
            "{\n"
            "  \"payload\": {\n"
            "    \"version\": 1,\n"
            "    \"username_hash\": \"u\",\n"
            "    \"password_hash\": \"p\",\n"
            "    \"updated_at\": 7\n"
            "  },\n"
            "  \"integrity_tag\": \"ab\"\n"
            "}");
}

TEST(LocalAdminFormat, MachineTextOrderAndFallbacks) {
  const auto labels = default_signing_labels();
  const auto env_of = [](std::map<std::string, std::string> vars) -> EnvLookup {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  // Same order as the config key text: COMPUTERNAME before HOSTNAME, USERNAME before USER.
  EXPECT_EQ(machine_text("/cfg/auth", env_of({{"COMPUTERNAME", "pc"}, {"HOSTNAME", "h"}, {"USERNAME", "u"}}), labels),
            "pc|u|linux|/cfg/auth");
  EXPECT_EQ(machine_text("/a", env_of({{"HOSTNAME", "h"}, {"USER", "v"}}), labels), "h|v|linux|/a");
  // An invalid HOSTNAME counts as unset, and with no other names set both placeholders are used.
  EXPECT_EQ(machine_text("/a", env_of({{"HOSTNAME", "bad\xff"}}), labels), "unknown-host|unknown-user|linux|/a");
}

TEST(LocalAdminFormat, PhcStrings) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The version and parameters are optional, but the leading $, the exact lower-case algorithm
  // name and exactly a salt plus a hash after them are required; '=' inside a segment and a
  // non-numeric version are refused.
  const Case cases[] = {
      {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaA", true},
      {"$argon2id$m=19456,t=2,p=1$c2FsdA$aGFzaA", true},
      {"$argon2id$c2FsdA$aGFzaA", true},
      {"", false},
      {"argon2id$v=19$m=1$c2FsdA$aGFzaA", false},
      {"$argon2id$v=19$m=1$c2FsdA", false},
      {"$argon2id$v=19$m=1$c2F=dA$aGFzaA", false},
      {"$argon2id$v=x$m=1$c2FsdA$aGFzaA", false},
      {"$Argon2id$v=19$m=1$c2FsdA$aGFzaA", false},
      {"$argon2id$v=19$m=1$c2FsdA$aGFzaA$extra", false},
      {"not a hash", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_phc_string(c.text), c.valid) << c.text;

  const auto hashed = hash_secret("secret");
  ASSERT_TRUE(hashed);
  // New hashes always use these argon2id parameters, and verification compares the secret
  // case-sensitively.
  EXPECT_TRUE(hashed->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *hashed;
  EXPECT_TRUE(is_phc_string(*hashed));
  EXPECT_TRUE(verify_secret(*hashed, "secret"));
  EXPECT_FALSE(verify_secret(*hashed, "Secret"));
  EXPECT_NE(*hash_secret("secret"), *hashed);  // a fresh salt every time
}

TEST_F(LocalAdminTest, NamesAreTrimmedAndLowerCasedPasswordsAreNot) {
  // The name is trimmed of blanks and tabs and lower-cased, so any case of the same trimmed name
  // matches; the password is kept exactly, so a leading space fails.
  ASSERT_TRUE(set_local_admin_credentials(folder_, "  Cafe Admin\t", "pw 1"));
  EXPECT_EQ(verify_local_admin_credentials(folder_, "CAFE ADMIN", "pw 1", options_).value(), true);
  EXPECT_EQ(verify_local_admin_credentials(folder_, "cafe admin", " pw 1", options_).value(), false);
  EXPECT_EQ(verify_local_admin_credentials(folder_, "cafe", "pw 1", options_).value(), false);
  // Unicode letters fold too.
  ASSERT_TRUE(set_local_admin_credentials(folder_, "ÇAĞDAŞ", "x"));
  EXPECT_EQ(verify_local_admin_credentials(folder_, "çağdaş", "x", options_).value(), true);
}

TEST_F(LocalAdminTest, BlankNameOrPasswordIsRefused) {
  // Names and passwords made only of blanks are refused, although non-blank passwords are stored
  // with their spaces.
  EXPECT_EQ(set_local_admin_credentials(folder_, " \t", "pw").error(), kUserOrPwdEmpty);
  EXPECT_EQ(set_local_admin_credentials(folder_, "admin", "  ").error(), kUserOrPwdEmpty);
  // The server-push writer applies the same check.
  EXPECT_EQ(local_admin_writer::write_local_admin(folder_, "", "pw", options_).error(), kUserOrPwdEmpty);
  EXPECT_FALSE(fs::exists(primary()));
}

TEST_F(LocalAdminTest, NoCredentialAtAll) {
  // No files yields an empty optional rather than an error, and verification then simply answers
  // false.
  auto loaded = load_with_auto_heal(folder_, options_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(verify_local_admin_credentials(folder_, "admin", "pw", options_).value(), false);
  EXPECT_TRUE(fs::is_directory(folder_));  // loading creates the folder
}

TEST_F(LocalAdminTest, WritesArePrivateAndLeaveNoTemporaries) {
  // With umask 0, the checked modes come only from the permissions the store sets itself.
  const mode_t old_umask = ::umask(0);
  auto set = set_local_admin_credentials(folder_, "admin", "pw");
  ::umask(old_umask);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(mode_of(folder_), 0700U);
  EXPECT_EQ(mode_of(primary()), 0600U);
  EXPECT_EQ(mode_of(backup()), 0600U);
  EXPECT_EQ(read(primary()), read(backup()));
  EXPECT_FALSE(has_temporaries());
}

TEST_F(LocalAdminTest, LeftoverTemporaryIsReplacedAndNeverRead) {
  fs::create_directories(folder_);
  const fs::path stale = folder_ / (std::string(kPrimaryFileName) + kTemporarySuffix);
  // A stale temporary left by a crash, and world-readable, must neither be loaded nor block the
  // next write.
  write(stale, "half a record from a crash");
  ::chmod(stale.c_str(), 0644);
  // A crash before the rename leaves the store as it was: still no credential.
  auto loaded = load_with_auto_heal(folder_, options_);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);

  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin", "pw"));
  EXPECT_FALSE(has_temporaries());
  // The new primary is private even though the temporary it replaced was 0644.
  EXPECT_EQ(mode_of(primary()), 0600U);
  EXPECT_EQ(verify_local_admin_credentials(folder_, "admin", "pw", options_).value(), true);
}

TEST_F(LocalAdminTest, SymlinkAtTheTemporaryNameIsNotFollowed) {
  fs::create_directories(folder_);
  const fs::path target = root_ / "elsewhere.txt";
  write(target, "keep me");
  fs::create_symlink(target, folder_ / (std::string(kPrimaryFileName) + kTemporarySuffix));
  // The write fails instead of writing through the symlink, so the target keeps its text.
  EXPECT_FALSE(set_local_admin_credentials(folder_, "admin", "pw"));
  EXPECT_EQ(read(target), "keep me");
}

TEST_F(LocalAdminTest, HealsFromOneGoodFile) {
  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin", "pw"));
  const std::string good = read(primary());

  fs::remove(backup());
  // A missing backup is restored from the valid primary during the load.
  ASSERT_TRUE(load_with_auto_heal(folder_, options_).value());
  EXPECT_EQ(read(backup()), good);

  // {} parses but is not a valid record, so the primary is rewritten from the backup and is
  // private again.
  write(primary(), "{}");
  ASSERT_TRUE(load_with_auto_heal(folder_, options_).value());
  EXPECT_EQ(read(primary()), good);
  EXPECT_EQ(mode_of(primary()), 0600U);
  EXPECT_EQ(verify_local_admin_credentials(folder_, "admin", "pw", options_).value(), true);
}

TEST_F(LocalAdminTest, VerdictsOfDamagedFiles) {
  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin", "pw"));
  const std::string good = read(primary());
  // Replaces the first occurrence; the EXPECT_NE flags a case whose search text is absent, which
  // would otherwise test the good file unchanged.
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const auto stored = types::from_json_text<LocalAdminStored>(good).value();
  std::string upper_tag = stored.integrity_tag;
  // An upper-case copy of the tag, to show that the hex tag is compared exactly.
  for (char& c : upper_tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    std::string content;
    std::string verdict;
  };
  // Inserting 1 before the updated_at digits changes the signed value; an unknown key inside the
  // payload is skipped and the file stays valid, so the tag is checked against the known fields
  // rather than the raw text; a repeated key is corrupt.
  const std::vector<Case> cases = {
      {"good", good, "valid"},
      {"empty object", "{}", "corrupt"},
      {"not JSON", "garbage", "corrupt"},
      {"updated_at changed", edited("\"updated_at\": ", "\"updated_at\": 1"), "corrupt"},
      {"upper-case tag", edited(stored.integrity_tag, upper_tag), "corrupt"},
      {"blank hash", edited(stored.payload.password_hash, " "), "corrupt"},
      {"hash not PHC", edited(stored.payload.password_hash, "plain"), "corrupt"},
      {"version 256", edited("\"version\": 1", "\"version\": 256"), "corrupt"},
      {"key twice", edited("\"version\": 1,", "\"version\": 1, \"version\": 1,"), "corrupt"},
      {"unknown key skipped", edited("\"version\": 1,", "\"note\": [1, 2], \"version\": 1,"), "valid"},
  };
  for (const auto& c : cases) {
    write(primary(), c.content);
    EXPECT_EQ(verdict(read_stored_file(folder_, primary(), options_)), c.verdict) << c.name;
  }
  fs::remove(primary());
  EXPECT_EQ(verdict(read_stored_file(folder_, primary(), options_)), "missing");
  write(primary(), "{\"payload\": \"\xff\"}");
  // Text that is not UTF-8 is a read error, not a Corrupt verdict.
  EXPECT_EQ(verdict(read_stored_file(folder_, primary(), options_)), "error: stream did not contain valid UTF-8");
}

// Either file cut at every length: the other one heals it; both cut: the
// store is refused as corrupt, never read as a shorter credential.
TEST_F(LocalAdminTest, CutAtEveryLengthHealsFromTheOtherFileOrIsRefused) {
  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin", "pw"));
  const std::string good = read(primary());
  const LocalAdminStored stored = types::from_json_text<LocalAdminStored>(good).value();
  for (std::size_t length = 0; length < good.size(); ++length) {
    const std::string cut = good.substr(0, length);
    // Both roles are tried: the cut file is judged corrupt, then healed from the other file, which
    // is still whole.
    for (const fs::path& damaged : {primary(), backup()}) {
      write(damaged, cut);
      EXPECT_EQ(verdict(read_stored_file(folder_, damaged, options_)), "corrupt") << length;
      // Healing writes and flushes both files to the disk, the same way at
      // any length: a few lengths are enough for it.
      if (length > 1 && length != good.size() / 2 && length + 1 != good.size()) continue;
      // Healing runs only at lengths 0, 1, half the size and one short of it; for a 300-byte file
      // that is 0, 1, 150 and 299.
      const auto healed = load_with_auto_heal(folder_, options_);
      ASSERT_TRUE(healed && *healed) << length << " " << damaged;
      EXPECT_EQ(**healed, stored) << length;
      EXPECT_EQ(read(damaged), good) << length << " " << damaged;
    }
    write(primary(), cut);
    write(backup(), cut);
    // With both files cut, no valid copy remains, so the load reports kStorageCorrupt.
    EXPECT_EQ(load_with_auto_heal(folder_, options_).error(), kStorageCorrupt) << length;
    EXPECT_EQ(read(primary()), cut) << length;  // nothing is rewritten from a damaged file
    write(primary(), good);
    write(backup(), good);
  }
}

// A new credential interrupted at each step of its two writes: the store
// gives the old one or the new one, whole, and both files agree afterwards.
TEST_F(LocalAdminTest, CrashBetweenTheWriteStepsKeepsAWholeCredential) {
  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin", "pw"));
  const std::string old_text = read(primary());
  const fs::path elsewhere = root_ / "next";
  // A second folder provides a whole, validly signed new record to place in the crash steps.
  ASSERT_TRUE(set_local_admin_credentials(elsewhere, "boss", "pw2"));
  const std::string new_text = read(elsewhere / kPrimaryFileName);
  const fs::path primary_tmp = folder_ / (std::string(kPrimaryFileName) + kTemporarySuffix);
  const fs::path backup_tmp = folder_ / (std::string(kBackupFileName) + kTemporarySuffix);

  struct Step {
    std::string name;
    std::string primary, primary_tmp, backup, backup_tmp;  // "-" for no file
    std::string holds;                                    // the file text the store must give
  };
  const std::string half = new_text.substr(0, new_text.size() / 2);
  // A temporary is never read, so even a whole new text in the primary temporary leaves the old
  // credential; once the primary is renamed, it wins over an older backup, which the load then
  // rewrites.
  const std::vector<Step> steps = {
      {"first ever write cut short", "-", half, "-", "-", "-"},
      {"primary temporary half written", old_text, half, old_text, "-", old_text},
      {"primary temporary whole, not renamed", old_text, new_text, old_text, "-", old_text},
      {"primary renamed, backup not begun", new_text, "-", old_text, "-", new_text},
      {"primary renamed, backup temporary half written", new_text, "-", old_text, half, new_text},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Removes any earlier file, ignoring errors, then writes the content unless it is "-".
    const auto place = [](const fs::path& path, const std::string& content) {
      std::error_code ignored;
      fs::remove(path, ignored);
      if (content != "-") write(path, content);
    };
    place(primary(), step.primary);
    place(primary_tmp, step.primary_tmp);
    place(backup(), step.backup);
    place(backup_tmp, step.backup_tmp);
    const auto loaded = load_with_auto_heal(folder_, options_);
    ASSERT_TRUE(loaded) << loaded.error();
    // With no primary or backup, even a half-written temporary means no credential yet.
    if (step.holds == "-") {
      EXPECT_FALSE(*loaded);
      continue;
    }
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded, types::from_json_text<LocalAdminStored>(step.holds).value());
    EXPECT_EQ(read(primary()), step.holds);
    EXPECT_EQ(read(backup()), step.holds);
  }
  // The last step left the new record in place, so the new name and password verify.
  EXPECT_EQ(verify_local_admin_credentials(folder_, "boss", "pw2", options_).value(), true);
}

TEST_F(LocalAdminTest, BothCorruptUntilReplaced) {
  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin", "pw"));
  for (const auto& file : {primary(), backup()}) {
    std::string text = read(file);
    // 14 is the length of the quoted updated_at key with its colon and space, so at is the first
    // digit; flipping it between 8 and 9 always changes the value and breaks both tags.
    const auto at = text.find("\"updated_at\": ") + 14;
    text[at] = text[at] == '9' ? '8' : '9';
    write(file, text);
  }
  EXPECT_EQ(load_with_auto_heal(folder_, options_).error(), kStorageCorrupt);
  EXPECT_EQ(verify_local_admin_credentials(folder_, "admin", "pw", options_).error(), kStorageCorrupt);

  // Corrupt with Missing is corrupt too; Missing with Missing is "none".
  fs::remove(backup());
  // The backup is gone and the primary is corrupt, so there is still no valid copy and the load
  // still refuses.
  EXPECT_EQ(load_with_auto_heal(folder_, options_).error(), kStorageCorrupt);

  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin2", "pw2"));
  EXPECT_EQ(verify_local_admin_credentials(folder_, "admin2", "pw2", options_).value(), true);

  ASSERT_TRUE(clear_local_admin_credentials(folder_));
  EXPECT_FALSE(fs::exists(primary()));
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_FALSE(load_with_auto_heal(folder_, options_).value());
  EXPECT_TRUE(clear_local_admin_credentials(folder_));  // nothing to remove is fine
}

TEST_F(LocalAdminTest, ServerPushedCopyIsMachineBoundUntilTheNextLoad) {
  // The writer trims and lower-cases the name as set does, but tags the payload with a key bound
  // to this machine, so its tag differs from the one sign_payload gives.
  ASSERT_TRUE(local_admin_writer::write_local_admin(folder_, " Boss ", "pw", options_));
  EXPECT_EQ(mode_of(folder_), 0700U);
  EXPECT_EQ(mode_of(primary()), 0600U);
  EXPECT_FALSE(has_temporaries());
  const auto pushed = types::from_json_text<LocalAdminStored>(read(primary())).value();
  EXPECT_NE(pushed.integrity_tag, sign_payload(pushed.payload).value());

  // Another machine (or user) cannot use these files.
  const Options other = options_with({{"HOSTNAME", "seat-08"}, {"USER", "cafe"}});
  // Another host name gives another machine key, so the pushed tag does not check out.
  EXPECT_EQ(verdict(read_stored_file(folder_, primary(), other)), "corrupt");

  // Here they load, and come back under the current key.
  EXPECT_EQ(verify_local_admin_credentials(folder_, "boss", "pw", options_).value(), true);
  // The load inside verify rewrote the file with the same payload and a tag under the current key.
  const auto healed = types::from_json_text<LocalAdminStored>(read(primary())).value();
  EXPECT_EQ(healed.payload, pushed.payload);
  EXPECT_EQ(healed.integrity_tag, sign_payload(pushed.payload).value());
  // Once re-signed under the current key, which takes no machine input, the record verifies with
  // another machine's options too.
  EXPECT_EQ(verify_local_admin_credentials(folder_, "boss", "pw", other).value(), true);
}

// Writers and healing loads from many threads at once, all through the same
// ".tmp" names: every operation succeeds and the store is never left corrupt.
TEST_F(LocalAdminTest, ConcurrentWritersNeverCorruptTheStore) {
  ASSERT_TRUE(set_local_admin_credentials(folder_, "admin", "pw"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Threads split by t % 3 into setters, server-push writers and loaders, three operations each
    // and 18 in all, on the same temporary names.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        bool ok = true;
        if (t % 3 == 0) {
          ok = static_cast<bool>(set_local_admin_credentials(folder_, "admin", "pw"));
        } else if (t % 3 == 1) {
          ok = static_cast<bool>(local_admin_writer::write_local_admin(folder_, "admin", "pw", options_));
        } else {
          const auto loaded = load_with_auto_heal(folder_, options_);
          ok = loaded && loaded->has_value();
        }
        // Failures are counted atomically and checked after the joins, so one bad operation from
        // any thread fails the test.
        if (!ok) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(verify_local_admin_credentials(folder_, "admin", "pw", options_).value(), true);
  // Whichever write finished last, both files must hold the same text and no temporary may remain.
  EXPECT_EQ(read(primary()), read(backup()));
  EXPECT_FALSE(has_temporaries());
}

}  // namespace
}  // namespace quorvanta::stores::local_admin
