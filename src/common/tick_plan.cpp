#include "common/tick_plan.hpp"

namespace hostloom {

TickPlan planNextTick(std::chrono::steady_clock::time_point due,
                      std::chrono::steady_clock::duration period,
                      std::chrono::steady_clock::time_point now) {
  const auto next = due + period;
  if (next > now) return {next, next};
  // The run overran: the tick that fell due meanwhile runs at once, the
  // schedule keeps its phase, and every other missed tick is dropped.
  return {next + ((now - next) / period) * period, now};
}

}  // namespace hostloom
