#include "server/periodic_task.hpp"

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
  const auto plan = planNextTick(due_, period_, Clock::now());
  due_ = plan.due;
  timer_.expires_at(plan.fireAt);
  do_wait();
}

TickPlan planNextTick(std::chrono::steady_clock::time_point due,
                      std::chrono::steady_clock::duration period,
                      std::chrono::steady_clock::time_point now) {
  const auto next = due + period;
  if (next > now) return {next, next};
  // The run overran: the tick that fell due meanwhile runs at once, the
  // schedule keeps its phase, and every other missed tick is dropped.
  return {next + ((now - next) / period) * period, now};
}

}  // namespace hostloom::server
