#pragma once
// The log line that says the capture is losing frames before they reach
// us. Drops come in floods, so the line carries the totals and comes at
// most once per quiet period; drops that grow meanwhile are told in the
// first line after it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hostloom::capture {

class DropReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kQuietPeriod{10};

  // Logs the totals when the kernel's count grew since the last line and
  // the last line is kQuietPeriod old; true when it logged.
  bool observe(std::string_view device, std::uint64_t kernel, std::uint64_t interface,
               Clock::time_point now);

  // A capture started anew: its totals start at 0, and its first growth is
  // told at once.
  void restart() noexcept { *this = DropReport(); }

 private:
  std::uint64_t toldKernel_ = 0;
  std::optional<Clock::time_point> lastLine_;
};

}  // namespace hostloom::capture
