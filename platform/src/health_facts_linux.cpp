#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <thread>

#include "quorvanta/platform/health_facts.hpp"

namespace quorvanta::platform {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_small_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[8192];
  while (content.size() < (4U << 20)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == separator) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != separator) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view first_line(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// "\040" and the like in mount points.
std::string unescape_octal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool has_option(std::string_view options, std::string_view option) {
  for (std::string_view o : split(options, ',')) {
    if (o == option) return true;
  }
  return false;
}

std::string driver_class(std::string_view driver) {
  for (std::string_view cpu : {"coretemp", "k10temp", "k8temp", "zenpower", "cpu_thermal", "via_cputemp"}) {
    if (driver == cpu) return "CPU ";
  }
  for (std::string_view gpu : {"amdgpu", "nouveau", "radeon", "i915", "xe"}) {
    if (driver == gpu) return "GPU ";
  }
  return "";
}

class LinuxHealthFacts final : public HealthFacts {
 public:
  explicit LinuxHealthFacts(LinuxHealthSources sources)
      : sources_(std::move(sources)), system_info_(make_linux_system_info()) {
    if (!sources_.sleep) sources_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }

  float cpu_usage(std::chrono::milliseconds interval) override {
    const auto before = cpu_times();
    sources_.sleep(interval);
    const auto after = cpu_times();
    if (!before || !after) return 0.0F;
    return cpu_load_percent(*before, *after);
  }

  MemoryFigures memory() override { return system_info_->memory(); }

  std::uint32_t process_count() override {
    std::uint32_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(sources_.proc, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().native();
      if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) ++count;
    }
    return count;
  }

  std::vector<MountedVolume> volumes() override {
    const auto text = read_small_file(sources_.proc / "self" / "mountinfo");
    if (!text) return {};
    auto volumes = parse_mountinfo(*text);
    for (MountedVolume& volume : volumes) {
      struct statvfs figures {};
      if (::statvfs(volume.mount.c_str(), &figures) != 0) continue;
      volume.total = static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize;
      volume.available = static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
      if ((figures.f_flag & ST_RDONLY) != 0) volume.read_only = true;
    }
    return volumes;
  }

  std::uint64_t uptime_secs() override {
    const auto text = read_small_file(sources_.proc / "uptime");
    return text ? parse_uptime(*text).value_or(0) : 0;
  }

  std::vector<TemperatureSensor> temperatures() override { return read_hwmon_sensors(sources_.hwmon); }

  SystemInfo& system_info() override { return *system_info_; }

 private:
  std::optional<CpuTimes> cpu_times() {
    const auto text = read_small_file(sources_.proc / "stat");
    if (!text) return std::nullopt;
    return parse_proc_stat_cpu(*text);
  }

  LinuxHealthSources sources_;
  std::unique_ptr<SystemInfo> system_info_;
};

}  // namespace

std::optional<CpuTimes> parse_proc_stat_cpu(std::string_view text) {
  const auto fields = split(first_line(text), ' ');
  // cpu user nice system idle iowait irq softirq steal [guest guest_nice]:
  // guest time is already part of user time.
  if (fields.size() < 5 || fields[0] != "cpu") return std::nullopt;
  CpuTimes times;
  std::uint64_t idle = 0;
  for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
    const auto value = number<std::uint64_t>(fields[i]);
    if (!value) return std::nullopt;
    times.total += *value;
    if (i == 4 || i == 5) idle += *value;
  }
  times.busy = times.total - idle;
  return times;
}

float cpu_load_percent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total || after.busy < before.busy) return 0.0F;
  const double busy = static_cast<double>(after.busy - before.busy);
  const double total = static_cast<double>(after.total - before.total);
  return static_cast<float>(std::clamp(100.0 * busy / total, 0.0, 100.0));
}

std::vector<MountedVolume> parse_mountinfo(std::string_view text) {
  std::vector<MountedVolume> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto fields = split(line, ' ');
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 2) continue;
    MountedVolume volume;
    volume.mount = unescape_octal(fields[4]);
    volume.fs_type = unescape_octal(*(dash + 1));
    volume.read_only = has_option(fields[5], "ro") || (fields.end() - dash >= 4 && has_option(*(dash + 3), "ro"));
    out.push_back(std::move(volume));
  }
  return out;
}

std::optional<std::uint64_t> parse_uptime(std::string_view text) {
  const auto fields = split(first_line(text), ' ');
  if (fields.empty()) return std::nullopt;
  const auto seconds = number<double>(fields[0]);
  if (!seconds || *seconds < 0 || *seconds > 1e15) return std::nullopt;
  return static_cast<std::uint64_t>(*seconds);
}

std::vector<TemperatureSensor> read_hwmon_sensors(const fs::path& root) {
  std::vector<TemperatureSensor> sensors;
  std::vector<fs::path> devices;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return sensors;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    devices.push_back(it->path());
  }
  std::sort(devices.begin(), devices.end());
  for (const fs::path& device : devices) {
    const auto name_text = read_small_file(device / "name");
    const std::string driver(name_text ? first_line(*name_text) : std::string_view());
    std::vector<std::pair<unsigned, std::string>> inputs;  // index, "tempN"
    fs::directory_iterator files(device, ec);
    if (ec) continue;
    for (; files != fs::directory_iterator(); files.increment(ec)) {
      if (ec) break;
      const std::string file = files->path().filename().native();
      if (!file.starts_with("temp") || !file.ends_with("_input")) continue;
      const std::string stem = file.substr(0, file.size() - 6);
      if (const auto index = number<unsigned>(std::string_view(stem).substr(4))) inputs.emplace_back(*index, stem);
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
      TemperatureSensor sensor;
      const auto label_text = read_small_file(device / (input.second + "_label"));
      const std::string label(label_text ? first_line(*label_text) : std::string_view(input.second));
      sensor.label = driver_class(driver) + (driver.empty() ? label : driver + " " + label);
      if (const auto milli_text = read_small_file(device / (input.second + "_input"))) {
        if (const auto milli = number<std::int64_t>(first_line(*milli_text))) {
          sensor.celsius = static_cast<float>(static_cast<double>(*milli) / 1000.0);
        }
      }
      sensors.push_back(std::move(sensor));
    }
  }
  return sensors;
}

std::unique_ptr<HealthFacts> make_linux_health_facts(LinuxHealthSources sources) {
  return std::make_unique<LinuxHealthFacts>(std::move(sources));
}

}  // namespace quorvanta::platform
