// The jobs waiting or printing in the machine's print queues (CUPS), with the
// pages printed so far.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

struct PrintJob {
  std::string queue;     // the print queue's name
  std::string document;  // the job's title
  std::int64_t job_number = 0;
  std::uint32_t pages = 0;  // printed so far
  bool color = false;
  friend bool operator==(const PrintJob&, const PrintJob&) = default;
};

class PrintJobLister {
 public:
  virtual ~PrintJobLister() = default;
  // Every job not yet completed, of every user; the reason when the print
  // server cannot be asked.
  virtual Expected<std::vector<PrintJob>, std::string> list() = 0;
};
// Asks the default print server (CUPS_SERVER, else the local one).
std::unique_ptr<PrintJobLister> make_cups_print_job_lister();

class FakePrintJobLister final : public PrintJobLister {
 public:
  std::function<std::vector<PrintJob>()> answer = [] { return std::vector<PrintJob>{}; };
  Expected<std::vector<PrintJob>, std::string> list() override { return answer(); }
};

}  // namespace quorvanta::platform
