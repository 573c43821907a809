#include "app/interface_switch.hpp"

#include <fmt/format.h>

#include <algorithm>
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

}  // namespace

server::InterfaceSelector captureInterfaceSelector(capture::InterfaceChan& interfaceChan) {
  return server::InterfaceSelector{
      [] { return capture::getInterfaceNames(); },
      [&interfaceChan](std::string description, const server::SelectionReply& reply) {
        selectInterface(interfaceChan, std::move(description), reply);
      }};
}

}  // namespace hostloom::app
