// The client update offer: download from the test file port, the digest
// check, the archive unpacked beside the installation and exchanged for it,
// malicious archives refused with nothing written outside, folders that are
// not the client's own installation, the start check of the new client, and
// the start-up cleanup of leftovers.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "quorvanta/sync/update_installer.hpp"
#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "sync_fixture.hpp"

namespace quorvanta::sync::test {
namespace {

using test_support::FilePortReply;
using test_support::FilePortServer;

// One archive member. The type is a libarchive file type. content is a regular file's data, or a
// link's target for AE_IFLNK, and is unused for other types. perm defaults to 0644.
struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string content;  // a link's target for AE_IFLNK
  mode_t perm = 0644;
};

// Builds a gzip-compressed tar in memory, inside a fixed 1 MiB buffer, and returns only the bytes
// that were written.
types::Bytes make_archive(const std::vector<Entry>& entries) {
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    // Non-regular members are declared with size 0, so that no data follows their header.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip tail, so used is final only after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return types::Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

// The hex SHA-256 of the bytes, in the same form the offer carries by default.
std::string hex_sha(const types::Bytes& bytes) {
  return types::crypto::to_hex(types::crypto::sha256(bytes));
}

class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, so that root_ contains no links or dot segments and paths built from it compare
    // equal to paths the installer resolves.
    root_ = fs::canonical(scratch_.path());
    fs::create_directories(root_ / "app" / "lib");
    write_file(root_ / "app" / "quorvanta-client", "old client");
    // Owner-only read, write and execute: the installed client must be an executable program.
    fs::permissions(root_ / "app" / "quorvanta-client", fs::perms::owner_all);
    write_file(root_ / "app" / "lib" / "old", "old lib");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "outside");
  }

  // The file port serves the same package for every request. The shared pointer keeps the package
  // alive inside the handler after this call returns. The offer's digest and size default to the
  // package's real ones; sha lets a case offer another digest.
  ClientUpdateRequest request_for(const types::Bytes& package, std::string name, bool authenticated = true,
                                  std::optional<std::string> sha = std::nullopt) {
    auto body = std::make_shared<const types::Bytes>(package);
    server_.on_request([body](const types::client_server::FileDownloadRequest&) { return FilePortReply::file(*body); });
    ClientUpdateRequest request;
    request.server_host = "127.0.0.1";
    request.file_port = server_.port();
    request.protocol_password = "proto";
    request.link_authenticated = authenticated;
    request.offer.version = "5.1.0";
    request.offer.asset_id = "client-5.1.0";
    request.offer.sha256 = sha.value_or(hex_sha(package));
    request.offer.file_size = package.size();
    request.offer.bundle_filename = std::move(name);
    return request;
  }

  // Records the updater's arguments instead of spawning it and counts exits instead of ending the
  // process, so that each test can see what the installer would have done. The 1 ms idle recheck
  // keeps the busy-client tests fast.
  ClientUpdateOptions options_for() {
    ClientUpdateOptions options;
    options.install_dir = root_ / "app";
    options.program = root_ / "app" / "quorvanta-client";
    options.temp_dir = root_ / "tmp";
    options.timings = FilePortTimings{};  // no test here waits for a limit: a loaded machine must not meet one
    options.start_updater = [this](const fs::path& unpacked, const fs::path& install) -> Expected<void, std::string> {
      updater_ = {unpacked, install};
      return {};
    };
    options.exit_process = [this] { ++exits_; };
    options.idle_recheck = std::chrono::milliseconds(1);
    return options;
  }

  Expected<void, std::string> offer(const types::Bytes& package, std::string name, bool authenticated = true,
                                    std::optional<std::string> sha = std::nullopt,
                                    std::function<asio::awaitable<bool>()> client_idle = {}) {
    auto options = options_for();
    options.client_idle = std::move(client_idle);
    return offer_with(package, std::move(name), std::move(options), authenticated, std::move(sha));
  }

  // Runs one update offer on a fresh io_context until the coroutine ends, then returns its result.
  Expected<void, std::string> offer_with(const types::Bytes& package, std::string name, ClientUpdateOptions options,
                                         bool authenticated = true, std::optional<std::string> sha = std::nullopt) {
    auto request = request_for(package, std::move(name), authenticated, std::move(sha));
    asio::io_context io;
    auto done = asio::co_spawn(io, run_client_update(std::move(request), std::move(options)), asio::use_future);
    io.run();
    return done.get();
  }

  // The unpacked folders beside the installation.
  std::vector<fs::path> unpacked_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_)) {
      if (e.path().filename().string().rfind(".app.vq-update-unpack-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  // Everything under the scratch folder except the temporary folder.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      const auto relative = it->path().lexically_relative(root_).string();
      // Prefix match, so both tmp itself and everything under it are left out.
      if (relative.rfind("tmp", 0) != 0) out.push_back(relative);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // updater_ stays empty until start_updater is called, and tests read an empty first path as "the
  // updater never started".
  ScratchFolder scratch_;
  fs::path root_;
  FilePortServer server_;
  std::pair<fs::path, fs::path> updater_;
  int exits_ = 0;
};

TEST(UpdateFileName, KeepsOnlySafeCharactersOfTheLastComponent) {
  // Spaces and parentheses are dropped and the letter case is kept. Only the last component
  // survives. An empty result, or a last component of .., gives bundle.bin.
  EXPECT_EQ(update_file_name("Client 5.1 (beta).TAR.GZ"), "Client5.1beta.TAR.GZ");
  EXPECT_EQ(update_file_name("dir/sub/c.tgz"), "c.tgz");
  EXPECT_EQ(update_file_name(""), "bundle.bin");
  EXPECT_EQ(update_file_name("%%% ()"), "bundle.bin");
  EXPECT_EQ(update_file_name("a/.."), "bundle.bin");
}

TEST_F(UpdateInstallerTest, UnpacksBesideTheInstallationAndTheUpdaterExchangesIt) {
  // The client lies one folder down, inside quorvanta, and includes a relative link, lib/current,
  // that points to new.
  const auto package = make_archive({{"quorvanta", AE_IFDIR, "", 0755},
                                     {"quorvanta/quorvanta-client", AE_IFREG, "new client", 0755},
                                     {"quorvanta/lib/new", AE_IFREG, "new lib", 0644},
                                     {"quorvanta/lib/current", AE_IFLNK, "new", 0777}});
  const auto installed = offer(package, "Client 5.1 (beta).TAR.GZ");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(exits_, 1);
  // An ASSERT, because the checks below read files through updater_.first.
  ASSERT_EQ(updater_.second, root_ / "app");
  // The unpacked folder sits beside the installation, in root_, not in the temporary folder.
  EXPECT_EQ(updater_.first.parent_path(), root_);
  EXPECT_EQ(text_of_file(updater_.first / "quorvanta-client"), "new client");
  EXPECT_TRUE((fs::status(updater_.first / "quorvanta-client").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(text_of_file(root_ / "app" / "quorvanta-client"), "old client");  // untouched while the client runs
  // Only the folder handed to the updater is left beside the installation.
  EXPECT_EQ(unpacked_folders().size(), 1U);

  // The updater's step: the installation becomes exactly the unpacked content. lib/old is gone,
  // the link resolves to the new lib, and the unpacked folder is used up.
  ASSERT_TRUE(replace_installation(updater_.first, root_ / "app"));
  EXPECT_EQ(text_of_file(root_ / "app" / "quorvanta-client"), "new client");
  EXPECT_EQ(text_of_file(root_ / "app" / "lib" / "current"), "new lib");
  EXPECT_FALSE(fs::exists(root_ / "app" / "lib" / "old"));
  EXPECT_FALSE(fs::exists(updater_.first));
}

TEST_F(UpdateInstallerTest, RefusesOffersThatCannotBeTrusted) {
  const auto package = make_archive({{"quorvanta-client", AE_IFREG, "new client", 0755}});
  struct Case {
    std::string name;
    bool authenticated;
    std::optional<std::string> sha;
    std::string file_name;
    std::string reason;
  };
  const std::string good = hex_sha(package);
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // The digest is compared exactly as offered: a trailing blank is not trimmed and is echoed in
  // the error. Names without an archive ending are refused, including the bundle.bin that an empty
  // name turns into.
  const std::vector<Case> cases = {
      {"unauthenticated link", false, std::nullopt, "c.tgz", "update offer over an unauthenticated link"},
      {"other digest", true, std::string(64, 'a'), "c.tgz",
       "sha256 mismatch: expected " + std::string(64, 'a') + ", got " + good},
      {"digest with a blank", true, good + " ", "c.tgz", "sha256 mismatch: expected " + good + " , got " + good},
      {"not an archive", true, std::nullopt, "setup.bin", "non-archive update not opened: setup.bin"},
      {"no name", true, std::nullopt, "", "non-archive update not opened: bundle.bin"},
  };
  for (const auto& c : cases) {
    const auto got = offer(package, c.file_name, c.authenticated, c.sha);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.reason) << c.name;
    // No refused offer may reach the exit.
    EXPECT_EQ(exits_, 0) << c.name;
  }
  // Letter case of the offered digest does not matter.
  ASSERT_TRUE(offer(package, "c.tgz", true, upper));
  EXPECT_EQ(exits_, 1);
}

// Compared with the listing taken before, so that a refused archive leaves nothing anywhere
// outside tmp, not even its own unpacked folder.
TEST_F(UpdateInstallerTest, MaliciousArchivesAreRefusedWithNothingWrittenOutside) {
  const auto before = listing();
  // Some cases reach outside through a link set up by an earlier member; others carry a setuid bit
  // or a device node. Each is refused during extraction.
  const std::vector<std::pair<std::string, std::vector<Entry>>> cases = {
      {"climbing path", {{"quorvanta-client", AE_IFREG, "x", 0755}, {"../outside/evil", AE_IFREG, "evil"}}},
      {"absolute path",
       {{"quorvanta-client", AE_IFREG, "x", 0755}, {(root_ / "outside" / "evil").string(), AE_IFREG, "evil"}}},
      {"link leading out", {{"out", AE_IFLNK, "../outside"}, {"out/evil", AE_IFREG, "evil"}}},
      {"absolute link", {{"out", AE_IFLNK, (root_ / "outside").string()}, {"out/evil", AE_IFREG, "evil"}}},
      // Out of the unpacked folder into a sibling that shares a name with the
      // inside of some other root: only the real destination tells.
      {"link to a sibling folder", {{"quorvanta-client", AE_IFREG, "x", 0755}, {"lnk", AE_IFLNK, "../x/secret"}}},
      {"link climbing through a link",
       {{"quorvanta-client", AE_IFREG, "x", 0755}, {"here", AE_IFLNK, "."}, {"up", AE_IFLNK, "here/.."}}},
      {"setuid program", {{"quorvanta-client", AE_IFREG, "x", 04755}}},
      {"device", {{"quorvanta-client", AE_IFREG, "x", 0755}, {"dev", AE_IFCHR, ""}}},
  };
  for (const auto& c : cases) {
    const auto got = offer(make_archive(c.second), "evil.tar.gz");
    ASSERT_FALSE(got) << c.first;
    EXPECT_EQ(got.error().rfind("tar extract failed: ", 0), 0U) << c.first << ": " << got.error();
    EXPECT_EQ(listing(), before) << c.first;
    EXPECT_EQ(exits_, 0);
  }
}

// What the installer had done each time it asked whether the client is idle.
struct IdleProbe {
  int busy_answers = 0;  // answers "busy" this many times, then "idle"; negative: always busy
  std::function<void()> on_busy;
  std::vector<std::pair<int, bool>> seen;  // (exits so far, updater started) at each question
};

// The first busy_answers questions are answered busy, and the rest idle. With busy_answers 3,
// questions one to three are busy and the fourth is idle, so seen ends with four entries. Returns
// true for idle.
asio::awaitable<bool> ask_probe(IdleProbe* probe, const int* exits, const std::pair<fs::path, fs::path>* updater) {
  probe->seen.emplace_back(*exits, !updater->first.empty());
  const bool busy = probe->busy_answers < 0 || static_cast<int>(probe->seen.size()) <= probe->busy_answers;
  if (busy && probe->on_busy) probe->on_busy();
  co_return !busy;
}

TEST_F(UpdateInstallerTest, TheExitWaitsUntilNoCustomerSessionRuns) {
  const auto package = make_archive({{"quorvanta-client", AE_IFREG, "new client", 0755}});
  IdleProbe probe;
  probe.busy_answers = 3;
  // The probe reads exits_ and updater_ through pointers, so each answer sees their values at the
  // moment of the question.
  const auto installed =
      offer(package, "c.tgz", true, std::nullopt, [&probe, this] { return ask_probe(&probe, &exits_, &updater_); });
  ASSERT_TRUE(installed) << installed.error();
  // Asked until idle; neither the updater nor the exit came before.
  EXPECT_EQ(probe.seen, (std::vector<std::pair<int, bool>>(4, {0, false})));
  EXPECT_EQ(exits_, 1);
  ASSERT_EQ(updater_.second, root_ / "app");
  EXPECT_EQ(text_of_file(updater_.first / "quorvanta-client"), "new client");
}

TEST_F(UpdateInstallerTest, WhileTheClientStaysBusyTheUpdateStaysStagedAndTheClientRuns) {
  const auto package = make_archive({{"quorvanta-client", AE_IFREG, "new client", 0755}});
  asio::io_context io;
  IdleProbe probe;
  probe.busy_answers = -1;
  // Always busy. On the tenth question, io is stopped, so the update is left suspended in its
  // wait, never finished.
  probe.on_busy = [&probe, &io] {
    if (probe.seen.size() == 10) io.stop();
  };
  auto options = options_for();
  options.client_idle = [&probe, this] { return ask_probe(&probe, &exits_, &updater_); };
  bool finished = false;
  asio::co_spawn(io, run_client_update(request_for(package, "c.tgz"), std::move(options)),
                 [&finished](std::exception_ptr, Expected<void, std::string>) { finished = true; });
  io.run();
  EXPECT_FALSE(finished);
  EXPECT_EQ(probe.seen, (std::vector<std::pair<int, bool>>(10, {0, false})));
  EXPECT_EQ(exits_, 0);
  EXPECT_TRUE(updater_.first.empty());
  // The unpacked update waits beside the untouched installation.
  const auto staged = unpacked_folders();
  ASSERT_EQ(staged.size(), 1U);
  EXPECT_EQ(text_of_file(staged[0] / "quorvanta-client"), "new client");
  EXPECT_EQ(text_of_file(root_ / "app" / "quorvanta-client"), "old client");
}

TEST_F(UpdateInstallerTest, StartUpCleanupRemovesOnlyItsOwnLeftoversAndNeverFollowsLinks) {
  const auto temp = root_ / "tmp";
  // Leftovers of the installer's own form go. Names that differ only by an underscore or by letter
  // case are kept.
  write_file(temp / "vq-update-123-bundle.bin", "x");
  fs::create_directories(temp / "vq-update-extract-123" / "app");
  write_file(temp / "vq-update-extract-123" / "swap.sh", "x");
  write_file(temp / "vq_update-1", "kept");
  write_file(temp / "VQ-update-1", "kept");
  write_file(root_ / "outside" / "keep", "kept");
  // A link named like a leftover goes as a link. The folder it points to, and its keep file, are
  // left alone.
  fs::create_directory_symlink(root_ / "outside", temp / "vq-update-link");
  // Beside the installation only folders of exactly the unpacked form go.
  fs::create_directories(root_ / ".app.vq-update-unpack-abc123" / "lib");
  fs::create_directory_symlink(root_ / "outside", root_ / ".app.vq-update-unpack-Link12");
  // These differ from the removed form: a word suffix, an underscore, an empty suffix, or another
  // installation's name. All of them must stay.
  for (const char* kept : {".app.vq-update-unpack-important", ".app.vq-update-unpack-ab_123",
                           ".app.vq-update-unpack-", ".other.vq-update-unpack-abc123"}) {
    fs::create_directories(root_ / kept);
  }
  cleanup_stale_update_temp(temp, root_ / "app");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"VQ-update-1", "vq_update-1"}));
  EXPECT_EQ(text_of_file(root_ / "outside" / "keep"), "kept");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root_)) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  // Of everything beside the installation, only the leftover folder and the link named like one
  // are gone.
  EXPECT_EQ(beside, (std::vector<std::string>{".app.vq-update-unpack-", ".app.vq-update-unpack-ab_123",
                                              ".app.vq-update-unpack-important", ".other.vq-update-unpack-abc123",
                                              "app", "outside", "tmp"}));
  EXPECT_TRUE(fs::exists(root_ / "app" / "quorvanta-client"));
}

