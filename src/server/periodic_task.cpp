/*
 * Runs a callback on a steady timer, arming each wait only after the previous run returns, so runs
 * of one task never overlap. The pending wait keeps the task alive, which requires a shared_ptr
 * owner before start().
 */
#include "server/periodic_task.hpp"

#include "common/tick_plan.hpp"

namespace hostloom::server {

PeriodicTask::PeriodicTask(boost::asio::any_io_executor executor, Clock::duration period,
                           std::function<void()> run)
    : timer_(executor), period_(period), run_(std::move(run)) {}

void PeriodicTask::start() {
  due_ = Clock::now() + period_;
  timer_.expires_at(due_);
  do_wait();
}

void PeriodicTask::do_wait() {
  timer_.async_wait(
      [self = shared_from_this()](boost::system::error_code ec) { self->on_tick(ec); });
}

void PeriodicTask::on_tick(boost::system::error_code ec) {
  if (ec) return;  // only cancelled at shutdown
  run_();
  scheduleNext();
}

void PeriodicTask::scheduleNext() {
  // The clock is read after the run, so the plan accounts for its length.
  const auto plan = planNextTick(due_, period_, Clock::now());
  due_ = plan.due;
  timer_.expires_at(plan.fireAt);
  do_wait();
}

}  // namespace hostloom::server
