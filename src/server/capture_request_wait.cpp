#include "server/capture_request_wait.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>
#include <variant>

#include "server/net.hpp"
#include "server/server_state.hpp"

namespace hostloom::server {
namespace {

// Shared by the limit's timer and the capture side's reply; whichever comes
// first answers. Touched only on the connection's strand.
class CaptureRequestWait : public std::enable_shared_from_this<CaptureRequestWait> {
 public:
  CaptureRequestWait(const net::any_io_executor& strand, CaptureRequestDone done)
      : timer_(strand), done_(std::move(done)) {}

  void startLimit(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->finish(std::nullopt);
    });
  }

  // Safe from any thread.
  void deliver(CaptureOutcome outcome) {
    net::post(timer_.get_executor(),
              [self = shared_from_this(), outcome = std::move(outcome)] { self->finish(outcome); });
  }

 private:
  void finish(std::optional<CaptureOutcome> outcome) {
    if (!done_) return;  // the other side came first
    timer_.cancel();
    std::exchange(done_, nullptr)(std::move(outcome));
  }

  net::steady_timer timer_;
  CaptureRequestDone done_;
};

}  // namespace

void awaitCaptureRequest(ServerState& state, const net::any_io_executor& strand,
                         CaptureRequest request, CaptureRequestDone done) {
  auto wait = std::make_shared<CaptureRequestWait>(strand, std::move(done));
  if (std::holds_alternative<FilterChange>(request) && !state.interfaces.filterInForce) {
    wait->deliver({CaptureOutcome::Kind::Failed, "No capture filter here"});
    return;
  }
  wait->startLimit(state.selectionWait);
  net::post(state.selectorPool, [&state, wait, request = std::move(request)]() mutable {
    state.interfaces.request(std::move(request),
                             [wait](CaptureOutcome outcome) { wait->deliver(std::move(outcome)); });
  });
}

}  // namespace hostloom::server
