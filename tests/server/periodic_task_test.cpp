/*
 * Checks how the next tick is planned from the last due time, the period and the moment the run
 * ended. Due times stay on the grid of whole periods, and firing happens at the due time or at the
 * end of the run, whichever is later. Times are passed in, so nothing sleeps.
 */
#include "server/periodic_task.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hostloom::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PeriodicTaskTest, TicksKeepTheirPhaseAndAtMostOneWaitsAfterAnOverrun) {
  const Clock::time_point start{};
  struct Case {
    const char* name;
    Clock::duration runEndsAfterDue;
    Clock::duration nextDue;  // after `start`
    Clock::duration firesAt;  // after `start`
  };
  const std::vector<Case> cases{
      {"quick run", 5ms, 200ms, 200ms},
      {"ends just before the next tick", 199ms, 200ms, 200ms},
      {"ends on the next tick", 200ms, 200ms, 200ms},
      {"overran one tick", 250ms, 200ms, 250ms},
      {"overran several ticks", 1050ms, 1000ms, 1050ms},
      {"overran to exactly a tick", 1000ms, 1000ms, 1000ms},
  };
  for (const auto& c : cases) {
    // A run ending at 1050ms has passed the ticks at 200 to 1000ms. Just the one at 1000 is kept,
    // and it fires at once, at 1050.
    const auto plan = planNextTick(start, 200ms, start + c.runEndsAfterDue);
    EXPECT_EQ(plan.due - start, c.nextDue) << c.name;
    EXPECT_EQ(plan.fireAt - start, c.firesAt) << c.name;
  }
}

TEST(PeriodicTaskTest, AfterTheWaitingTickTheScheduleResumes) {
  const Clock::time_point start{};
  // A run overran 3.25 periods; the waiting tick runs at once and is quick.
  const auto late = planNextTick(start, 200ms, start + 650ms);
  EXPECT_EQ(late.fireAt - start, 650ms);
  // The plan goes on from `late.due` (600ms), not from the firing time of 650ms, so the next tick
  // is 800 and not 850.
  const auto resumed = planNextTick(late.due, 200ms, start + 651ms);
  EXPECT_EQ(resumed.fireAt - start, 800ms);
}

}  // namespace
}  // namespace hostloom::server
