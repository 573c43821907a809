#include "app/interface_switch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/interface_names.hpp"
#include "common/overloaded.hpp"

namespace hostloom::app {
namespace {

using Kind = CaptureOutcome::Kind;

const CaptureOutcome kCaptureEnded{Kind::Failed, "Capture has ended"};

// Checked against a fresh listing first: a name that is no interface never
// reaches the capture loop.
void switchInterface(capture::CaptureRequestChan& requestChan, InterfaceSwitch request,
                     const CaptureReply& reply) {
  const Result<std::vector<std::string>> names = capture::getInterfaceNames();
  if (!names) {
    reply({Kind::Failed, "Failed to get network interfaces: " + names.error()});
    return;
  }
  if (std::ranges::find(*names, request.description) == names->end()) {
    reply({Kind::Refused, fmt::format("No such interface: {}", request.description)});
    return;
  }
  if (!requestChan.send(std::move(request), reply)) reply(kCaptureEnded);
}

// The filter text the capture loop last took. Reports run on the capture
// thread in the order the loop took the requests, so the last one written is
// the one in force.
class FilterInForce {
 public:
  // Returns a copy made under the lock, empty until a first filter is set.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

void changeFilter(capture::CaptureRequestChan& requestChan,
                  const std::shared_ptr<FilterInForce>& inForce, FilterChange change,
                  const CaptureReply& reply) {
  std::string expression = change.expression;
  const bool taken = requestChan.send(
      std::move(change),
      [inForce, expression = std::move(expression), reply](const CaptureOutcome& outcome) {
        if (outcome.kind == Kind::Done) inForce->set(expression);
        reply(outcome);
      });
  if (!taken) reply(kCaptureEnded);
}

// The counters name the device opened; the page names interfaces by their
// descriptions. A device opened under its own name (a description no
// listing had) is shown by that name.
std::optional<std::string> capturedDescription(const capture::CaptureCounters& counters) {
  std::string device = counters.snapshot(capture::CaptureCounters::Clock::now()).interface;
  if (device.empty()) return std::nullopt;
  if (auto description = capture::windowsInterfaceMap.descriptionFor(device)) return description;
  return device;
}

}  // namespace

server::InterfaceSelector captureInterfaceSelector(capture::CaptureRequestChan& requestChan,
                                                   const capture::CaptureCounters& counters) {
  // Shared by the filter's reader, its changes and the replies still on
  // their way.
  auto inForce = std::make_shared<FilterInForce>();
  return {
      .list = [] { return capture::getInterfaceNames(); },
      .request =
          [&requestChan, inForce](CaptureRequest request, const CaptureReply& reply) {
            std::visit(Overloaded{[&](InterfaceSwitch& change) {
                                    switchInterface(requestChan, std::move(change), reply);
                                  },
                                  [&](FilterChange& change) {
                                    changeFilter(requestChan, inForce, std::move(change), reply);
                                  }},
                       request);
          },
      .filterInForce = [inForce] { return inForce->text(); },
      .stats = [&counters] { return counters.snapshot(capture::CaptureCounters::Clock::now()); },
      .captured = [&counters] { return capturedDescription(counters); },
  };
}

}  // namespace hostloom::app