// Each case gives an installation that is not the running client's own. The refusal must come
// before any request to the file port or any file in tmp.
TEST_F(UpdateInstallerTest, OnlyTheClientsOwnInstallationIsUpdatedAndThatIsCheckedBeforeTheDownload) {
  const auto package = make_archive({{"quorvanta-client", AE_IFREG, "new client", 0755}});
  fs::create_directories(root_ / "shared");
  write_file(root_ / "shared" / "quorvanta-client", "another copy");
  write_file(root_ / "shared" / "other-program", "x");
  fs::create_directories(root_ / "linked");
  fs::create_symlink(root_ / "app" / "quorvanta-client", root_ / "linked" / "quorvanta-client");
  fs::create_directories(root_ / "home");
  write_file(root_ / "home" / "quorvanta-client", "client in the home folder");
  struct Case {
    std::string name;
    fs::path install_dir;
    fs::path program;
  };
  // A matching copy elsewhere, a link to the real program, a program under another name, system
  // folders, and a home folder with a client file in it are each refused.
  const std::vector<Case> cases = {
      {"another folder", root_ / "shared", root_ / "app" / "quorvanta-client"},
      {"a link to the program", root_ / "linked", root_ / "app" / "quorvanta-client"},
      {"program under another name", root_ / "shared", root_ / "shared" / "other-program"},
      {"system folder", "/usr/bin", root_ / "app" / "quorvanta-client"},
      {"root folder", "/", root_ / "app" / "quorvanta-client"},
      {"home folder", root_ / "home", root_ / "home" / "quorvanta-client"},
  };
  // HOME is saved and later restored, because the home-folder case points it into the scratch
  // folder.
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  const auto before = listing();
  for (const auto& c : cases) {
    auto options = options_for();
    options.install_dir = c.install_dir;
    options.program = c.program;
    const auto got = offer_with(package, "c.tgz", std::move(options));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), "running binary is not inside a client installation: " + c.install_dir.string()) << c.name;
    EXPECT_TRUE(server_.requests().empty()) << c.name;
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << c.name;
    EXPECT_EQ(listing(), before) << c.name;
    EXPECT_EQ(exits_, 0) << c.name;
  }
  if (home != nullptr) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST_F(UpdateInstallerTest, AnArchiveWithoutTheClientIsRefusedAndNothingIsLeftUnpacked) {
  // The client must be a regular, executable file named quorvanta-client, at the top or one folder
  // down. Each case breaks one of these rules.
  const std::vector<std::pair<std::string, std::vector<Entry>>> cases = {
      {"no client", {{"quorvanta", AE_IFDIR, "", 0755}, {"quorvanta/readme", AE_IFREG, "x"}}},
      {"client under another name", {{"client", AE_IFREG, "new client", 0755}}},
      {"client not executable", {{"quorvanta-client", AE_IFREG, "new client", 0644}}},
      {"client is a folder", {{"quorvanta-client", AE_IFDIR, "", 0755}, {"quorvanta-client/x", AE_IFREG, "x"}}},
      {"client is a link", {{"real", AE_IFREG, "new client", 0755}, {"quorvanta-client", AE_IFLNK, "real"}}},
      {"client one level too deep",
       {{"a", AE_IFDIR, "", 0755}, {"a/b", AE_IFDIR, "", 0755}, {"a/b/quorvanta-client", AE_IFREG, "x", 0755}}},
  };
  const auto before = listing();
  for (const auto& c : cases) {
    const auto got = offer(make_archive(c.second), "c.tgz");
    ASSERT_FALSE(got) << c.first;
    EXPECT_EQ(got.error(), "no client found in update archive") << c.first;
    // The listing is unchanged, so the unpacked folder was removed again after the refusal.
    EXPECT_EQ(listing(), before) << c.first;
    EXPECT_TRUE(updater_.first.empty()) << c.first;
    EXPECT_EQ(exits_, 0) << c.first;
  }
}

