/*
 * Tests listing print jobs through CUPS. One test uses whatever server this machine has and skips
 * when none answers. PrivateCups instead starts its own cupsd as root, with its configuration in a
 * private folder, listening on a free loopback port, with one stopped queue that prints to
 * /dev/null. It points this thread's default CUPS server at that daemon, so a submitted job stays
 * listed until the test cancels it. TearDown undoes each SetUp step, guarding the ones a skip may
 * have left out.
 */
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "quorvanta/platform/print_jobs.hpp"

extern char** environ;

namespace quorvanta::platform {

// Lets gtest print PrintJob values in failure messages; it lives in the type's namespace so
// argument-dependent lookup finds it.
void PrintTo(const PrintJob& job, std::ostream* out) {
  *out << job.queue << " #" << job.job_number << " \"" << job.document << "\" pages " << job.pages
       << (job.color ? " color" : "");
}

namespace {

// Against the machine's print server when one answers; the monitor's own
// rules are tested on fixtures with the machine library.
TEST(CupsPrintJobs, ListsJobsWithQueuesWhenAServerAnswers) {
  auto jobs = make_cups_print_job_lister()->list();
  // A failed list means no server can be reached here, so the test is skipped rather than failed.
  if (!jobs) GTEST_SKIP() << "no CUPS server answers on this machine: " << jobs.error();
  for (const auto& job : *jobs) {
    EXPECT_GT(job.job_number, 0);
    EXPECT_FALSE(job.queue.empty());
  }
}

constexpr const char* kCupsd = "/usr/sbin/cupsd";

// Binding to port 0 lets the kernel choose a free port; getsockname reads it back, it is returned
// in host byte order, and the socket is closed so cupsd can bind it.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A print server of the test's own: cupsd with a private configuration in a
// private folder, on a loopback port, with one stopped queue that prints to
// /dev/null (so a job stays in the queue until cancelled).
class PrivateCups : public ::testing::Test {
 protected:
  void SetUp() override {
    // cupsd is started as root and switches to the lp user and group named in cups-files.conf.
    if (::geteuid() != 0) GTEST_SKIP() << "the private print server runs cupsd as root (it drops to lp)";
    if (::access(kCupsd, X_OK) != 0) GTEST_SKIP() << "cupsd (cups-daemon) is not installed";
    char folder[] = "/tmp/qv-cups-XXXXXX";  // 0700
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
    // These subfolders match the paths written into cups-files.conf below.
    for (const char* sub : {"spool", "tmp", "cache", "state", "log"}) std::filesystem::create_directory(dir_ / sub);
    port_ = free_loopback_port();
    // Listens only on loopback, with no encryption, browsing or web interface, and a policy that
    // shows every job's values to any local client.
    std::ofstream(dir_ / "cupsd.conf") << "Listen 127.0.0.1:" << port_ << "\n"
                                       << "LogLevel warn\nDefaultEncryption Never\nBrowsing No\nWebInterface No\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                          "</Policy>\n";
    const std::string d = dir_.string();
    std::ofstream(dir_ / "cups-files.conf") << "FileDevice Yes\nServerRoot " << d << "\nRequestRoot " << d
                                            << "/spool\nTempDir " << d << "/tmp\nCacheDir " << d
                                            << "/cache\nStateDir " << d << "/state\nErrorLog " << d
                                            << "/log/error_log\nAccessLog " << d << "/log/access_log\nPageLog "
                                            << d << "/log/page_log\nServerBin /usr/lib/cups\n"
                                            << "DataDir /usr/share/cups\nUser lp\nGroup lp\n";
    // The queue is stopped but accepting, so a submitted job is taken in, never printed, and stays
    // listed.
    std::ofstream(dir_ / "printers.conf") << "<Printer " << kQueue << ">\nDeviceURI file:///dev/null\n"
                                          << "State Stopped\nAccepting Yes\nShared No\n</Printer>\n";
    const std::string conf = (dir_ / "cupsd.conf").string();
    const std::string files = (dir_ / "cups-files.conf").string();
    const char* argv[] = {kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    // -f keeps cupsd in the foreground, so this pid is the daemon itself and TearDown can signal
    // and reap it.
    ASSERT_EQ(::posix_spawn(&cupsd_, kCupsd, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Ready once it accepts on its port.
    for (int attempt = 0; attempt < 250 && !http_; ++attempt) {
      // Up to 250 attempts, each with a connect timeout of 1000 ms, with a 20 ms pause after each
      // failure.
      http_ = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
      if (!http_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(http_, nullptr) << "cupsd did not answer on 127.0.0.1:" << port_;
    const std::string server = "127.0.0.1:" + std::to_string(port_);
    cupsSetServer(server.c_str());  // the lister asks the default server of this thread
  }

  void TearDown() override {
    // Clears the default server first; the guards below matter because TearDown also runs after a
    // skip in SetUp, when no daemon, connection or folder exists.
    cupsSetServer(nullptr);
    if (http_) httpClose(http_);
    if (cupsd_ > 0) {
      ::kill(cupsd_, SIGTERM);
      int status = 0;
      ::waitpid(cupsd_, &status, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // Submits a small raw document; the job's number.
  int submit(const char* title) {
    const int job = cupsCreateJob(http_, kQueue, title, 0, nullptr);
    if (job <= 0) return 0;
    if (cupsStartDocument(http_, kQueue, job, title, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) return 0;
    static constexpr char kText[] = "hello from the print test\n";
    // sizeof kText - 1 leaves out the string's terminating NUL; any failing step above or here
    // returns 0.
    if (cupsWriteRequestData(http_, kText, sizeof kText - 1) != HTTP_STATUS_CONTINUE) return 0;
    if (cupsFinishDocument(http_, kQueue) != IPP_STATUS_OK) return 0;
    return job;
  }

  static constexpr const char* kQueue = "qv_null";
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t cupsd_ = 0;
  http_t* http_ = nullptr;
};

TEST_F(PrivateCups, SubmittedJobIsListedWithItsQueueUntilCancelled) {
  const auto lister = make_cups_print_job_lister();
  auto before = lister->list();
  ASSERT_TRUE(before) << before.error();
  // The private server starts with no jobs.
  EXPECT_TRUE(before->empty());

  const int job = submit("report.pdf");
  ASSERT_GT(job, 0) << cupsLastErrorString();
  auto listed = lister->list();
  ASSERT_TRUE(listed) << listed.error();
  // The title is listed as the document name, with 0 pages and no color.
  const std::vector<PrintJob> expected = {{kQueue, "report.pdf", job, 0, false}};
  EXPECT_EQ(*listed, expected);

  // Cancelling removes the job from the list.
  ASSERT_EQ(cupsCancelJob2(http_, kQueue, job, 0), IPP_STATUS_OK) << cupsLastErrorString();
  auto after = lister->list();
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace quorvanta::platform
