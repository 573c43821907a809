/*
 * Compares the running drop totals with the last ones logged, and writes a line only when the
 * kernel's total has grown and the quiet period is over.
 */
#include "capture/drop_report.hpp"

#include "common/log.hpp"

namespace hostloom::capture {

bool DropReport::observe(std::string_view device, std::uint64_t kernel, std::uint64_t interface,
                         Clock::time_point now) {
  if (kernel <= toldKernel_) return false;
  if (lastLine_ && now - *lastLine_ < kQuietPeriod) return false;
  logf(
      "Capture dropped packets on {}: {} by the kernel, {} by the interface since the capture "
      "started",
      device, kernel, interface);
  // Stored only when a line goes out, so growth held back by the quiet period still counts as
  // untold.
  toldKernel_ = kernel;
  lastLine_ = now;
  return true;
}

}  // namespace hostloom::capture