TEST_F(UpdateInstallerTest, AnUpdaterThatCannotStartLeavesTheClientRunningAndNothingUnpacked) {
  const auto package = make_archive({{"quorvanta", AE_IFDIR, "", 0755},
                                     {"quorvanta/quorvanta-client", AE_IFREG, "new client", 0755}});
  const auto before = listing();
  auto options = options_for();
  options.start_updater = [](const fs::path&, const fs::path&) -> Expected<void, std::string> {
    return unexpected(std::string("spawn failed: quorvanta-updater: not found"));
  };
  const auto got = offer_with(package, "c.tgz", std::move(options));
  ASSERT_FALSE(got);
  // The updater's own reason is kept behind the "spawn swapper: " prefix.
  EXPECT_EQ(got.error(), "spawn swapper: spawn failed: quorvanta-updater: not found");
  EXPECT_EQ(exits_, 0);
  // Nothing unpacked is left beside the untouched installation.
  EXPECT_EQ(listing(), before);
}

// The updater's exchange with the start of the new client: the old version
// stays until the new one runs, and goes back when it cannot.
TEST_F(UpdateInstallerTest, TheOldInstallationStaysUntilTheNewClientRunsAndReturnsWhenItCannot) {
  const auto package = make_archive({{"quorvanta", AE_IFDIR, "", 0755},
                                     {"quorvanta/quorvanta-client", AE_IFREG, "new client", 0755}});
  // The failing start comes first, so that the rollback restores the old installation and the
  // second round finds it again.
  for (const bool starts : {false, true}) {
    SCOPED_TRACE(starts);
    // Reset so that the updater_.first checked in each round is the folder unpacked in that round.
    updater_ = {};
    ASSERT_TRUE(offer(package, "c.tgz"));
    const fs::path unpacked = updater_.first;
    std::vector<std::string> seen_at_start;
    const auto applied = replace_installation(unpacked, root_ / "app", [&]() -> Expected<void, std::string> {
      seen_at_start = {text_of_file(root_ / "app" / "quorvanta-client"), text_of_file(unpacked / "quorvanta-client")};
      if (!starts) return unexpected(std::string("quorvanta-client ended while starting: exit status 127"));
      return {};
    });
    // While the new client starts, the new version sits in app and the old one waits at the
    // unpacked path.
    EXPECT_EQ(seen_at_start, (std::vector<std::string>{"new client", "old client"}));
    EXPECT_FALSE(fs::exists(unpacked));
    if (starts) {
      ASSERT_TRUE(applied) << applied.error();
      EXPECT_EQ(text_of_file(root_ / "app" / "quorvanta-client"), "new client");
      // The package has no lib, so the new installation has none either.
      EXPECT_FALSE(fs::exists(root_ / "app" / "lib"));
    } else {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), "updaterClientStartFailed:quorvanta-client ended while starting: exit status 127");
      EXPECT_EQ(text_of_file(root_ / "app" / "quorvanta-client"), "old client");
      // After a failed start, the old installation is back whole, lib included.
      EXPECT_EQ(text_of_file(root_ / "app" / "lib" / "old"), "old lib");
    }
  }
}

