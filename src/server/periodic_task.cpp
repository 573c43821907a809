#include "server/periodic_task.hpp"

namespace hostloom::server {

PeriodicTask::PeriodicTask(boost::asio::any_io_executor executor, Clock::duration period,
                           std::function<void()> run)
    : timer_(std::move(executor)), period_(period), run_(std::move(run)) {}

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
  const auto now = Clock::now();
  const auto next = due_ + period_;
  if (next > now) {
    due_ = next;
    timer_.expires_at(due_);
  } else {
    // The run overran: the tick that fell due meanwhile runs at once, the
    // schedule keeps its phase, and every other missed tick is dropped.
    due_ = next + ((now - next) / period_) * period_;
    timer_.expires_at(now);
  }
  do_wait();
}

}  // namespace hostloom::server
