#include "capture/capture_filter.hpp"

#include <fmt/format.h>

namespace hostloom::capture {

std::string ownTrafficExpression(const OwnEndpoint& own) {
  // Both ends are checked as address and port together: on the loopback
  // interface every conversation has the same address at both ends.
  return fmt::format("tcp and ((src host {0} and src port {1}) or (dst host {0} and dst port {1}))",
                     own.address, own.port);
}

std::string filterExpression(const CaptureFilter& filter) {
  std::string own =
      filter.ownEndpoint ? fmt::format("not ({})", ownTrafficExpression(*filter.ownEndpoint)) : "";
  if (filter.userExpression.empty()) return own;
  if (own.empty()) return filter.userExpression;
  return fmt::format("({}) and {}", filter.userExpression, own);
}

}  // namespace hostloom::capture