// The start check on real programs: one that cannot be executed or ends at
// once has not started; one still running when the window closes has.
TEST_F(UpdateInstallerTest, AClientCountsAsStartedOnlyWhileItKeepsRunning) {
  // Writes a script into root_ with the given permissions and returns its path.
  const auto script = [this](const std::string& name, const std::string& text, fs::perms perms) {
    write_file(root_ / name, text);
    fs::permissions(root_ / name, perms);
    return (root_ / name).string();
  };
  const auto exec = fs::perms::owner_all;
  struct Case {
    std::string program;
    std::string reason;
  };
  // Exec failures keep the system's reason. A program that ends while starting is reported by its
  // exit status or by the signal that ended it.
  const std::vector<Case> cases = {
      {(root_ / "missing").string(), "cannot start " + (root_ / "missing").string() + ": No such file or directory"},
      {script("plain", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write),
       "cannot start " + (root_ / "plain").string() + ": Permission denied"},
      {script("no-interpreter", "#!/nonexistent/shell\n", exec),
       "cannot start " + (root_ / "no-interpreter").string() + ": No such file or directory"},
      {script("fails", "#!/bin/sh\nexit 3\n", exec), (root_ / "fails").string() + " ended while starting: exit status 3"},
      {script("killed", "#!/bin/sh\nkill -TERM $$\n", exec),
       (root_ / "killed").string() + " ended while starting: signal 15"},
  };
  for (const auto& c : cases) {
    // The window is long: each of these ends (or fails) at once.
    const auto started = start_client_program({c.program}, std::chrono::minutes(2));
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.reason);
  }

  const auto pid_file = root_ / "pid";
  // $$ is the shell's process id, and exec makes sleep take over that same process, so the pid
  // written is the sleeping child's.
  const auto runs = script("runs", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 600\n", exec);
  // The child is still running when the 50 ms window closes, so it counts as started.
  ASSERT_TRUE(start_client_program({runs, pid_file.string()}, std::chrono::milliseconds(50)));
  // Waits at most 30 s for the child to write its pid, since start_client_program may return
  // before the script has run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text_of_file(pid_file).find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t child = static_cast<pid_t>(std::stol(text_of_file(pid_file)));
  // Kills the sleeping child and reaps it, so that the test leaves no process behind. waitpid
  // returning the child shows it was this process's own child.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
}  // namespace quorvanta::sync::test
