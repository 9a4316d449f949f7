#include "quorvanta/logging/daily_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quorvanta/logging/mask.hpp"

namespace quorvanta::logging {
namespace {

// The UTC day of a time point. Roll-over and retention compare days rather
// than waiting for a fixed midnight, so a clock that is set back (the server
// sets it) still gets the file of its own date and its daily retention.
std::chrono::sys_days utc_day(SystemClock::time_point at) { return std::chrono::floor<std::chrono::days>(at); }

SystemClock::time_point mtime_of(const struct stat& st) {
  const auto since_epoch = std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec};
  return SystemClock::time_point{std::chrono::duration_cast<SystemClock::duration>(since_epoch)};
}

}  // namespace

std::size_t delete_old_logs(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix,
                            SystemClock::time_point now, std::chrono::seconds max_age) {
  // A clock too close to the epoch to go back that far: skip the step.
  if (now.time_since_epoch() < max_age) return 0;
  const auto cutoff = now - max_age;
  const std::string dotted_suffix = "." + std::string(suffix);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::size_t deleted = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(prefix) || !name.ends_with(dotted_suffix)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (mtime_of(st) < cutoff && ::unlink(it->path().c_str()) == 0) ++deleted;
  }
  return deleted;
}

std::unique_ptr<DailyFileWriter> DailyFileWriter::open(Options options, std::string& error) {
  std::unique_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(options)));
  const auto now = writer->options_.clock();
  if (!writer->open_for(now, error)) return nullptr;
  // The start-up retention has just run (init_logging); the next one is due
  // on another UTC day.
  writer->retention_day_ = utc_day(now);
  return writer;
}

DailyFileWriter::~DailyFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path DailyFileWriter::path_for(SystemClock::time_point at) const {
  return options_.dir / (options_.prefix + "." + format_utc_date(at) + "." + options_.suffix);
}

bool DailyFileWriter::open_for(SystemClock::time_point at, std::string& error) {
  const auto path = path_for(at);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  current_path_ = path;
  file_day_ = utc_day(at);
  return true;
}

bool DailyFileWriter::write_line(std::string_view line) {
  const auto now = options_.clock();
  if (fd_ < 0 || utc_day(now) != file_day_) {
    std::string ignored;
    // A failed roll keeps writing to the old file; with none open the line is lost.
    if (!open_for(now, ignored) && fd_ < 0) return false;
  }
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::string_view rest(buffer);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void DailyFileWriter::maintain() {
  const auto now = options_.clock();
  if (utc_day(now) == retention_day_) return;
  retention_day_ = utc_day(now);
  delete_old_logs(options_.dir, options_.prefix, options_.suffix, now, options_.retention);
}

}  // namespace quorvanta::logging
