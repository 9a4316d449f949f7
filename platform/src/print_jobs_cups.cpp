// Print jobs through the IPP Get-Jobs request of libcups.
#include <cups/cups.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "quorvanta/platform/print_jobs.hpp"

namespace quorvanta::platform {
namespace {

// IPP messages are released with ippDelete.
struct IppFree {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppFree>;

std::string queue_of(const char* printer_uri) {
  const std::string uri = printer_uri ? printer_uri : "";
  const auto slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

class CupsPrintJobLister final : public PrintJobLister {
 public:
  // Asks the default CUPS server for every user's unfinished jobs, addressed to the server root
  // rather than one printer.
  Expected<std::vector<PrintJob>, std::string> list() override {
    Ipp request(ippNewRequest(IPP_OP_GET_JOBS));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 0);
    static const char* const kAttributes[] = {"job-id", "job-name", "job-printer-uri", "job-impressions-completed",
                                              "job-media-sheets-completed", "print-color-mode"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    // cupsDoRequest takes the request and frees it.
    Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), "/"));
    // Status codes up to IPP_STATUS_OK_CONFLICTING are successes; anything above them, or no
    // response, is an error.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
      const char* reason = cupsLastErrorString();
      return unexpected(std::string(reason ? reason : "print server unavailable"));
    }
    std::vector<PrintJob> jobs;
    // Jobs arrive as runs of attributes, so one job is assembled at a time and closed by finish.
    std::optional<PrintJob> job;
    std::uint32_t sheets = 0;
    // Keeps a job only if it has a nonzero job-id; when no impressions were counted, the sheet
    // count stands in for pages.
    const auto finish = [&] {
      if (job && job->job_number != 0) {
        if (job->pages == 0) job->pages = sheets;
        jobs.push_back(std::move(*job));
      }
      job.reset();
      sheets = 0;
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
      // An attribute outside the job group ends the current job, which also separates the
      // operation attributes at the start.
      if (ippGetGroupTag(a) != IPP_TAG_JOB) {
        finish();
        continue;
      }
      if (!job) job.emplace();
      const std::string name = ippGetName(a) ? ippGetName(a) : "";
      // An unnamed attribute acts as a separator between jobs.
      if (name.empty()) {
        finish();
      } else if (name == "job-id") {
        job->job_number = ippGetInteger(a, 0);
      } else if (name == "job-name") {
        job->document = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
      } else if (name == "job-printer-uri") {
        job->queue = queue_of(ippGetString(a, 0, nullptr));
      } else if (name == "job-impressions-completed") {
        // Negative counts are clamped to 0.
        job->pages = static_cast<std::uint32_t>(std::max(0, ippGetInteger(a, 0)));
      } else if (name == "job-media-sheets-completed") {
        sheets = static_cast<std::uint32_t>(std::max(0, ippGetInteger(a, 0)));
      } else if (name == "print-color-mode") {
        const char* mode = ippGetString(a, 0, nullptr);
        // Only the exact value "color" counts as colour; "monochrome" or any other mode gives
        // false.
        job->color = mode && std::string_view(mode) == "color";
      }
    }
    // The last job has no trailing separator, so it is closed here.
    finish();
    return jobs;
  }
};

}  // namespace

std::unique_ptr<PrintJobLister> make_cups_print_job_lister() { return std::make_unique<CupsPrintJobLister>(); }

}  // namespace quorvanta::platform
