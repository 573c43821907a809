#include "app/interface_switch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/interface_names.hpp"

namespace hostloom::app {
namespace {

using Kind = server::SelectionOutcome::Kind;

server::SelectionOutcome outcomeOfOpen(const Result<void>& opened) {
  if (opened) return {Kind::Capturing, {}};
  return {Kind::OpenFailed, opened.error()};
}

void selectInterface(capture::InterfaceChan& interfaceChan, std::string description,
                     const server::SelectionReply& reply) {
  const Result<std::vector<std::string>> names = capture::getInterfaceNames();
  if (!names) {
    reply({Kind::OpenFailed, "Failed to get network interfaces: " + names.error()});
    return;
  }
  if (std::ranges::find(*names, description) == names->end()) {
    reply({Kind::UnknownInterface, fmt::format("No such interface: {}", description)});
    return;
  }
  const bool taken =
      interfaceChan.send(std::move(description),
                         [reply](const Result<void>& opened) { reply(outcomeOfOpen(opened)); });
  if (!taken) reply({Kind::OpenFailed, "Capture has ended"});
}

// The filter text the capture loop last took. Reports run on the capture
// thread in the order the loop took the requests, so the last one written is
// the one in force.
class FilterInForce {
 public:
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

void setFilter(capture::InterfaceChan& interfaceChan, const std::shared_ptr<FilterInForce>& inForce,
               const std::string& text, const server::FilterReply& reply) {
  using FilterKind = server::FilterOutcome::Kind;
  const bool taken =
      interfaceChan.sendFilter(text, [inForce, text, reply](const Result<void>& compiled) {
        if (!compiled) {
          reply({FilterKind::Refused, compiled.error()});
          return;
        }
        inForce->set(text);
        reply({FilterKind::Set, {}});
      });
  if (!taken) reply({FilterKind::Unavailable, "Capture has ended"});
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

server::InterfaceSelector captureInterfaceSelector(capture::InterfaceChan& interfaceChan,
                                                   const capture::CaptureCounters& counters) {
  // Shared by the two filter functions and the reports still on their way.
  auto inForce = std::make_shared<FilterInForce>();
  return server::InterfaceSelector{
      [] { return capture::getInterfaceNames(); },
      [&interfaceChan](std::string description, const server::SelectionReply& reply) {
        selectInterface(interfaceChan, std::move(description), reply);
      },
      [inForce] { return inForce->text(); },
      [&interfaceChan, inForce](const std::string& text, const server::FilterReply& reply) {
        setFilter(interfaceChan, inForce, text, reply);
      },
      [&counters] { return counters.snapshot(capture::CaptureCounters::Clock::now()); },
      [&counters] { return capturedDescription(counters); }};
}

}  // namespace hostloom::app
