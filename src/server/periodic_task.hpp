#pragma once
// A task run on a fixed schedule. A tick that falls due while the previous
// run is still busy waits (at most one); any further ones are dropped.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace hostloom::server {

// When the run after a tick that was due at `due` starts, for a run that
// ended at `now`: `fireAt` is when the timer fires next, `due` the tick it
// stands for on the fixed schedule.
struct TickPlan {
  std::chrono::steady_clock::time_point due;
  std::chrono::steady_clock::time_point fireAt;
};
TickPlan planNextTick(std::chrono::steady_clock::time_point due,
                      std::chrono::steady_clock::duration period,
                      std::chrono::steady_clock::time_point now);

class PeriodicTask : public std::enable_shared_from_this<PeriodicTask> {
 public:
  using Clock = std::chrono::steady_clock;

  PeriodicTask(boost::asio::any_io_executor executor, Clock::duration period,
               std::function<void()> run);

  // The first run comes one period from now.
  void start();

 private:
  void do_wait();
  void on_tick(boost::system::error_code ec);
  void scheduleNext();

  boost::asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point due_;
  std::function<void()> run_;
};

}  // namespace hostloom::server
