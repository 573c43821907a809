#pragma once
// A task run on a fixed schedule. A tick that falls due while the previous
// run is still busy waits (at most one); any further ones are dropped.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace hostloom::server {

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
