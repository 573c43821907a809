#include "common/tick_plan.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hostloom {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TickPlanTest, TicksKeepTheirPhaseAndAtMostOneWaitsAfterAnOverrun) {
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
    const auto plan = planNextTick(start, 200ms, start + c.runEndsAfterDue);
    EXPECT_EQ(plan.due - start, c.nextDue) << c.name;
    EXPECT_EQ(plan.fireAt - start, c.firesAt) << c.name;
  }
}

TEST(TickPlanTest, AfterTheWaitingTickTheScheduleResumes) {
  const Clock::time_point start{};
  // A run overran 3.25 periods; the waiting tick runs at once and is quick.
  const auto late = planNextTick(start, 200ms, start + 650ms);
  EXPECT_EQ(late.fireAt - start, 650ms);
  const auto resumed = planNextTick(late.due, 200ms, start + 651ms);
  EXPECT_EQ(resumed.fireAt - start, 800ms);
}

// The batcher's ticker asks before a run, whenever it looks: a tick is due
// once its plan fires no later than the moment asked, and taking it moves
// the schedule on to the grid point it stands for.
TEST(TickPlanTest, APolledScheduleTakesEachDueTickOnceAndDropsTheMissedOnes) {
  const Clock::time_point start{};
  struct Poll {
    Clock::duration at;  // after `start`
    bool due;
    Clock::duration standsFor;  // the tick taken, when due
  };
  const std::vector<Poll> polls{
      {150ms, false, {}},     {200ms, true, 200ms}, {250ms, false, {}},
      {1050ms, true, 1000ms}, {1100ms, false, {}},  {1200ms, true, 1200ms},
  };
  Clock::time_point taken = start;
  for (const auto& poll : polls) {
    const auto plan = planNextTick(taken, 200ms, start + poll.at);
    const bool due = plan.fireAt <= start + poll.at;
    EXPECT_EQ(due, poll.due) << "at " << poll.at.count();
    if (!due) continue;
    EXPECT_EQ(plan.due - start, poll.standsFor) << "at " << poll.at.count();
    taken = plan.due;
  }
}

}  // namespace
}  // namespace hostloom
