/*
 * Turns a reply from the capture side and a time limit into a single answer. A request normally
 * starts the timer and goes to the selector pool; the reply is posted back to the strand, where
 * finish() lets the first arrival through and drops the other. The pending handlers share
 * ownership of the wait, so it lives until the last of them is gone.
 */
#include "server/selection_wait.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>

#include "server/net.hpp"
#include "server/server_state.hpp"

namespace hostloom::server {
namespace {

// Shared by the limit's timer and the capture side's reply; whichever comes
// first answers. Touched only on the connection's strand.
template <typename Outcome>
class SelectionWait : public std::enable_shared_from_this<SelectionWait<Outcome>> {
 public:
  using Done = std::function<void(std::optional<Outcome>)>;

  SelectionWait(const net::any_io_executor& strand, Done done)
      : timer_(strand), done_(std::move(done)) {}

  void startLimit(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) {
      // A cancelled wait arrives with an error and must not count as a timeout.
      if (!ec) self->finish(std::nullopt);
    });
  }

  // Safe from any thread.
  void deliver(Outcome outcome) {
    net::post(timer_.get_executor(), [self = this->shared_from_this(),
                                      outcome = std::move(outcome)] { self->finish(outcome); });
  }

 private:
  void finish(std::optional<Outcome> outcome) {
    if (!done_) return;  // the other side came first
    // Cancelling cannot recall a timer handler already queued as expired; the emptied done_ is
    // what turns that one away.
    timer_.cancel();
    // done_ is cleared before the callback runs, so a call that leads back here finds nothing to
    // repeat.
    std::exchange(done_, nullptr)(std::move(outcome));
  }

  net::steady_timer timer_;
  Done done_;
};

}  // namespace

void awaitSelection(ServerState& state, const net::any_io_executor& strand, std::string description,
                    SelectionDone done) {
  auto wait = std::make_shared<SelectionWait<SelectionOutcome>>(strand, std::move(done));
  wait->startLimit(state.selectionWait);
  // The job refers to state without owning it, so state must outlive the pool's work.
  net::post(state.selectorPool, [&state, wait, description = std::move(description)] {
    state.interfaces.select(
        description, [wait](SelectionOutcome outcome) { wait->deliver(std::move(outcome)); });
  });
}

void awaitFilter(ServerState& state, const net::any_io_executor& strand, std::string text,
                 FilterDone done) {
  auto wait = std::make_shared<SelectionWait<FilterOutcome>>(strand, std::move(done));
  // deliver() posts the answer, so even here done runs later on the strand and not inside this
  // call.
  if (!state.interfaces.setFilter) {
    wait->deliver({FilterOutcome::Kind::Unavailable, "No capture filter here"});
    return;
  }
  wait->startLimit(state.selectionWait);
  net::post(state.selectorPool, [&state, wait, text = std::move(text)] {
    state.interfaces.setFilter(
        text, [wait](FilterOutcome outcome) { wait->deliver(std::move(outcome)); });
  });
}

}  // namespace hostloom::server
