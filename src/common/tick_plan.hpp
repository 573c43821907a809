#pragma once
// The one schedule every periodic job here keeps: ticks on a fixed grid
// counted from the start, never drifting. A tick that falls due while the
// job is busy waits (at most one); any further ones are dropped, not made up.
#include <chrono>

namespace hostloom {

// When the run after a tick that was due at `due` starts, for a run that
// ended at `now`: `fireAt` is when the next run starts (`now` itself when a
// tick fell due meanwhile), `due` the tick it stands for on the grid.
struct TickPlan {
  std::chrono::steady_clock::time_point due;
  std::chrono::steady_clock::time_point fireAt;
};
TickPlan planNextTick(std::chrono::steady_clock::time_point due,
                      std::chrono::steady_clock::duration period,
                      std::chrono::steady_clock::time_point now);

}  // namespace hostloom
